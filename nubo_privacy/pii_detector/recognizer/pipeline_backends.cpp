/*
 * Chooses an inference backend for a token-classification NER model and builds the pipeline on it.
 * BackendEnvironment holds injected hooks (module lookup, device probes, model loaders and the
 * pipeline factory) and caches one capability record under a mutex. process() gives a shared
 * default whose hooks report nothing until install_transformers_libraries fills them in.
 * OptimumPipelineManager reads its JSON config and picks a backend in its constructor;
 * create_pipeline then dispatches to one factory per backend. Each factory falls back (CUDA to
 * ONNX CPU to standard, OpenVINO to ONNX, MPS to standard) and rewrites `backend` so that it names
 * what was actually built.
 */
#include "nubo_privacy/pii_detector/recognizer/pipeline_backends.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string_view>

#include "nubo_privacy/config.hpp"
#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/recognizer/detail/transformers_libraries.hpp"
#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"
#include "platform/nubo_core/cancellation.hpp"
#include "platform/nubo_core/logging.hpp"

namespace nubo_privacy::pii_detector::recognizer {

namespace {

using Json = nlohmann::ordered_json;

// A function-local static, so the logger is fetched once, even when the first calls come from
// several threads at once.
const std::shared_ptr<spdlog::logger>& logger() {
  static const std::shared_ptr<spdlog::logger> instance = nubo_core::LoggerManager().get_logger(
      "nubo_privacy.pii_detector.recognizer.pipeline_backends");
  return instance;
}

// A fallback must run even when its warning cannot be written.
void warn_guarded(const char* message) noexcept {
  try {
    logger()->warn(message);
  } catch (const std::exception&) {
  }
}

// Only the six known backend names count; any other string, and any value that is not a string, is
// not a backend name.
bool is_backend_name(const Json& value) {
  if (!value.is_string()) return false;
  const auto& s = value.get_ref<const std::string&>();
  return s == BACKEND_AUTO || s == BACKEND_TRANSFORMERS || s == BACKEND_ONNX || s == BACKEND_CUDA ||
         s == BACKEND_OPENVINO || s == BACKEND_MPS;
}

// Keeps arbitrary config values out of the log line: a preference that is not a known name prints
// as "<unrecognized>".
std::string shown_backend(const Json& value) {
  return is_backend_name(value) ? value.get<std::string>() : std::string("<unrecognized>");
}

// An empty std::function counts as false instead of throwing bad_function_call, so a probe that
// was never set means the device is absent.
bool ask(const std::function<bool()>& check) { return check && check(); }

// The value of `key` in `config`: present keys as they are (none included), else `fallback`.
Json setting(const Json& config, const char* key, Json fallback) {
  // A config that is not an object yields the fallback for every key. A key that is present with a
  // null value returns null and does not take the fallback.
  if (config.is_object()) {
    auto it = config.find(key);
    if (it != config.end()) return *it;
  }
  return fallback;
}

}  // namespace

namespace detail {

// Converts a loosely typed config value to int64. Null gives 0 and booleans give 0 or 1. Floats
// are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2. Strings are trimmed of white space
// and may carry one leading '+', so "  +8 " gives 8. Throws invalid_argument for an unsigned value
// above INT64_MAX, a float that is not finite or is too large, malformed text such as "8x", and
// arrays or objects.
std::int64_t setting_as_int(const Json& value) {
  if (value.is_null()) return 0;
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(INT64_MAX)) throw std::invalid_argument("integer too large");
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_float()) {
    const double v = value.get<double>();
    // 9.2e18 lies just below INT64_MAX (about 9.22e18), so the cast after truncation cannot
    // overflow.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) {
      throw std::invalid_argument("not a finite integer value");
    }
    return static_cast<std::int64_t>(std::trunc(v));
  }
  if (value.is_string()) {
    std::string_view s = value.get_ref<const std::string&>();
    // Only a truly empty string means 0. A string of spaces trims to empty below and throws.
    if (s.empty()) return 0;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    std::int64_t parsed = 0;
    // The parse must reach the end of the trimmed text, so trailing characters are rejected. A '-'
    // sign is accepted by from_chars itself.
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), parsed);
    if (s.empty() || error != std::errc() || end != s.data() + s.size()) {
      throw std::invalid_argument("not an integer text");
    }
    return parsed;
  }
  throw std::invalid_argument("not an integer value");
}

