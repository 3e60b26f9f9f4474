// The system's credit-card recognizer ("CREDIT_CARD"): the analysis library's card-number
// recognizer (Luhn-checked numbers) with every score capped at CREDIT_CARD_BASE_SCORE, so that a
// bare digit run that merely looks like a card number is reported only when a card word nearby
// ("kartu kredit", "cvv", "visa", ...) lets the context enhancer lift it past the threshold.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/presidio_analyzer/pattern.hpp"
#include "platform/presidio_analyzer/predefined_recognizers.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// The highest score any pattern of the recognizer and any raw result of its `analyze` carries
// (a Luhn-valid number included).
inline constexpr double CREDIT_CARD_BASE_SCORE = 0.2;

using BaseCreditCardRecognizer = presidio_analyzer::CreditCardRecognizer;

struct CreditCardRecognizerOptions {
  // Context words to merge with DEFAULT_CONTEXT; none or empty: the library's default card words.
  std::optional<std::vector<std::string>> context = std::nullopt;
  // Patterns used in place of the library's card patterns (scores are capped); none or empty:
  // the library's patterns.
  std::optional<std::vector<presidio_analyzer::Pattern>> patterns = std::nullopt;
};

// Read-only after construction; one instance may serve concurrent analyses. Construction copies
// the patterns it caps, so other recognizers built on the same base keep their scores.
class CreditCardRecognizer : public BaseCreditCardRecognizer {
 public:
  // Builds the recognizer for `supported_language` (default "id"; not validated). Its context
  // words are the distinct trimmed lower-case forms of the base's (or `options.context`) and
  // DEFAULT_CONTEXT's words.
  explicit CreditCardRecognizer(std::string supported_language = "id",
                                CreditCardRecognizerOptions options = {});

  // Returns the card words added to every instance's context, in their stated order.
  static const std::vector<std::string>& DEFAULT_CONTEXT();

 private:
  static std::string _normalize_context_term(std::string_view term);
};

}  // namespace nubo_privacy::pii_detector::recognizer
