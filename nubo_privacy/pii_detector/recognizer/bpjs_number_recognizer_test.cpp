/*
 * Tests that BPJSNumberRecognizer reports exactly the free-standing runs of thirteen digits, each
 * as an ID_BPJS_NUMBER result scoring 0.01.
 */
#include "nubo_privacy/pii_detector/recognizer/bpjs_number_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/recognizer_matches.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is an ID_BPJS_NUMBER candidate at 0.01.
std::vector<std::string> matches(const std::string& text) {
  // One static instance, built on the first call, serves every case.
  static BPJSNumberRecognizer recognizer;
  return nubo_testing::matched_texts(recognizer, text, "ID_BPJS_NUMBER", 0.01);
}

TEST(BPJSNumberRecognizerTest, MatchesWholeThirteenDigitRunsOnly) {
  // A colon or full stop next to the digits still leaves a word boundary, but a letter, a
  // fourteenth digit or spaces inside the number prevent any match.
  const std::vector<nubo_testing::MatchCase> cases = {
      {"0001234567890", {"0001234567890"}},
      {"No. BPJS: 0001234567890.", {"0001234567890"}},
      {"000123456789", {}},    // 12 digits
      {"00012345678901", {}},  // 14 digits
      {"0001234567890x", {}},
      {"x0001234567890", {}},
      {"000 1234 567 890", {}},
  };
  nubo_testing::expect_matches(matches, cases);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
