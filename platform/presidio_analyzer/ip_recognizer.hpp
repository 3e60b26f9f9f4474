// IPv4 and IPv6 addresses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace presidio_analyzer {

// Each pattern as written is tried only where a plain scan finds that it can match.
class IpRecognizer : public PatternRecognizer {
 public:
  explicit IpRecognizer(std::string supported_language = "en");
  std::optional<bool> invalidate_result(std::u32string_view pattern_text) const override;
};

}  // namespace presidio_analyzer
