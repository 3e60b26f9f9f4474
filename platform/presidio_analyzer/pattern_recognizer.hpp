// A recognizer defined by regular expressions and an optional deny list. Each match of a pattern
// (the whole match) becomes one result scored with the pattern's score; each deny-list word found
// as a whole word becomes a result with `deny_list_score`.
//
//   PatternRecognizer r({.supported_entity = "ID_KTP", .patterns = {{"KTP", R"(\b\d{16}\b)", 0.5}},
//                        .supported_language = "id", .name = "KTPRecognizer"});
//   auto results = r.analyze("NIK 3171012345678901", {}, nullptr, nubo_host::DEFAULT_FLAGS);
//
// Safe to share between threads: patterns are compiled once and read-only.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/pattern.hpp"

namespace presidio_analyzer {

namespace detail {
struct PatternRecognizerAccess;  // the analysis engine's way in (see detail/pattern_matching.hpp)
class PatternTable;              // the compiled forms of a recognizer's patterns
}  // namespace detail

struct PatternRecognizerOptions {
  std::string supported_entity{};                     // the one entity type reported
  std::vector<Pattern> patterns{};                    // matched in this order
  std::string supported_language = "en";              // language code
  std::vector<std::string> context{};                 // context words
  std::vector<std::string> deny_list{};               // words always reported
  std::string name{};                                 // empty: "PatternRecognizer"
  std::string version = "0.0.1";                      // free-form version string
  int global_regex_flags = nubo_host::DEFAULT_FLAGS;  // flags when the request gives none
  double deny_list_score = 1.0;                       // score of deny-list hits
};

// The analysis engine runs a PatternRecognizer, and the library's own recognizers, with a gate
// that skips matches its score threshold would drop and with indexes of the text shared between
// recognizers. An object of a subclass made outside the library is run through its own `analyze`
// instead, as it may change what the base's gives: the same results, but every match is made into
// a full result first, and each recognizer searches the text on its own.
class PatternRecognizer : public EntityRecognizer {
 public:
  // Throws std::invalid_argument when neither patterns nor a deny list are given.
  explicit PatternRecognizer(PatternRecognizerOptions options);
  ~PatternRecognizer() override;

  // Matches with the recognizer's global flags.
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts) override;

  // Matches every pattern (and the deny list, always case-insensitively) with `regex_flags`, or
  // the global flags when none. Returns nothing when `entities` is non-empty and names none of
  // the supported entities. Empty matches are skipped; a match rejected by `validate_result` or
  // `invalidate_result` is dropped. A subclass may override this one and call it for the raw
  // matches.
  virtual std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                                const std::vector<std::string>& entities,
                                                const NlpArtifacts* nlp_artifacts,
                                                std::optional<int> regex_flags);

  // Returns true/false to accept or reject a match outright (score becomes MAX/MIN), or nothing
  // to keep the pattern's score. The base returns nothing.
  virtual std::optional<bool> validate_result(std::u32string_view pattern_text) const;
  // Returns true to drop a match. The base returns nothing (keep).
  virtual std::optional<bool> invalidate_result(std::u32string_view pattern_text) const;

  const std::vector<Pattern>& patterns() const noexcept { return patterns_; }
  const std::vector<std::string>& deny_list() const noexcept { return deny_list_; }
  int global_regex_flags() const noexcept { return global_regex_flags_; }

  // Returns the explanation attached to a pattern match.
  static AnalysisExplanation build_regex_explanation(const std::string& recognizer_name,
                                                     const std::string& pattern_name,
                                                     const std::string& pattern,
                                                     double original_score,
                                                     std::optional<bool> validation_result,
                                                     int regex_flags);

 protected:
  // Gives subclasses their own copies of the patterns to adjust (for example to cap scores)
  // before the recognizer is shared.
  std::vector<Pattern>& mutable_patterns() noexcept { return patterns_; }

  // Caps the score of every result at `cap`, after validation; for subclasses' constructors.
  void cap_scores(double cap) noexcept { score_cap_ = cap; }

  // The steps `analyze` takes besides the matching, for subclasses to adjust; each is called by
  // `analyze` only.
  //
  // Returns false when `text` can hold no match of the patterns or the deny list under any flags:
  // the text is then not searched at all. A cheap, necessary check; the base returns true.
  virtual bool may_match(const nubo_host::Text& text) const;
  // Returns where the result a match [start, end) of a pattern becomes ends, at most `end` (at
  // `start`: no result), before it is validated. The base returns `end`.
  virtual std::size_t result_end(const nubo_host::Text& text, std::size_t start,
                                 std::size_t end) const;
  // Removes from `results` (this recognizer's, in match order, never empty) those it does not
  // report after all. The base keeps them.
  virtual void drop_results(const nubo_host::Text& text,
                            std::vector<RecognizerResult>& results) const;

 private:
  friend struct detail::PatternRecognizerAccess;

  std::vector<Pattern> patterns_;
  std::vector<std::string> deny_list_;
  int global_regex_flags_;
  double deny_list_score_;
  double score_cap_;
  std::unique_ptr<detail::PatternTable> table_;
};

}  // namespace presidio_analyzer
