#include "platform/presidio_analyzer/date_recognizer.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"

namespace presidio_analyzer {

using detail::digit_at;
using detail::is_ascii_alnum;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::is_ascii_word;
using detail::is_space;
using detail::letter_at;
using detail::maybe_digit;
using detail::maybe_letter;
using detail::maybe_space;
using detail::skip_spaces;
using detail::sort_unique;
using detail::word_start_possible;
using nubo_host::detail::for_each_marked;
using nubo_host::detail::TextMarks;

namespace {

// ---- Dates

constexpr std::string_view kIsoDateRegex =
    R"(\b(?:1[6-9]|2\d)\d{2}-(?:0?[1-9]|1[0-2])-(?:0?[1-9]|[12]\d|3[01])\b)";
constexpr std::string_view kNumericDateRegex =
    R"(\b(?:(?:0?[1-9]|[12]\d|3[01])([/.-])(?:0?[1-9]|1[0-2])|)"
    R"((?:0?[1-9]|1[0-2])([/.-])(?:0?[1-9]|[12]\d|3[01]))(?:\1|\2)(?:\d{4}|\d{2})\b)";
constexpr std::string_view kDayMonthYearRegex =
    R"(\b(?:0?[1-9]|[12]\d|3[01])(?:st|nd|rd|th)?\s+)"
    R"((?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|)"
    R"(july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|)"
    R"(dec(?:ember)?)\.?,?\s+\d{4}\b)";
constexpr std::string_view kMonthDayYearRegex =
    R"(\b(?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|)"
    R"(july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|)"
    R"(dec(?:ember)?)\.?\s+(?:0?[1-9]|[12]\d|3[01])(?:st|nd|rd|th)?,?\s+\d{4}\b)";

// ISO 8601 date-times with a zone: "2024-03-15T10:30:00Z", "...T10:30:00.123+07:00".
constexpr std::string_view kIsoDateTimeRegex =
    R"(\b(?:1[6-9]|2\d)\d{2}-(?:0?[1-9]|1[0-2])-(?:0?[1-9]|[12]\d|3[01]))"
    R"(T(?:[01]\d|2[0-3]):[0-5]\d(?::[0-5]\d(?:\.\d{1,9})?)?)"
    R"((?:Z|[+-](?:[01]\d|2[0-3])(?::?[0-5]\d)?)\b)";
// Day and month name joined by hyphens, the year optional: "15-Mar-2024", "15-Mar".
constexpr std::string_view kDayMonthHyphenRegex =
    R"(\b(?:0?[1-9]|[12]\d|3[01])-)"
    R"((?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|)"
    R"(july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|)"
    R"(dec(?:ember)?))"
    R"((?:-(?:\d{4}|\d{2}))?\b)";
// Month name and day joined by hyphens, the year optional: "Dec-31-1999", "Mar-15".
constexpr std::string_view kMonthDayHyphenRegex =
    R"(\b)"
    R"((?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|)"
    R"(july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|)"
    R"(dec(?:ember)?))"
    R"(-(?:0?[1-9]|[12]\d|3[01])(?:-(?:\d{4}|\d{2}))?\b)";
// Month name and year: "March 2024", "Sept. 2021".
constexpr std::string_view kMonthYearRegex =
    R"(\b)"
    R"((?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|)"
    R"(july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|)"
    R"(dec(?:ember)?))"
    R"(\.?\s+\d{4}\b)";

// Both numeric forms are at most 10 code points and \b reads one more.
constexpr std::size_t kNumericDateReach = 12;

// The month names of the patterns, as each of them writes them, and the three letters every name
// starts with: the scans below look for those letters only.
constexpr std::string_view kMonthGroup =
    R"((?i:jan(?:uary)?|feb(?:ruary)?|mar(?:ch)?|apr(?:il)?|may|june?|)"
    R"(july?|aug(?:ust)?|sep(?:t(?:ember)?)?|oct(?:ober)?|nov(?:ember)?|)"
    R"(dec(?:ember)?))";
constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};

// True when each pattern that names months holds kMonthGroup, and the group's alternatives (split
// at its top level) start, in order, with the letters of kMonths.
constexpr bool months_match_the_patterns() {
  for (const std::string_view regex : {kDayMonthYearRegex, kMonthDayYearRegex, kDayMonthHyphenRegex,
                                       kMonthDayHyphenRegex, kMonthYearRegex}) {
    if (regex.find(kMonthGroup) == std::string_view::npos) return false;
  }
  const std::string_view body = kMonthGroup.substr(4, kMonthGroup.size() - 5);
  std::size_t month = 0;
  std::size_t depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= body.size(); ++i) {
    if (i < body.size() && body[i] == '(') ++depth;
    if (i < body.size() && body[i] == ')') --depth;
    if (i < body.size() && (body[i] != '|' || depth != 0)) continue;
    if (month >= std::size(kMonths) || body.substr(start, 3) != kMonths[month]) return false;
    ++month;
    start = i + 1;
  }
  return month == std::size(kMonths);
}
static_assert(months_match_the_patterns());

