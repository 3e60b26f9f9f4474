// Inference back-ends of the transformer recognizer: which back-end runs its token-classification
// ("ner") model, how the pipeline is built on it, and the fallbacks to simpler back-ends when a
// library, a device or a model load is missing.
//
//   OptimumPipelineManager manager({{"OPTIMUM_BACKEND", "auto"}});   // selects the back-end
//   manager.create_pipeline({.model_path = dir, .tokenizer = tokenizer});
//   auto pipeline = manager.get_pipeline();
//   manager.get_backend_info();  // {"backend": "transformers", "device": -1, "optimizations":
//   {...}}
//
// Five back-ends are known: the plain model on PyTorch ("transformers"), ONNX Runtime on the CPU
// ("onnx") or with CUDA ("cuda"), OpenVINO ("openvino") and the half-precision model on Apple's
// MPS device ("mps"). This build has the plain back-end only (and only when it is built with
// libtorch); the other libraries are reported as absent. What the manager asks of the libraries
// goes through BackendEnvironment, so every probe, device check and model load can be replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/utils/text_chunker.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Back-end names; compared exactly and case-sensitively.
inline constexpr const char* BACKEND_AUTO = "auto";
inline constexpr const char* BACKEND_TRANSFORMERS = "transformers";
inline constexpr const char* BACKEND_ONNX = "onnx";
inline constexpr const char* BACKEND_CUDA = "cuda";
inline constexpr const char* BACKEND_OPENVINO = "openvino";
inline constexpr const char* BACKEND_MPS = "mps";

// Device names. A pipeline device is also given as an integer: -1 the CPU, 0 the first GPU.
inline constexpr const char* DEVICE_AUTO = "auto";
inline constexpr const char* DEVICE_CPU = "cpu";
inline constexpr const char* DEVICE_CUDA = "cuda";
inline constexpr const char* DEVICE_MPS = "mps";

inline constexpr const char* ERR_TRANSFORMERS_NOT_INSTALLED =
    "transformers is not installed. Install nubo-privacy with the `transformers` extra, then try "
    "again.";

// One prediction of a token-classification pipeline. Positions are code points of the text given
// to the pipeline, end exclusive; a faulty model may give positions outside it.
struct PredictionEntity {
  std::string entity_group{};  // the model's label, e.g. "PER"
  std::string word{};          // the entity text as the pipeline decodes it
  std::int64_t start = 0;      // inclusive
  std::int64_t end = 0;        // exclusive
  double score = 0.0;          // confidence from 0.0 to 1.0

  bool operator==(const PredictionEntity&) const = default;
};

// A tokenizer as the model library loads it: what the chunker needs, plus the settings that
// loading writes. Implementations need not be safe for concurrent use: the transformer recognizer
// serialises every call into one model's tokenizer.
class ModelTokenizer : public utils::ChunkingTokenizer {
 public:
  // Sets the maximum input length the tokenizer reports and truncates to (nothing: none).
  virtual void set_model_max_length(std::optional<std::int64_t> length) = 0;
  // Sets the side ("right" or "left") truncation cuts from.
  virtual void set_truncation_side(const std::string& side) = 0;
};

// A loaded token-classification model of any back-end.
class TokenClassificationModel {
 public:
  virtual ~TokenClassificationModel() = default;
  // Returns the element type of the weights: "float32", "float16", ... (empty when unknown).
  virtual std::string dtype() const = 0;
  // Returns the number of positions the model accepts, when its configuration says.
  virtual std::optional<std::int64_t> max_position_embeddings() const = 0;
  // Switches to evaluation mode.
  virtual void eval() = 0;
  // Moves the weights to `device` ("cpu", "cuda", "mps").
  virtual void to(const std::string& device) = 0;
};

// A token-classification ("ner") pipeline. Safe to call from several threads at once unless its
// back-end says otherwise (OpenVINO pipelines are serialised by the recognizer).
class NerPipeline {
 public:
  virtual ~NerPipeline() = default;
  // Returns the predictions for one text.
  virtual std::vector<PredictionEntity> operator()(const std::string& text) = 0;
  // Returns one prediction list per text, in order; `batch_size` reaches the model when given.
  virtual std::vector<std::vector<PredictionEntity>> operator()(
      const std::vector<std::string>& texts, std::optional<int> batch_size) = 0;
  // Returns the model the pipeline runs (may be null).
  virtual std::shared_ptr<TokenClassificationModel> model() const = 0;
};

