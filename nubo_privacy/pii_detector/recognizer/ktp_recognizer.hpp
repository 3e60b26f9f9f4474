// Recognizes Indonesian resident identity numbers (KTP, Kartu Tanda Penduduk).
#pragma once

#include <string>

#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Finds 16-digit KTP numbers laid out as 6 region digits, 2 day digits (01-31 for men, 41-71 for
// women), 2 month digits (01-12), 2 year digits and 4 sequence digits. Matches score 0.5.
// Immutable after construction; safe to share between threads.
class KTPRecognizer : public presidio_analyzer::PatternRecognizer {
 public:
  // Builds the recognizer for `language` (default "id"; any code is accepted).
  explicit KTPRecognizer(std::string language = "id");
};

}  // namespace nubo_privacy::pii_detector::recognizer