// True when the three code points at `m` may start a month name (a non-ASCII code point may be a
// caseless partner of the letter).
bool maybe_month_prefix(std::u32string_view s, std::size_t m) {
  if (m + 3 > s.size()) return false;
  const char32_t c0 = s[m], c1 = s[m + 1], c2 = s[m + 2];
  if (letter_at(c0) & letter_at(c1) & letter_at(c2)) {
    // Three ASCII letters: compare them, lower-cased and packed, with the names.
    const std::uint32_t key = (c0 | 0x20) | ((c1 | 0x20) << 8) | ((c2 | 0x20) << 16);
    bool found = false;
    for (std::string_view name : kMonths) {
      found |=
          key == (static_cast<std::uint32_t>(name[0]) | (static_cast<std::uint32_t>(name[1]) << 8) |
                  (static_cast<std::uint32_t>(name[2]) << 16));
    }
    return found;
  }
  for (std::string_view name : kMonths) {
    bool ok = true;
    for (std::size_t k = 0; k < 3 && ok; ++k) {
      const char32_t c = s[m + k];
      ok = c >= 0x80 || (is_ascii_alpha(c) && (c | 0x20) == static_cast<char32_t>(name[k]));
    }
    if (ok) return true;
  }
  return false;
}

// "1999-12-31": the first hyphen is 4 code points after the start, a 1 or 2.
std::vector<std::size_t> iso_date_starts(detail::TextIndexes& text, int /*flags*/) {
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  for_each_marked(
      text.marks(), TextMarks::kHyphen, 0, s,
      [](char32_t b, char32_t c) { return maybe_digit(b) & (c == U'-'); },
      [&](std::size_t q) {
        if (q < 4 || q + 1 >= s.size() || !is_ascii_digit(s[q + 1])) return;
        const std::size_t p = q - 4;
        if ((s[p] != U'1' && s[p] != U'2') || !word_start_possible(s, p)) return;
        if (!maybe_digit(s[p + 1]) || !maybe_digit(s[p + 2]) || !maybe_digit(s[p + 3])) return;
        starts.push_back(p);
      });
  return starts;
}

// Adds the starts of a day of one or two digits (the first ASCII) that ends right before `q`.
void add_day_starts_before(std::u32string_view s, std::size_t q, std::vector<std::size_t>& starts) {
  for (std::size_t back = 2; back >= 1; --back) {
    if (q < back) continue;
    const std::size_t p = q - back;
    if (!is_ascii_digit(s[p]) || !word_start_possible(s, p)) continue;
    if (back == 2 && !maybe_digit(s[p + 1])) continue;
    starts.push_back(p);
  }
}

// "31/12/1999": one or two digits (the first ASCII), a separator, an ASCII digit.
std::vector<std::size_t> numeric_date_starts(detail::TextIndexes& text, int /*flags*/) {
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  for_each_marked(
      text.marks(), TextMarks::kSlash | TextMarks::kDot | TextMarks::kHyphen, 0, s,
      [](char32_t b, char32_t c) {
        return maybe_digit(b) & ((c == U'/') | (c == U'.') | (c == U'-'));
      },
      [&](std::size_t q) {
        if (q + 1 >= s.size() || !is_ascii_digit(s[q + 1])) return;
        add_day_starts_before(s, q, starts);
      });
  return starts;
}

// "31st December 1999": the day (an ASCII digit first, at most 4 code points with its suffix)
// runs up to a run of spaces, and a month name follows the run.
std::vector<std::size_t> day_month_year_starts(detail::TextIndexes& text, int /*flags*/) {
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  // A digit after no word character is the first of a run of digits.
  const auto day_start = [](char32_t b, char32_t c) { return !is_ascii_word(b) & digit_at(c); };
  for_each_marked(text.marks(), TextMarks::kDigits, 0, s, day_start, [&](std::size_t p) {
    std::size_t j = p + 1;
    while (j < s.size() && j <= p + 4 && !is_space(s[j])) {
      if (!is_ascii_alnum(s[j]) && s[j] < 0x80) return;
      ++j;
    }
    if (j >= s.size() || j > p + 4) return;
    if (!maybe_month_prefix(s, skip_spaces(s, j))) return;
    starts.push_back(p);
  });
  return starts;
}

