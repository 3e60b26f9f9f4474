/*
 * Wraps a loaded token-classification network in a pimpl whose Impl holds the parsed config and
 * either a BERT classifier built from weight files or a TorchScript module, and every method
 * branches on which of the two is set. from_pretrained checks device_map, calls load_model to read
 * config.json and pick the backend, applies an optional dtype conversion, and turns every failure
 * into LoadError before passing the Impl to the private constructor. forward checks its inputs and
 * runs under InferenceMode, turning backend exceptions into InferenceError. For TorchScript it
 * also pulls logits out of a tensor, tuple or dict and checks them against the label count. The
 * CPU is the only device accepted.
 */
#include "platform/transformers/model.hpp"

#include <c10/core/InferenceMode.h>
#include <torch/script.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/transformers/detail/bert_model.hpp"
#include "platform/transformers/detail/model_files.hpp"
#include "platform/transformers/errors.hpp"
#include "platform/transformers/weight_files.hpp"

namespace nubo_transformers {

// State behind a model: the path it was loaded from, its config and one backend. After load_model
// returns, exactly one of bert and module is set.
struct TokenClassificationModel::Impl {
  std::string path;
  PretrainedConfig config;
  // One of the two: BERT built from the folder's weights, or a TorchScript module.
  std::unique_ptr<detail::BertTokenClassifier> bert;
  // Mutable because torch::jit::Module::forward is not const, though running it changes nothing
  // a concurrent caller could see.
  mutable std::optional<torch::jit::Module> module;
};

namespace {

// Accepts the CPU only, given either as the index -1 or as the name "cpu". Any other index or
// name, such as 0 or "cuda:0", throws invalid_argument.
void check_device(const Device& device) {
  if (const auto* index = std::get_if<std::int64_t>(&device)) {
    if (*index == -1) return;
    throw std::invalid_argument("device " + std::to_string(*index) +
                                " is not available: this build runs models on the CPU only");
  }
  const auto& name = std::get<std::string>(device);
  if (name == "cpu") return;
  throw std::invalid_argument("device \"" + name +
                              "\" is not available: this build runs models on the CPU only");
}

// kOther has no libtorch type and throws. Callers compute this before touching any weights, so
// to(DType::kOther) fails with the model unchanged.
c10::ScalarType scalar_type(DType dtype) {
  switch (dtype) {
    case DType::kFloat32:
      return c10::kFloat;
    case DType::kFloat16:
      return c10::kHalf;
    case DType::kBFloat16:
      return c10::kBFloat16;
    case DType::kFloat64:
      return c10::kDouble;
    case DType::kOther:
      break;
  }
  throw std::invalid_argument("a model's weights cannot be converted to an unknown type");
}

// The first line of a libtorch error: its message without the C++ back-trace it carries.
std::string short_message(const c10::Error& e) {
  // The message without backtrace may still span several lines, so only the text before the first
  // newline is kept: "a\nb" becomes "a".
  std::string text = e.what_without_backtrace();
  if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  return text;
}

}  // namespace

// kOther, and any value outside the enum, falls through the switch to "other".
std::string_view dtype_name(DType dtype) noexcept {
  switch (dtype) {
    case DType::kFloat32:
      return "float32";
    case DType::kFloat16:
      return "float16";
    case DType::kBFloat16:
      return "bfloat16";
    case DType::kFloat64:
      return "float64";
    case DType::kOther:
      break;
  }
  return "other";
}

TokenClassificationModel::TokenClassificationModel(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
TokenClassificationModel::~TokenClassificationModel() = default;

const PretrainedConfig& TokenClassificationModel::config() const noexcept { return impl_->config; }
const std::string& TokenClassificationModel::name_or_path() const noexcept { return impl_->path; }

TokenClassificationModel& TokenClassificationModel::eval() {
  // The BERT forward has no dropout: it always computes what evaluation mode does.
  if (impl_->module) impl_->module->eval();
  return *this;
}

// The device is validated before the module is touched, so an unsupported device leaves the model
// unchanged. The module was loaded onto kCPU, so moving it is a no-op kept for symmetry, and the
// BERT backend needs no move.
TokenClassificationModel& TokenClassificationModel::to(const Device& device) {
  check_device(device);
  if (impl_->module) impl_->module->to(torch::kCPU);
  return *this;
}

// Each backend is guarded because only one is set, and scalar_type throws for kOther before either
// conversion starts.
TokenClassificationModel& TokenClassificationModel::to(DType dtype) {
  if (impl_->bert) impl_->bert->to(scalar_type(dtype));
  if (impl_->module) impl_->module->to(scalar_type(dtype));
  return *this;
}

// type_of maps a floating-point tensor to DType and skips integer tensors. The result comes from
// BERT's own dtype, or else from the first floating-point parameter or buffer of the module. A
// module with neither reports kFloat32.
DType TokenClassificationModel::dtype() const {
  auto type_of = [](const at::Tensor& t) -> std::optional<DType> {
    if (!t.is_floating_point()) return std::nullopt;
    switch (t.scalar_type()) {
      case c10::kFloat:
        return DType::kFloat32;
      case c10::kHalf:
        return DType::kFloat16;
      case c10::kBFloat16:
        return DType::kBFloat16;
      case c10::kDouble:
        return DType::kFloat64;
      default:
        return DType::kOther;
    }
  };
  // A zero-element tensor of BERT's dtype lets the same lambda classify it. If that dtype is not
  // floating-point, the result is kFloat32.
  if (impl_->bert) return type_of(at::empty({0}, impl_->bert->dtype())).value_or(DType::kFloat32);
  for (const auto& p : impl_->module->parameters()) {
    if (auto t = type_of(p)) return *t;
  }
  for (const auto& b : impl_->module->buffers()) {
    if (auto t = type_of(b)) return *t;
  }
  return DType::kFloat32;
}

std::string TokenClassificationModel::device() const { return "cpu"; }

at::Tensor TokenClassificationModel::forward(const at::Tensor& input_ids,
                                             const at::Tensor& attention_mask) const {
  // Anything other than two int64 tensors of one [batch, length] shape is refused with
  // invalid_argument before running. For example, float inputs throw invalid_argument, not
  // InferenceError.
  if (input_ids.dim() != 2 || input_ids.scalar_type() != c10::kLong ||
      !attention_mask.sizes().equals(input_ids.sizes()) ||
      attention_mask.scalar_type() != c10::kLong) {
    throw std::invalid_argument(
        "forward takes input_ids and attention_mask as int64 tensors of one shape [batch, "
        "length]");
  }
  // Autograd tracking stays off for the whole call, on both backends.
  c10::InferenceMode guard;
  if (impl_->bert) {
    // The BERT result is returned as its classifier produced it, without the shape check below.
    // c10::Error is caught before std::exception so that its backtrace is cut off.
    try {
      return impl_->bert->forward(input_ids, attention_mask);
    } catch (const c10::Error& e) {
      throw InferenceError("the model's forward failed: " + short_message(e));
    } catch (const std::exception& e) {
      throw InferenceError(std::string("the model's forward failed: ") + e.what());
    }
  }
  c10::IValue output;
  try {
    // The inputs are passed positionally, as forward(input_ids, attention_mask).
    output = impl_->module->forward({input_ids, attention_mask});
  } catch (const c10::Error& e) {
    throw InferenceError("the model's forward failed: " + short_message(e));
  } catch (const std::exception& e) {
    throw InferenceError(std::string("the model's forward failed: ") + e.what());
  }
  at::Tensor logits;
  // Output forms are tried in order: a bare tensor, a tuple whose first element is a tensor, then
  // a dict holding a "logits" tensor.
  if (output.isTensor()) {
    logits = output.toTensor();
  } else if (output.isTuple() && !output.toTupleRef().elements().empty() &&
             output.toTupleRef().elements()[0].isTensor()) {
    logits = output.toTupleRef().elements()[0].toTensor();
  } else if (output.isGenericDict()) {
    const auto dict = output.toGenericDict();
    // The lookup uses a string IValue key, so a dict keyed by anything else never matches and is
    // refused.
    const auto it = dict.find(c10::IValue("logits"));
    if (it == dict.end() || !it->value().isTensor()) {
      throw InferenceError("the model returned a dict without a \"logits\" tensor");
    }
    logits = it->value().toTensor();
  } else {
    // tagKind names the kind of value the module returned, so the message shows what arrived in
    // place of logits.
    throw InferenceError("the model returned " + output.tagKind() +
                         ", not logits (a tensor, a tuple or a dict holding them)");
  }
  // Logits must be floating-point [batch, length, labels], with the label count taken from
  // id2label. For inputs [1, 2] and two labels the module must return [1, 2, 2]; a module emitting
  // 7 labels is refused.
  const auto labels = static_cast<std::int64_t>(impl_->config.num_labels());
  if (logits.dim() != 3 || logits.size(0) != input_ids.size(0) ||
      logits.size(1) != input_ids.size(1) || logits.size(2) != labels ||
      !logits.is_floating_point()) {
    // The sizes are printed through the stream, e.g. "[1, 2, 7]".
    std::ostringstream shape;
    shape << logits.sizes();
    throw InferenceError("the model returned logits of shape " + shape.str() +
                         " for inputs of shape [" + std::to_string(input_ids.size(0)) + ", " +
                         std::to_string(input_ids.size(1)) + "] and " + std::to_string(labels) +
                         " labels");
  }
  return logits;
}

namespace {

// The backend is chosen in a fixed order. A "bert" config whose folder has weights is built as
// BERT. Otherwise model.pt is needed, and it is opened only with trust_model_code.
std::unique_ptr<TokenClassificationModel::Impl> load_model(const std::string& path,
                                                           const ModelLoadOptions& options) {
  const std::filesystem::path dir = detail::model_directory(path);
  auto impl = std::make_unique<TokenClassificationModel::Impl>();
  impl->path = path;
  const std::filesystem::path config_file = detail::required_file(dir, "config.json");
  impl->config = read_pretrained_config(config_file);
  std::error_code ec;
  // The error_code overload makes a filesystem failure count as no model.pt instead of throwing.
  const std::filesystem::path script = dir / "model.pt";
  const bool has_script = std::filesystem::is_regular_file(script, ec);
  if (impl->config.model_type == "bert") {
    // When WeightFiles::read finds no weights, a "bert" folder falls through to model.pt.
    if (std::optional<WeightFiles> weights = WeightFiles::read(dir)) {
      // The BERT-specific checks run only on the weights path, and after weights were found.
      check_bert_config(impl->config, config_file.string());
      impl->bert = std::make_unique<detail::BertTokenClassifier>(impl->config, *weights);
      return impl;
    }
  }
  if (!has_script) {
    if (impl->config.model_type == "bert") {
      throw LoadError("the model directory " + dir.string() +
                      " has no weights (model.safetensors, model.safetensors.index.json or "
                      "pytorch_model.bin) and has no model.pt");
    }
    // substr(0, 100) caps how much of the file's model_type enters the message.
    throw LoadError("the model type \"" + impl->config.model_type.substr(0, 100) + "\" of " +
                    config_file.string() +
                    " is not supported: BERT token classifiers (model_type \"bert\") are built "
                    "from their weights, other models need a TorchScript model.pt");
  }
  // Trust is checked only once model.pt exists and no weights apply. An untrusted model.pt is
  // never opened, so even a damaged one yields this message rather than a parse error.
  if (!options.trust_model_code) {
    throw LoadError("the model directory " + dir.string() +
                    " needs its TorchScript model.pt, which is a program: it is loaded only from "
                    "a folder the caller trusts (the load option trust_model_code; the setting "
                    "TRUST_MODEL_CODE of the transformer recognizer)");
  }
  try {
    // The module is loaded straight onto the CPU.
    impl->module = torch::jit::load(script.string(), torch::kCPU);
  } catch (const c10::Error& e) {
    throw LoadError("cannot load the TorchScript model " + script.string() + ": " +
                    short_message(e));
  }
  // Checking for forward at load time keeps a module without it from failing only on the first
  // call.
  if (!impl->module->find_method("forward")) {
    throw LoadError("the TorchScript model " + script.string() + " has no forward method");
  }
  return impl;
}

}  // namespace

std::shared_ptr<TokenClassificationModel> AutoModelForTokenClassification::from_pretrained(
    const std::string& path, const ModelLoadOptions& options) {
  // device_map is checked before any file is read, and it throws invalid_argument outside the try
  // below. "auto" is accepted because it can only mean the CPU here.
  if (options.device_map && *options.device_map != "cpu" && *options.device_map != "auto") {
    throw std::invalid_argument("device_map \"" + *options.device_map +
                                "\" is not available: this build runs models on the CPU only");
  }
  std::unique_ptr<TokenClassificationModel::Impl> impl;
  try {
    impl = load_model(path, options);
    // The dtype conversion sits inside the try, so its failures, including kOther's
    // invalid_argument, also leave as LoadError.
    if (options.torch_dtype) {
      if (impl->bert) impl->bert->to(scalar_type(*options.torch_dtype));
      if (impl->module) impl->module->to(scalar_type(*options.torch_dtype));
    }
  } catch (const LoadError&) {
    // LoadError is caught first so that the handlers below do not wrap it again, and it keeps its
    // file-specific message.
    throw;
  } catch (const c10::Error& e) {
    throw LoadError("cannot load the model in " + path + ": " + short_message(e));
  } catch (const std::exception& e) {
    // Nothing but a LoadError leaves a load, whatever failed underneath.
    throw LoadError("cannot load the model in " + path + ": " + e.what());
  }
  // new is used instead of make_shared because the constructor is private and reachable here only
  // through friendship.
  return std::shared_ptr<TokenClassificationModel>(new TokenClassificationModel(std::move(impl)));
}

}  // namespace nubo_transformers
