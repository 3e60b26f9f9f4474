// A recognizer that runs a token-classification (NER) model: person names, places and the other
// types its labels map to. Long texts are cut into token-budgeted chunks; the inference back-end
// is chosen automatically; loaded models are cached per model path for the whole process.
//
//   auto recognizer = std::make_shared<TransformersRecognizer>(
//       TransformersRecognizerOptions{.model_path = "/models/id-ner"});
//   recognizer->load_transformer(KEPSO_BERT_CONFIGURATION());  // or a copy with changed settings
//   TextAnalyzer analyzer({recognizer});                        // an additional recognizer
//
// A model folder is a Hugging Face token-classification folder as it is downloaded (BERT weights
// with `config.json` and the tokenizer files), or one with a TorchScript `model.pt`, a program,
// loaded only when the setting "TRUST_MODEL_CODE" is true; see the model layer. Nothing is loaded
// at construction; `load_transformer` loads. Once loaded, one recognizer may analyse from several
// threads at once. Two recognizers on one model path share its weights and vocabulary, never each
// other's settings, and the tokenizer is never used by two threads at once. Load before sharing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/recognizer/config.hpp"
#include "nubo_privacy/pii_detector/recognizer/pipeline_backends.hpp"
#include "nubo_privacy/pii_detector/utils/text_chunker.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Punctuation marks of the model's texts (read by nothing here; offered to callers).
inline constexpr const char* PUNCTUATION_CHARS = ".,;:!?";

struct TransformersRecognizerOptions {
  std::optional<std::string> model_path{};                  // local model folder (none)
  std::shared_ptr<NerPipeline> pipeline{};                  // replaced by loading (none)
  std::vector<std::string> supported_entities{};            // empty: the configuration's list
  std::string supported_language = "id";                    // language code
  std::shared_ptr<const BackendEnvironment> environment{};  // null: this build's libraries
};

// The parts of one loaded model that every recognizer of its model path shares: what is costly
// to load and never changes. Each recognizer builds its own tokenizer view and pipeline on them,
// so its settings (chunk size, aggregation, labels to ignore) stay its own.
struct ModelCacheEntry {
  std::shared_ptr<ModelTokenizer> tokenizer;  // the vocabulary, behind the model's lock
  std::shared_ptr<TokenClassificationModel> model;
  std::shared_ptr<NerPipeline> pipeline;  // the first recognizer's pipeline
  std::shared_ptr<OptimumPipelineManager> optimum_manager;
  std::shared_ptr<std::recursive_mutex> tokenizer_lock;
  std::shared_ptr<std::recursive_mutex> pipeline_lock;  // OpenVINO only, else null
  std::optional<std::int64_t> model_limit;              // the model's own input length, when known
};

// A recognizer that runs a token-classification model. Once loaded it may analyse from several
// threads at once; its settings are read by load_transformer and cannot be changed past its
// checks, only by loading again.
class TransformersRecognizer : public presidio_analyzer::EntityRecognizer {
 public:
  explicit TransformersRecognizer(TransformersRecognizerOptions options = {});

  // Does nothing: loading happens in load_transformer.
  void load() override {}

  // Reads the named settings (see the configuration dictionary; keys not read are ignored, an
  // absent one takes its default, a present one is taken as it is) and loads the model through
  // the cache. One setting is not in the dictionary: "TRUST_MODEL_CODE" (a boolean, false when
  // absent or none) says whether the folder is trusted to run its own code, which a folder that
  // needs its TorchScript `model.pt` must be; a cached model is shared whatever it says. Throws
  // InvalidConfigError for a CHUNK_BATCH_SIZE <= 0, a setting of the wrong kind or no model path;
  // MissingDependencyError without the model library (a build without libtorch: logged with what
  // a build needs, and no back-end is chosen); ModelLoadError when the model cannot be loaded. On
  // failure nothing changes: the settings and the model of an earlier load stay in force together.
  //
  // A ModelLoadError carries only the default message. Why loading failed (the file and what is
  // wrong with it; paths and names only, never file contents) is logged once at error level on
  // the logger "nubo_privacy.pii_detector.recognizer.transformers_recognizer", and the caught
  // failure is kept as the error's suppressed_context(): rethrow that std::exception_ptr and read
  // its what() to show the reason to an operator.
  void load_transformer(const nlohmann::ordered_json& settings = nlohmann::ordered_json::object());

