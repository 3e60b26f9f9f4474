/*
 * Detects entities with a token-classification NER pipeline and turns its predictions into
 * RecognizerResults. load_transformer reads the settings, falling back to KEPSO_BERT_CONFIGURATION
 * and then to literal defaults, and builds an OptimumPipelineManager. load_pipeline then loads the
 * tokenizer, model and pipeline, or reuses them from a process-wide cache keyed by model path; it
 * must run before analyze, which throws until it has. analyze may replace line breaks with a
 * token, then splits the text by token count and runs the pipeline per chunk or per batch. It
 * shifts the chunk offsets back, trims spaces, keeps only whole-word spans, maps labels, reduces
 * ID scores and rounds scores. The tokenizer lock, plus the pipeline lock on OpenVINO, is shared
 * by every recognizer that uses the same cached model.
 */
#include "nubo_privacy/pii_detector/recognizer/transformers_recognizer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/recognizer/detail/transformers_libraries.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"
#include "platform/nubo_core/logging.hpp"

namespace nubo_privacy::pii_detector::recognizer {

namespace {

using Json = nlohmann::ordered_json;
using presidio_analyzer::AnalysisExplanation;
using presidio_analyzer::RecognizerResult;
using utils::build_debug_info;

// Function-local static: the logger is fetched once, on first use.
const std::shared_ptr<spdlog::logger>& logger() {
  static const std::shared_ptr<spdlog::logger> instance = nubo_core::LoggerManager().get_logger(
      "nubo_privacy.pii_detector.recognizer.transformers_recognizer");
  return instance;
}

// A reported tokenizer length above this is the library's "no limit" marker, not a model limit.
constexpr std::int64_t kLargestModelLength = 1'000'000;

// The process-wide cache of loaded models. Entries are never removed.
struct ModelCache {
  // Taken for every lookup and every store, so a recognizer never sees a half-written entry.
  std::mutex mutex;
  // Keyed by _generate_cache_key of the model path; a later load of the same key overwrites the
  // entry.
  std::map<std::string, ModelCacheEntry> entries;
};

ModelCache& model_cache() {
  static ModelCache cache;
  return cache;
}

// noreturn lets the converters below end on this call without a return statement.
[[noreturn]] void throw_bad_setting(const char* key) {
  throw InvalidConfigError(build_debug_info<InvalidConfigError>({.parameter = key}));
}

// The value of `key` in `settings` when present, else `fallback` (which may be absent too).
std::optional<Json> lookup(const Json& settings, const char* key,
                           std::optional<Json> fallback = std::nullopt) {
  // Settings that are not an object, such as null or an array, count as empty, so the fallback is
  // returned.
  if (settings.is_object()) {
    auto it = settings.find(key);
    if (it != settings.end()) return *it;
  }
  return fallback;
}

std::optional<Json> configuration_entry(const char* key) {
  const Json& configuration = KEPSO_BERT_CONFIGURATION();
  if (configuration.is_object()) {
    auto it = configuration.find(key);
    if (it != configuration.end()) return *it;
  }
  return std::nullopt;
}

// A null value means unset; any other non-string value, such as a number or a boolean, throws
// naming `key`.
std::optional<std::string> as_text(const Json& value, const char* key) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw_bad_setting(key);
  return value.get<std::string>();
}

// Null means unset and integers pass; floats such as 512.0, strings and booleans fall through to
// the throw.
std::optional<std::int64_t> as_integer(const Json& value, const char* key) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= INT64_MAX) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  throw_bad_setting(key);
}

std::optional<double> as_number(const Json& value, const char* key) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_number() || value.is_boolean()) throw_bad_setting(key);
  return value.get<double>();
}

// A single non-string item rejects the whole list; an empty array gives an empty list, not
// nullopt.
std::optional<std::vector<std::string>> as_text_list(const Json& value, const char* key) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) throw_bad_setting(key);
  std::vector<std::string> out;
  for (const Json& item : value) {
    if (!item.is_string()) throw_bad_setting(key);
    out.push_back(item.get<std::string>());
  }
  return out;
}

// The object's own order is kept (ordered_json), and check_label_transformer takes the first
// matching label.
std::optional<std::vector<std::pair<std::string, std::string>>> as_label_mapping(const Json& value,
                                                                                 const char* key) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) throw_bad_setting(key);
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [label, type] : value.items()) {
    if (type.is_null()) continue;  // mapped to nothing: the same as unmapped
    if (!type.is_string()) throw_bad_setting(key);
    out.emplace_back(label, type.get<std::string>());
  }
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The chunk budget: the configured size, never above the model's own input length.
std::optional<std::int64_t> chunk_budget(std::optional<std::int64_t> chunk_length,
                                         std::optional<std::int64_t> model_limit) {
  // Both sizes present and the chunk size nonzero gives the smaller one, e.g. 1024 and 512 give
  // 512, and 256 and 512 give 256. A size of zero or an absent size is passed on unchanged.
  if (chunk_length && *chunk_length != 0 && model_limit) {
    return std::min(*chunk_length, *model_limit);
  }
  return chunk_length;
}

