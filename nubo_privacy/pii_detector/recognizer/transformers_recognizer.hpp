// A recognizer that runs a token-classification (NER) model: person names, places and the other
// types its labels map to. Long texts are cut into token-budgeted chunks; the inference back-end
// is chosen automatically; loaded models are cached per model path for the whole process.
//
//   auto recognizer = std::make_shared<TransformersRecognizer>(
//       TransformersRecognizerOptions{.model_path = "/models/id-ner"});
//   recognizer->load_transformer(KEPSO_BERT_CONFIGURATION());  // or a copy with changed settings
//   TextAnalyzer analyzer({recognizer});                        // an additional recognizer
//
// A model folder holds `model.pt`, `config.json` and the tokenizer files the model layer reads.
// Nothing is loaded at construction; `load_transformer` loads. Once loaded, one recognizer may
// analyse from several threads at once; two recognizers on one model path share its tokenizer,
// model and pipeline, and the tokenizer is never used by two threads at once. Load before sharing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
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

// The parts of one loaded model, shared by every recognizer of its model path.
struct ModelCacheEntry {
  std::shared_ptr<ModelTokenizer> tokenizer;  // the locked tokenizer
  std::shared_ptr<TokenClassificationModel> model;
  std::shared_ptr<NerPipeline> pipeline;
  std::shared_ptr<OptimumPipelineManager> optimum_manager;
  std::shared_ptr<std::recursive_mutex> tokenizer_lock;
  std::shared_ptr<std::recursive_mutex> pipeline_lock;  // OpenVINO only, else null
  std::optional<std::int64_t> model_limit;              // the model's own input length, when known
};

// What load_transformer sets: the settings it reads and the parts it loads. Written by the
// constructor and load_transformer only; load_transformer gathers a whole new state and commits it
// only once loading succeeded, so a failed load leaves the earlier one in force.
struct TransformersRecognizerState {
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
  std::shared_ptr<TokenClassificationModel> model;
  std::shared_ptr<ModelTokenizer> tokenizer;
  std::shared_ptr<utils::TokenAwareTextChunker> text_chunker;
  std::shared_ptr<OptimumPipelineManager> optimum_manager;
  std::shared_ptr<std::recursive_mutex> _tokenizer_lock;
  std::shared_ptr<std::recursive_mutex> _pipeline_lock;
};

class TransformersRecognizer : public presidio_analyzer::EntityRecognizer,
                               public TransformersRecognizerState {
 public:
  explicit TransformersRecognizer(TransformersRecognizerOptions options = {});

  // Does nothing: loading happens in load_transformer.
  void load() override {}

  // Reads the named settings (see the configuration dictionary; keys not read are ignored, an
  // absent one takes its default, a present one is taken as it is) and loads the model through
  // the cache. Throws InvalidConfigError for a CHUNK_BATCH_SIZE <= 0, a setting of the wrong kind
  // or no model path; MissingDependencyError without the model library; ModelLoadError when the
  // model cannot be loaded. On failure nothing changes: the settings and the model of an earlier
  // load stay in force together.
  void load_transformer(const nlohmann::ordered_json& settings = nlohmann::ordered_json::object());

  // Returns the results for the requested `entities` (empty: the supported ones) in `text`.
  // Throws ModelInferenceError for any failure of the model, tokenizer or pipeline and before
  // load_transformer; ModelOutputError, UnsupportedTokenizerError and InvalidConfigError pass
  // through unchanged.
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

  // Cuts `text` into spans of about `max_length` code points at spaces (U+0020 only; the space at
  // a cut belongs to no span), shifted by `start_pos`. Throws InvalidConfigError for a
  // `max_length` below 1.
  static std::vector<std::pair<std::size_t, std::size_t>> split_long_text(std::u32string_view text,
                                                                          std::size_t start_pos,
                                                                          std::int64_t max_length);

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
  TransformersRecognizerState load_pipeline(TransformersRecognizerState state) const;
  // The lock inference must hold, or null when the back-end needs none.
  std::recursive_mutex* inference_lock() const;
  std::vector<PredictionEntity> call_pipeline(const std::string& text) const;
  std::vector<std::vector<PredictionEntity>> call_pipeline(const std::vector<std::string>& texts,
                                                           std::optional<int> batch_size) const;

  std::string class_name_;
  std::shared_ptr<const BackendEnvironment> environment_;
};

namespace detail {

// Rounds to two decimals, to the nearest with ties to even on the exact stored value.
double round_two_decimals(double value);
// Python's repr of a JSON value of plain settings ({'fp16': False, ...}).
std::string python_repr(const nlohmann::ordered_json& value);

}  // namespace detail

}  // namespace nubo_privacy::pii_detector::recognizer