// Truth of a config value: null, false, numeric zero and the empty string are false, and an array
// or object is true when it is not empty.
bool setting_truth(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() != 0;
  if (value.is_number_float()) return value.get<double>() != 0.0;
  if (value.is_string()) return !value.get_ref<const std::string&>().empty();
  return !value.empty();
}

// Renders a value as text: strings unchanged, null as "None", booleans as "True" or "False", and
// anything else as compact JSON, so 4 becomes "4".
std::string setting_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "None";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump();
}

}  // namespace detail

// The record is computed on the first call under capabilities_mutex_ and cached in capabilities_,
// so hooks changed later are not seen. ONNX CPU counts only when optimum.onnxruntime is found and
// the providers hook returns a list. ONNX CUDA counts only when that list holds
// "CUDAExecutionProvider". An ImportError clears all three ONNX fields. Any other exception leaves
// the cache unset, so the next call tries again.
BackendCapabilities BackendEnvironment::capabilities() const {
  std::lock_guard<std::mutex> lock(capabilities_mutex_);
  if (capabilities_) return *capabilities_;
  // A missing find_module hook counts as the module being absent.
  auto located = [this](const char* module) { return find_module && find_module(module); };
  BackendCapabilities record;
  record.transformers = located("transformers");
  if (!record.transformers) logger()->error(ERR_TRANSFORMERS_NOT_INSTALLED);
  record.onnx_cpu = located("optimum.onnxruntime");
  record.openvino = located("optimum.intel.openvino");
  if (!record.onnx_cpu) logger()->info("optimum-onnxruntime not available");
  if (!record.openvino) logger()->info("optimum-intel[openvino] not available");
  if (record.onnx_cpu) {
    try {
      if (!onnxruntime_providers) throw ImportError("onnxruntime");
      record.available_providers = onnxruntime_providers();
      for (const auto& provider : record.available_providers) {
        if (provider == "CUDAExecutionProvider") record.onnx_cuda = true;
      }
    } catch (const ImportError&) {
      record.onnx_cpu = false;
      record.onnx_cuda = false;
      record.available_providers.clear();
    }
  }
  capabilities_ = record;
  return record;
}

std::shared_ptr<const BackendEnvironment> BackendEnvironment::process() {
  // Built once per process. The hooks first default to "absent" and install_transformers_libraries
  // may then replace them. The result is stored as a pointer to const, so every caller shares it
  // read-only.
  static const std::shared_ptr<const BackendEnvironment> environment = [] {
    auto env = std::make_shared<BackendEnvironment>();
    env->find_module = [](const std::string&) { return false; };
    env->cuda_available = [] { return false; };
    env->mps_available = [] { return false; };
    detail::install_transformers_libraries(*env);
    return std::shared_ptr<const BackendEnvironment>(std::move(env));
  }();
  return environment;
}

BackendCapabilities get_backend_capabilities() {
  return BackendEnvironment::process()->capabilities();
}

// A null environment falls back to the process-wide one. The backend is chosen right here, so
// `config` must already hold OPTIMUM_BACKEND when the object is constructed.
OptimumPipelineManager::OptimumPipelineManager(
    Json config_, std::shared_ptr<const BackendEnvironment> environment)
    : config(std::move(config_)),
      environment_(environment ? std::move(environment) : BackendEnvironment::process()) {
  _detect_optimal_backend();
}