  // Returns the results for the requested `entities` (empty: the supported ones) in `text`.
  // Predictions of a type that is neither requested nor supported are dropped, and the first of
  // each model label is logged as a warning. Throws ModelInferenceError for any failure of the
  // model, tokenizer or pipeline and before a successful load_transformer (the first such call
  // logs why); ModelOutputError, UnsupportedTokenizerError and InvalidConfigError pass through
  // unchanged.
  std::vector<presidio_analyzer::RecognizerResult> analyze(
      const nubo_host::Text& text, const std::vector<std::string>& entities,
      const presidio_analyzer::NlpArtifacts* nlp_artifacts) override;

  std::vector<std::string> get_supported_entities() const override { return supported_entities; }

  // Returns {"backend", "device", "optimizations"} of the back-end in use, or of the plain
  // back-end before loading.
  nlohmann::ordered_json get_pipeline_info() const;

  // Returns the explanation of one result, naming this recognizer's class.
  presidio_analyzer::AnalysisExplanation build_transformers_explanation(
      double original_score, const std::string& explanation, const std::string& pattern) const;

  // The model path (set at construction; load_transformer puts the default one in when none is
  // set) and the settings and parts the last successful load_transformer took, read-only.
  const std::optional<std::string>& model_path() const noexcept { return state_.model_path; }
  // Names the model path the next load_transformer loads.
  void set_model_path(std::optional<std::string> path) { state_.model_path = std::move(path); }
  const std::shared_ptr<NerPipeline>& pipeline() const noexcept { return state_.pipeline; }
  const std::optional<std::string>& aggregation_mechanism() const noexcept {
    return state_.aggregation_mechanism;
  }
  const std::optional<std::vector<std::string>>& ignore_labels() const noexcept {
    return state_.ignore_labels;
  }
  const std::optional<std::vector<std::pair<std::string, std::string>>>& model_to_presidio_mapping()
      const noexcept {
    return state_.model_to_presidio_mapping;
  }
  const nlohmann::ordered_json& entity_mapping() const noexcept { return state_.entity_mapping; }
  const std::optional<std::string>& default_explanation() const noexcept {
    return state_.default_explanation;
  }
  const std::optional<std::int64_t>& chunk_length() const noexcept { return state_.chunk_length; }
  const std::optional<std::string>& line_break_token() const noexcept {
    return state_.line_break_token;
  }
  bool enable_chunk_batching() const noexcept { return state_.enable_chunk_batching; }
  std::int64_t chunk_batch_size() const noexcept { return state_.chunk_batch_size; }
  const std::optional<std::string>& id_entity_name() const noexcept {
    return state_.id_entity_name;
  }
  const std::optional<double>& id_score_reduction() const noexcept {
    return state_.id_score_reduction;
  }
  const std::shared_ptr<TokenClassificationModel>& model() const noexcept { return state_.model; }
  // This recognizer's view of the model's tokenizer (its own length and truncation side).
  const std::shared_ptr<ModelTokenizer>& tokenizer() const noexcept { return state_.tokenizer; }
  // The tokenizer every recognizer of the model path shares.
  const std::shared_ptr<ModelTokenizer>& shared_tokenizer() const noexcept {
    return state_.shared_tokenizer;
  }
  const std::shared_ptr<const utils::TokenAwareTextChunker>& text_chunker() const noexcept {
    return state_.text_chunker;
  }
  const std::shared_ptr<OptimumPipelineManager>& optimum_manager() const noexcept {
    return state_.optimum_manager;
  }
  const std::shared_ptr<std::recursive_mutex>& tokenizer_lock() const noexcept {
    return state_.tokenizer_lock;
  }
  const std::shared_ptr<std::recursive_mutex>& pipeline_lock() const noexcept {
    return state_.pipeline_lock;
  }

  // Post-processing of one pipeline output for the text given to the pipeline: touching pieces
  // of one label merge, spans lose surrounding white space, and only complete words are kept.
  static std::vector<PredictionEntity> _post_process_pipeline_predictions(
      std::u32string_view text, std::vector<PredictionEntity> predictions);
  static std::vector<PredictionEntity> _merge_adjacent_entities(
      const std::vector<PredictionEntity>& predictions);
  static std::optional<std::pair<std::int64_t, std::int64_t>> _get_actual_boundaries_without_spaces(
      std::u32string_view text, std::int64_t raw_start, std::int64_t raw_end);
  // Throws ModelOutputError for a span outside `text` or empty.
  static bool _is_a_complete_word(std::u32string_view text, std::int64_t start, std::int64_t end);

