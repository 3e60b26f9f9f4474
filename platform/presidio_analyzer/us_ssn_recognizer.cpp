/*
 * Finds US social security numbers with two patterns: three, two and four digits split by one
 * repeated separator, weighted 0.5, and nine bare digits, weighted 0.05. A plain scan, ssn_starts,
 * gives the places where the separated pattern can start. invalidate_result then drops matches
 * whose digits break the number rules.
 */
#include "platform/presidio_analyzer/us_ssn_recognizer.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"

namespace presidio_analyzer {

using detail::is_ascii_digit;

namespace {

// The number of digits a match must hold after its separators are removed.
constexpr std::size_t kSsnDigits = 9;

// The back-reference makes the second separator match the first: "123-45-6789" matches,
// "123-45.6789" does not.
constexpr std::string_view kSsnRegex = R"(\b\d{3}([- .])\d{2}\1\d{4}\b)";

// Three digits from a word's start, then a separator, under any flags (under VERBOSE too, the
// space of a character class stays in it).
std::vector<std::size_t> ssn_starts(detail::TextIndexes& text, int /*flags*/) {
  // A separated match spans 3 + 1 + 2 + 1 + 4 = 11 code points, so a start needs at least 11 of
  // them left.
  return detail::digit_word_starts(text, [](std::u32string_view s, std::size_t p) {
    return p + 11 <= s.size() && detail::maybe_digits(s, p, 3) &&
           (s[p + 3] == U'-' || s[p + 3] == U' ' || s[p + 3] == U'.');
  });
}

// Its validation drops matches but never changes their score.
constexpr detail::PatternScan kSsnScan{kSsnRegex, ~0, ssn_starts, nullptr, true};

}  // namespace

UsSsnRecognizer::UsSsnRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "US_SSN",
          .patterns =
              {
                  Pattern("SSN (medium)", std::string(kSsnRegex), 0.5),
                  Pattern("SSN (very weak)", R"(\b\d{9}\b)", 0.05),
              },
          .supported_language = std::move(language),
          .context = {"social", "security", "ssn", "ssns", "ssid"},
          .name = "UsSsnRecognizer",
      }) {
  detail::PatternRecognizerAccess::take_scans(*this, {&kSsnScan});
}

// Returns true to drop a match and false to keep it. Only ASCII digits are collected, so
// separators are ignored, and a match whose digits are not ASCII falls short of nine and is
// dropped.
std::optional<bool> UsSsnRecognizer::invalidate_result(std::u32string_view pattern_text) const {
  std::string digits;
  for (char32_t c : pattern_text) {
    if (is_ascii_digit(c)) digits.push_back(static_cast<char>(c));
  }
  if (digits.size() != kSsnDigits) return true;
  // A number of one repeated digit, such as 111111111, is dropped.
  if (std::all_of(digits.begin(), digits.end(), [&](char c) { return c == digits[0]; })) {
    return true;
  }
  const std::string_view d(digits);
  // A first group of 000 or 666, or any first digit 9, drops the match; "900123456" goes on the 9.
  if (d.substr(0, 3) == "000" || d.substr(0, 3) == "666" || d[0] == '9') return true;
  // A middle group of 00 or a last group of 0000 is dropped too.
  if (d.substr(3, 2) == "00" || d.substr(5, 4) == "0000") return true;
  return d == "123456789";
}

}  // namespace presidio_analyzer
