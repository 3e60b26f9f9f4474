// Recognizes Indonesian bank-account numbers: free-standing runs of 10, 12, 13, 15 or 16 digits.
#pragma once

#include <string>
#include <vector>

#include "platform/presidio_analyzer/pattern.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Finds bank-account numbers. Every match scores 0.01, so a result is reported only when a
// banking word ("rekening", "bank account", ...) stands just before it.
// Immutable after construction; safe to share between threads.
class BankAccountNumberRecognizer : public presidio_analyzer::PatternRecognizer {
 public:
  // Builds the recognizer for `language` (default "id"; any code is accepted).
  explicit BankAccountNumberRecognizer(std::string language = "id");

 private:
  // Returns the process-wide pattern list every instance is built from.
  static const std::vector<presidio_analyzer::Pattern>& _bank_account_patterns();
};

}  // namespace nubo_privacy::pii_detector::recognizer
