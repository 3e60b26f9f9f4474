#include <iostream>
#include <memory>
#include <string>

#include "nubo_privacy/pii_detector/pii_detector.hpp"

int main() {
  using namespace nubo_privacy::pii_detector;
  auto analyzer = std::make_shared<TextAnalyzer>();  // finds the PII; one serves every thread
  TextAnonymizer anonymizer(analyzer);               // replaces it and keeps the mapping
  const std::string text = "NIK 3171014112900001, telp 0812-3456-7890, email budi@contoh.co.id";
  const std::string masked = anonymizer.anonymize({.text = text, .language = "id"});
  std::cout << masked << "\n" << anonymizer.deanonymize(masked) << "\n";
}
