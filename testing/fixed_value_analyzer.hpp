// An analyzer for anonymiser tests that detects fixed (entity type, value) pairs wherever the
// value stands in the text, and a fixture that holds one:
//
//   using TextAnonymizerTest = nubo_testing::FixedValueAnalyzerTest;
//   TEST_F(TextAnonymizerTest, NumbersPlaceholders) {
//     analyzer->values = {{"PERSON", "Budi"}};
//     TextAnonymizer anonymizer(analyzer);
//     EXPECT_EQ(anonymizer.anonymize({.text = "Budi"}), "<PERSON_1>");
//   }
//
// One fixture type for every test file of the anonymiser, so their tests can share a suite.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/analyzer.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_testing {

class FixedValueAnalyzer : public nubo_privacy::pii_detector::BaseTextAnalyzer {
 public:
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<presidio_analyzer::RecognizerResult> extra;  // returned as given
  std::function<void()> fail;                              // called by every analysis when set
  int calls = 0;
  nubo_privacy::pii_detector::AnalyzeOptions last;

  std::vector<presidio_analyzer::RecognizerResult> analyze(
      const nubo_privacy::pii_detector::AnalyzeOptions& options) override {
    ++calls;
    last = options;
    if (fail) fail();
    std::vector<presidio_analyzer::RecognizerResult> out = extra;
    const std::u32string text = nubo_host::utf8_to_utf32(options.text);
    for (const auto& [type, value] : values) {
      const std::u32string v = nubo_host::utf8_to_utf32(value);
      for (std::size_t p = text.find(v); p != std::u32string::npos; p = text.find(v, p + 1)) {
        out.push_back({.entity_type = type, .start = p, .end = p + v.size(), .score = 0.9});
      }
    }
    return out;
  }
};

struct FixedValueAnalyzerTest : testing::Test {
  std::shared_ptr<FixedValueAnalyzer> analyzer = std::make_shared<FixedValueAnalyzer>();
};

}  // namespace nubo_testing
