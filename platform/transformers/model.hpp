// Token-classification models: a TorchScript module (`model.pt`) with its `config.json`, loaded
// from a local model directory and run on the CPU with libtorch.
//
//   auto model = nubo_transformers::AutoModelForTokenClassification::from_pretrained(dir);
//   model->eval();
//   at::Tensor logits = model->forward(input_ids, attention_mask);  // [batch, length, labels]
//   std::string label = model->config().id2label[2];                // "B-PER"
//
// `model.pt` is a TorchScript module whose `forward(input_ids, attention_mask)` takes int64
// tensors of shape [batch, length] and returns the logits of shape [batch, length, labels] as a
// tensor, as the first element of a tuple, or as the "logits" entry of a dict (the forms traced
// Hugging Face models return). `config.json` gives `id2label` (ids 0 to labels - 1), optionally
// `label2id` and `max_position_embeddings`.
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

// The parts of `config.json` this layer reads. A plain value.
struct PretrainedConfig {
  std::vector<std::string> id2label;             // label of each output id, by id
  std::map<std::string, std::int64_t> label2id;  // from the file, else derived from id2label
  std::optional<std::int64_t> max_position_embeddings = std::nullopt;  // longest input, tokens
  std::string model_type;                                              // "bert", ...; may be empty

  // Returns the number of labels.
  std::size_t num_labels() const noexcept { return id2label.size(); }
};

// Options of loading a model.
struct ModelLoadOptions {
  std::optional<DType> torch_dtype = std::nullopt;  // convert the weights to this type
  std::optional<std::string> device_map =
      std::nullopt;  // none, "cpu" or "auto" (both the CPU here); others are refused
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

 private:
  friend class AutoModelForTokenClassification;
  struct Impl;
  explicit TokenClassificationModel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Loads token-classification models from local model directories.
class AutoModelForTokenClassification {
 public:
  // Returns the model of the directory `path`. Throws LoadError when `path` is not a local
  // directory (model hub identifiers are not downloaded), lacks `model.pt` or `config.json`, or
  // either is malformed; std::invalid_argument for an unsupported `device_map`.
  static std::shared_ptr<TokenClassificationModel> from_pretrained(
      const std::string& path, const ModelLoadOptions& options = {});
};

}  // namespace nubo_transformers
