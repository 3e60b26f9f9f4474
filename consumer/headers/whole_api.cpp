// The umbrella header alone declares the detector, the recognizers, the mappings and the errors.
#include <memory>

#include "nubo_privacy/nubo_privacy.hpp"

int main() {
  using namespace nubo_privacy;
  auto analyzer = std::make_shared<pii_detector::TextAnalyzer>();
  pii_detector::TextAnonymizer anonymizer(analyzer);
  const pii_detector::recognizer::KTPRecognizer ktp;
  const pii_detector::utils::DeanonymizerMapping store;
  try {
    anonymizer.anonymize({.text = "NIK \xff", .language = "id"});
  } catch (const InvalidInputError&) {
    return 0;
  }
  return 1;
}
