#include "nubo_privacy/pii_detector/recognizer/npwp_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/recognizer_matches.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is an ID_NPWP at 0.5.
std::vector<std::string> matches(const std::string& text) {
  static NPWPRecognizer recognizer;
  return nubo_testing::matched_texts(recognizer, text, "ID_NPWP", 0.5);
}

TEST(NPWPRecognizerTest, MatchesOnlyThePunctuatedForm) {
  const std::vector<nubo_testing::MatchCase> cases = {
      {"01.234.567.8-901.000", {"01.234.567.8-901.000"}},
      {"NPWP: 01.234.567.8-901.001.", {"01.234.567.8-901.001"}},
      {"01.234.567-8.901.000", {}},  // hyphen before the single digit
      {"01.234.567.8-901.0001", {}},
      {"01.234.567.8-901.000a", {}},
      {"x01.234.567.8-901.000", {}},
      {"012345678901000", {}},
      {"01 234 567 8 901 000", {}},
      {"01.234.567.8.901.000", {}},
  };
  nubo_testing::expect_matches(matches, cases);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
