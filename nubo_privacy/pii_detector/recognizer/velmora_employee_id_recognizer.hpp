// Recognizes Velmora employee IDs: free-standing runs of 8 digits that begin with 0.
#pragma once

#include <string>

#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Finds Velmora employee IDs, which consist of 8 numeric digits, the first being 0. Matches
// score 0.5 and are reported without a context word.
// Immutable after construction; safe to share between threads.
class VelmoraEmployeeIdRecognizer : public presidio_analyzer::PatternRecognizer {
 public:
  // Builds the recognizer for `language` (default "id"; any code is accepted).
  explicit VelmoraEmployeeIdRecognizer(std::string language = "id");
};

}  // namespace nubo_privacy::pii_detector::recognizer
