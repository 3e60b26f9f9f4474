#include "platform/transformers/model.hpp"

#include <torch/script.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "platform/transformers/errors.hpp"
#include "platform/transformers/model_files.hpp"

namespace nubo_transformers {

struct TokenClassificationModel::Impl {
  std::string path;
  PretrainedConfig config;
  // Mutable because torch::jit::Module::forward is not const, though running it changes nothing
  // a concurrent caller could see.
  mutable torch::jit::Module module;
};

namespace {

PretrainedConfig parse_config(const std::filesystem::path& file) {
  const nlohmann::json json = detail::read_json_file(file);
  if (!json.is_object()) throw LoadError(file.string() + " is not a JSON object");
  PretrainedConfig config;
  if (auto it = json.find("model_type"); it != json.end() && it->is_string()) {
    config.model_type = it->get<std::string>();
  }
  const auto id2label = json.find("id2label");
  if (id2label == json.end() || !id2label->is_object() || id2label->empty()) {
    throw LoadError(file.string() + " has no \"id2label\" object with at least one label");
  }
  std::map<std::int64_t, std::string> by_id;
  for (const auto& [key, value] : id2label->items()) {
    std::int64_t id = -1;
    std::size_t used = 0;
    try {
      id = std::stoll(key, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != key.size() || id < 0) {
      throw LoadError(file.string() + ": \"id2label\" key \"" + key + "\" is not a label id");
    }
    if (!value.is_string()) {
      throw LoadError(file.string() + ": \"id2label\" entry " + key + " is not a string");
    }
    if (!by_id.emplace(id, value.get<std::string>()).second) {
      throw LoadError(file.string() + ": \"id2label\" names id " + key + " twice");
    }
  }
  for (const auto& [id, label] : by_id) {
    if (id != static_cast<std::int64_t>(config.id2label.size())) {
      throw LoadError(file.string() + ": \"id2label\" ids must run from 0 without gaps");
    }
    config.id2label.push_back(label);
  }
  if (auto it = json.find("label2id"); it != json.end() && !it->is_null()) {
    if (!it->is_object()) throw LoadError(file.string() + ": \"label2id\" is not an object");
    for (const auto& [label, value] : it->items()) {
      if (!value.is_number_integer()) {
        throw LoadError(file.string() + ": \"label2id\" entry \"" + label + "\" is not an id");
      }
      config.label2id[label] = value.get<std::int64_t>();
    }
  } else {
    for (std::size_t i = 0; i < config.id2label.size(); ++i) {
      config.label2id[config.id2label[i]] = static_cast<std::int64_t>(i);
    }
  }
  if (auto it = json.find("max_position_embeddings"); it != json.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() <= 0) {
      throw LoadError(file.string() + ": \"max_position_embeddings\" is not a positive integer");
    }
    config.max_position_embeddings = it->get<std::int64_t>();
  }
  return config;
}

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
  std::string text = e.what_without_backtrace();
  if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  return text;
}

}  // namespace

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
  impl_->module.eval();
  return *this;
}

TokenClassificationModel& TokenClassificationModel::to(const Device& device) {
  check_device(device);
  impl_->module.to(torch::kCPU);
  return *this;
}

TokenClassificationModel& TokenClassificationModel::to(DType dtype) {
  impl_->module.to(scalar_type(dtype));
  return *this;
}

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
  for (const auto& p : impl_->module.parameters()) {
    if (auto t = type_of(p)) return *t;
  }
  for (const auto& b : impl_->module.buffers()) {
    if (auto t = type_of(b)) return *t;
  }
  return DType::kFloat32;
}

std::string TokenClassificationModel::device() const { return "cpu"; }

at::Tensor TokenClassificationModel::forward(const at::Tensor& input_ids,
                                             const at::Tensor& attention_mask) const {
  if (input_ids.dim() != 2 || input_ids.scalar_type() != c10::kLong ||
      !attention_mask.sizes().equals(input_ids.sizes()) ||
      attention_mask.scalar_type() != c10::kLong) {
    throw std::invalid_argument(
        "forward takes input_ids and attention_mask as int64 tensors of one shape [batch, "
        "length]");
  }
  c10::IValue output;
  try {
    output = impl_->module.forward({input_ids, attention_mask});
  } catch (const c10::Error& e) {
    throw InferenceError("the model's forward failed: " + short_message(e));
  } catch (const std::exception& e) {
    throw InferenceError(std::string("the model's forward failed: ") + e.what());
  }
  at::Tensor logits;
  if (output.isTensor()) {
    logits = output.toTensor();
  } else if (output.isTuple() && !output.toTupleRef().elements().empty() &&
             output.toTupleRef().elements()[0].isTensor()) {
    logits = output.toTupleRef().elements()[0].toTensor();
  } else if (output.isGenericDict()) {
    const auto dict = output.toGenericDict();
    const auto it = dict.find(c10::IValue("logits"));
    if (it == dict.end() || !it->value().isTensor()) {
      throw InferenceError("the model returned a dict without a \"logits\" tensor");
    }
    logits = it->value().toTensor();
  } else {
    throw InferenceError("the model returned " + output.tagKind() +
                         ", not logits (a tensor, a tuple or a dict holding them)");
  }
  const auto labels = static_cast<std::int64_t>(impl_->config.num_labels());
  if (logits.dim() != 3 || logits.size(0) != input_ids.size(0) ||
      logits.size(1) != input_ids.size(1) || logits.size(2) != labels ||
      !logits.is_floating_point()) {
    std::ostringstream shape;
    shape << logits.sizes();
    throw InferenceError("the model returned logits of shape " + shape.str() +
                         " for inputs of shape [" + std::to_string(input_ids.size(0)) + ", " +
                         std::to_string(input_ids.size(1)) + "] and " + std::to_string(labels) +
                         " labels");
  }
  return logits;
}

std::shared_ptr<TokenClassificationModel> AutoModelForTokenClassification::from_pretrained(
    const std::string& path, const ModelLoadOptions& options) {
  if (options.device_map && *options.device_map != "cpu" && *options.device_map != "auto") {
    throw std::invalid_argument("device_map \"" + *options.device_map +
                                "\" is not available: this build runs models on the CPU only");
  }
  const std::filesystem::path dir = detail::model_directory(path);
  auto impl = std::make_unique<TokenClassificationModel::Impl>();
  impl->path = path;
  impl->config = parse_config(detail::required_file(dir, "config.json"));
  const std::filesystem::path weights = detail::required_file(dir, "model.pt");
  try {
    impl->module = torch::jit::load(weights.string(), torch::kCPU);
  } catch (const c10::Error& e) {
    throw LoadError("cannot load the TorchScript model " + weights.string() + ": " +
                    short_message(e));
  } catch (const std::exception& e) {
    throw LoadError("cannot load the TorchScript model " + weights.string() + ": " + e.what());
  }
  if (!impl->module.find_method("forward")) {
    throw LoadError("the TorchScript model " + weights.string() + " has no forward method");
  }
  if (options.torch_dtype) impl->module.to(scalar_type(*options.torch_dtype));
  return std::shared_ptr<TokenClassificationModel>(new TokenClassificationModel(std::move(impl)));
}

}  // namespace nubo_transformers