std::string utf8_of(std::u32string_view cps) { return nubo_host::utf32_to_utf8(cps); }

}  // namespace

namespace detail {

// Example away from a tie: 0.876 scales to 87.6, which rounds to 88; its distance from a half,
// 0.4, exceeds 1e-6, so the result is 0.88.
double round_two_decimals(double value) {
  // Away from a tie, the nearest hundredth is plain arithmetic: k / 100 is correctly rounded.
  // A value this large (or not finite) has no digits below the hundredths to round away.
  if (!(std::fabs(value) < 1e13)) return value;
  const double scaled = value * 100.0;
  const double nearest = std::nearbyint(scaled);
  if (std::fabs(std::fabs(scaled - nearest) - 0.5) > 1e-6) return nearest / 100.0;
  // Near a tie, printf rounds the exact binary value, ties to even, as Python's round(x, 2) does.
  char buffer[64];
  // Example at a tie: 0.125 is exact in binary, and "%.2f" rounds it to even, giving "0.12".
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return std::strtod(buffer, nullptr);
}

// Builds Python-literal-style text for log lines: True, False and None, single-quoted strings, and
// objects in insertion order; numbers use JSON's own text.
std::string python_repr(const Json& value) {
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  if (value.is_string()) return "'" + value.get<std::string>() + "'";
  if (value.is_object()) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, item] : value.items()) {
      if (!first) out += ", ";
      first = false;
      out += "'" + key + "': " + python_repr(item);
    }
    return out + "}";
  }
  if (value.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const Json& item : value) {
      if (!first) out += ", ";
      first = false;
      out += python_repr(item);
    }
    return out + "]";
  }
  return value.dump();
}

}  // namespace detail

// The class name given here ends up in every result explanation this recognizer builds.
TransformersRecognizer::TransformersRecognizer(TransformersRecognizerOptions options)
    : TransformersRecognizer(std::move(options), "TransformersRecognizer") {}

// Without listed entities, the configuration's PRESIDIO_SUPPORTED_ENTITIES is used; absent gives
// an empty list and a non-list throws. Without a path the name reads "Transformers model None",
// and without an environment the process-wide one is used.
TransformersRecognizer::TransformersRecognizer(TransformersRecognizerOptions options,
                                               std::string class_name)
    : EntityRecognizer({
          .supported_entities =
              options.supported_entities.empty()
                  ? as_text_list(KEPSO_BERT_CONFIGURATION().value("PRESIDIO_SUPPORTED_ENTITIES",
                                                                  Json::array()),
                                 "PRESIDIO_SUPPORTED_ENTITIES")
                        .value_or(std::vector<std::string>{})
                  : options.supported_entities,
          .name = "Transformers model " + options.model_path.value_or("None"),
          .supported_language = options.supported_language,
      }),
      class_name_(std::move(class_name)),
      environment_(options.environment ? std::move(options.environment)
                                       : BackendEnvironment::process()) {
  // Only the path and a given pipeline are kept now; everything else waits for load_transformer.
  // The fresh lock means state_ always has one.
  state_.model_path = options.model_path;
  state_.pipeline = std::move(options.pipeline);
  state_.tokenizer_lock = std::make_shared<std::recursive_mutex>();
  is_loaded = false;
}