// Reads of an attempt at p: day and suffix (4), spaces, month, '.' and ',' (11), spaces, year
// (4) and \b (1).
std::size_t day_month_year_window(std::u32string_view s, std::size_t p) {
  return skip_spaces(s, skip_spaces(s, p + 4) + 11) + 5;
}

// Adds the positions at which a month name (3 to 9 letters) may start and end at `e`.
void add_month_names_ending_at(std::u32string_view s, std::size_t e,
                               std::vector<std::size_t>& starts) {
  static constexpr std::size_t kNameLengths[] = {9, 8, 7, 6, 5, 4, 3};
  std::size_t letters_before = 0;
  while (letters_before < 9 && letters_before < e && maybe_letter(s[e - 1 - letters_before])) {
    ++letters_before;
  }
  for (std::size_t length : kNameLengths) {
    if (letters_before < length) continue;
    const std::size_t m = e - length;
    if (!maybe_month_prefix(s, m)) continue;
    if (is_ascii_alpha(s[m]) && !word_start_possible(s, m)) continue;
    starts.push_back(m);
  }
}

// A month name, maybe a dot, a run of spaces and then a number whose first code point satisfies
// `first_digit` ("December 31st, 1999", "March 2024"): the starts of the name.
// `first_digit` holds only for an ASCII digit or a code point of 128 and above, and what may be a
// space is no digit: so a number's start is a mark.
template <class FirstDigit>
std::vector<std::size_t> month_before_number_starts(detail::TextIndexes& text,
                                                    FirstDigit first_digit) {
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  const auto number_start = [&](char32_t b, char32_t c) { return maybe_space(b) & first_digit(c); };
  for_each_marked(text.marks(), TextMarks::kDigits | TextMarks::kNonAscii, 0, s, number_start,
                  [&](std::size_t d) {
                    if (d == 0 || !is_space(s[d - 1])) return;
                    std::size_t k = d - 1;
                    while (k > 0 && is_space(s[k - 1])) --k;
                    add_month_names_ending_at(s, k > 0 && s[k - 1] == U'.' ? k - 1 : k, starts);
                  });
  sort_unique(starts);
  return starts;
}

// "December 31st, 1999", "March 2024": the number's first digit may be any digit \d takes (the
// day's is ASCII).
std::vector<std::size_t> month_year_starts(detail::TextIndexes& text, int /*flags*/) {
  return month_before_number_starts(text, [](char32_t c) { return maybe_digit(c); });
}

// Reads of an attempt at p: month and '.' (10), spaces, year (4) and \b (1).
std::size_t month_year_window(std::u32string_view s, std::size_t p) {
  return skip_spaces(s, p + 10) + 5;
}

// "15-Mar": one or two digits (the first ASCII), a hyphen, then a month name.
std::vector<std::size_t> day_month_hyphen_starts(detail::TextIndexes& text, int /*flags*/) {
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  for_each_marked(
      text.marks(), TextMarks::kHyphen, 0, s,
      [](char32_t b, char32_t c) { return maybe_digit(b) & (c == U'-'); },
      [&](std::size_t q) {
        if (!maybe_month_prefix(s, q + 1)) return;
        add_day_starts_before(s, q, starts);
      });
  return starts;
}

// "Dec-31": a month name right before a hyphen and an ASCII digit.
std::vector<std::size_t> month_day_hyphen_starts(detail::TextIndexes& text, int /*flags*/) {
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  for_each_marked(
      text.marks(), TextMarks::kHyphen, 0, s,
      [](char32_t b, char32_t c) { return maybe_letter(b) & (c == U'-'); },
      [&](std::size_t q) {
        if (q + 1 >= s.size() || !is_ascii_digit(s[q + 1])) return;
        add_month_names_ending_at(s, q, starts);
      });
  sort_unique(starts);
  return starts;
}

// "2024-03-15T10:30:00.123456789+07:00" is 35 code points and \b reads one more.
constexpr std::size_t kIsoDateTimeReach = 40;
// "15-September-2024" and "September-15-2024" are 17 code points and \b reads one more.
constexpr std::size_t kHyphenDateReach = 20;

// Reads of an attempt at p: month and '.' (10), spaces, day, suffix and ',' (5), spaces, year (4)
// and \b (1).
std::size_t month_day_year_window(std::u32string_view s, std::size_t p) {
  return skip_spaces(s, skip_spaces(s, p + 10) + 5) + 5;
}

