// Recognizes Indonesian phone numbers ("PHONE_NUMBER"): a compact digit run such as
// "081234567890" or "+6281234567890", or three digit groups joined by hyphens or single white
// space such as "0812-3456-7890" or "+62 812 3456 7890". Hits embedded in a larger token (a path,
// a URL, a query string, an identifier) are dropped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Read-only after construction; one instance may serve concurrent analyses.
// The recognizer's own patterns are tried only where a number can start (a '0', '6' or '+' at the
// start of a word, followed by what an operator code needs).
class IndonesianPhoneNumberRecognizer : public presidio_analyzer::PatternRecognizer {
 public:
  // Builds the recognizer for `supported_language` (default "id"; not validated).
  explicit IndonesianPhoneNumberRecognizer(std::string supported_language = "id");

 protected:
  // Drops phone matches embedded in larger tokens; the kept results keep the base's order.
  void drop_results(const nubo_host::Text& text,
                    std::vector<presidio_analyzer::RecognizerResult>& results) const override;

 private:
  static const std::vector<presidio_analyzer::Pattern>& _indonesian_phone_number_patterns();
};

}  // namespace nubo_privacy::pii_detector::recognizer
