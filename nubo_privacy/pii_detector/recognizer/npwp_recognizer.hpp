// Recognizes Indonesian tax numbers (NPWP, Nomor Pokok Wajib Pajak) in their punctuated form.
#pragma once

#include <string>

#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Finds NPWP numbers written 99.999.999.9-999.999: 2 digits of tax identity, 3 and 3 digits of
// registration number, 1 security digit, 3 digits of tax office (KPP) code and 3 digits of tax
// status (000 central, 001 branch). Field values are not validated. Matches score 0.5.
// Immutable after construction; safe to share between threads.
class NPWPRecognizer : public presidio_analyzer::PatternRecognizer {
 public:
  // Builds the recognizer for `language` (default "id"; any code is accepted).
  explicit NPWPRecognizer(std::string language = "id");
};

}  // namespace nubo_privacy::pii_detector::recognizer