// Builds everything in a local State and assigns it to state_ only at the end, so a throw at any
// step leaves the previous state and is_loaded as they were.
void TransformersRecognizer::load_transformer(const Json& settings) {
  State s;
  s.model_path = state_.model_path;
  s.pipeline = state_.pipeline;
  // Stored as raw JSON; it is not validated here.
  s.entity_mapping = lookup(settings, "DATASET_TO_PRESIDIO_MAPPING").value_or(Json::object());
  s.model_to_presidio_mapping =
      as_label_mapping(lookup(settings, "MODEL_TO_PRESIDIO_MAPPING").value_or(Json::object()),
                       "MODEL_TO_PRESIDIO_MAPPING");
  s.ignore_labels = as_text_list(lookup(settings, "LABELS_TO_IGNORE").value_or(Json::array({"O"})),
                                 "LABELS_TO_IGNORE");
  // The "simple" default applies only when the key is absent. An explicit null gives nullopt,
  // which load_pipeline then passes as "none".
  s.aggregation_mechanism =
      as_text(lookup(settings, "SUB_WORD_AGGREGATION").value_or("simple"), "SUB_WORD_AGGREGATION");
  // Without an explanation text every accepted prediction would fail: the configuration's text
  // stands in for an absent or empty one.
  s.default_explanation =
      as_text(lookup(settings, "DEFAULT_EXPLANATION").value_or(nullptr), "DEFAULT_EXPLANATION");
  if (!s.default_explanation) {
    s.default_explanation = as_text(configuration_entry("DEFAULT_EXPLANATION").value_or(nullptr),
                                    "DEFAULT_EXPLANATION");
  }
  // Each of these keys is looked up in the settings first, then in the configuration; when both
  // are absent the value is nullopt.
  s.chunk_length = as_integer(
      lookup(settings, "CHUNK_SIZE", configuration_entry("CHUNK_SIZE")).value_or(nullptr),
      "CHUNK_SIZE");
  s.line_break_token =
      as_text(lookup(settings, "LINE_BREAK_TOKEN", configuration_entry("LINE_BREAK_TOKEN"))
                  .value_or(nullptr),
              "LINE_BREAK_TOKEN");
  s.enable_chunk_batching = detail::setting_truth(
      lookup(settings, "ENABLE_CHUNK_BATCHING", configuration_entry("ENABLE_CHUNK_BATCHING"))
          .value_or(nullptr));
  const std::optional<std::int64_t> batch_size =
      as_integer(lookup(settings, "CHUNK_BATCH_SIZE", configuration_entry("CHUNK_BATCH_SIZE"))
                     .value_or(nullptr),
                 "CHUNK_BATCH_SIZE");
  // A batch size is required even with batching off; an absent, zero or negative size throws.
  if (!batch_size || *batch_size <= 0)
    throw_bad_setting(utils::DiagnosticParameter::CHUNK_BATCH_SIZE);
  s.chunk_batch_size = *batch_size;
  // Defaults are "ID" and 0.5. An explicit null name turns the reduction off, because analyze then
  // never matches it.
  s.id_entity_name = as_text(lookup(settings, "ID_ENTITY_NAME").value_or("ID"), "ID_ENTITY_NAME");
  s.id_score_reduction =
      as_number(lookup(settings, "ID_SCORE_REDUCTION").value_or(0.5), "ID_SCORE_REDUCTION");
  // Whether the folder's own code may be loaded: only a plain true says so.
  const Json trust = lookup(settings, "TRUST_MODEL_CODE").value_or(false);
  // Strings such as "true" and numbers throw; an explicit null counts as false.
  if (!trust.is_boolean() && !trust.is_null()) throw_bad_setting("TRUST_MODEL_CODE");
  s.trust_model_code = trust.is_boolean() && trust.get<bool>();

  const std::pair<const char*, Json> backend_keys[] = {
      {"OPTIMUM_BACKEND", "auto"},         {"OPTIMUM_DEVICE", "auto"},
      {"ONNX_INTRA_OP_THREADS", 0},        {"ONNX_INTER_OP_THREADS", 0},
      {"ONNX_ENABLE_CPU_MEM_ARENA", true}, {"OPENVINO_PERFORMANCE_HINT", "THROUGHPUT"},
      {"OPENVINO_NUM_STREAMS", "AUTO"},    {"OPENVINO_INFERENCE_NUM_THREADS", 0},
  };
  Json backend_config = Json::object();
  for (const auto& [key, literal] : backend_keys) {
    // The dereference always has a value, because the fallback chain ends in a literal that is
    // never absent.
    backend_config[key] = *lookup(settings, key, configuration_entry(key).value_or(literal));
  }

  // Falls back to the configured default path only when there is neither a given pipeline nor a
  // path; this can still leave the path absent.
  if (!s.pipeline && (!s.model_path || s.model_path->empty())) {
    s.model_path =
        as_text(configuration_entry("DEFAULT_MODEL_PATH").value_or(nullptr), "DEFAULT_MODEL_PATH");
    logger()->warn("Both model and model_path are unset; using the default model");
  }
  // With no tokenizer loader, a cached entry for this key still lets the load go ahead, because
  // load_pipeline then takes only the cached branch.
  if (!environment_->load_tokenizer &&
      !_cached(_generate_cache_key(s.model_path.value_or("None")))) {
    // Nothing can be loaded, so no back-end is chosen: a manager would report one that is not
    // there. The probe logs the install advice once per process; the line below says what a
    // build of this library needs.
    environment_->capabilities();
    logger()->error(
        "Could not load the model at {}: this build has no model library; build nubo_privacy "
        "with the CMake option NUBO_PRIVACY_WITH_TORCH=ON (on Debian, with libtorch-dev, which "
        "scripts/setup.sh installs)",
        s.model_path.value_or("None"));
    throw MissingDependencyError();
  }
  // The manager is made from the resolved back-end settings; a cache hit in load_pipeline replaces
  // it with the cached one.
  s.optimum_manager = std::make_shared<OptimumPipelineManager>(backend_config, environment_);
  logger()->info("Initialized pipeline manager");

  s = load_pipeline(std::move(s));

  state_ = std::move(s);
  is_loaded = true;
}

// Returns a copy of the entry, so the caller holds its own shared pointers after the cache lock is
// released.
std::optional<ModelCacheEntry> TransformersRecognizer::_cached(const std::string& key) {
  ModelCache& cache = model_cache();
  std::lock_guard<std::mutex> lock(cache.mutex);
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return std::nullopt;
  return it->second;
}

