// International bank account numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace presidio_analyzer {

// IBANs of the known countries with their length and mod-97 check digits.
// Matches like the base, but retries a failing candidate without its trailing groups, so a
// following word is not taken for part of the number. The pattern as written is tried only
// where two letters precede two digits.
class IbanRecognizer : public PatternRecognizer {
 public:
  explicit IbanRecognizer(std::string supported_language = "en");
  std::optional<bool> validate_result(std::u32string_view pattern_text) const override;

 protected:
  // Ends a match that fails the check at its last separator that leaves a valid number, or
  // drops it.
  std::size_t result_end(const nubo_host::Text& text, std::size_t start,
                         std::size_t end) const override;
};

}  // namespace presidio_analyzer