// What the back-end libraries offer in this process. Immutable.
struct BackendCapabilities {
  bool transformers = false;  // the transformers library can be located
  bool onnx_cpu = false;      // Optimum's ONNX Runtime integration is there and ONNX Runtime loads
  bool onnx_cuda = false;     // "CUDAExecutionProvider" is among the available providers
  bool openvino = false;      // Optimum Intel's OpenVINO integration can be located
  std::vector<std::string> available_providers{};  // ONNX Runtime's providers, in its order

  bool operator==(const BackendCapabilities&) const = default;
};

// ONNX Runtime session settings; unset thread counts leave the runtime's defaults.
struct SessionOptions {
  bool enable_cpu_mem_arena = true;
  std::optional<std::int64_t> intra_op_num_threads{};
  std::optional<std::int64_t> inter_op_num_threads{};
};

// The arguments of the pipeline function ("ner" task, framework "pt").
struct PipelineArguments {
  std::shared_ptr<TokenClassificationModel> model{};
  std::shared_ptr<ModelTokenizer> tokenizer{};
  std::string aggregation_strategy = "simple";
  nlohmann::ordered_json device = -1;  // -1, 0, "cpu", "cuda", "mps" or a configured value
  std::string framework = "pt";
  std::vector<std::string> ignore_labels{};
};

// How the manager reaches the outside libraries. An empty function is a library or class that is
// not there ("does not import"); a function may also throw ImportError for that.
struct BackendEnvironment {
  // Locates a module by dotted name without loading it ("transformers", "optimum.onnxruntime",
  // "optimum.intel.openvino").
  std::function<bool(const std::string& module)> find_module;
  // Returns ONNX Runtime's available execution providers; throws ImportError when it does not load.
  std::function<std::vector<std::string>()> onnxruntime_providers;
  // Device checks, asked afresh at every use.
  std::function<bool()> cuda_available;
  std::function<bool()> mps_available;

  // The tokenizer factory (AutoTokenizer.from_pretrained).
  std::function<std::shared_ptr<ModelTokenizer>(const std::string& model_path)> load_tokenizer;
  // AutoModelForTokenClassification.from_pretrained, in half precision when `float16`; the
  // folder's own code (a TorchScript model.pt) is loaded only with `trust_model_code`.
  std::function<std::shared_ptr<TokenClassificationModel>(const std::string& model_path,
                                                          bool float16, bool trust_model_code)>
      load_model;
  // The pipeline function.
  std::function<std::shared_ptr<NerPipeline>(const PipelineArguments&)> pipeline;
  // ONNX Runtime's session options class (empty: "onnxruntime" does not import).
  std::function<SessionOptions()> session_options;
  // ORTModelForTokenClassification.from_pretrained(path, provider, session options, io binding).
  std::function<std::shared_ptr<TokenClassificationModel>(
      const std::string& model_path, const std::string& provider,
      const std::optional<SessionOptions>& session_options, std::optional<bool> use_io_binding)>
      load_onnx_model;
  // OVModelForTokenClassification.from_pretrained(path, device "CPU", compile false, ov_config),
  // and the compile step when the model offers one (empty: nothing to compile).
  std::function<std::shared_ptr<TokenClassificationModel>(const std::string& model_path,
                                                          const std::string& device, bool compile,
                                                          const nlohmann::ordered_json& ov_config)>
      load_openvino_model;
  std::function<void(TokenClassificationModel&)> compile_openvino_model;

  // Returns the capability record: probed on the first call, then the same record (a probe that
  // fails caches nothing). Thread-safe.
  BackendCapabilities capabilities() const;

  // Returns this process's environment: the libraries of this build (the plain back-end on
  // libtorch when built with it; no ONNX Runtime, OpenVINO, CUDA or MPS).
  static std::shared_ptr<const BackendEnvironment> process();

