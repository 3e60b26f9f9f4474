#include "nubo_privacy/pii_detector/recognizer/money_recognizer.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "platform/host/detail/text_marks.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;
using presidio_analyzer::RecognizerResult;

namespace {

// The currency marks an amount may be led by, as the first pattern writes them: the signs as one
// class, then the codes. Both the pattern and the scan for marks are built from these lists.
constexpr std::string_view kSigns[] = {"$", "€", "£", "¥"};
constexpr std::string_view kCurrencyCodes[] = {"USD", "EUR", "GBP", "JPY", "Rp"};
// The scan takes any sign to be '$' or one code point above 127, and any code to be ASCII letters.
static_assert(std::all_of(std::begin(kSigns), std::end(kSigns), [](std::string_view sign) {
  return sign == "$" || static_cast<unsigned char>(sign.front()) >= 0xC0;
}));
static_assert(std::all_of(std::begin(kCurrencyCodes), std::end(kCurrencyCodes),
                          [](std::string_view code) {
                            return std::all_of(code.begin(), code.end(), [](char c) {
                              return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                            });
                          }));

// What follows a mark: at most one white-space character, then the amount. The zero guard at the
// start of each amount rejects amounts that are zero up to the end of their line, so "$0.00"
// alone is no amount while "$0 ongkir" still is.
constexpr std::string_view kAmountAfterMark =
    R"(\s?(?!0+(?:\.\d+)?$)(?:\d{1,3}(?:[.,]\d{3})*|\d+)(?:\.\d{2})?(?!\d))";
constexpr std::string_view kWithoutSymbolRegex =
    R"(\b(?!0+(?:\.\d+)?$)(?:\d{1,3}(?:[.,]\d{3})*|\d{2,})(?:[.,]\d{2})?\b)";

// "(?<!\d)(?:[<signs>]|<code>|...)" and the amount.
const std::string& with_symbol_regex() {
  static const std::string regex = [] {
    std::string r = R"((?<!\d)(?:[)";
    for (const std::string_view sign : kSigns) r += nubo_host::escape(sign);
    r += ']';
    for (const std::string_view code : kCurrencyCodes) (r += '|') += nubo_host::escape(code);
    r += ')';
    r += kAmountAfterMark;
    return r;
  }();
  return regex;
}

// True when the code points of `s` from `p` on may be `mark` under any flags: equal, equal but for
// the case of ASCII letters, or not ASCII (caseless matching pairs 's' with U+017F).
bool maybe_mark_at(std::u32string_view s, std::size_t p, std::string_view mark) {
  for (std::size_t k = 0; k < mark.size(); ++k) {
    const char32_t c = s[p + k];
    const auto m = static_cast<char32_t>(static_cast<unsigned char>(mark[k]));
    if (c >= 0x80 || c == m) continue;
    if ((c | 0x20) != (m | 0x20) || (m | 0x20) - U'a' >= 26u) return false;
  }
  return true;
}

// Where a mark may start, under any flags: every match of the first pattern starts with a mark
// followed by a code point \d may take, right after it or after one that \s may take. That code
// point, an ASCII digit after no digit or a code point of 128 or above, is a mark of the text. The
// signs are one code point each ('$' or not ASCII), the codes two or three ASCII letters.
std::vector<std::size_t> mark_starts(presidio_analyzer::detail::TextIndexes& text, int /*flags*/) {
  using nubo_host::detail::TextMarks;
  using presidio_analyzer::detail::maybe_space;
  const std::u32string_view s = text.cps();
  std::vector<std::size_t> starts;
  text.marks().for_each(TextMarks::kDigits | TextMarks::kNonAscii, [&](std::size_t q, unsigned) {
    for (std::size_t gap = 0; gap < 2; ++gap) {
      if (gap == 1 && (q == 0 || !maybe_space(s[q - 1]))) break;
      const std::size_t end = q - gap;
      if (end >= 1 && (s[end - 1] == U'$' || s[end - 1] >= 0x80)) starts.push_back(end - 1);
      for (const std::string_view code : kCurrencyCodes) {
        if (end >= code.size() && maybe_mark_at(s, end - code.size(), code)) {
          starts.push_back(end - code.size());
        }
      }
    }
  });
  presidio_analyzer::detail::sort_unique(starts);
  return starts;
}

// The first pattern is tried only where a mark starts, under any flags; every match of the second
// keeps the pattern's score (nothing validates it), so when the analysis would drop all of them
// wherever they stand, none is looked for.
const presidio_analyzer::detail::PatternScan& with_symbol_scan() {
  static const presidio_analyzer::detail::PatternScan scan{with_symbol_regex(), ~0, mark_starts};
  return scan;
}
constexpr presidio_analyzer::detail::PatternScan kWithoutSymbolScan{kWithoutSymbolRegex, ~0,
                                                                    nullptr, nullptr, true};

}  // namespace

const std::vector<std::string>& MoneyRecognizer::STRONG_CONTEXT() {
  static const std::vector<std::string> context{
      "bill",     "bonus",    "budget",      "bunga",     "cicilan",   "cost",       "credit",
      "currency", "debt",     "expense",     "fee",       "financial", "gaji",       "income",
      "invoice",  "loss",     "monetary",    "payment",   "pemasukan", "pendapatan", "pengeluaran",
      "pesangon", "pinjaman", "pph",         "price",     "profit",    "receipt",    "revenue",
      "salary",   "THP",      "transaction", "tunjangan",
  };
  return context;
}

const std::vector<Pattern>& MoneyRecognizer::_money_patterns() {
  static const std::vector<Pattern> patterns{
      Pattern("MONEY_WITH_SYMBOL", with_symbol_regex(), 0.7),
      Pattern("MONEY_WITHOUT_SYMBOL", std::string(kWithoutSymbolRegex), 0.01),
  };
  return patterns;
}

MoneyRecognizer::MoneyRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::MONEY),
          .patterns = _money_patterns(),
          .supported_language = std::move(language),
          .context = STRONG_CONTEXT(),
          .name = "MoneyRecognizer",
      }) {
  presidio_analyzer::detail::PatternRecognizerAccess::take_scans(
      *this, {&with_symbol_scan(), &kWithoutSymbolScan});
}

}  // namespace nubo_privacy::pii_detector::recognizer