// With "auto", the choice is CUDA when ONNX CUDA is present and the CUDA probe answers, else ONNX
// when ONNX CPU is present, else MPS when the MPS probe answers, else transformers. An explicit
// preference is checked in order: onnx or cuda without ONNX CPU becomes transformers, cuda without
// a CUDA device becomes onnx, and openvino without its package becomes onnx or transformers. For
// example, preference "cuda" with ONNX CPU present but no CUDA device gives "onnx".
void OptimumPipelineManager::_detect_optimal_backend() {
  const Json preference = setting(config, "OPTIMUM_BACKEND", BACKEND_AUTO);
  const BackendCapabilities caps = environment_->capabilities();
  if (preference == BACKEND_AUTO) {
    if (caps.onnx_cuda && ask(environment_->cuda_available)) {
      backend = BACKEND_CUDA;
      logger()->info("Using ONNX Runtime backend with CUDA provider");
    } else if (caps.onnx_cpu) {
      backend = BACKEND_ONNX;
      logger()->info("Using ONNX Runtime backend with CPU provider for optimal NER performance");
    } else if (ask(environment_->mps_available)) {
      backend = BACKEND_MPS;
      logger()->info("Using Apple Silicon MPS backend for GPU acceleration");
    } else {
      backend = BACKEND_TRANSFORMERS;
      logger()->info("Using standard transformers backend");
    }
  } else if ((preference == BACKEND_ONNX || preference == BACKEND_CUDA) && !caps.onnx_cpu) {
    logger()->warn(
        "ONNX backend requested but optimum-onnxruntime not available, falling back to "
        "transformers");
    backend = BACKEND_TRANSFORMERS;
  } else if (preference == BACKEND_CUDA && !ask(environment_->cuda_available)) {
    logger()->warn("CUDA backend requested but CUDA not available, falling back to ONNX CPU");
    backend = BACKEND_ONNX;
  } else if (preference == BACKEND_OPENVINO && !caps.openvino) {
    logger()->warn(
        "OpenVINO backend requested but optimum-intel[openvino] not available, falling back to "
        "ONNX");
    backend = caps.onnx_cpu ? BACKEND_ONNX : BACKEND_TRANSFORMERS;
  } else {
    // Kept as given, including mps and unknown strings. create_pipeline later sends these to the
    // MPS fallback or to the standard pipeline.
    backend = preference;
  }
  logger()->info("Backend preference = {}, used backend = {}", shown_backend(preference),
                 shown_backend(backend));
}

// With OPTIMUM_DEVICE set to auto, the device follows the backend. A CUDA backend with a device
// gives DEVICE_CUDA, ONNX gives DEVICE_CPU, and MPS with a positive probe gives DEVICE_MPS.
// Otherwise it is an index: 0 when the CUDA probe answers and -1 when it does not. An explicit
// value is returned unchanged.
Json OptimumPipelineManager::_get_device() const {
  const Json device = setting(config, "OPTIMUM_DEVICE", DEVICE_AUTO);
  if (device == DEVICE_AUTO) {
    if (backend == BACKEND_CUDA && ask(environment_->cuda_available)) return DEVICE_CUDA;
    if (backend == BACKEND_ONNX) return DEVICE_CPU;
    if (backend == BACKEND_MPS && ask(environment_->mps_available)) return DEVICE_MPS;
    return ask(environment_->cuda_available) ? 0 : -1;
  }
  logger()->info("Using explicitly configured device");
  return device;
}

Json OptimumPipelineManager::get_backend_info() const {
  Json info = Json::object();
  info["backend"] = backend;
  info["device"] = _get_device();
  info["optimizations"] = _get_optimization_info();
  return info;
}