 private:
  mutable std::mutex capabilities_mutex_;
  mutable std::optional<BackendCapabilities> capabilities_;
};

// Returns the process's capability record (the process environment's).
BackendCapabilities get_backend_capabilities();

// The arguments of create_pipeline.
struct CreatePipelineOptions {
  std::string model_path{};
  std::shared_ptr<ModelTokenizer> tokenizer{};  // the caller's tokenizer, passed on unchanged
  std::string aggregation_strategy = "simple";  // sub-word aggregation
  std::optional<std::vector<std::string>> ignore_labels{};  // none or empty: {"O"}
  bool trust_model_code = false;  // the folder's own code (a TorchScript model.pt) may be loaded
};

// Chooses the back-end at construction and builds the pipeline on it. Not synchronised: built
// and filled by one loading thread, then only read.
class OptimumPipelineManager {
 public:
  // Stores `config` (the eight back-end settings; an absent key takes its default, a present one
  // is taken as it is) and selects the back-end. Failures of the probes propagate unchanged.
  explicit OptimumPipelineManager(nlohmann::ordered_json config,
                                  std::shared_ptr<const BackendEnvironment> environment = nullptr);

  // Builds the pipeline on the selected back-end, falling back to simpler ones. Throws
  // MissingDependencyError without the transformers library and ModelLoadError when the last
  // fallback fails.
  void create_pipeline(const CreatePipelineOptions& options);
  // Returns the pipeline (null before a successful create_pipeline).
  std::shared_ptr<NerPipeline> get_pipeline() const { return pipeline; }
  // Returns {"backend", "device", "optimizations"}.
  nlohmann::ordered_json get_backend_info() const;
  // Returns another pipeline on the model create_pipeline loaded, on the same device, with its
  // own tokenizer, aggregation and ignored labels: recognizers that share a model each keep
  // their own settings. Throws std::logic_error before a successful create_pipeline.
  std::shared_ptr<NerPipeline> pipeline_for(const CreatePipelineOptions& options) const;

  void _detect_optimal_backend();
  nlohmann::ordered_json _get_device() const;
  nlohmann::ordered_json _get_optimization_info() const;
  std::optional<SessionOptions> _create_session_options() const;
  nlohmann::ordered_json _openvino_config() const;
  void _create_cuda_pipeline(const CreatePipelineOptions& options);
  void _create_onnx_pipeline(const CreatePipelineOptions& options);
  void _create_openvino_pipeline(const CreatePipelineOptions& options);
  void _create_mps_pipeline(const CreatePipelineOptions& options);
  void _create_standard_pipeline(const CreatePipelineOptions& options,
                                 const nlohmann::ordered_json& device);

  nlohmann::ordered_json config;                          // the back-end settings as given
  nlohmann::ordered_json backend = BACKEND_TRANSFORMERS;  // a back-end name, or the preference
  std::shared_ptr<NerPipeline> pipeline{};
  std::shared_ptr<TokenClassificationModel> model{};

  const std::shared_ptr<const BackendEnvironment>& environment() const noexcept {
    return environment_;
  }

 private:
  void build_pipeline(const CreatePipelineOptions& options, nlohmann::ordered_json device);
  // Warns with `message`, then makes the plain back-end's pipeline on the CPU.
  void fall_back_to_standard(const char* message, const CreatePipelineOptions& options);

  std::shared_ptr<const BackendEnvironment> environment_;
  nlohmann::ordered_json pipeline_device_;  // the device the last pipeline was built on
};

namespace detail {

// Reads a thread-count setting as an integer: false values (none, 0, "", false) are 0, numbers
// are truncated toward zero, integer text is parsed. Throws std::invalid_argument otherwise.
std::int64_t setting_as_int(const nlohmann::ordered_json& value);
// Python's truth value of a setting.
bool setting_truth(const nlohmann::ordered_json& value);
// The text form of a setting ("AUTO", 2 -> "2", true -> "True", none -> "None").
std::string setting_text(const nlohmann::ordered_json& value);

}  // namespace detail

}  // namespace nubo_privacy::pii_detector::recognizer
