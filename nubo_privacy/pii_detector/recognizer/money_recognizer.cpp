#include "nubo_privacy/pii_detector/recognizer/money_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;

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

// The zero guard at the start of each amount rejects amounts that are zero up to the end of
// their line, so "$0.00" alone is no amount while "$0 ongkir" still is.
const std::vector<Pattern>& MoneyRecognizer::_money_patterns() {
  static const std::vector<Pattern> patterns{
      Pattern(
          "MONEY_WITH_SYMBOL",
          R"((?<!\d)(?:[\$€£¥]|USD|EUR|GBP|JPY|Rp)\s?(?!0+(?:\.\d+)?$)(?:\d{1,3}(?:[.,]\d{3})*|\d+)(?:\.\d{2})?(?!\d))",
          0.7),
      Pattern("MONEY_WITHOUT_SYMBOL",
              R"(\b(?!0+(?:\.\d+)?$)(?:\d{1,3}(?:[.,]\d{3})*|\d{2,})(?:[.,]\d{2})?\b)", 0.01),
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
  declare_results_as_made(typeid(MoneyRecognizer));
}

}  // namespace nubo_privacy::pii_detector::recognizer
