#include "nubo_privacy/pii_detector/recognizer/velmora_employee_id_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is an EMPLOYEE_ID at 0.5.
std::vector<std::string> matches(const std::string& text) {
  static VelmoraEmployeeIdRecognizer recognizer;
  const nubo_host::Text t(text);
  std::vector<std::string> out;
  for (const auto& r : recognizer.analyze(t, {"EMPLOYEE_ID"}, nullptr, nubo_host::DEFAULT_FLAGS)) {
    EXPECT_EQ(r.entity_type, "EMPLOYEE_ID");
    EXPECT_DOUBLE_EQ(r.score, 0.5);
    out.push_back(t.slice(r.start, r.end));
  }
  return out;
}

TEST(VelmoraEmployeeIdRecognizerTest, MatchesEightDigitRunsStartingWithZero) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"01234567", {"01234567"}},
      {"ID karyawan: 00012345.", {"00012345"}},
      {"01234567 dan 07654321", {"01234567", "07654321"}},
      {"12345678", {}},   // first digit not 0
      {"012345678", {}},  // nine digits
      {"0123456", {}},    // seven digits
      {"E01234567", {}},
      {"01234567_", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches(c.text), c.expected);
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
