// Token-classification models loaded from a local model folder and run on the CPU with libtorch:
// a Hugging Face BERT token classifier as it is downloaded, or a TorchScript module.
//
//   auto model = nubo_transformers::AutoModelForTokenClassification::from_pretrained(dir);
//   model->eval();
//   at::Tensor logits = model->forward(input_ids, attention_mask);  // [batch, length, labels]
//   std::string label = model->config().id2label[2];                // "B-PER"
//
// A folder whose `config.json` has the `model_type` "bert" and whose weights are
// `model.safetensors` (F32, F16 or BF16), sharded safetensors with `model.safetensors.index.json`,
// or `pytorch_model.bin` (the zip archive `torch.save` writes) is built as BERT for token
// classification from those weights, by their standard parameter names; nothing needs to be
// converted first. A folder with `model.pt` instead, a TorchScript module whose
// `forward(input_ids, attention_mask)` takes int64 tensors of shape [batch, length] and returns
// the logits [batch, length, labels] as a tensor, as the first element of a tuple, or as the
// "logits" entry of a dict, serves any other architecture. A TorchScript file is a program, and
// libtorch's reader of it is not made for hostile files, so `model.pt` is loaded only when the
// caller trusts the folder (`ModelLoadOptions::trust_model_code`); weights are read without it.
// Other model types are refused with an error naming the type. `config.json` gives `id2label` (ids
// 0 to labels - 1), optionally `label2id`, and `max_position_embeddings`.
//
// This header needs no libtorch headers; callers of `forward` include <torch/torch.h> (or
// <ATen/ATen.h>) themselves for the tensor type.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/transformers/model_config.hpp"

namespace at {
class Tensor;
}  // namespace at

namespace nubo_transformers {

// Element types of model weights.
enum class DType { kFloat32, kFloat16, kBFloat16, kFloat64, kOther };

// Returns "float32", "float16", "bfloat16", "float64" or "other".
std::string_view dtype_name(DType dtype) noexcept;

// Where a model runs: a device index (-1 is the CPU, 0 the first CUDA device) or a device name
// ("cpu", "cuda", "cuda:0", "mps"). Only the CPU exists in this build.
using Device = std::variant<std::int64_t, std::string>;

// Options of loading a model.
struct ModelLoadOptions {
  std::optional<DType> torch_dtype = std::nullopt;  // convert the weights to this type
  std::optional<std::string> device_map =
      std::nullopt;               // none, "cpu" or "auto" (both the CPU here); others are refused
  bool trust_model_code = false;  // load the folder's TorchScript model.pt, a program, if needed
};

// A loaded token-classification model. `forward` may be called from several threads at once;
// `eval` and `to` change the module and must not run concurrently with anything else on it.
class TokenClassificationModel {
 public:
  ~TokenClassificationModel();
  TokenClassificationModel(const TokenClassificationModel&) = delete;
  TokenClassificationModel& operator=(const TokenClassificationModel&) = delete;

  // Returns the configuration read from `config.json`.
  const PretrainedConfig& config() const noexcept;
  // Returns the model directory it was loaded from.
  const std::string& name_or_path() const noexcept;

  // Switches to evaluation mode (no dropout); returns *this.
  TokenClassificationModel& eval();
  // Moves the model to `device`; throws std::invalid_argument for a device this build does not
  // have (everything but the CPU). Returns *this.
  TokenClassificationModel& to(const Device& device);
  // Converts the floating-point weights to `dtype`; returns *this.
  TokenClassificationModel& to(DType dtype);
  // Returns the element type of the floating-point weights (kFloat32 for a model without any).
  DType dtype() const;
  // Returns the device name, "cpu".
  std::string device() const;

  // Runs the model on int64 tensors [batch, length]; returns logits [batch, length, labels].
  // Throws InferenceError when the module fails or returns anything else.
  at::Tensor forward(const at::Tensor& input_ids, const at::Tensor& attention_mask) const;

 public:
  struct Impl;  // opaque: defined by the loader

 private:
  friend class AutoModelForTokenClassification;
  explicit TokenClassificationModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Loads token-classification models from local model directories.
class AutoModelForTokenClassification {
 public:
  // Returns the model of the directory `path`. Throws LoadError, naming the file and what is
  // wrong, when `path` is not a local directory (model hub identifiers are not downloaded), lacks
  // `config.json` or weights, holds a model type other than BERT without `model.pt`, needs its
  // `model.pt` without `trust_model_code`, or holds a malformed file; std::invalid_argument for an
  // unsupported `device_map`. Nothing else escapes.
  static std::shared_ptr<TokenClassificationModel> from_pretrained(
      const std::string& path, const ModelLoadOptions& options = {});
};

}  // namespace nubo_transformers
