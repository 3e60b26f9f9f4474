// Credit card numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/presidio_analyzer/pattern.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace presidio_analyzer {

// Card numbers of 12 to 19 digits (with optional separators) that pass the Luhn check.
class CreditCardRecognizer : public PatternRecognizer {
 public:
  explicit CreditCardRecognizer(std::string supported_language = "en");
  // Builds from full options; empty fields take the defaults (entity "CREDIT_CARD", the default
  // patterns and context words, name "CreditCardRecognizer"). Subclasses can adjust their own
  // copies of the patterns through `mutable_patterns()`.
  explicit CreditCardRecognizer(PatternRecognizerOptions options);

  static const std::vector<Pattern>& default_patterns();
  static const std::vector<std::string>& default_context();
  std::optional<bool> validate_result(std::u32string_view pattern_text) const override;
};

}  // namespace presidio_analyzer
