// The `config.json` of a token-classification model folder, read without libtorch: the labels,
// the model type and, for BERT, the sizes its weights must have.
//
//   PretrainedConfig config = read_pretrained_config(dir / "config.json");
//   if (config.model_type == "bert") check_bert_config(config, "config.json");
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nubo_transformers {

// The parts of `config.json` this layer reads. A plain value.
struct PretrainedConfig {
  std::vector<std::string> id2label;             // label of each output id, by id
  std::map<std::string, std::int64_t> label2id;  // from the file, else derived from id2label
  std::optional<std::int64_t> max_position_embeddings = std::nullopt;  // longest input, tokens
  std::string model_type;                                              // "bert", ...; may be empty
  std::vector<std::string> architectures;  // "BertForTokenClassification", ...; may be empty

  // BERT's sizes, when the file gives them.
  std::optional<std::int64_t> vocab_size = std::nullopt;
  std::optional<std::int64_t> hidden_size = std::nullopt;
  std::optional<std::int64_t> num_hidden_layers = std::nullopt;
  std::optional<std::int64_t> num_attention_heads = std::nullopt;
  std::optional<std::int64_t> intermediate_size = std::nullopt;
  std::optional<std::int64_t> type_vocab_size = std::nullopt;
  std::string hidden_act = "gelu";                   // activation of the feed-forward layers
  double layer_norm_eps = 1e-12;                     // epsilon of every layer normalisation
  std::string position_embedding_type = "absolute";  // how positions are embedded

  // Returns the number of labels.
  std::size_t num_labels() const noexcept { return id2label.size(); }
};

// Returns the configuration in the JSON text `text`; `file` names it in errors. Throws LoadError
// when it is not a JSON object (or nests deeper than 512 levels), has no usable `id2label`, or
// gives a field of the wrong kind. Parsing takes at most 48 bytes per byte of the text.
PretrainedConfig parse_pretrained_config(std::string_view text, const std::string& file);

// Returns the configuration of the file at `path`; throws LoadError as above or when it cannot
// be read.
PretrainedConfig read_pretrained_config(const std::filesystem::path& path);

// Throws LoadError unless `config` describes a BERT token classifier this layer builds: model
// type "bert", a token-classification architecture (when architectures are named), every size
// given and positive, the hidden size a multiple of the head count, the "gelu" activation and
// absolute positions.
void check_bert_config(const PretrainedConfig& config, const std::string& file);

}  // namespace nubo_transformers
