/*
 * Table-driven check of which substrings the bank-account recognizer reports, covering the
 * accepted lengths, neighbouring lengths, separators and adjacent word characters.
 */
#include "nubo_privacy/pii_detector/recognizer/bank_account_number_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/recognizer_matches.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is a BANK_ACCOUNT candidate at 0.01.
std::vector<std::string> matches(const std::string& text) {
  // One static instance is shared by every call, so each case runs against the same recognizer.
  static BankAccountNumberRecognizer recognizer;
  return nubo_testing::matched_texts(recognizer, text, "BANK_ACCOUNT", 0.01);
}

TEST(BankAccountNumberRecognizerTest, MatchesWholeRunsOfAccountLengthsOnly) {
  // Each case pairs an input with the substrings it must yield. Lengths 11, 14 and 17 give
  // nothing. Spaces, dots and dashes split a number into runs under 10 digits (for example 5+5 or
  // 4+3+3), and a letter or underscore next to the digits removes the word boundary.
  const std::vector<nubo_testing::MatchCase> cases = {
      {"1234567890", {"1234567890"}},
      {"123456789012", {"123456789012"}},
      {"1234567890123", {"1234567890123"}},
      {"123456789012345", {"123456789012345"}},
      {"1234567890123456", {"1234567890123456"}},
      {"Nomor rekening saya 1234567890, ya", {"1234567890"}},
      {"1234567890 dan 123456789012", {"1234567890", "123456789012"}},
      {"12345678901", {}},        // 11 digits
      {"12345678901234", {}},     // 14 digits
      {"12345678901234567", {}},  // longer than 16: no shorter run inside it
      {"123456789", {}},
      {"12345 67890", {}},
      {"1234.567.890", {}},
      {"1234-567-890", {}},
      {"a1234567890", {}},
      {"1234567890a", {}},
      {"_1234567890", {}},
      {"1234567890_", {}},
  };
  nubo_testing::expect_matches(matches, cases);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
