#include "nubo_privacy/pii_detector/recognizer/money_recognizer.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;
using presidio_analyzer::RecognizerResult;

namespace {

// The currency marks an amount may be led by, as the first pattern writes them: the signs as one
// class, then the codes. Both the pattern and the scan for marks are built from these lists.
constexpr std::string_view kSigns[] = {"$", "€", "£", "¥"};
constexpr std::string_view kCurrencyCodes[] = {"USD", "EUR", "GBP", "JPY", "Rp"};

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

// Where a mark starts: every match of the first pattern starts with one. Caseless or not as the
// pattern is compiled.
const nubo_host::CandidateScan& mark_scan(bool caseless) {
  static const auto build = [](bool c) {
    std::vector<std::u32string> marks;
    for (const std::string_view sign : kSigns) marks.push_back(nubo_host::utf8_to_utf32(sign));
    for (const std::string_view code : kCurrencyCodes) {
      marks.push_back(nubo_host::utf8_to_utf32(code));
    }
    return nubo_host::CandidateScan::literals(marks, c);
  };
  static const nubo_host::CandidateScan with_case = build(false);
  static const nubo_host::CandidateScan without_case = build(true);
  return caseless ? without_case : with_case;
}

std::vector<std::size_t> mark_starts(presidio_analyzer::detail::TextIndexes& text, int flags) {
  return mark_scan((flags & nubo_host::IGNORECASE) != 0).find(text.cps());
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
