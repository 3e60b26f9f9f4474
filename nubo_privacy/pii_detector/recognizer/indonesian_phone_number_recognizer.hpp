// Recognizes Indonesian phone numbers ("PHONE_NUMBER"): a compact digit run such as
// "081234567890" or "+6281234567890", or three digit groups joined by hyphens or single white
// space such as "0812-3456-7890" or "+62 812 3456 7890". Hits embedded in a larger token (a path,
// a URL, a query string, an identifier) are dropped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Read-only after construction; one instance may serve concurrent analyses.
class IndonesianPhoneNumberRecognizer : public presidio_analyzer::PatternRecognizer {
 public:
  // Builds the recognizer for `supported_language` (default "id"; not validated).
  explicit IndonesianPhoneNumberRecognizer(std::string supported_language = "id");

  using PatternRecognizer::analyze;

  // Analyzes text and drops phone matches embedded in larger tokens. `nlp_artifacts` and
  // `regex_flags` go to the pattern matching unchanged; the kept results keep the base's order.
  // With its own patterns and no deny list, the recognizer tries them only where a number can
  // start (a '0', '6' or '+' at the start of a word, followed by what an operator code needs),
  // with the results PatternRecognizer::analyze gives.
  std::vector<presidio_analyzer::RecognizerResult> analyze(
      const nubo_host::Text& text, const std::vector<std::string>& entities,
      const presidio_analyzer::NlpArtifacts* nlp_artifacts,
      std::optional<int> regex_flags) override;

 private:
  presidio_analyzer::detail::MatchGateUse match_gate_use() const noexcept override {
    return presidio_analyzer::detail::match_gate_use_for(
        *this, presidio_analyzer::detail::MatchGateUse::kSettlesScores);
  }

  static const std::vector<presidio_analyzer::Pattern>& _indonesian_phone_number_patterns();

  // PatternRecognizer::analyze for the recognizer's own patterns without a deny list: the
  // matches of each pattern in finditer order.
  std::vector<presidio_analyzer::RecognizerResult> match_at_starts(
      const nubo_host::Text& text, const std::vector<std::string>& entities, int flags) const;
};

}  // namespace nubo_privacy::pii_detector::recognizer
