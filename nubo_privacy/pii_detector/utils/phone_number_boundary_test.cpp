/*
 * Checks that the embedding test and the replacement regex give opposite answers over a table of
 * left and right contexts around one number. It also checks that a leading '+' and other regex
 * characters in the number match literally, and how out-of-range starts are handled.
 */
#include "nubo_privacy/pii_detector/utils/phone_number_boundary.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::utils {
namespace {

constexpr const char* kNumber = "081234567890";

// One context: text before and after the number, and whether the number should count as embedded.
struct BoundaryCase {
  const char* before;
  const char* after;
  bool embedded;
};

// Returns true when the replacement pattern for `number` matches exactly at [start, end).
bool pattern_matches_at(const std::string& number, const nubo_host::Text& text, std::size_t start,
                        std::size_t end) {
  // Scans every match, so a case passes only when some match has exactly the expected bounds.
  for (const nubo_host::Match& m : phone_number_replacement_pattern(number)->finditer(text.cps())) {
    if (m.start() == start && m.end() == end) return true;
  }
  return false;
}

TEST(PhoneNumberBoundaryTest, EmbeddingTestAndReplacementPatternAgree) {
  // Examples: ".5" embeds because the '.' is followed by a digit. "!x" does not embed because '!'
  // is no token character. "(" with ")" leaves a bracketed number free. The test expects U+0663 on
  // either side to embed, as an alphanumeric character.
  const BoundaryCase cases[] = {
      {"", "", false},      {"", ". lalu", false},   {"", ".", false},     {"", ".\nlalu", false},
      {"", ".5", true},     {"", "?x", true},        {"", ":1", true},     {"", "/", true},
      {"", ";", true},      {"", "~", true},         {"", "_", true},      {"", "-1", true},
      {"", "! ya", false},  {"", "!", false},        {"", "!x", false},    {"", "!!", false},
      {"", "!)", false},    {"", ",", false},        {"", ")", false},     {"", "\"", false},
      {"", "+1", false},    {"", "? ", false},       {"", ":", false},     {"", "x", true},
      {"a", "", true},      {"9", "", true},         {"\u00e9", "", true}, {"tel:", "", true},
      {"No.", "", true},    {"#", "", true},         {"@", "", true},      {"/", "", true},
      {"=", "", true},      {"Hubungi ", "", false}, {"(", ")", false},    {"+", "", false},
      {"\u0663", "", true}, {"", "\u0663", true},
  };
  // kNumber is ASCII, so its byte length equals its code-point length, 12.
  const std::size_t length = std::string(kNumber).size();
  for (const BoundaryCase& c : cases) {
    const std::string raw = std::string(c.before) + kNumber + c.after;
    const nubo_host::Text text(raw);
    const std::size_t start = nubo_host::utf8_length(c.before);
    EXPECT_EQ(is_embedded_in_phone_token(text.cps(), start, start + length), c.embedded) << raw;
    // The regex must find the number at exactly [start, start + 12) precisely when the embedding
    // test says it is free.
    EXPECT_EQ(pattern_matches_at(kNumber, text, start, start + length), !c.embedded) << raw;
  }
}

TEST(PhoneNumberBoundaryTest, LeadingPlusIsMatchedLiterally) {
  const std::string number = "+6281234567890";
  // The match starts after the space, at 1, and ends at 1 + 14 = 15.
  EXPECT_TRUE(pattern_matches_at(number, nubo_host::Text(" +6281234567890"), 1, 15));
  EXPECT_TRUE(pattern_matches_at(number, nubo_host::Text("+6281234567890"), 0, 14));
  // The 'a' before '+' is a word character, so the look-behind rejects the only place the literal
  // can start.
  EXPECT_FALSE(phone_number_replacement_pattern(number)->contains(U"a+6281234567890"));
  // Without the '+' the literal cannot match at all.
  EXPECT_FALSE(phone_number_replacement_pattern(number)->contains(U"x6281234567890"));
}

TEST(PhoneNumberBoundaryTest, PatternEscapesTheNumber) {
  EXPECT_EQ(phone_number_replacement_pattern_source("0812 3456"),
            R"re((?<![\w/\-_.~:?#=&%;\x40])0812\ 3456(?![\w/\-_~#=&%;\x40]|[.:?](?!\s|$)))re");
  const auto re = phone_number_replacement_pattern("(021) 555.1234");
  EXPECT_TRUE(re->contains(U"call (021) 555.1234 now"));
  // The escaped '.' matches only a dot, so "555x1234" fails.
  EXPECT_FALSE(re->contains(U"call (021) 555x1234 now"));
  EXPECT_EQ(re->flags(), nubo_host::IGNORECASE);
}

TEST(PhoneNumberBoundaryTest, StartBeyondTheTextThrows) {
  // A start of 6 lies beyond the 4-character text and throws.
  EXPECT_THROW(is_embedded_in_phone_token(U"0812", 6, 8), std::out_of_range);
  // An end of 99 is treated as the end of the text, and start 0 has no left neighbour, so the
  // result is not embedded.
  EXPECT_FALSE(is_embedded_in_phone_token(U"0812", 0, 99));
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::utils