namespace {

// Gives a recognizer its own view of the model's shared tokenizer, with its own length: the
// configured chunk size within the model's own limit, or that limit when the size is none.
std::shared_ptr<detail::RecognizerTokenizer> tokenizer_view(
    const std::shared_ptr<ModelTokenizer>& shared, std::optional<std::int64_t> chunk_length,
    std::optional<std::int64_t> model_limit) {
  // Examples: a chunk size of 1024 with a limit of 512 gives 512; no chunk size with a limit of
  // 512 gives 512; no limit passes the chunk size on as given, absent or not.
  auto view = std::make_shared<detail::RecognizerTokenizer>(shared);
  if (model_limit) {
    view->set_model_max_length(chunk_length ? chunk_budget(chunk_length, model_limit)
                                            : model_limit);
  } else {
    view->set_model_max_length(chunk_length);
  }
  // Right-side truncation cuts the end of a text that exceeds this view's length.
  view->set_truncation_side("right");
  return view;
}

// The reason a load failed, as the caught failure states it (model-layer messages name files and
// keys, never their contents).
std::string load_failure_reason(const ModelLoadError& error) {
  // Prefers the message of the wrapped cause; a cause that is not a std::exception falls back to
  // the error's own message.
  if (const std::exception_ptr cause = error.suppressed_context()) {
    try {
      std::rethrow_exception(cause);
    } catch (const std::exception& e) {
      return e.what();
    } catch (...) {
    }
  }
  return error.message();
}

}  // namespace

// On a cache hit the recognizer reuses the loaded components and builds only its own view,
// pipeline and chunker, so no tokenizer loader is needed. On a miss it loads everything, settles
// the model limit, then stores the shared parts.
TransformersRecognizer::State TransformersRecognizer::load_pipeline(State s) const {
  logger()->debug("Initializing NER pipeline");
  const std::string cache_key = _generate_cache_key(s.model_path.value_or("None"));
  if (std::optional<ModelCacheEntry> entry = _cached(cache_key)) {
    logger()->info("Loading cached model components");
    // The weights, vocabulary, back-end and locks are shared; the tokenizer's length and the
    // pipeline's aggregation and ignored labels are this recognizer's own.
    s.shared_tokenizer = entry->tokenizer;
    s.model = entry->model;
    s.optimum_manager = entry->optimum_manager;
    s.tokenizer_lock = entry->tokenizer_lock;
    s.pipeline_lock = entry->pipeline_lock;
    // The view's length comes from the limit stored when the model was first loaded, so every
    // recognizer of this model sees the same bound.
    auto view = tokenizer_view(entry->tokenizer, s.chunk_length, entry->model_limit);
    s.tokenizer = view;
    s.pipeline = utils::privacy_errors<ModelLoadError>([&] {
      return s.optimum_manager->pipeline_for({
          .model_path = *s.model_path,
          .tokenizer = view,
          .aggregation_strategy = s.aggregation_mechanism.value_or("none"),
          .ignore_labels = s.ignore_labels,
      });
    });
    s.text_chunker = std::make_shared<utils::TokenAwareTextChunker>(
        s.tokenizer, chunk_budget(s.chunk_length, entry->model_limit));
    logger()->info("Successfully loaded cached model components");
    return s;
  }

  // A miss cannot be served without a loader or a non-empty path; the path check comes after the
  // loader check.
  if (!environment_->load_tokenizer) throw MissingDependencyError();
  if (!s.model_path || s.model_path->empty()) {
    throw InvalidConfigError(build_debug_info<InvalidConfigError>(
        {.parameter = utils::DiagnosticParameter::MODEL_PATH}));
  }
  logger()->info("Loading model components for the first time");
  std::optional<std::int64_t> model_limit;
  std::shared_ptr<detail::RecognizerTokenizer> view;
  try {
    utils::privacy_errors<ModelLoadError>([&] {
      std::shared_ptr<ModelTokenizer> loaded = environment_->load_tokenizer(*s.model_path);
      if (!loaded) throw std::runtime_error("the tokenizer factory returned nothing");
      // The model's own limit: the tokenizer's length as its files give it, else (below) the
      // model's number of positions. A chunk longer than that cannot be given to the model.
      const std::optional<std::int64_t> reported = loaded->model_max_length();
      // Only lengths from 1 to 1,000,000 count: 512 is kept, while 0 or a "no limit" marker leaves
      // the limit unset.
      if (reported && *reported > 0 && *reported <= kLargestModelLength) model_limit = reported;
      loaded->set_truncation_side("right");
      // A new lock for each newly loaded model; the cache later shares it with every recognizer
      // that reuses this model.
      s.tokenizer_lock = std::make_shared<std::recursive_mutex>();
      s.shared_tokenizer =
          std::make_shared<detail::LockedTokenizer>(std::move(loaded), s.tokenizer_lock);
      view = tokenizer_view(s.shared_tokenizer, s.chunk_length, model_limit);
      s.tokenizer = view;
      // A state that reaches this point without a manager gets one with an empty back-end
      // configuration.
      if (!s.optimum_manager) {
        s.optimum_manager = std::make_shared<OptimumPipelineManager>(Json::object(), environment_);
      }
      s.optimum_manager->create_pipeline({
          .model_path = *s.model_path,
          .tokenizer = s.tokenizer,
          .aggregation_strategy = s.aggregation_mechanism.value_or("none"),
          .ignore_labels = s.ignore_labels,
          .trust_model_code = s.trust_model_code,
      });
    });
  } catch (const ModelLoadError& e) {
    // The error itself carries the default message only; the reason goes to the log, once.
    logger()->error("Could not load the model at {}: {}", *s.model_path, load_failure_reason(e));
    // Rethrows the same error object after logging, so callers see the original type.
    throw;
  }
  s.pipeline = s.optimum_manager->get_pipeline();
  s.model = s.optimum_manager->model;
  // The model comes from the manager when it has one, otherwise from the pipeline; it may still be
  // null, and the tokenizer limit then stands.
  if (!s.model && s.pipeline) s.model = s.pipeline->model();
  if (s.model) {
    // The model's positions bound its input whatever the tokenizer files say: a tokenizer that
    // reports 512 for a model of 128 positions would otherwise make chunks the model cuts.
    const std::optional<std::int64_t> positions = s.model->max_position_embeddings();
    // Example: a tokenizer that reports 512 for a model with 128 positions gives a limit of 128,
    // and the view is shortened to match. More positions than the tokenizer's limit leave that
    // limit as it is.
    if (positions && *positions > 0 && (!model_limit || *positions < *model_limit)) {
      model_limit = positions;
      view->set_model_max_length(s.chunk_length ? chunk_budget(s.chunk_length, model_limit)
                                                : model_limit);
    }
  }
  logger()->info("Pipeline created");
  logger()->info("Optimizations: {}",
                 detail::python_repr(s.optimum_manager->get_backend_info()["optimizations"]));
  // The chunker's budget uses the final limit, so chunks never exceed what the view allows.
  s.text_chunker = std::make_shared<utils::TokenAwareTextChunker>(
      s.tokenizer, chunk_budget(s.chunk_length, model_limit));
  // Only OpenVINO gets a pipeline lock; for every other back-end inference_lock returns null and
  // calls run unlocked.
  if (s.optimum_manager->backend == BACKEND_OPENVINO) {
    s.pipeline_lock = std::make_shared<std::recursive_mutex>();
    logger()->info("OpenVINO backend detected, pipeline lock enabled for thread-safe inference");
  }
  {
    ModelCache& cache = model_cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // The shared tokenizer is stored, not this recognizer's view, so a later hit can set its own
    // length on a new view.
    cache.entries[cache_key] = ModelCacheEntry{
        .tokenizer = s.shared_tokenizer,
        .model = s.model,
        .pipeline = s.pipeline,
        .optimum_manager = s.optimum_manager,
        .tokenizer_lock = s.tokenizer_lock,
        .pipeline_lock = s.pipeline_lock,
        .model_limit = model_limit,
    };
  }
  logger()->info("Cached model components");
  return s;
}

