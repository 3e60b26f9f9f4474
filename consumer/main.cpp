// Uses the installed nubo_privacy package the way another project would: detect, anonymise and
// restore one Indonesian sentence.
#include <iostream>
#include <memory>
#include <string>

#include "nubo_privacy/pii_detector/pii_detector.hpp"

int main() {
  using namespace nubo_privacy::pii_detector;
  const std::string text = "Email saya budi.santoso@example.co.id, NIK 3171014112900001.";

  auto analyzer = std::make_shared<TextAnalyzer>();
  const auto results = analyzer->analyze({.text = text, .language = "id"});

  TextAnonymizer anonymizer(analyzer);
  const std::string masked = anonymizer.anonymize({.text = text});
  const std::string restored = anonymizer.deanonymize(masked);

  std::cout << "consumer: " << results.size() << " entities; " << masked << "\n";
  if (results.empty() || masked == text || restored != text) {
    std::cerr << "consumer: unexpected result\n";
    return 1;
  }
  return 0;
}
