// The detector's header alone declares the errors its calls throw.
#include <memory>

#include "nubo_privacy/pii_detector/pii_detector.hpp"

int main() {
  nubo_privacy::pii_detector::TextAnonymizer anonymizer(
      std::make_shared<nubo_privacy::pii_detector::TextAnalyzer>());
  try {
    anonymizer.anonymize({.text = "\xff", .language = "id"});
  } catch (const nubo_privacy::InvalidInputError&) {
    return 0;
  }
  return 1;
}