bool TransformersRecognizer::_is_openvino_backend() const {
  return state_.optimum_manager && state_.optimum_manager->backend == BACKEND_OPENVINO;
}

namespace {

// Runs `call` on `pipeline`, holding `lock` unless it is null: an OpenVINO pipeline serves one
// inference at a time.
template <class Call>
auto run_pipeline(const std::shared_ptr<NerPipeline>& pipeline, std::recursive_mutex* lock,
                  Call&& call) {
  // The lock is held only for the duration of the call and is released on return or on a throw.
  if (!pipeline) throw std::logic_error("the recognizer has no pipeline");
  if (lock != nullptr) {
    std::lock_guard<std::recursive_mutex> guard(*lock);
    return call(*pipeline);
  }
  return call(*pipeline);
}

}  // namespace

std::recursive_mutex* TransformersRecognizer::inference_lock() const {
  // Both conditions are needed: an OpenVINO manager whose state has no pipeline lock runs
  // unlocked.
  return _is_openvino_backend() && state_.pipeline_lock ? state_.pipeline_lock.get() : nullptr;
}

std::vector<PredictionEntity> TransformersRecognizer::call_pipeline(const std::string& text) const {
  return run_pipeline(state_.pipeline, inference_lock(), [&](NerPipeline& p) { return p(text); });
}

std::vector<std::vector<PredictionEntity>> TransformersRecognizer::call_pipeline(
    const std::vector<std::string>& texts, std::optional<int> batch_size) const {
  return run_pipeline(state_.pipeline, inference_lock(),
                      [&](NerPipeline& p) { return p(texts, batch_size); });
}

nlohmann::ordered_json TransformersRecognizer::get_pipeline_info() const {
  // Without a manager the info is built here: the transformers back-end, CUDA only when that check
  // exists and reports true, and all four optimisation flags false.
  if (state_.optimum_manager) return state_.optimum_manager->get_backend_info();
  Json info = Json::object();
  info["backend"] = BACKEND_TRANSFORMERS;
  info["device"] =
      (environment_->cuda_available && environment_->cuda_available()) ? DEVICE_CUDA : DEVICE_CPU;
  info["optimizations"] = Json::object();
  for (const char* flag : {"fp16", "quantization", "onnx_optimization", "mps_acceleration"}) {
    info["optimizations"][flag] = false;
  }
  return info;
}

