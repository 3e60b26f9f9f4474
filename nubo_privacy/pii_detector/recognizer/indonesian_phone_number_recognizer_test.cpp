/*
 * Tests IndonesianPhoneNumberRecognizer end to end under the default flags: which strings it finds
 * and which it rejects, and that the replacement pattern rebuilt from each kept hit finds that hit
 * again at the same bounds. It also checks the recognizer's fixed description. Finally, it checks
 * that trying the patterns only at candidate starts gives the same results as plain matching, on
 * fixed and random texts under several flag sets.
 */
#include "nubo_privacy/pii_detector/recognizer/indonesian_phone_number_recognizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nubo_privacy/pii_detector/utils/phone_number_boundary.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "testing/recognizer_agreement.hpp"
#include "testing/recognizer_matches.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

std::vector<std::string> found(IndonesianPhoneNumberRecognizer& recognizer,
                               const std::string& utf8) {
  return nubo_testing::matched_texts(recognizer, utf8, "PHONE_NUMBER", 0.7, {},
                                     nubo_host::DEFAULT_FLAGS);
}

struct PhoneCase {
  const char* text;
  std::vector<std::string> expected;
};

TEST(IndonesianPhoneNumberRecognizerTest, FindsNumbersWithFreeBoundaries) {
  // Compact form: prefix, two-digit operator code, then 7 to 10 digits, so "0812345678" (0, 81,
  // 2345678) is the shortest and "0812345678901" the longest. Separated form: an optional \s, up
  // to two digits, then two groups of 3-4 digits each after a hyphen or one \s, so "0811 234 567"
  // reads 0, 81, 1, 234, 567. In "a+6281234567890" the "+" follows a word character, but the "6"
  // after it starts a match.
  const PhoneCase cases[] = {
      // compact form
      {"081234567890", {"081234567890"}},
      {"+6281234567890", {"+6281234567890"}},
      {"6281234567890", {"6281234567890"}},
      {"0812345678", {"0812345678"}},
      {"0215551234", {"0215551234"}},
      {"0812345678901", {"0812345678901"}},
      // separated form
      {"0812-3456-7890", {"0812-3456-7890"}},
      {"+62 812 3456 7890", {"+62 812 3456 7890"}},
      {"62 812 3456 7890", {"62 812 3456 7890"}},
      {"+62812-3456-7890", {"+62812-3456-7890"}},
      {"021-555-1234", {"021-555-1234"}},
      {"0811 234 567", {"0811 234 567"}},
      {"0812\n3456\n7890", {"0812\n3456\n7890"}},
      {"0812 3456 7890 1", {"0812 3456 7890"}},
      {"a+6281234567890", {"6281234567890"}},
      // sentence context
      {"Telp: 081234567890", {"081234567890"}},
      {"Hubungi 081234567890.", {"081234567890"}},
      {"Hubungi 081234567890!!", {"081234567890"}},
      {"(0812-3456-7890)", {"0812-3456-7890"}},
      {"+62 812-3456-7890, ya", {"+62 812-3456-7890"}},
      {"0812-3456-7890:", {"0812-3456-7890"}},
      {"path/081234567890 atau 081298765432", {"081298765432"}},
      {"081298765432 atau ID-081234567890", {"081298765432"}},
  };
  IndonesianPhoneNumberRecognizer recognizer;
  for (const PhoneCase& c : cases) EXPECT_EQ(found(recognizer, c.text), c.expected) << c.text;
}

TEST(IndonesianPhoneNumberRecognizerTest, RejectsMalformedAndEmbeddedNumbers) {
  // The codes 80, 30, 37, 79, 99 and any 4x are no operator codes. "021 5551234" lacks a second
  // separator, and "(021) 555-1234" puts ")" after the code. En dashes are no [-\s]. A leading
  // letter or '_' fails (?<!\w), and a trailing letter fails \b. The last seven match a pattern
  // but sit inside a larger token, so drop_results removes them.
  const char* const texts[] = {
      "08123456789012",  // 11 digits after the lead
      "081234567",       // 6 digits after the lead
      "0801234567",
      "0301234567",
      "0371234567",
      "0791234567",
      "0991234567",
      "0401234567",
      "021 5551234",
      "(021) 555-1234",
      "0812\u20133456\u20137890",
      "a081234567890",
      "_081234567890",
      "0821234567890abc",
      "path/081234567890",
      "ID-081234567890",
      "tel:081234567890",
      "081234567890.5",
      "0812-3456-7890?x",
      "user@081234567890",
      "x.com/?q=081234567890&r=1",
  };
  IndonesianPhoneNumberRecognizer recognizer;
  for (const char* text : texts) EXPECT_TRUE(found(recognizer, text).empty()) << text;
}

// Every number that detection keeps must be found again by the replacement pattern, or the
// anonymiser would leave it in clear text.
TEST(IndonesianPhoneNumberRecognizerTest, ReplacementPatternFindsEveryDetectedNumber) {
  // Each number is wrapped in or followed by punctuation, quotes or more text, where a pattern
  // rebuilt from the number alone could miss its exact bounds.
  const char* const texts[] = {
      "Hubungi 081234567890!!", "081234567890!)",
      "(081234567890)",         "081234567890.",
      "081234567890, ya",       "+62 812-3456-7890 ya",
      "Telp: 0812-3456-7890?",  "WA 081234567890!ya",
      "0812 3456 7890 1",       "a+6281234567890",
      "\"081234567890\"",       "081234567890:\n",
      "no 081234567890;x",      "081234567890?! 0812-3456-7890!",
  };
  IndonesianPhoneNumberRecognizer recognizer;
  for (const char* raw : texts) {
    const nubo_host::Text text(raw);
    for (const auto& r : recognizer.analyze(text, {}, nullptr, nubo_host::DEFAULT_FLAGS)) {
      // The pattern is built from the detected substring only, then run over the whole text, so it
      // must reproduce the same start and end on its own.
      const auto pattern = utils::phone_number_replacement_pattern(text.slice(r.start, r.end));
      bool matched = false;
      for (const nubo_host::Match& m : pattern->finditer(text.cps())) {
        matched = matched || (m.start() == r.start && m.end() == r.end);
      }
      EXPECT_TRUE(matched) << raw << " at " << r.start;
    }
  }
}

