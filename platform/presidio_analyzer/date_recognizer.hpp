// Dates in numeric, ISO and month-name forms.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace presidio_analyzer {

class DateRecognizer : public PatternRecognizer {
 public:
  explicit DateRecognizer(std::string supported_language = "en");
  using PatternRecognizer::analyze;
  // Matches like the base; with the default patterns, each pattern is tried only where a plain
  // scan finds that it can match.
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts,
                                        std::optional<int> regex_flags) override;
};

}  // namespace presidio_analyzer
