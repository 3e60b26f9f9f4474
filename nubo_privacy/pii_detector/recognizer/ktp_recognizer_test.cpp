#include "nubo_privacy/pii_detector/recognizer/ktp_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/recognizer_matches.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is an ID_KTP at 0.5.
std::vector<std::string> matches(const std::string& text) {
  static KTPRecognizer recognizer;
  return nubo_testing::matched_texts(recognizer, text, "ID_KTP", 0.5);
}

// Returns a KTP-shaped number with the given day and month digits.
std::string ktp(const std::string& day, const std::string& month) {
  return "317101" + day + month + "90" + "0001";
}

TEST(KTPRecognizerTest, AcceptsOnlyValidDayAndMonthDigits) {
  for (const char* day : {"01", "09", "10", "29", "30", "31", "41", "49", "50", "69", "70", "71"}) {
    SCOPED_TRACE(day);
    EXPECT_EQ(matches(ktp(day, "06")), std::vector<std::string>{ktp(day, "06")});
  }
  for (const char* day : {"00", "32", "35", "39", "40", "72", "80", "99"}) {
    SCOPED_TRACE(day);
    EXPECT_TRUE(matches(ktp(day, "06")).empty());
  }
  for (const char* month : {"01", "09", "10", "12"}) {
    SCOPED_TRACE(month);
    EXPECT_EQ(matches(ktp("15", month)).size(), 1u);
  }
  for (const char* month : {"00", "13", "20", "99"}) {
    SCOPED_TRACE(month);
    EXPECT_TRUE(matches(ktp("15", month)).empty());
  }
  // The day is not checked against the month.
  EXPECT_EQ(matches(ktp("31", "02")).size(), 1u);
}

TEST(KTPRecognizerTest, NeedsNoAsciiLetterOrDigitAroundTheNumber) {
  const std::string number = ktp("41", "12");
  const std::vector<nubo_testing::MatchCase> cases = {
      {"NIK: " + number + ".", {number}},
      {number + "_", {number}},  // only an ASCII letter or digit may not follow
      {number + "é", {number}},
      {number + "a", {}},
      {number + "7", {}},
      {"a" + number, {}},
      {"7" + number, {}},
      {"_" + number, {}},
      {"3171 0141 1290 0001", {}},
  };
  nubo_testing::expect_matches(matches, cases);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