// fp16 is read from the built pipeline's model dtype, so it stays false until a pipeline exists.
// Quantization is always reported as false.
Json OptimumPipelineManager::_get_optimization_info() const {
  Json flags = Json::object();
  flags["fp16"] = false;
  flags["quantization"] = false;
  flags["onnx_optimization"] = false;
  flags["mps_acceleration"] = false;
  if (pipeline) {
    if (auto pipeline_model = pipeline->model())
      flags["fp16"] = pipeline_model->dtype() == "float16";
  }
  flags["onnx_optimization"] = backend == BACKEND_ONNX;
  flags["mps_acceleration"] = backend == BACKEND_MPS;
  return flags;
}

// Before any factory runs, this requires the transformers module and both the load_model and
// pipeline hooks. A backend's factory is used only when its capability is present; otherwise the
// standard pipeline is built on the device from _get_device.
void OptimumPipelineManager::create_pipeline(const CreatePipelineOptions& options) {
  utils::privacy_errors<ModelLoadError>([&] {
    const BackendCapabilities caps = environment_->capabilities();
    if (!caps.transformers || !environment_->load_model || !environment_->pipeline) {
      throw MissingDependencyError();
    }
    // Only the final standard branch uses this device. The ONNX and OpenVINO factories pass -1,
    // and the MPS factory passes DEVICE_MPS or -1.
    const Json device = _get_device();
    if (backend == BACKEND_CUDA && caps.onnx_cuda) {
      _create_cuda_pipeline(options);
    } else if (backend == BACKEND_ONNX && caps.onnx_cpu) {
      _create_onnx_pipeline(options);
    } else if (backend == BACKEND_OPENVINO && caps.openvino) {
      _create_openvino_pipeline(options);
    } else if (backend == BACKEND_MPS && ask(environment_->mps_available)) {
      _create_mps_pipeline(options);
    } else if (backend == BACKEND_MPS) {
      logger()->warn(
          "MPS backend requested but MPS is unavailable, falling back to standard CPU pipeline");
      // `backend` is rewritten before building, so get_backend_info reports transformers.
      backend = BACKEND_TRANSFORMERS;
      _create_standard_pipeline(options, -1);
    } else {
      _create_standard_pipeline(options, device);
    }
  });
}

// Returns nullopt when the session_options hook is missing. Thread counts of zero or below leave
// the runtime defaults in place. A malformed thread setting makes setting_as_int throw, and
// because callers run this inside their try blocks, that throw starts their fallback.
std::optional<SessionOptions> OptimumPipelineManager::_create_session_options() const {
  if (!environment_->session_options) {
    logger()->warn("onnxruntime not available; skipping SessionOptions configuration.");
    return std::nullopt;
  }
  SessionOptions options = environment_->session_options();
  const std::int64_t intra = detail::setting_as_int(setting(config, "ONNX_INTRA_OP_THREADS", 0));
  const std::int64_t inter = detail::setting_as_int(setting(config, "ONNX_INTER_OP_THREADS", 0));
  const bool arena = detail::setting_truth(setting(config, "ONNX_ENABLE_CPU_MEM_ARENA", true));
  options.enable_cpu_mem_arena = arena;
  logger()->info("ONNX enable_cpu_mem_arena set to {}", arena ? "True" : "False");
  if (intra > 0) {
    options.intra_op_num_threads = intra;
    logger()->info("ONNX intra_op_num_threads set to {}", intra);
  }
  if (inter > 0) {
    options.inter_op_num_threads = inter;
    logger()->info("ONNX inter_op_num_threads set to {}", inter);
  }
  return options;
}

// PERFORMANCE_HINT is copied as the raw JSON value, while NUM_STREAMS is forced to text, so a
// configured 4 becomes "4". The thread count is set only when it is positive.
Json OptimumPipelineManager::_openvino_config() const {
  Json ov_config = Json::object();
  ov_config["PERFORMANCE_HINT"] = setting(config, "OPENVINO_PERFORMANCE_HINT", "THROUGHPUT");
  ov_config["NUM_STREAMS"] = detail::setting_text(setting(config, "OPENVINO_NUM_STREAMS", "AUTO"));
  const std::int64_t threads =
      detail::setting_as_int(setting(config, "OPENVINO_INFERENCE_NUM_THREADS", 0));
  if (threads > 0) {
    ov_config["INFERENCE_NUM_THREADS"] = std::to_string(threads);
    logger()->info("OpenVINO INFERENCE_NUM_THREADS set to {}", threads);
  }
  return ov_config;
}

