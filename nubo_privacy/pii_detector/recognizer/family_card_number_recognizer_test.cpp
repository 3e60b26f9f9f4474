#include "nubo_privacy/pii_detector/recognizer/family_card_number_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is a FAMILY_CARD_NUMBER candidate at 0.1.
std::vector<std::string> matches(const std::string& text) {
  static FamilyCardNumberRecognizer recognizer;
  const nubo_host::Text t(text);
  std::vector<std::string> out;
  for (const auto& r :
       recognizer.analyze(t, {"FAMILY_CARD_NUMBER"}, nullptr, nubo_host::DEFAULT_FLAGS)) {
    EXPECT_EQ(r.entity_type, "FAMILY_CARD_NUMBER");
    EXPECT_DOUBLE_EQ(r.score, 0.1);
    out.push_back(t.slice(r.start, r.end));
  }
  return out;
}

TEST(FamilyCardNumberRecognizerTest, MatchesWholeSixteenDigitRunsOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"3171010101900001", {"3171010101900001"}},
      {"Nomor KK: 3171010101900001.", {"3171010101900001"}},
      {"317101010190000", {}},    // 15 digits
      {"31710101019000012", {}},  // 17 digits
      {"3171010101900001_", {}},  // an underscore is a word character
      {"K3171010101900001", {}},
      {"3171-0101-0190-0001", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches(c.text), c.expected);
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
