// Raises result scores when context words occur near them. The engine calls `enhance_in_place`
// (by default `enhance_using_context`) after every recognizer has run and keeps the list it
// leaves; an enhancer that judges each result alone is called once per recognizer's results.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace presidio_analyzer {

// Tells, before a result is made, the score the enhancer will give it: lets the engine skip
// making results it would drop under its threshold anyway. Made for one recognizer's results in
// one analysis and used by that analysis' thread only.
class ScoreForecast {
 public:
  virtual ~ScoreForecast() = default;

  // Returns the score the enhancer gives a result of the recognizer over [start, end) with
  // `score` whose metadata holds only the recognizer's name and identifier (as the engine stamps
  // it).
  virtual double enhanced_score(std::size_t start, std::size_t end, double score) = 0;

  // Returns a score no result of the recognizer with `score`, of any span lying within
  // [begin, end), exceeds after enhancement.
  virtual double best_enhanced_score_within(std::size_t begin, std::size_t end, double score) = 0;
};

class ContextAwareEnhancer {
 public:
  static constexpr double MIN_SCORE = 0.0;
  static constexpr double MAX_SCORE = 1.0;

  ContextAwareEnhancer(double similarity_factor, double min_score_with_similarity, int prefix_count,
                       int suffix_count)
      : context_similarity_factor(similarity_factor),
        min_score_with_context_similarity(min_score_with_similarity),
        context_prefix_count(prefix_count),
        context_suffix_count(suffix_count) {}
  virtual ~ContextAwareEnhancer() = default;

  // Returns the results with scores raised where context supports them. `context` holds the
  // request's own context words (empty when none were given).
  virtual std::vector<RecognizerResult> enhance_using_context(
      const nubo_host::Text& text, const std::vector<RecognizerResult>& raw_results,
      const NlpArtifacts& nlp_artifacts,
      const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers,
      const std::vector<std::string>& context) const = 0;

  // Does what `enhance_using_context` does, on `results` itself: afterwards `results` holds what
  // that call would have returned. The engine calls this one, so an enhancer that adjusts results
  // where they are spares a copy of every result; the base calls `enhance_using_context`.
  virtual void enhance_in_place(const nubo_host::Text& text, std::vector<RecognizerResult>& results,
                                const NlpArtifacts& nlp_artifacts,
                                const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers,
                                const std::vector<std::string>& context) const;

  // True when each result's adjustment depends only on that result (not on the other results in
  // the list), so enhancing the list in parts, in order, gives what enhancing it whole gives. The
  // engine then enhances each recognizer's results apart and never gathers every raw result in
  // one large list. The base says false.
  virtual bool enhances_results_independently() const { return false; }

  // Returns the forecast of what `enhance_in_place`, given `recognizers` and `context`, does to
  // the results of `recognizer` (one of `recognizers`) in the analysis of `nlp_artifacts`'s
  // text, or nullptr when the enhancer cannot tell (the base). Only asked of an enhancer that
  // enhances results independently. The forecast may refer to the arguments, which outlive it.
  virtual std::unique_ptr<ScoreForecast> forecast(
      const EntityRecognizer& /*recognizer*/, const NlpArtifacts& /*nlp_artifacts*/,
      const std::vector<std::shared_ptr<EntityRecognizer>>& /*recognizers*/,
      const std::vector<std::string>& /*context*/) const {
    return nullptr;
  }

  double context_similarity_factor;
  double min_score_with_context_similarity;
  int context_prefix_count;
  int context_suffix_count;
};

// An enhancer that adjusts results where they are: subclasses implement `enhance_in_place`, and
// `enhance_using_context` returns a copy of the results adjusted by it. Final, so that the
// engine's calls of `enhance_in_place` and what it relies on hold for subclasses too.
class InPlaceContextAwareEnhancer : public ContextAwareEnhancer {
 public:
  using ContextAwareEnhancer::ContextAwareEnhancer;

  std::vector<RecognizerResult> enhance_using_context(
      const nubo_host::Text& text, const std::vector<RecognizerResult>& raw_results,
      const NlpArtifacts& nlp_artifacts,
      const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers,
      const std::vector<std::string>& context) const final;
  void enhance_in_place(const nubo_host::Text& text, std::vector<RecognizerResult>& results,
                        const NlpArtifacts& nlp_artifacts,
                        const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers,
                        const std::vector<std::string>& context) const override = 0;
};

// The engine's default enhancer: a result is supported when one of its recognizer's context words
// equals a lemma among the `context_prefix_count` tokens before it or `context_suffix_count`
// tokens after it, or one of the request's context words.
class LemmaContextAwareEnhancer : public InPlaceContextAwareEnhancer {
 public:
  explicit LemmaContextAwareEnhancer(double similarity_factor = 0.35,
                                     double min_score_with_similarity = 0.4, int prefix_count = 5,
                                     int suffix_count = 0)
      : InPlaceContextAwareEnhancer(similarity_factor, min_score_with_similarity, prefix_count,
                                    suffix_count) {}

  void enhance_in_place(const nubo_host::Text& text, std::vector<RecognizerResult>& results,
                        const NlpArtifacts& nlp_artifacts,
                        const std::vector<std::shared_ptr<EntityRecognizer>>& recognizers,
                        const std::vector<std::string>& context) const override;
  bool enhances_results_independently() const override { return true; }
};

}  // namespace presidio_analyzer