std::size_t numeric_window(std::u32string_view /*s*/, std::size_t p) {
  return p + kNumericDateReach;
}
std::size_t iso_date_time_window(std::u32string_view /*s*/, std::size_t p) {
  return p + kIsoDateTimeReach;
}
std::size_t hyphen_date_window(std::u32string_view /*s*/, std::size_t p) {
  return p + kHyphenDateReach;
}

// The ISO forms start alike, and so do the forms with a month name before a number: one scan
// serves each pair (the month-and-year starts include the month-day-year ones).
constexpr int kFlags = detail::kScannedFlags;
constexpr detail::PatternScan kIsoDateScan{kIsoDateRegex, kFlags, iso_date_starts, numeric_window};
constexpr detail::PatternScan kNumericDateScan{kNumericDateRegex, kFlags, numeric_date_starts,
                                               numeric_window};
constexpr detail::PatternScan kDayMonthYearScan{kDayMonthYearRegex, kFlags, day_month_year_starts,
                                                day_month_year_window};
constexpr detail::PatternScan kMonthDayYearScan{kMonthDayYearRegex, kFlags, month_year_starts,
                                                month_day_year_window};
constexpr detail::PatternScan kIsoDateTimeScan{kIsoDateTimeRegex, kFlags, iso_date_starts,
                                               iso_date_time_window};
constexpr detail::PatternScan kDayMonthHyphenScan{kDayMonthHyphenRegex, kFlags,
                                                  day_month_hyphen_starts, hyphen_date_window};
constexpr detail::PatternScan kMonthDayHyphenScan{kMonthDayHyphenRegex, kFlags,
                                                  month_day_hyphen_starts, hyphen_date_window};
constexpr detail::PatternScan kMonthYearScan{kMonthYearRegex, kFlags, month_year_starts,
                                             month_year_window};

}  // namespace

DateRecognizer::DateRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = "DATE_TIME",
          .patterns =
              {
                  Pattern("ISO date", std::string(kIsoDateRegex), 0.6),
                  Pattern("Numeric date", std::string(kNumericDateRegex), 0.6),
                  Pattern("Day month year", std::string(kDayMonthYearRegex), 0.6),
                  Pattern("Month day year", std::string(kMonthDayYearRegex), 0.6),
                  Pattern("ISO date and time", std::string(kIsoDateTimeRegex), 0.6),
                  Pattern("Day-month date", std::string(kDayMonthHyphenRegex), 0.6),
                  Pattern("Month-day date", std::string(kMonthDayHyphenRegex), 0.6),
                  Pattern("Month and year", std::string(kMonthYearRegex), 0.6),
              },
          .supported_language = std::move(language),
          .context = {"date", "birthday", "born", "dob", "tanggal", "lahir"},
          .name = "DateRecognizer",
      }) {
  detail::PatternRecognizerAccess::take_scans(
      *this, {&kIsoDateScan, &kNumericDateScan, &kDayMonthYearScan, &kMonthDayYearScan,
              &kIsoDateTimeScan, &kDayMonthHyphenScan, &kMonthDayHyphenScan, &kMonthYearScan});
}

namespace {

// "March 2021" inside "5 March 2021" says nothing the longer date does not: a month-and-year hit
// that lies inside another hit of the recognizer is dropped, so the new form adds no result where
// the other forms already find one. One sorted sweep over the other hits.
void drop_month_years_inside_dates(std::vector<RecognizerResult>& results) {
  const auto month_year = [](const RecognizerResult& r) {
    return r.analysis_explanation && r.analysis_explanation->pattern_name == "Month and year";
  };
  std::vector<std::pair<std::size_t, std::size_t>> others;
  for (const RecognizerResult& r : results) {
    if (!month_year(r)) others.emplace_back(r.start, r.end);
  }
  if (others.empty() || others.size() == results.size()) return;
  std::sort(others.begin(), others.end());
  std::vector<std::size_t> reach(others.size());
  for (std::size_t i = 0; i < others.size(); ++i) {
    reach[i] = std::max(others[i].second, i > 0 ? reach[i - 1] : 0);
  }
  std::erase_if(results, [&](const RecognizerResult& r) {
    if (!month_year(r)) return false;
    const auto after = std::upper_bound(others.begin(), others.end(),
                                        std::make_pair(r.start, static_cast<std::size_t>(-1)));
    return after != others.begin() &&
           reach[static_cast<std::size_t>(after - others.begin()) - 1] >= r.end;
  });
}

}  // namespace

void DateRecognizer::drop_results(const nubo_host::Text& /*text*/,
                                  std::vector<RecognizerResult>& results) const {
  drop_month_years_inside_dates(results);
}

}  // namespace presidio_analyzer
