// Recognizes Indonesian family-card numbers (Kartu Keluarga, KK): free-standing 16-digit runs.
#pragma once

#include <string>
#include <vector>

#include "platform/presidio_analyzer/pattern.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Finds family-card numbers. Every match scores 0.1, so a result is reported only when a word
// such as "kartu keluarga" or "KK" stands just before it.
// Immutable after construction; safe to share between threads.
class FamilyCardNumberRecognizer : public presidio_analyzer::PatternRecognizer {
 public:
  // Builds the recognizer for `language` (default "id"; any code is accepted).
  explicit FamilyCardNumberRecognizer(std::string language = "id");

 private:
  // Returns the process-wide pattern list every instance is built from.
  static const std::vector<presidio_analyzer::Pattern>& _family_card_number_patterns();
};

}  // namespace nubo_privacy::pii_detector::recognizer
