/*
 * Turns config.json text into a PretrainedConfig. The text is parsed with a nesting cap and must
 * be an object. Optional fields are read through helpers that treat a missing or null value as
 * absent and a value of the wrong kind as a LoadError. id2label is required and must hold dense
 * ids from 0, and label2id is derived from it when the file has none. read_pretrained_config reads
 * the file and then parses it. check_bert_config is a separate, later step that demands what the
 * BERT builder needs. Every error names the file.
 */
#include "platform/transformers/model_config.hpp"

#include <cmath>
#include <new>
#include <nlohmann/json.hpp>

#include "platform/host/json.hpp"
#include "platform/transformers/detail/model_files.hpp"
#include "platform/transformers/errors.hpp"

namespace nubo_transformers {

namespace {

using nlohmann::json;

// Sizes above this are no model's: refusing them keeps every product of two sizes in range.
constexpr std::int64_t kMaxSize = std::int64_t{1} << 24;

// Quotes text for error messages, keeping at most 100 characters: a 150-character key shows its
// first 100 followed by "...".
std::string shown(std::string_view text) {
  constexpr std::size_t kShown = 100;
  std::string out(text.substr(0, kShown));
  if (text.size() > kShown) out += "...";
  return "\"" + out + "\"";
}

// A missing or null value gives nullopt. Otherwise the value must be an integer from 1 to kMaxSize
// (16777216), so -3 or 1.5 throws.
std::optional<std::int64_t> size_field(const json& config, const char* key,
                                       const std::string& file) {
  const auto it = config.find(key);
  if (it == config.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer() || it->get<std::int64_t>() <= 0 ||
      it->get<std::int64_t>() > kMaxSize) {
    throw LoadError(file + ": \"" + key + "\" is not a positive size");
  }
  return it->get<std::int64_t>();
}

// A missing or null value gives nullopt, and any non-string throws.
std::optional<std::string> text_field(const json& config, const char* key,
                                      const std::string& file) {
  const auto it = config.find(key);
  if (it == config.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw LoadError(file + ": \"" + key + "\" is not a string");
  return it->get<std::string>();
}

}  // namespace

PretrainedConfig parse_pretrained_config(std::string_view text, const std::string& file) {
  json config_json;
  try {
    // MAX_JSON_DEPTH bounds nesting, and running out of memory while parsing becomes a LoadError
    // instead of bad_alloc.
    config_json = nubo_host::parse_json(text, detail::MAX_JSON_DEPTH);
  } catch (const nubo_host::JsonError& e) {
    throw LoadError(file + " is " + e.what());
  } catch (const std::bad_alloc&) {
    throw LoadError(file + " is too large to parse");
  }
  if (!config_json.is_object()) throw LoadError(file + " is not a JSON object");
  PretrainedConfig config;
  // A missing model_type becomes "", which matches no supported type.
  config.model_type = text_field(config_json, "model_type", file).value_or("");
  // architectures is optional, with null treated as missing, but when given every element must be
  // a string.
  if (auto it = config_json.find("architectures"); it != config_json.end() && !it->is_null()) {
    if (!it->is_array()) throw LoadError(file + ": \"architectures\" is not a list");
    for (const auto& a : *it) {
      if (!a.is_string()) throw LoadError(file + ": \"architectures\" holds a non-string");
      config.architectures.push_back(a.get<std::string>());
    }
  }
  const auto id2label = config_json.find("id2label");
  if (id2label == config_json.end() || !id2label->is_object() || id2label->empty()) {
    throw LoadError(file + " has no \"id2label\" object with at least one label");
  }
  // The label count is capped before the loop, so kMaxSize also bounds the number of labels.
  if (id2label->size() > static_cast<std::size_t>(kMaxSize)) {
    throw LoadError(file + ": \"id2label\" has too many labels");
  }
  // A std::map sorts the ids numerically, so "10" comes after "2". Keys such as "1" and "01" both
  // parse to 1, and the second one is refused as a duplicate.
  std::map<std::int64_t, std::string> by_id;
  for (const auto& [key, value] : id2label->items()) {
    std::int64_t id = -1;
    std::size_t used = 0;
    try {
      // stoll throws when there are no digits or the value is out of range; both set used to 0 and
      // fail the check below. used != size catches trailing text such as "1a", and id < 0 catches
      // "-1".
      id = std::stoll(key, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != key.size() || id < 0) {
      throw LoadError(file + ": \"id2label\" key " + shown(key) + " is not a label id");
    }
    if (!value.is_string()) {
      throw LoadError(file + ": \"id2label\" entry " + shown(key) + " is not a string");
    }
    if (!by_id.emplace(id, value.get<std::string>()).second) {
      throw LoadError(file + ": \"id2label\" names id " + shown(key) + " twice");
    }
  }
  // Ids arrive in ascending order, so each must equal the count stored so far. For {"0", "2"}, id
  // 2 meets a count of 1 and is refused as a gap.
  for (const auto& [id, label] : by_id) {
    if (id != static_cast<std::int64_t>(config.id2label.size())) {
      throw LoadError(file + ": \"id2label\" ids must run from 0 without gaps");
    }
    config.id2label.push_back(label);
  }
  // A label2id given in the file is taken as it stands, as long as each value is an integer.
  if (auto it = config_json.find("label2id"); it != config_json.end() && !it->is_null()) {
    if (!it->is_object()) throw LoadError(file + ": \"label2id\" is not an object");
    for (const auto& [label, value] : it->items()) {
      if (!value.is_number_integer()) {
        throw LoadError(file + ": \"label2id\" entry " + shown(label) + " is not an id");
      }
      config.label2id[label] = value.get<std::int64_t>();
    }
  } else {
    // Otherwise label2id is derived from id2label: ["O", "B-PER"] gives {"O": 0, "B-PER": 1}. A
    // label named twice keeps its last id.
    for (std::size_t i = 0; i < config.id2label.size(); ++i) {
      config.label2id[config.id2label[i]] = static_cast<std::int64_t>(i);
    }
  }
  config.max_position_embeddings = size_field(config_json, "max_position_embeddings", file);
  config.vocab_size = size_field(config_json, "vocab_size", file);
  config.hidden_size = size_field(config_json, "hidden_size", file);
  config.num_hidden_layers = size_field(config_json, "num_hidden_layers", file);
  config.num_attention_heads = size_field(config_json, "num_attention_heads", file);
  config.intermediate_size = size_field(config_json, "intermediate_size", file);
  config.type_vocab_size = size_field(config_json, "type_vocab_size", file);
  // hidden_act and position_embedding_type keep their struct defaults when the field is missing or
  // null.
  if (auto act = text_field(config_json, "hidden_act", file)) config.hidden_act = *act;
  if (auto type = text_field(config_json, "position_embedding_type", file)) {
    config.position_embedding_type = *type;
  }
  // layer_norm_eps must be a finite number strictly between 0 and 1: 1e-12 passes, while 0 and 1
  // are refused.
  if (auto it = config_json.find("layer_norm_eps"); it != config_json.end() && !it->is_null()) {
    if (!it->is_number() || !std::isfinite(it->get<double>()) || it->get<double>() <= 0.0 ||
        it->get<double>() >= 1.0) {
      throw LoadError(file + ": \"layer_norm_eps\" is not a small positive number");
    }
    config.layer_norm_eps = it->get<double>();
  }
  return config;
}

PretrainedConfig read_pretrained_config(const std::filesystem::path& path) {
  return parse_pretrained_config(detail::read_text_file(path), path.string());
}

void check_bert_config(const PretrainedConfig& config, const std::string& file) {
  if (config.model_type != "bert") {
    throw LoadError(file + ": the model type " + shown(config.model_type) + " is not \"bert\"");
  }
  // An empty architectures list passes. Otherwise any entry equal to BertForTokenClassification is
  // enough, and the message names the first entry.
  if (!config.architectures.empty()) {
    bool token_classifier = false;
    for (const auto& a : config.architectures)
      token_classifier |= a == "BertForTokenClassification";
    if (!token_classifier) {
      throw LoadError(file + ": the architecture " + shown(config.architectures.front()) +
                      " is not a token classifier (BertForTokenClassification)");
    }
  }
  // Each pair refers to the config's own optional, so one loop reports the first missing size, in
  // this order.
  const std::pair<const char*, const std::optional<std::int64_t>&> sizes[] = {
      {"vocab_size", config.vocab_size},
      {"hidden_size", config.hidden_size},
      {"num_hidden_layers", config.num_hidden_layers},
      {"num_attention_heads", config.num_attention_heads},
      {"intermediate_size", config.intermediate_size},
      {"max_position_embeddings", config.max_position_embeddings},
      {"type_vocab_size", config.type_vocab_size},
  };
  for (const auto& [key, value] : sizes) {
    if (!value) throw LoadError(file + " has no \"" + key + "\", which a BERT model needs");
  }
  // The hidden size must split evenly across the heads: 768 with 12 heads gives 64 per head, while
  // 768 with 10 heads is refused.
  if (*config.hidden_size % *config.num_attention_heads != 0) {
    throw LoadError(file + ": \"hidden_size\" is not a multiple of \"num_attention_heads\"");
  }
  // Because the struct defaults are "gelu" and "absolute", a file without these fields passes both
  // checks.
  if (config.hidden_act != "gelu") {
    throw LoadError(file + ": the activation " + shown(config.hidden_act) +
                    " is not supported; BERT token classifiers use \"gelu\"");
  }
  if (config.position_embedding_type != "absolute") {
    throw LoadError(file + ": the position embedding type " +
                    shown(config.position_embedding_type) +
                    " is not supported (only \"absolute\")");
  }
}

}  // namespace nubo_transformers