namespace {

// An unset or empty ignore_labels becomes {"O"}, so label "O" is ignored unless the caller names
// other labels.
PipelineArguments pipeline_arguments(const std::shared_ptr<TokenClassificationModel>& model,
                                     const CreatePipelineOptions& options, Json device) {
  return PipelineArguments{
      .model = model,
      .tokenizer = options.tokenizer,
      .aggregation_strategy = options.aggregation_strategy,
      .device = std::move(device),
      .framework = "pt",
      .ignore_labels = (options.ignore_labels && !options.ignore_labels->empty())
                           ? *options.ignore_labels
                           : std::vector<std::string>{"O"},
  };
}

}  // namespace

// The device is stored only after the factory returns, so a throwing factory leaves both pipeline
// and pipeline_device_ unchanged. pipeline_for reuses that stored device.
void OptimumPipelineManager::build_pipeline(const CreatePipelineOptions& options, Json device) {
  if (!environment_->pipeline) throw MissingDependencyError();
  PipelineArguments arguments = pipeline_arguments(model, options, device);
  pipeline = environment_->pipeline(arguments);
  pipeline_device_ = std::move(device);
}

// Builds a fresh pipeline with other options on the stored device. It uses `model`, or the current
// pipeline's model when `model` is unset. It throws logic_error until a pipeline has been built.
std::shared_ptr<NerPipeline> OptimumPipelineManager::pipeline_for(
    const CreatePipelineOptions& options) const {
  if (!pipeline) throw std::logic_error("no model has been loaded to build a pipeline on");
  if (!environment_->pipeline) throw MissingDependencyError();
  return environment_->pipeline(
      pipeline_arguments(model ? model : pipeline->model(), options, pipeline_device_));
}

// Every factory guard lets cancellation through and catches every other ordinary failure,
// package errors included; what it does not catch (non-std exceptions) is not a failure of the
// step but of the process.
void OptimumPipelineManager::_create_cuda_pipeline(const CreatePipelineOptions& options) {
  try {
    if (!environment_->load_onnx_model) {
      fall_back_to_standard("optimum-onnxruntime not available; falling back to standard", options);
      return;
    }
    logger()->info("Creating ONNX Runtime pipeline with CUDA provider");
    if (!environment_->pipeline) throw MissingDependencyError();
    // A failure once the hooks are present first downgrades to ONNX CPU. Anything that escapes
    // that fallback reaches the outer catch, which tries the standard pipeline once more.
    try {
      const std::optional<SessionOptions> session = _create_session_options();
      auto loaded = environment_->load_onnx_model(options.model_path, "CUDAExecutionProvider",
                                                  session, false);
      model = std::move(loaded);
      build_pipeline(options, -1);
      logger()->info("Successfully created ONNX pipeline with CUDA provider");
    } catch (const nubo_core::CancelledError&) {
      throw;
    } catch (const std::exception&) {
      warn_guarded("ONNX CUDA pipeline creation failed; trying CPU provider");
      backend = BACKEND_ONNX;
      _create_onnx_pipeline(options);
    }
  } catch (const nubo_core::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    fall_back_to_standard("Failed to create ONNX CUDA pipeline; falling back to standard", options);
  }
}

// Sets `backend` before building so that it matches the result. The standard pipeline is built on
// device -1, and its failures are not caught here.
void OptimumPipelineManager::fall_back_to_standard(const char* message,
                                                   const CreatePipelineOptions& options) {
  warn_guarded(message);
  backend = BACKEND_TRANSFORMERS;
  _create_standard_pipeline(options, -1);
}

