#include "nubo_privacy/pii_detector/recognizer/indonesian_phone_number_recognizer.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/utils/phone_number_boundary.hpp"
#include "platform/host/regex.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;
using presidio_analyzer::RecognizerResult;

namespace {

// What both patterns start with: a prefix, then (the separated form only) an optional \s, then
// an operator code. The patterns are built from these, and so is the check of their starts below.
constexpr std::string_view kPrefixes[] = {"+62", "0", "62"};
constexpr std::string_view kOperatorCodes = "8[1-9]|2[1-9]|3[1-468]|5[1-9]|7[0-8]|9[0-8]";

// "(?<!\w)(?:<prefixes>)<between>(?:<operator codes>)<tail>".
std::string phone_regex(std::string_view between, std::string_view tail) {
  std::string regex = R"((?<!\w)(?:)";
  for (std::size_t i = 0; i < std::size(kPrefixes); ++i) {
    if (i > 0) regex += '|';
    regex += nubo_host::escape(kPrefixes[i]);
  }
  ((((regex += ')') += between) += "(?:") += kOperatorCodes) += ')';
  return regex += tail;
}

const std::string& compact_regex() {
  static const std::string regex = phone_regex("", R"([0-9]{7,10}\b)");
  return regex;
}

const std::string& separated_regex() {
  static const std::string regex = phone_regex(R"(\s?)", R"(\d{0,2}[-\s]\d{3,4}[-\s]\d{3,4}\b)");
  return regex;
}

constexpr bool is_ascii_digit(char32_t c) noexcept { return c >= U'0' && c <= U'9'; }

// ASCII letters, digits and '_' are \w with and without Unicode classes.
constexpr bool is_ascii_word(char32_t c) noexcept {
  return is_ascii_digit(c) || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || c == U'_';
}

// False only for code points \s matches under no flags: the ASCII ones outside \t..\r, U+001C..
// U+001F and the space (Python's whitespace, of which ASCII mode keeps \t..\r and the space).
constexpr bool may_be_space(char32_t c) noexcept {
  return (c >= U'\t' && c <= U'\r') || (c >= U'\x1C' && c <= U' ') || c >= 0x80;
}

// The first digit of an operator code: the first character of an alternative.
constexpr bool is_operator_lead(char32_t c) noexcept {
  bool lead = false;
  for (std::size_t i = 0; i < kOperatorCodes.size(); ++i) {
    if (i == 0 || kOperatorCodes[i - 1] == '|') {
      lead = lead || c == static_cast<char32_t>(kOperatorCodes[i]);
    }
  }
  return lead;
}

// The code point at `i`, or 0 (which no pattern element below accepts) past the end.
constexpr char32_t at(std::u32string_view s, std::size_t i) noexcept {
  return i < s.size() ? s[i] : 0;
}

// True when a match of either pattern may start at `s`, one of the starts the compiled patterns
// admit. Both read, from their start: (?<!\w), a prefix, then (the separated form only) an
// optional \s, then the two ASCII digits of the operator code, the first one a lead, and then
// [0-9] (compact form) or \d or [-\s] (separated form). The test lets through every code point
// that might satisfy an element under some flags (non-ASCII ones may be \w, \s or \d), so it is a
// necessary condition; none of these elements changes with IGNORECASE, MULTILINE, DOTALL or
// VERBOSE (they hold no letter, '.', anchor, white space or '#').
bool may_start_match(std::u32string_view cps, std::size_t s) noexcept {
  if (s > 0 && is_ascii_word(cps[s - 1])) return false;
  for (const std::string_view prefix : kPrefixes) {
    std::size_t q = s;
    bool same = true;
    for (const char c : prefix) same = same && at(cps, q++) == static_cast<char32_t>(c);
    if (!same) continue;
    // A code point that may be \s is no operator digit, so a match goes past it as the \s.
    if (may_be_space(at(cps, q))) ++q;
    if (!is_operator_lead(at(cps, q)) || !is_ascii_digit(at(cps, q + 1))) continue;
    const char32_t next = at(cps, q + 2);
    if (is_ascii_digit(next) || next == U'-' || may_be_space(next)) return true;
  }
  return false;
}

// The first character of a prefix.
constexpr bool is_lead(char32_t c) noexcept {
  bool lead = false;
  for (const std::string_view prefix : kPrefixes) {
    lead = lead || c == static_cast<char32_t>(prefix[0]);
  }
  return lead;
}

// The positions, ascending, where may_start_match holds. Every match starts with the first
// character of a prefix, "+" or a digit, after no word character: a "+" or the first of a run of
// digits, which are the text's marks of those kinds.
std::vector<std::size_t> candidate_starts(presidio_analyzer::detail::TextIndexes& text,
                                          int /*flags*/) {
  using nubo_host::detail::TextMarks;
  static_assert(is_lead(U'+') && !is_lead(U'-'));
  const std::u32string_view cps = text.cps();
  std::vector<std::size_t> starts;
  text.marks().for_each(TextMarks::kDigits | TextMarks::kPlus, [&](std::size_t k, unsigned) {
    if (is_lead(cps[k]) && may_start_match(cps, k)) starts.push_back(k);
  });
  return starts;
}

// Both patterns are tried only at the starts the check finds, under any flags (one scan serves
// both).
const presidio_analyzer::detail::PatternScan& compact_scan() {
  static const presidio_analyzer::detail::PatternScan scan{compact_regex(), ~0, candidate_starts};
  return scan;
}
const presidio_analyzer::detail::PatternScan& separated_scan() {
  static const presidio_analyzer::detail::PatternScan scan{separated_regex(), ~0, candidate_starts};
  return scan;
}

}  // namespace

const std::vector<Pattern>& IndonesianPhoneNumberRecognizer::_indonesian_phone_number_patterns() {
  static const std::vector<Pattern> patterns = {
      Pattern("PHONE_NUMBER", compact_regex(), 0.7),
      Pattern("PHONE_NUMBER", separated_regex(), 0.7),
  };
  return patterns;
}

IndonesianPhoneNumberRecognizer::IndonesianPhoneNumberRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::PHONE_NUMBER.value()),
          .patterns = _indonesian_phone_number_patterns(),
          .supported_language = std::move(language),
          .context = {"phone", "mobile", "cell", "telephone", "tel", "kontak", "nomor", "telepon"},
          .deny_list = {},
          .name = "IndonesianPhoneNumberRecognizer",
      }) {
  presidio_analyzer::detail::PatternRecognizerAccess::take_scans(
      *this, {&compact_scan(), &separated_scan()});
}

void IndonesianPhoneNumberRecognizer::drop_results(const nubo_host::Text& text,
                                                   std::vector<RecognizerResult>& results) const {
  std::erase_if(results, [&text](const RecognizerResult& r) {
    return utils::is_embedded_in_phone_token(text.cps(), r.start, r.end);
  });
}

}  // namespace nubo_privacy::pii_detector::recognizer
