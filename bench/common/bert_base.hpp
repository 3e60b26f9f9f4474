// The layout of a BERT-base token classifier (12 layers, hidden size 768, 12 heads, 3072
// intermediate, 512 positions, a 30,522-token vocabulary), for the benchmarks that write a model
// of real size with weights of their own: the parameters' names and shapes, the config.json that
// describes the model, and the header of a model.safetensors of float32 weights.
//
//   const auto shapes = nubo_bench::bert_base::parameter_shapes(labels.size());
//   std::ofstream(dir / "config.json") << nubo_bench::bert_base::config_json(labels);
//   out << nubo_bench::bert_base::safetensors_header(shapes);  // then each tensor's bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace nubo_bench::bert_base {

inline constexpr std::int64_t kHidden = 768;
inline constexpr std::int64_t kLayers = 12;
inline constexpr std::int64_t kIntermediate = 3072;
inline constexpr std::int64_t kPositions = 512;
inline constexpr std::int64_t kVocab = 30522;

// A parameter's name, as Hugging Face's BertForTokenClassification names it, and its shape.
using ParameterShape = std::pair<std::string, std::vector<std::int64_t>>;

// Every parameter of the model with a classifier of `labels` labels, in the order of the
// model's state dict.
std::vector<ParameterShape> parameter_shapes(std::size_t labels);

// The model's config.json (indented by two), its labels numbered in order.
std::string config_json(const std::vector<std::string>& labels);

// The start of a safetensors file that holds the tensors of `shapes` as float32, one after the
// other in that order: the header's length (8 bytes, little-endian) and the header, padded to 8
// bytes.
std::string safetensors_header(const std::vector<ParameterShape>& shapes);

}  // namespace nubo_bench::bert_base