void OptimumPipelineManager::_create_onnx_pipeline(const CreatePipelineOptions& options) {
  try {
    if (!environment_->load_onnx_model) {
      fall_back_to_standard("optimum-onnxruntime not available; falling back to standard", options);
      return;
    }
    logger()->info("Creating ONNX Runtime pipeline with CPU provider");
    if (!environment_->pipeline) throw MissingDependencyError();
    const std::optional<SessionOptions> session = _create_session_options();
    auto loaded = environment_->load_onnx_model(options.model_path, "CPUExecutionProvider", session,
                                                std::nullopt);
    model = std::move(loaded);
    build_pipeline(options, -1);
    logger()->info("Successfully created ONNX pipeline with CPU provider");
  } catch (const nubo_core::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    fall_back_to_standard("Failed to create ONNX pipeline; falling back to standard", options);
  }
}

// OpenVINO falls back to ONNX rather than straight to the standard pipeline; ONNX in turn falls
// back to standard.
void OptimumPipelineManager::_create_openvino_pipeline(const CreatePipelineOptions& options) {
  try {
    if (!environment_->load_openvino_model) {
      warn_guarded("optimum-intel[openvino] not available; falling back to ONNX");
      backend = BACKEND_ONNX;
      _create_onnx_pipeline(options);
      return;
    }
    logger()->info("Creating OpenVINO pipeline");
    if (!environment_->pipeline) throw MissingDependencyError();
    const Json ov_config = _openvino_config();
    auto loaded = environment_->load_openvino_model(options.model_path, "CPU", false, ov_config);
    model = loaded;
    // The compile hook is optional and is skipped when it is missing or when the loader returned
    // null.
    if (environment_->compile_openvino_model && loaded)
      environment_->compile_openvino_model(*loaded);
    logger()->info("OpenVINO model compiled");
    build_pipeline(options, -1);
    logger()->info("Successfully created OpenVINO pipeline");
  } catch (const nubo_core::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    warn_guarded("Failed to create OpenVINO pipeline; falling back to ONNX");
    backend = BACKEND_ONNX;
    _create_onnx_pipeline(options);
  }
}

void OptimumPipelineManager::_create_mps_pipeline(const CreatePipelineOptions& options) {
  try {
    logger()->info("Creating Apple Silicon MPS pipeline");
    if (!environment_->load_model || !environment_->pipeline) throw MissingDependencyError();
    // A null model throws ModelLoadError, which the catch below turns into the standard fallback.
    auto loaded = environment_->load_model(options.model_path, true, options.trust_model_code);
    if (!loaded) throw ModelLoadError();
    model = loaded;
    // The MPS probe is asked again here. If it no longer answers, the pipeline is built on -1
    // while `backend` stays MPS.
    const bool on_mps = ask(environment_->mps_available);
    if (on_mps) {
      loaded->to(DEVICE_MPS);
    } else {
      logger()->warn(
          "MPS backend selected but MPS is unavailable; falling back to CPU device for pipeline");
    }
    loaded->eval();
    build_pipeline(options, on_mps ? Json(DEVICE_MPS) : Json(-1));
    logger()->info("Successfully created MPS pipeline for Apple Silicon");
  } catch (const nubo_core::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    fall_back_to_standard("Failed to create MPS pipeline; falling back to standard", options);
  }
}

// There is no try here, so a failure goes to the caller: a factory's fallback path or
// create_pipeline's privacy_errors wrapper.
void OptimumPipelineManager::_create_standard_pipeline(const CreatePipelineOptions& options,
                                                       const Json& device) {
  logger()->info("Creating standard transformers pipeline");
  if (!environment_->load_model || !environment_->pipeline) throw MissingDependencyError();
  auto loaded = environment_->load_model(options.model_path, false, options.trust_model_code);
  if (!loaded) throw ModelLoadError();
  loaded->eval();
  model = loaded;
  build_pipeline(options, device);
}

}  // namespace nubo_privacy::pii_detector::recognizer
