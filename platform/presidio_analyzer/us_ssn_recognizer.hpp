// US social security numbers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace presidio_analyzer {

class UsSsnRecognizer : public PatternRecognizer {
 public:
  explicit UsSsnRecognizer(std::string supported_language = "en");
  // Returns true for a match to drop and false for one to keep; it never gives an empty optional.
  std::optional<bool> invalidate_result(std::u32string_view pattern_text) const override;
};

}  // namespace presidio_analyzer
