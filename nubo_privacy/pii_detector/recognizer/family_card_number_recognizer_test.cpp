#include "nubo_privacy/pii_detector/recognizer/family_card_number_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/recognizer_matches.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is a FAMILY_CARD_NUMBER candidate at 0.1.
std::vector<std::string> matches(const std::string& text) {
  static FamilyCardNumberRecognizer recognizer;
  return nubo_testing::matched_texts(recognizer, text, "FAMILY_CARD_NUMBER", 0.1);
}

TEST(FamilyCardNumberRecognizerTest, MatchesWholeSixteenDigitRunsOnly) {
  const std::vector<nubo_testing::MatchCase> cases = {
      {"3171010101900001", {"3171010101900001"}},
      {"Nomor KK: 3171010101900001.", {"3171010101900001"}},
      {"317101010190000", {}},    // 15 digits
      {"31710101019000012", {}},  // 17 digits
      {"3171010101900001_", {}},  // an underscore is a word character
      {"K3171010101900001", {}},
      {"3171-0101-0190-0001", {}},
  };
  nubo_testing::expect_matches(matches, cases);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
