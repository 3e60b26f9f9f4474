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

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/pattern.hpp"

namespace presidio_analyzer {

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

class PatternRecognizer : public EntityRecognizer {
 public:
  // Throws std::invalid_argument when neither patterns nor a deny list are given.
  explicit PatternRecognizer(PatternRecognizerOptions options);

  // Matches with the recognizer's global flags.
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts) override;

  // Matches every pattern (and the deny list, always case-insensitively) with `regex_flags`, or
  // the global flags when none. Returns nothing when `entities` is non-empty and names none of
  // the supported entities. Empty matches are skipped; a match rejected by `validate_result` or
  // `invalidate_result` is dropped. The library's own subclasses make their results in
  // `analyze_in`, which this calls; a subclass may override this one and call it for the raw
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

  // Matches every pattern and the deny list as `analyze` does, less the matches `scope.gate`
  // turns away. Subclasses that filter results, or lower their scores, override this one and
  // call it for the raw matches.
  std::vector<RecognizerResult> analyze_in(const nubo_host::Text& text,
                                           const std::vector<std::string>& entities,
                                           const NlpArtifacts* nlp_artifacts,
                                           std::optional<int> regex_flags,
                                           detail::MatchScope& scope) override;

  // Calls fn(start, end) for every match of `pattern` over `text` under `flags`, in finditer
  // order, for subclasses that make results of the matches their own way; `re` is `pattern`
  // compiled with `flags`.
  void for_each_match(const nubo_host::Text& text, const Pattern& pattern,
                      const nubo_host::Regex& re, detail::MatchScope& scope,
                      const std::function<void(std::size_t, std::size_t)>& fn) const;

 private:
  // A match that becomes a result: its span, its score (the one the gate settled, when it did)
  // and the outcome of its validation.
  struct Admitted {
    std::size_t start;
    std::size_t end;
    double score;
    std::optional<bool> validation;
    bool settled;
  };

  // What the match [start, end) of `pattern` becomes: nothing when empty, rejected by
  // `validate_result` or `invalidate_result` (with `validate`), or turned away by `gate`.
  std::optional<Admitted> admit(const nubo_host::Text& text, const Pattern& pattern, bool validate,
                                std::size_t start, std::size_t end, detail::MatchGate* gate) const;

  void match_pattern(const nubo_host::Text& text, const Pattern& pattern, int flags, bool validate,
                     detail::MatchScope& scope, std::vector<RecognizerResult>& results) const;

  std::vector<Pattern> patterns_;
  std::vector<std::string> deny_list_;
  int global_regex_flags_;
  double deny_list_score_;
  std::optional<Pattern> deny_list_pattern_;
};

}  // namespace presidio_analyzer
