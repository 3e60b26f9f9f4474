// Helpers the predefined recognizers share: ASCII tests over matched code points, the entity
// request check, and the candidate-scan machinery of the pattern recognizers that search only
// where their patterns can match. Internal to the recognizers' sources.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace presidio_analyzer::detail {

// ---------------------------------------------------------------------------------------------
// Small helpers over matched code points. Everything a validator looks at is ASCII; anything
// else makes the candidate invalid.

inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
inline bool is_ascii_alpha(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
inline char32_t ascii_upper(char32_t c) { return (c >= U'a' && c <= U'z') ? c - U'a' + U'A' : c; }

inline std::string ascii_of(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    if (c >= 0x80) return {};
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// True when `entities` is empty or names one of the types `r` supports.
bool requested(const EntityRecognizer& r, const std::vector<std::string>& entities);

// ---------------------------------------------------------------------------------------------
// Start scans (the rows of PatternScan). The URL, IP, IBAN, date and e-mail patterns can only
// match where a few plain characters stand (a dot before a letter, two colons close together,
// two letters before two digits, a month name by a number, an '@'). Each recognizer's table finds
// those places from the text's marks (nubo_host::detail::TextMarks, shared by all the scans of an
// analysis), worked out for its pattern as written and for every flag the regex layer reads
// (kScannedFlags).
//
// What the scans rely on, under every flag value: an ASCII letter of a pattern matches ASCII
// letters and possibly non-ASCII ones (caseless 'k' matches U+212A, 's' U+017F); \d matches ASCII
// digits and possibly non-ASCII ones; \s matches nothing nubo_host::isspace rejects, and always
// matches ' ', '\t', '\n' and '\r'; ASCII letters, digits and '_' are word characters. So "ASCII
// letter or non-ASCII" is what a pattern's letter may match, and so on.

inline constexpr int kScannedFlags = nubo_host::IGNORECASE | nubo_host::MULTILINE |
                                     nubo_host::DOTALL | nubo_host::VERBOSE | nubo_host::ASCII;

// Written without short-circuits: cheap to evaluate at every mark.
inline bool digit_at(char32_t c) { return c - U'0' < 10u; }
inline bool letter_at(char32_t c) { return (c | 0x20) - U'a' < 26u; }
inline bool is_ascii_alnum(char32_t c) { return digit_at(c) | letter_at(c); }
inline bool is_ascii_word(char32_t c) { return is_ascii_alnum(c) | (c == U'_'); }
inline bool maybe_letter(char32_t c) { return letter_at(c) | (c >= 0x80); }
inline bool maybe_digit(char32_t c) { return digit_at(c) | (c >= 0x80); }
inline bool maybe_hex(char32_t c) { return digit_at(c) | ((c | 0x20) - U'a' < 6u) | (c >= 0x80); }
inline bool is_plain_space(char32_t c) {
  return (c == U' ') | (c == U'\t') | (c == U'\n') | (c == U'\r');
}
// nubo_host::isspace, with ASCII answered inline.
inline bool is_space(char32_t c) {
  if (c < 0x80) return (c == U' ') | (c - U'\t' < 5u) | (c - 0x1c < 4u);
  return nubo_host::isspace(c);
}
// What may be a space: ASCII spaces and every non-ASCII code point.
inline bool maybe_space(char32_t c) {
  return (c == U' ') | (c - U'\t' < 5u) | (c - 0x1c < 4u) | (c >= 0x80);
}

// True when \b can hold right before `p`, a position holding an ASCII word character.
inline bool word_start_possible(std::u32string_view s, std::size_t p) {
  return p == 0 || !is_ascii_word(s[p - 1]);
}

// Returns the first position at or after `p` that nubo_host::isspace rejects (the text's size when
// none). Every \s+ run that starts at or before `p` ends there or earlier.
inline std::size_t skip_spaces(std::u32string_view s, std::size_t p) {
  while (p < s.size() && is_space(s[p])) ++p;
  return std::min(p, s.size());
}

// The code point after the first plain space at or after `p`, or past the text's end: the end of
// the window of a pattern that holds no plain space and reads at most one code point past its
// match.
inline std::size_t plain_space_window(std::u32string_view s, std::size_t p) {
  while (p < s.size() && !is_plain_space(s[p])) ++p;
  return p + 1;
}

inline void sort_unique(std::vector<std::size_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

// The positions, ascending, at which a match of a pattern that starts with \b\d may start, under
// any flags, and for which check(s, p) holds (a necessary condition of the pattern's own): a code
// point that may be a digit after none that is an ASCII word character. An ASCII digit there is
// the first of a run of digits, so every such position is a mark of the text.
template <class Check>
std::vector<std::size_t> digit_word_starts(TextIndexes& text, Check check) {
  using nubo_host::detail::TextMarks;
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  text.marks().for_each(TextMarks::kDigits | TextMarks::kNonAscii, [&](std::size_t p, unsigned) {
    if (!word_start_possible(s, p) || !check(s, p)) return;
    starts.push_back(p);
  });
  return starts;
}

// True when the `count` code points from `p` on may all be digits (all lie within the text).
inline bool maybe_digits(std::u32string_view s, std::size_t p, std::size_t count) {
  if (p + count > s.size()) return false;
  for (std::size_t k = p; k < p + count; ++k) {
    if (!maybe_digit(s[k])) return false;
  }
  return true;
}

}  // namespace presidio_analyzer::detail