std::vector<RecognizerResult> TransformersRecognizer::analyze(
    const nubo_host::Text& text, const std::vector<std::string>& entities,
    const presidio_analyzer::NlpArtifacts*) {
  return utils::privacy_errors<ModelInferenceError>([&] {
    // Unloaded use logs once per recognizer and then throws on every call.
    if (!state_.text_chunker || !state_.pipeline) {
      warn_not_loaded();
      throw std::logic_error("load_transformer has not run");
    }
    // An empty request means every supported entity.
    const std::vector<std::string>& requested = entities.empty() ? supported_entities : entities;
    std::u32string_view analysed = text.cps();
    std::pair<std::u32string, std::vector<std::size_t>> replaced;
    // Line breaks are replaced only when the token is non-empty and the text holds a newline;
    // otherwise offsets need no mapping.
    const bool mapped = state_.line_break_token && !state_.line_break_token->empty() &&
                        analysed.find(U'\n') != std::u32string_view::npos;
    if (mapped) {
      // Example: "a\nb" with the token "[NL]" becomes "a [NL] b", with the map
      // [0,1,1,1,1,1,1,2,3]; "b" at [7,8) maps back to [2,3).
      replaced = _insert_line_breaks(analysed, nubo_host::utf8_to_utf32(*state_.line_break_token));
      analysed = replaced.first;
    }
    const std::vector<std::size_t>& index_map = replaced.second;

    std::vector<RecognizerResult> results;
    for (PredictionEntity& res : _get_ner_results_for_text(analysed)) {
      std::optional<std::string> label = check_label_transformer(res.entity_group);
      // Warns only when the label is neither requested nor supported. A supported label left out
      // of the request is dropped without a warning.
      if (label && !label->empty() && !contains(requested, *label) &&
          !contains(supported_entities, *label)) {
        // Of a type this recognizer does not report: never requested unless asked for by name.
        warn_dropped_label(res.entity_group, *label);
      }
      // From here on the prediction carries the mapped type, not the model's label.
      res.entity_group = label.value_or("");
      // Drops ignored labels (nullopt), empty types and types not requested.
      if (!label || label->empty() || !contains(requested, *label)) continue;
      if (state_.id_entity_name && *label == *state_.id_entity_name) {
        logger()->debug("ID entity found; applying score reduction");
        if (!state_.id_score_reduction)
          throw std::logic_error("no ID score reduction is configured");
        // Example: a score of 0.9 with a reduction of 0.5 becomes 0.45, before rounding.
        res.score = res.score * *state_.id_score_reduction;
      }
      if (!state_.default_explanation) throw std::logic_error("no explanation text is configured");
      // The explanation text is parsed at run time, with {} standing for the entity type; a
      // malformed text makes fmt::format throw here.
      const std::string textual = fmt::format(fmt::runtime(*state_.default_explanation), *label);
      const double score = detail::round_two_decimals(res.score);
      RecognizerResult result{
          .entity_type = res.entity_group,
          .start = static_cast<std::size_t>(res.start),
          .end = static_cast<std::size_t>(res.end),
          .score = score,
          .analysis_explanation = std::make_shared<const AnalysisExplanation>(
              build_transformers_explanation(score, textual, res.word)),
      };
      // at() throws on an offset past the map. A span that covers only the token, e.g. "[NL]" at
      // [2,6) above, maps to [1,1) and is dropped.
      if (mapped) {
        result.start = index_map.at(result.start);
        result.end = index_map.at(result.end);
        if (result.end <= result.start) continue;
      }
      results.push_back(std::move(result));
    }
    return results;
  });
}

// The flag is set under said_mutex_, and the log line is written after the lock is released.
void TransformersRecognizer::warn_not_loaded() const {
  {
    std::lock_guard<std::mutex> lock(said_mutex_);
    if (said_not_loaded_) return;
    said_not_loaded_ = true;
  }
  logger()->error(
      "Could not analyse with the model at {}: it is not loaded; call load_transformer first",
      state_.model_path.value_or("None"));
}

void TransformersRecognizer::warn_dropped_label(const std::string& label,
                                                const std::string& entity_type) const {
  {
    std::lock_guard<std::mutex> lock(said_mutex_);
    // Each model label is reported at most once per recognizer, whichever message it gets.
    if (!said_dropped_labels_.insert(label).second) return;
  }
  if (label == entity_type) {
    logger()->warn(
        "{}: the model label {} is not in MODEL_TO_PRESIDIO_MAPPING and is not a supported entity "
        "of this recognizer, so its predictions are dropped; map it to an entity type, or list it "
        "in LABELS_TO_IGNORE",
        name, label);
  } else {
    logger()->warn(
        "{}: the model label {} maps to {}, which is not a supported entity of this recognizer, so "
        "its predictions are dropped",
        name, label, entity_type);
  }
}

AnalysisExplanation TransformersRecognizer::build_transformers_explanation(
    double original_score, const std::string& explanation, const std::string& pattern) const {
  // The score recorded is the rounded one, and the pattern is the predicted word.
  AnalysisExplanation e = AnalysisExplanation::make(class_name_, original_score, explanation);
  e.pattern = pattern;
  return e;
}

