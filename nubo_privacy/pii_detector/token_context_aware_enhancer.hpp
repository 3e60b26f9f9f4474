// Model-free token and phrase context score enhancement.
//
// A result's score is raised when one of its recognizer's context words (a single word or a
// phrase of up to `max_phrase_words` words) occurs among the case-folded lemmas just before the
// result or inside it (and, when `context_suffix_count` > 0, just after it), or among the
// request's own context words:
//
//   TokenContextAwareEnhancer enhancer(0.45, 0.46);
//   auto raised = enhancer.enhance_using_context(text, results, artifacts, recognizers, {});
//
// The lemmas come from RegexNlpEngine, which case-folds every word token.
#pragma once

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/context_aware_enhancer.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_privacy::pii_detector {

// Boost recognizer scores when configured context occurs near a match.
// Immutable after construction; one enhancer may serve concurrent analyses.
class TokenContextAwareEnhancer : public presidio_analyzer::InPlaceContextAwareEnhancer {
 public:
  // Configures score and context-window behaviour. Nothing is validated.
  explicit TokenContextAwareEnhancer(double similarity_factor = 0.35,
                                     double min_score_with_similarity = 0.4, int prefix_count = 5,
                                     int suffix_count = 0, int phrase_words = 4);

  // Raises the scores of `results` (in place; `enhance_using_context` returns the same on a copy)
  // where a context word of the producing recognizer (found by the identifier in the result's
  // metadata) supports them. Results already raised by their recognizer, results of recognizers
  // without context words and results of unknown recognizers are left unchanged. `text` is not
  // read.
  //
  // When several context words support a result, the one reported in its explanation is the
  // first found in text order (before-window, inside, after-window; left to right, shorter phrase
  // first at one position), then the request's words in their order.
  void enhance_in_place(
      const nubo_host::Text& text, std::vector<presidio_analyzer::RecognizerResult>& results,
      const presidio_analyzer::NlpArtifacts& nlp_artifacts,
      const std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>>& recognizers,
      const std::vector<std::string>& context) const override;

  // True: each result is judged by its own windows and its own recognizer's words only.
  bool enhances_results_independently() const override { return true; }

  // Foretells exactly the score `enhance_in_place` gives each of `recognizer`'s results.
  std::unique_ptr<presidio_analyzer::ScoreForecast> forecast(
      const presidio_analyzer::EntityRecognizer& recognizer,
      const presidio_analyzer::NlpArtifacts& nlp_artifacts,
      const std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>>& recognizers,
      const std::vector<std::string>& context) const override;

  int max_phrase_words;

 protected:
  // Lemma index ranges [begin, end) of the three windows around one result.
  struct Windows {
    std::size_t before_begin, before_end;
    std::size_t inside_begin, inside_end;
    std::size_t after_begin, after_end;
  };

  // Returns the before, inside and after windows of `result` over the record's tokens.
  Windows _windows(const presidio_analyzer::RecognizerResult& result,
                   const presidio_analyzer::NlpArtifacts& artifacts) const;

  // Returns token and phrase candidates around an entity result: the candidates of each window,
  // so that no phrase spans two windows.
  std::set<std::string> _nearby_context(const presidio_analyzer::RecognizerResult& result,
                                        const presidio_analyzer::NlpArtifacts& artifacts) const;

  // Returns individual tokens and contiguous phrases (up to `max_phrase_words` words joined by
  // one space) of one window.
  std::set<std::string> _context_candidates(const std::vector<std::string>& tokens) const;

 private:
  // Where a caller going through results left to right left off: the token its last search
  // ended at, and the code-point length of the last token it measured. It then pays for the
  // distance between results, not for the whole text, and for a token that many results lie in
  // (one long token) once.
  struct WindowSearch {
    std::size_t hint = 0;
    std::size_t measured = static_cast<std::size_t>(-1);  // token index, or none
    std::size_t measured_length = 0;                      // its length in code points
  };

  // The same windows, searched from where `search` left off, which then records this search.
  Windows _windows(const presidio_analyzer::RecognizerResult& result,
                   const presidio_analyzer::NlpArtifacts& artifacts, WindowSearch& search) const;
  Windows _windows(std::size_t start, std::size_t end,
                   const presidio_analyzer::NlpArtifacts& artifacts, WindowSearch& search) const;

  // The score of a result of `score` that context supports.
  double _raised(double score) const;

  class Forecast;
  class ContextWordsCache;

  // Shared by copies of the enhancer.
  std::shared_ptr<ContextWordsCache> folded_contexts_;
};

}  // namespace nubo_privacy::pii_detector
