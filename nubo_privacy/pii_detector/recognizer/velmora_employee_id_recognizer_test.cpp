#include "nubo_privacy/pii_detector/recognizer/velmora_employee_id_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/recognizer_matches.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is an EMPLOYEE_ID at 0.5.
std::vector<std::string> matches(const std::string& text) {
  static VelmoraEmployeeIdRecognizer recognizer;
  return nubo_testing::matched_texts(recognizer, text, "EMPLOYEE_ID", 0.5);
}

TEST(VelmoraEmployeeIdRecognizerTest, MatchesEightDigitRunsStartingWithZero) {
  const std::vector<nubo_testing::MatchCase> cases = {
      {"01234567", {"01234567"}},
      {"ID karyawan: 00012345.", {"00012345"}},
      {"01234567 dan 07654321", {"01234567", "07654321"}},
      {"12345678", {}},   // first digit not 0
      {"012345678", {}},  // nine digits
      {"0123456", {}},    // seven digits
      {"E01234567", {}},
      {"01234567_", {}},
  };
  nubo_testing::expect_matches(matches, cases);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
