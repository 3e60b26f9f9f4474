// Dates in numeric, ISO and month-name forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace presidio_analyzer {

// Each pattern as written is tried only where a plain scan finds that it can match. A
// month-and-year hit inside another hit of the recognizer is dropped.
class DateRecognizer : public PatternRecognizer {
 public:
  explicit DateRecognizer(std::string supported_language = "en");

 protected:
  // Drops the month-and-year hits that lie inside another hit.
  void drop_results(const nubo_host::Text& text,
                    std::vector<RecognizerResult>& results) const override;
};

}  // namespace presidio_analyzer
