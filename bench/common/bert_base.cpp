/*
 * Builds three descriptions of one BERT-base token classifier from the header's size constants:
 * the ordered list of parameter names and shapes, a config.json text, and the opening bytes of a
 * safetensors file. safetensors_header lays out byte ranges in the order of the list that
 * parameter_shapes returns, so the float32 tensors written after the header must follow that
 * order. The classifier's row count comes from the number passed to parameter_shapes, and
 * config_json numbers its own label list, so both calls need the same labels.
 */
#include "bench/common/bert_base.hpp"

#include <cstring>
#include <nlohmann/json.hpp>

namespace nubo_bench::bert_base {

// The order is embeddings, then each encoder layer, then the classifier: 5 + 16 × 12 + 2 = 199
// entries with kLayers at 12.
std::vector<ParameterShape> parameter_shapes(std::size_t labels) {
  std::vector<ParameterShape> shapes = {
      {"bert.embeddings.word_embeddings.weight", {kVocab, kHidden}},
      {"bert.embeddings.position_embeddings.weight", {kPositions, kHidden}},
      {"bert.embeddings.token_type_embeddings.weight", {2, kHidden}},
      {"bert.embeddings.LayerNorm.weight", {kHidden}},
      {"bert.embeddings.LayerNorm.bias", {kHidden}}};
  for (std::int64_t i = 0; i < kLayers; ++i) {
    // The prefix for layer 3 is "bert.encoder.layer.3.", and all sixteen tensors of that layer
    // share it.
    const std::string p = "bert.encoder.layer." + std::to_string(i) + ".";
    for (const char* part : {"query", "key", "value"}) {
      shapes.push_back({p + "attention.self." + part + ".weight", {kHidden, kHidden}});
      shapes.push_back({p + "attention.self." + part + ".bias", {kHidden}});
    }
    shapes.push_back({p + "attention.output.dense.weight", {kHidden, kHidden}});
    shapes.push_back({p + "attention.output.dense.bias", {kHidden}});
    shapes.push_back({p + "attention.output.LayerNorm.weight", {kHidden}});
    shapes.push_back({p + "attention.output.LayerNorm.bias", {kHidden}});
    // Weights are shaped [outputs, inputs], so the intermediate dense is kIntermediate × kHidden
    // and the output dense below is the reverse.
    shapes.push_back({p + "intermediate.dense.weight", {kIntermediate, kHidden}});
    shapes.push_back({p + "intermediate.dense.bias", {kIntermediate}});
    shapes.push_back({p + "output.dense.weight", {kHidden, kIntermediate}});
    shapes.push_back({p + "output.dense.bias", {kHidden}});
    shapes.push_back({p + "output.LayerNorm.weight", {kHidden}});
    shapes.push_back({p + "output.LayerNorm.bias", {kHidden}});
  }
  // With zero labels the classifier shapes are {0, kHidden} and {0}, which take zero bytes in the
  // safetensors layout.
  const auto classes = static_cast<std::int64_t>(labels);
  shapes.push_back({"classifier.weight", {classes, kHidden}});
  shapes.push_back({"classifier.bias", {classes}});
  return shapes;
}

// ordered_json keeps keys in insertion order, so the dumped text is the same on every call.
std::string config_json(const std::vector<std::string>& labels) {
  nlohmann::ordered_json config = {
      {"architectures", {"BertForTokenClassification"}},
      {"model_type", "bert"},
      {"vocab_size", kVocab},
      {"hidden_size", kHidden},
      {"num_hidden_layers", kLayers},
      {"num_attention_heads", 12},
      {"intermediate_size", kIntermediate},
      {"hidden_act", "gelu"},
      {"max_position_embeddings", kPositions},
      {"type_vocab_size", 2},
      {"layer_norm_eps", 1e-12},
  };
  nlohmann::ordered_json id2label = nlohmann::ordered_json::object();
  // The keys are decimal strings: labels {"O", "B-PER"} give {"0": "O", "1": "B-PER"}.
  for (std::size_t i = 0; i < labels.size(); ++i) id2label[std::to_string(i)] = labels[i];
  config["id2label"] = id2label;
  return config.dump(2);
}

std::string safetensors_header(const std::vector<ParameterShape>& shapes) {
  nlohmann::ordered_json header = nlohmann::ordered_json::object();
  // A running byte position within the data that follows the header; each tensor gets the range
  // [offset, offset + bytes).
  std::size_t offset = 0;
  for (const auto& [name, shape] : shapes) {
    // Four bytes per float32 times the product of the dims: {768} gives 3,072 bytes and {30522,
    // 768} gives 93,763,584.
    std::size_t bytes = 4;
    for (const std::int64_t d : shape) bytes *= static_cast<std::size_t>(d);
    header[name] = {{"dtype", "F32"}, {"shape", shape}, {"data_offsets", {offset, offset + bytes}}};
    offset += bytes;
  }
  std::string text = header.dump();
  // Pads with spaces to a multiple of 8: a 13-byte dump gains 3 spaces, and the outer % 8 leaves a
  // 16-byte dump unchanged.
  text.append((8 - text.size() % 8) % 8, ' ');
  const std::uint64_t size = text.size();
  std::string out(8, '\0');
  // Copies the eight bytes of `size` in the machine's own byte order.
  std::memcpy(out.data(), &size, 8);
  return out + text;
}

}  // namespace nubo_bench::bert_base