TEST(IndonesianPhoneNumberRecognizerTest, DescribesItself) {
  // The language is stored as given and defaults to "id".
  IndonesianPhoneNumberRecognizer recognizer("en");
  EXPECT_EQ(recognizer.name, "IndonesianPhoneNumberRecognizer");
  EXPECT_EQ(recognizer.supported_language, "en");
  EXPECT_EQ(IndonesianPhoneNumberRecognizer().supported_language, "id");
  EXPECT_EQ(recognizer.get_supported_entities(), std::vector<std::string>{"PHONE_NUMBER"});
  ASSERT_EQ(recognizer.patterns().size(), 2u);
  for (const auto& p : recognizer.patterns()) EXPECT_EQ(p.name, "PHONE_NUMBER");
  EXPECT_EQ(recognizer.context, (std::vector<std::string>{"phone", "mobile", "cell", "telephone",
                                                          "tel", "kontak", "nomor", "telepon"}));
}

// Trying the patterns only where a number can start gives PatternRecognizer's own matches (then
// filtered the same way) on random texts built from digit runs, operator codes, white space of
// every kind, Unicode digits, word characters and joining punctuation, under several flags.
TEST(IndonesianPhoneNumberRecognizerTest, CandidateMatchingAgreesWithPlainMatching) {
  // Besides ASCII pieces, the list holds control white space inside may_be_space's ranges,
  // non-ASCII spaces, a non-ASCII letter and non-ASCII digits. Under some flags these are code
  // points that \s, \w or \d may match, which the start check must therefore let through.
  const std::vector<std::string> pieces = {"0",
                                           "6",
                                           "62",
                                           "+62",
                                           "+",
                                           "8",
                                           "2",
                                           "3",
                                           "5",
                                           "7",
                                           "9",
                                           "1",
                                           "4",
                                           "12",
                                           "345",
                                           "6789",
                                           "812",
                                           "0812",
                                           "081234567890",
                                           "3456",
                                           " ",
                                           "\n",
                                           "\t",
                                           "\x0b",
                                           "\x1c",
                                           "\u00a0",
                                           "\u2003",
                                           "-",
                                           "/",
                                           ".",
                                           ":",
                                           "_",
                                           "a",
                                           "\u212A",
                                           "\u00e9",
                                           "\u0661",
                                           "\uff10",
                                           "\u0966\u0967",
                                           "(",
                                           ")",
                                           "ID-",
                                           "?"};
  IndonesianPhoneNumberRecognizer recognizer;
  // Every prefix with every operator code's first digit, and the documented examples, each alone
  // and inside text, so that a number the scan misses cannot hide among random ones.
  std::vector<std::string> examples = {
      "081234567890",         "+6281234567890",    "6281234567890",      "0812345678",
      "0215551234",           "0812-3456-7890",    "+62 812 3456 7890",  "62 812 3456 7890",
      "+62812-3456-7890",     "021-555-1234",      "0811 234 567",       "0812\n3456\n7890",
      "08123456789012",       "0801234567",        "021 5551234",        "(021) 555-1234",
      "a081234567890",        "path/081234567890", "Telp: 081234567890", "(0812-3456-7890)",
      "+62 812-3456-7890, ya"};
  // Each prefix, with and without a following space, meets each digit 0-9 as operator lead, in
  // both forms. For example, "0" with '8' gives "0812345678" (0, 81, seven digits) and
  // "081-234-5678", while '4' gives starts that no operator code accepts.
  for (const char* prefix : {"0", "62", "+62", "+62 ", "62 "}) {
    for (char lead = '0'; lead <= '9'; ++lead) {
      examples.push_back(std::string(prefix) + lead + "12345678");
      examples.push_back(std::string(prefix) + lead + "1-234-5678");
    }
  }
  // And all of them in one text, so that a scan that misses some of many starts shows.
  std::string all;
  for (const std::string& example : examples) all += "nomor " + example + " ya\n";
  examples.push_back(all);
  for (const std::string& example : examples) {
    // Each example is tried alone, touching the text's edges, and between words.
    for (const std::string& utf8 : {example, "nomor " + example + " ya"}) {
      const nubo_host::Text text(utf8);
      for (const int flags : nubo_testing::agreement_flags()) {
        // The first call runs before the PlainMatching guard exists and the second while it is in
        // scope, so the two differ only in that guard and must agree under every flag set.
        const auto fast = recognizer.analyze(text, {}, nullptr, flags);
        const nubo_testing::PlainMatching plain_matching;
        EXPECT_TRUE(nubo_testing::same_results(fast, recognizer.analyze(text, {}, nullptr, flags)))
            << utf8 << " flags " << flags;
      }
    }
  }
  nubo_testing::expect_agrees_with_plain_matching(recognizer, pieces, 4000, 16, 11);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