std::optional<std::string> TransformersRecognizer::check_label_transformer(
    const std::string& label) const {
  // load_transformer always sets both lists; without it these throws stop analyze.
  if (!state_.model_to_presidio_mapping) throw std::logic_error("no label mapping is configured");
  if (!state_.ignore_labels) throw std::logic_error("no labels to ignore are configured");
  std::optional<std::string> entity;
  for (const auto& [from, to] : *state_.model_to_presidio_mapping) {
    if (from == label) {
      entity = to;
      break;
    }
  }
  // A mapped type listed in LABELS_TO_IGNORE is dropped. An unmapped label is returned as it is
  // even if listed there, since only the mapped type is checked.
  if (entity && contains(*state_.ignore_labels, *entity)) return std::nullopt;
  if (!entity) {
    logger()->info("Found an unrecognized model label; returning it unchanged");
    return label;
  }
  if (!contains(supported_entities, *entity)) {
    logger()->info("Found an entity type that Presidio does not support");
  }
  return entity;
}

std::vector<PredictionEntity> TransformersRecognizer::_get_ner_results_for_text(
    std::u32string_view text) const {
  const std::vector<utils::ChunkSpan> chunk_indexes = state_.text_chunker->split_text(text);
  // A single chunk spanning the whole text goes straight to the pipeline, without offset shifts or
  // duplicate removal.
  if (chunk_indexes.size() == 1 && chunk_indexes[0] == utils::ChunkSpan{0, text.size()}) {
    return _predicts_with_pipeline(text);
  }
  logger()->debug("Text requires chunking based on token count");
  std::vector<PredictionEntity> predictions;
  auto append = [&predictions](const std::vector<PredictionEntity>& aligned) {
    predictions.insert(predictions.end(), aligned.begin(), aligned.end());
  };
  if (state_.enable_chunk_batching) {
    const auto step = static_cast<std::size_t>(state_.chunk_batch_size);
    // Batches advance by the batch size, e.g. five chunks with a batch size of 2 make the batches
    // [0,2), [2,4) and [4,5).
    for (std::size_t batch_start = 0; batch_start < chunk_indexes.size(); batch_start += step) {
      const std::size_t batch_end = std::min(batch_start + step, chunk_indexes.size());
      std::vector<std::u32string> chunk_texts;
      for (std::size_t i = batch_start; i < batch_end; ++i) {
        const auto [start, end] = chunk_indexes[i];
        chunk_texts.emplace_back(text.substr(start, end - start));
      }
      const std::vector<std::vector<PredictionEntity>> batch_predictions =
          _predicts_with_pipeline_batch(chunk_texts, static_cast<int>(state_.chunk_batch_size));
      for (std::size_t i = batch_start; i < batch_end; ++i) {
        // Batch results are indexed from the batch start; each list is shifted by its own chunk's
        // start.
        append(
            _align_chunk_predictions(batch_predictions[i - batch_start], chunk_indexes[i].first));
      }
    }
  } else {
    for (const auto& [start, end] : chunk_indexes) {
      append(_align_chunk_predictions(_predicts_with_pipeline(text.substr(start, end - start)),
                                      start));
    }
  }
  // A prediction found twice (equal in every field) is reported once; the first keeps its place.
  // Keyed by all five fields, so a text with many entities costs one hash per prediction.
  std::unordered_set<std::string> seen;
  std::vector<PredictionEntity> unique;
  for (PredictionEntity& p : predictions) {
    // NUL separators keep the word from running into the type, e.g. "AB"+"C" apart from "A"+"BC";
    // the numbers are appended as raw bytes.
    std::string key = p.entity_group;
    key += '\0';
    key += p.word;
    key += '\0';
    key.append(reinterpret_cast<const char*>(&p.start), sizeof p.start);
    key.append(reinterpret_cast<const char*>(&p.end), sizeof p.end);
    key.append(reinterpret_cast<const char*>(&p.score), sizeof p.score);
    if (seen.insert(std::move(key)).second) unique.push_back(std::move(p));
  }
  return unique;
}

std::vector<PredictionEntity> TransformersRecognizer::_predicts_with_pipeline(
    std::u32string_view text) const {
  return _post_process_pipeline_predictions(text, call_pipeline(utf8_of(text)));
}

std::vector<std::vector<PredictionEntity>> TransformersRecognizer::_predicts_with_pipeline_batch(
    const std::vector<std::u32string>& texts, std::optional<int> batch_size) const {
  // An empty input makes no pipeline call at all.
  if (texts.empty()) return {};
  std::vector<std::string> utf8_texts;
  utf8_texts.reserve(texts.size());
  for (const auto& t : texts) utf8_texts.push_back(utf8_of(t));
  std::vector<std::vector<PredictionEntity>> predictions = call_pipeline(utf8_texts, batch_size);
  // An empty answer is taken as no predictions for any text: one empty list per input.
  if (predictions.empty()) return std::vector<std::vector<PredictionEntity>>(texts.size());
  if (predictions.size() != texts.size()) {
    throw ModelOutputError(build_debug_info<ModelOutputError>(
        {.reason = "The NER pipeline returned a different number of prediction batches and input "
                   "texts. Check that the model is a token classification model."}));
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Each list is checked against its own chunk text, so its offsets stay chunk-relative until
    // _align_chunk_predictions shifts them.
    predictions[i] = _post_process_pipeline_predictions(texts[i], std::move(predictions[i]));
  }
  return predictions;
}

