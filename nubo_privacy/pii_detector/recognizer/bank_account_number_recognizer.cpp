/*
 * Builds the bank-account recognizer from five patterns of whole digit runs (15, 10, 13, 16 and 12
 * digits), each scoring 0.01, plus English and Indonesian banking context words.
 */
#include "nubo_privacy/pii_detector/recognizer/bank_account_number_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;

const std::vector<Pattern>& BankAccountNumberRecognizer::_bank_account_patterns() {
  // Built once, on the first call, in a function-local static. The \b anchors keep each run whole:
  // a digit, letter or underscore next to it blocks the match, so a 17-digit run yields nothing.
  static const std::vector<Pattern> patterns{
      Pattern("BANK_ACCOUNT", R"(\b\d{15}\b)", 0.01),
      Pattern("BANK_ACCOUNT", R"(\b\d{10}\b)", 0.01),
      Pattern("BANK_ACCOUNT", R"(\b\d{13}\b)", 0.01),
      Pattern("BANK_ACCOUNT", R"(\b\d{16}\b)", 0.01),
      Pattern("BANK_ACCOUNT", R"(\b\d{12}\b)", 0.01),
  };
  return patterns;
}

// The entity type comes from Entities::BANK_ACCOUNT, and the context list mixes English and
// Indonesian phrases.
BankAccountNumberRecognizer::BankAccountNumberRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::BANK_ACCOUNT),
          .patterns = _bank_account_patterns(),
          .supported_language = std::move(language),
          .context = {"bank account", "rekening", "bank", "account number", "nomor akun",
                      "akun bank", "nomor rekening", "rekening bank"},
          .name = "BankAccountNumberRecognizer",
      }) {}

}  // namespace nubo_privacy::pii_detector::recognizer
