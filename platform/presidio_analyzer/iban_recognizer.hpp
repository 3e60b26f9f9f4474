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
class IbanRecognizer : public PatternRecognizer {
 public:
  explicit IbanRecognizer(std::string supported_language = "en");
  using PatternRecognizer::analyze;
  // Matches like the base, but retries a failing candidate without its trailing groups, so a
  // following word is not taken for part of the number. With the default pattern, it is tried
  // only where two letters precede two digits.
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts,
                                        std::optional<int> regex_flags) override;
  std::optional<bool> validate_result(std::u32string_view pattern_text) const override;
};

}  // namespace presidio_analyzer