std::vector<PredictionEntity> TransformersRecognizer::_align_chunk_predictions(
    const std::vector<PredictionEntity>& chunk_predictions, std::size_t chunk_start) {
  // Works on a copy; example: with a chunk start of 300, the span [5,12) becomes [305,312).
  std::vector<PredictionEntity> aligned = chunk_predictions;
  for (PredictionEntity& p : aligned) {
    p.start += static_cast<std::int64_t>(chunk_start);
    p.end += static_cast<std::int64_t>(chunk_start);
  }
  return aligned;
}

std::pair<std::u32string, std::vector<std::size_t>> TransformersRecognizer::_insert_line_breaks(
    std::u32string_view text, std::u32string_view token) {
  std::u32string replacement = U" ";
  replacement += token;
  replacement += U" ";
  std::u32string out;
  std::vector<std::size_t> index_map;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == U'\n') {
      out += replacement;
      // Every character of the replacement maps to the newline's position, so a span touching only
      // the replacement collapses when mapped back.
      index_map.insert(index_map.end(), replacement.size(), i);
    } else {
      out += text[i];
      index_map.push_back(i);
    }
  }
  // The extra last entry maps an end offset equal to the new text's length back to the original
  // length.
  index_map.push_back(text.size());
  return {std::move(out), std::move(index_map)};
}

std::vector<PredictionEntity> TransformersRecognizer::_post_process_pipeline_predictions(
    std::u32string_view text, std::vector<PredictionEntity> predictions) {
  std::vector<PredictionEntity> complete;
  // Merges first and trims second, so adjacent pieces join before the word-boundary test;
  // out-of-range or all-space spans are dropped silently.
  for (PredictionEntity& d : _merge_adjacent_entities(predictions)) {
    const auto bounds = _get_actual_boundaries_without_spaces(text, d.start, d.end);
    if (!bounds) continue;
    if (_is_a_complete_word(text, bounds->first, bounds->second)) {
      d.start = bounds->first;
      d.end = bounds->second;
      complete.push_back(std::move(d));
    }
  }
  return complete;
}

std::vector<PredictionEntity> TransformersRecognizer::_merge_adjacent_entities(
    const std::vector<PredictionEntity>& predictions) {
  if (predictions.empty()) return {};
  std::vector<PredictionEntity> merged;
  PredictionEntity current = predictions.front();
  for (std::size_t i = 1; i < predictions.size(); ++i) {
    const PredictionEntity& next = predictions[i];
    // Only consecutive pieces that touch and share a group merge: e.g. "Bu" at [0,2) with 0.7 and
    // "di" at [2,4) with 0.9 give "Budi" at [0,4) with 0.9. A gap of one space keeps them apart.
    if (current.end == next.start && current.entity_group == next.entity_group) {
      current = PredictionEntity{
          .entity_group = current.entity_group,
          .word = current.word + next.word,
          .start = current.start,
          .end = next.end,
          .score = std::max(current.score, next.score),
      };
    } else {
      merged.push_back(std::move(current));
      current = next;
    }
  }
  merged.push_back(std::move(current));
  return merged;
}

std::optional<std::pair<std::int64_t, std::int64_t>>
TransformersRecognizer::_get_actual_boundaries_without_spaces(std::u32string_view text,
                                                              std::int64_t raw_start,
                                                              std::int64_t raw_end) {
  // Invalid spans give nullopt here, so _post_process_pipeline_predictions skips them instead of
  // throwing.
  if (raw_start < 0 || raw_end > static_cast<std::int64_t>(text.size()) || raw_start >= raw_end) {
    return std::nullopt;
  }
  const std::u32string_view detected = text.substr(static_cast<std::size_t>(raw_start),
                                                   static_cast<std::size_t>(raw_end - raw_start));
  const std::u32string_view stripped = nubo_host::strip(detected);
  if (stripped.empty()) return std::nullopt;
  // strip returns a subview of `detected`, so the pointer difference is the number of leading
  // spaces removed.
  const auto left = static_cast<std::int64_t>(stripped.data() - detected.data());
  const std::int64_t actual_start = raw_start + left;
  return std::pair{actual_start, actual_start + static_cast<std::int64_t>(stripped.size())};
}

bool TransformersRecognizer::_is_a_complete_word(std::u32string_view text, std::int64_t start,
                                                 std::int64_t end) {
  const auto size = static_cast<std::int64_t>(text.size());
  // Spans reaching this check come from _get_actual_boundaries_without_spaces, which already
  // rejected out-of-range ones.
  if (start < 0 || end > size || start >= end) {
    throw ModelOutputError(build_debug_info<ModelOutputError>(
        {.reason = "The NER model returned an entity span outside the text. Check that the model "
                   "is a token classification model."}));
  }
  // Example: "Budi" predicted inside "Budiman" fails, because the next character 'm' is a word
  // character.
  const bool bounded_before =
      start == 0 || !nubo_host::is_word_char(text[static_cast<std::size_t>(start - 1)]);
  const bool bounded_after =
      end >= size || !nubo_host::is_word_char(text[static_cast<std::size_t>(end)]);
  return bounded_before && bounded_after;
}

}  // namespace nubo_privacy::pii_detector::recognizer
