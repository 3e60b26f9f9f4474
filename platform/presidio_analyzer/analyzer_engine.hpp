// The analysis engine: runs an NLP engine and the registered recognizers of a language over a
// text, lets the context enhancer raise scores, removes duplicates and applies the score threshold
// and the allow list.
//
//   AnalyzerEngine engine({.registry = registry, .nlp_engine = nlp});
//   auto results = engine.analyze(nubo_host::Text("mail me at a@b.co"), {.language = "en"});
//
// Safe to share between threads once built, provided its recognizers are.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/context_aware_enhancer.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/nlp_engine.hpp"
#include "platform/presidio_analyzer/recognizer_registry.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace presidio_analyzer {

struct AnalyzerEngineOptions {
  std::shared_ptr<RecognizerRegistry> registry{};  // null: a registry with the predefined ones
  std::shared_ptr<NlpEngine> nlp_engine{};         // required
  std::vector<std::string> supported_languages = {"en"};
  // null: a LemmaContextAwareEnhancer with its defaults
  std::shared_ptr<ContextAwareEnhancer> context_aware_enhancer{};
};

// The keyword arguments of one analysis, as the analysed text's companions.
struct AnalyzeRequest {
  std::string language{};                                // required
  std::optional<std::vector<std::string>> entities{};    // none or empty: every type
  std::optional<double> score_threshold{};               // none: 0
  std::optional<std::vector<std::string>> allow_list{};  // words never reported
  std::optional<std::string> allow_list_match{};         // "exact" (none) or "regex"
  // none: each recognizer's own flags, and nubo_host::DEFAULT_FLAGS for the allow-list regex
  std::optional<int> regex_flags{};
  std::vector<std::shared_ptr<EntityRecognizer>> ad_hoc_recognizers{};  // request-only recognizers
  std::optional<std::vector<std::string>> context{};                    // request context words
  // When true, the caller reads only type, span and score: results may come without explanation
  // and metadata. Which results are reported, and their scores, stay the same.
  bool spans_only = false;
};

class AnalyzerEngine {
 public:
  // Throws std::invalid_argument when no NLP engine is given.
  explicit AnalyzerEngine(AnalyzerEngineOptions options);

  // Returns the results, in registry order and then match order. Throws std::invalid_argument
  // for an unsupported language (the message names it), an allow-list match mode other than
  // "exact" and "regex", or requested entities that no selected recognizer supports. Errors of
  // recognizers and of the NLP engine pass through unchanged.
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const AnalyzeRequest& request) const;

  const std::shared_ptr<RecognizerRegistry>& registry() const noexcept { return registry_; }
  const std::shared_ptr<NlpEngine>& nlp_engine() const noexcept { return nlp_engine_; }
  const std::vector<std::string>& supported_languages() const noexcept {
    return supported_languages_;
  }
  const std::shared_ptr<ContextAwareEnhancer>& context_aware_enhancer() const noexcept {
    return context_aware_enhancer_;
  }

 private:
  struct Analysis;

  // The steps of `analyze`: check the request, pick the recognizers, run them (each enhancing
  // its own results), enhance with context and filter by score.
  void validate(const AnalyzeRequest& request) const;
  std::vector<std::shared_ptr<EntityRecognizer>> select_recognizers(
      const AnalyzeRequest& request, const std::vector<std::string>& entities) const;
  static double score_threshold(const AnalyzeRequest& request);
  std::vector<RecognizerResult> run_recognizers(Analysis& analysis) const;
  // Returns true when the match gate settled the results' scores: they are then final and carry
  // neither explanation nor metadata.
  bool run_recognizer(Analysis& analysis, EntityRecognizer& recognizer,
                      std::vector<RecognizerResult>& results) const;
  void enhance_and_filter(Analysis& analysis, std::vector<RecognizerResult>& results,
                          bool settled = false) const;
  // Records `recognizer` in the metadata of its results.
  static void stamp(std::vector<RecognizerResult>& results, const EntityRecognizer& recognizer);

  std::shared_ptr<RecognizerRegistry> registry_;
  std::shared_ptr<NlpEngine> nlp_engine_;
  std::vector<std::string> supported_languages_;
  std::shared_ptr<ContextAwareEnhancer> context_aware_enhancer_;
};

}  // namespace presidio_analyzer
