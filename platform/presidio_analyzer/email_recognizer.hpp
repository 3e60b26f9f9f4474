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
// score MAX_SCORE.
class EmailRecognizer : public PatternRecognizer {
 public:
  explicit EmailRecognizer(std::string supported_language = "en");
  using PatternRecognizer::analyze;
  // Searches only the stretches of text that can hold an address (while the recognizer keeps its
  // own pattern and no deny list); the results are those PatternRecognizer::analyze gives.
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts,
                                        std::optional<int> regex_flags) override;
  std::optional<bool> validate_result(std::u32string_view pattern_text) const override;
};

}  // namespace presidio_analyzer
