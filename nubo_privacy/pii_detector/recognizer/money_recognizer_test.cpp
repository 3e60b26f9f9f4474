#include "nubo_privacy/pii_detector/recognizer/money_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "testing/recognizer_agreement.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

struct Matches {
  std::vector<std::string> with_symbol;     // scored 0.7
  std::vector<std::string> without_symbol;  // scored 0.01
  bool operator==(const Matches&) const = default;
};

void PrintTo(const Matches& m, std::ostream* os) {
  *os << "with_symbol=" << testing::PrintToString(m.with_symbol)
      << " without_symbol=" << testing::PrintToString(m.without_symbol);
}

// Returns the matched texts split by score, checking that every result is MONEY at 0.7 or 0.01.
Matches matches(const std::string& text) {
  static MoneyRecognizer recognizer;
  const nubo_host::Text t(text);
  Matches out;
  for (const auto& r : recognizer.analyze(t, {"MONEY"}, nullptr, nubo_host::DEFAULT_FLAGS)) {
    EXPECT_EQ(r.entity_type, "MONEY");
    if (r.score == 0.7) {
      out.with_symbol.push_back(t.slice(r.start, r.end));
    } else {
      EXPECT_DOUBLE_EQ(r.score, 0.01);
      out.without_symbol.push_back(t.slice(r.start, r.end));
    }
  }
  return out;
}

struct Case {
  std::string text;
  Matches expected;
};

TEST(MoneyRecognizerTest, MatchesAmountsWithACurrencyMark) {
  const std::vector<Case> cases = {
      {"Rp 1.500.000", {{"Rp 1.500.000"}, {"1.500.000"}}},
      {"rp 50.000", {{"rp 50.000"}, {"50.000"}}},
      {"RP50000", {{"RP50000"}, {}}},
      {"$1,234.56", {{"$1,234.56"}, {"1,234.56"}}},
      {"USD 100", {{"USD 100"}, {"100"}}},
      {"¥1000", {{"¥1000"}, {"1000"}}},
      {"$12345", {{"$12345"}, {"12345"}}},
      {"Rp 12.345.67", {{"Rp 12.345.67"}, {"12.345.67"}}},
      {"Rp\t100", {{"Rp\t100"}, {"100"}}},
      {"Rp1.500.000,00", {{"Rp1.500.000"}, {"500.000,00"}}},
      {"€ 1.234,56", {{"€ 1.234"}, {"1.234,56"}}},
      {"£12.5", {{"£12"}, {"12", "5"}}},
      {"$1,00", {{"$1"}, {"1,00"}}},
      {"Rp 5jt", {{"Rp 5"}, {}}},
      // No boundary before the mark: a word ending in a code is taken from the code on.
      {"amateur 100", {{"eur 100"}, {"100"}}},
      {"sharp 5", {{"rp 5"}, {"5"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches(c.text), c.expected);
  }
}

TEST(MoneyRecognizerTest, RejectsMalformedCurrencyMarks) {
  const std::vector<Case> cases = {
      {"USD  100", {{}, {"100"}}},  // two spaces
      {"5USD 100", {{}, {"100"}}},  // digit before the mark
      {"IDR 100.000", {{}, {"100.000"}}},
      {"Rp. 100.000", {{}, {"100.000"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches(c.text), c.expected);
  }
}

TEST(MoneyRecognizerTest, SkipsAmountsThatAreZeroToTheEndOfTheirLine) {
  const std::vector<Case> cases = {
      {"$0", {}},
      {"$00", {}},
      {"$0.00", {}},
      {"$0.50", {{}, {"50"}}},
      {"$0\nlagi", {}},
      {"0", {}},
      {"0.00", {}},
      {"$0 ongkir", {{"$0"}, {"0"}}},
      {"Rp 0,00", {{"Rp 0"}, {"0,00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches(c.text), c.expected);
  }
}

TEST(MoneyRecognizerTest, TakesEveryFreeStandingNumberAsALowCandidate) {
  const std::vector<Case> cases = {
      {"5", {{}, {"5"}}},
      {"1234", {{}, {"1234"}}},
      {"12,50", {{}, {"12,50"}}},
      {"2024-01-01", {{}, {"2024", "01", "01"}}},
      {"A123", {}},
      {"123A", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches(c.text), c.expected);
  }
}

// The currency-mark pattern is tried only where a mark may stand. On random texts of look-alike
// pieces (marks in every case, U+017F for 's', signs, zero amounts before line ends, Unicode
// digits and spaces) the results equal PatternRecognizer's own matching under several flags.
TEST(MoneyRecognizerTest, MarkScanAgreesWithPlainMatching) {
  const std::vector<std::string> pieces = {
      "Rp",     "rP",         "RP ",    "USD",    "u\u017Fd", "Usd",    "EUR",  "eu", "GBP",
      "JPY",    "jp",         "$",      "\u20AC", "\u00A3",   "\u00A5", "1",    "0",  "00",
      "0.00",   "12.500.000", "1,234",  ".50",    ",",        ".",      " ",    "\n", "\t",
      "\u00A0", "\u0663",     "\uFF11", "a",      "9",        "Rp0\n",  "$0.0", "r",  "p"};
  MoneyRecognizer recognizer;
  nubo_testing::expect_agrees_with_plain_matching(recognizer, pieces, 3000, 12, 5);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
