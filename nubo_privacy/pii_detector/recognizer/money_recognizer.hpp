// Recognizes money amounts, with or without a currency sign or code.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/presidio_analyzer/pattern.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Finds money amounts in two ways. An amount led by a currency mark ($, €, £, ¥, USD, EUR, GBP,
// JPY or Rp, at most one white-space character before the digits), written with "." or ","
// thousands groups or as a plain run of digits and optionally ".dd" decimals, scores 0.7 and is
// reported by itself. Every other free-standing number scores 0.01 and is reported only when a
// money word of `STRONG_CONTEXT()` stands just before it. Amounts that are zero to the end of
// their line are never matched.
// Immutable after construction; safe to share between threads.
class MoneyRecognizer : public presidio_analyzer::PatternRecognizer {
 public:
  // Builds the recognizer for `language` (default "id"; any code is accepted).
  explicit MoneyRecognizer(std::string language = "id");

  // Returns the money context words, English and Indonesian, shared by every instance.
  static const std::vector<std::string>& STRONG_CONTEXT();

 private:
  // Returns the process-wide pattern list every instance is built from.
  static const std::vector<presidio_analyzer::Pattern>& _money_patterns();
};

}  // namespace nubo_privacy::pii_detector::recognizer
