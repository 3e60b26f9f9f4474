#include <iostream>
#include <memory>
#include <string>

#include "nubo_privacy/pii_detector/pii_detector.hpp"

int main() {
  using namespace nubo_privacy::pii_detector;
  const std::string text = "NIK saya 3171014112900001, email budi.santoso@example.co.id";

  // Find the PII: entity type, span in code points (end exclusive) and score.
  auto analyzer = std::make_shared<TextAnalyzer>();
  for (const auto& result : analyzer->analyze({.text = text, .language = "id"})) {
    std::cout << result.entity_type << " [" << result.start << ", " << result.end << ") "
              << result.score << "\n";
  }

  // Replace it by numbered placeholders, then restore the original text.
  TextAnonymizer anonymizer(analyzer);
  const std::string masked = anonymizer.anonymize({.text = text, .language = "id"});
  std::cout << masked << "\n" << anonymizer.deanonymize(masked) << "\n";
}
