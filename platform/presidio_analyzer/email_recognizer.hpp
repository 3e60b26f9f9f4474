// E-mail addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace presidio_analyzer {

// E-mail addresses; a match whose top-level domain is not alphabetic is dropped, the others
// score MAX_SCORE. The pattern as written is tried only in the stretches of text that can hold an
// address.
class EmailRecognizer : public PatternRecognizer {
 public:
  explicit EmailRecognizer(std::string supported_language = "en");
  std::optional<bool> validate_result(std::u32string_view pattern_text) const override;
};

}  // namespace presidio_analyzer