  // Replaces each line feed by " <token> "; returns the new text and the map from its positions
  // (plus one past the end) to positions of `text`.
  static std::pair<std::u32string, std::vector<std::size_t>> _insert_line_breaks(
      std::u32string_view text, std::u32string_view token);
  static std::vector<PredictionEntity> _align_chunk_predictions(
      const std::vector<PredictionEntity>& chunk_predictions, std::size_t chunk_start);
  static std::string _generate_cache_key(const std::string& model_path) {
    return "transformers_" + model_path;
  }

  std::vector<PredictionEntity> _get_ner_results_for_text(std::u32string_view text) const;
  std::vector<PredictionEntity> _predicts_with_pipeline(std::u32string_view text) const;
  std::vector<std::vector<PredictionEntity>> _predicts_with_pipeline_batch(
      const std::vector<std::u32string>& texts, std::optional<int> batch_size) const;
  // Returns the entity type for a model label: mapped, the label itself when unmapped, or
  // nothing when the mapped type is to be ignored.
  std::optional<std::string> check_label_transformer(const std::string& label) const;
  bool _is_openvino_backend() const;

  // Returns the process-wide cache entry stored under `key`, if any.
  static std::optional<ModelCacheEntry> _cached(const std::string& key);

 protected:
  // For subclasses: `class_name` names the class in explanations.
  TransformersRecognizer(TransformersRecognizerOptions options, std::string class_name);

 private:
  // What load_transformer sets: the settings it reads and the parts it loads. It gathers a whole
  // new state and commits it only once loading succeeded, so a failed load leaves the earlier
  // one in force.
  struct State {
    std::optional<std::string> model_path;
    std::shared_ptr<NerPipeline> pipeline;
    std::optional<std::string> aggregation_mechanism;
    std::optional<std::vector<std::string>> ignore_labels;
    std::optional<std::vector<std::pair<std::string, std::string>>> model_to_presidio_mapping;
    nlohmann::ordered_json entity_mapping;  // kept, read by nothing
    std::optional<std::string> default_explanation;
    std::optional<std::int64_t> chunk_length;
    std::optional<std::string> line_break_token;
    bool enable_chunk_batching = true;
    std::int64_t chunk_batch_size = 8;
    std::optional<std::string> id_entity_name;
    std::optional<double> id_score_reduction;
    bool trust_model_code = false;  // "TRUST_MODEL_CODE": the folder's model.pt may be loaded
    std::shared_ptr<TokenClassificationModel> model;
    std::shared_ptr<ModelTokenizer> tokenizer;
    std::shared_ptr<ModelTokenizer> shared_tokenizer;
    std::shared_ptr<const utils::TokenAwareTextChunker> text_chunker;
    std::shared_ptr<OptimumPipelineManager> optimum_manager;
    std::shared_ptr<std::recursive_mutex> tokenizer_lock;
    std::shared_ptr<std::recursive_mutex> pipeline_lock;
  };

  State load_pipeline(State state) const;
  // The lock inference must hold, or null when the back-end needs none.
  std::recursive_mutex* inference_lock() const;
  std::vector<PredictionEntity> call_pipeline(const std::string& text) const;
  std::vector<std::vector<PredictionEntity>> call_pipeline(const std::vector<std::string>& texts,
                                                           std::optional<int> batch_size) const;

  State state_;
  std::string class_name_;
  std::shared_ptr<const BackendEnvironment> environment_;

  // Logs, once for this recognizer, that it was asked to analyse before a successful load.
  void warn_not_loaded() const;
  // Logs, once per model label for this recognizer, that the label's predictions are dropped
  // because their entity type is not one it reports.
  void warn_dropped_label(const std::string& label, const std::string& entity_type) const;

  // What this recognizer has said once already.
  mutable std::mutex said_mutex_;
  mutable bool said_not_loaded_ = false;
  mutable std::set<std::string> said_dropped_labels_;
};

namespace detail {

// Rounds to two decimals, to the nearest with ties to even on the exact stored value.
double round_two_decimals(double value);
// Python's repr of a JSON value of plain settings ({'fp16': False, ...}).
std::string python_repr(const nlohmann::ordered_json& value);

}  // namespace detail

}  // namespace nubo_privacy::pii_detector::recognizer
