#include "nubo_privacy/pii_detector/recognizer/ktp_recognizer.hpp"

#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"
#include "platform/presidio_analyzer/pattern.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::Pattern;

// The day alternatives accept 01-31 and the women's 41-71; the month is 01-12. The trailing
// look-ahead (rather than \b) lets an underscore follow the number.
constexpr std::string_view kKtpRegex =
    R"((\b\d{6}([04][1-9]|[1256][0-9]|[37][01])(0[1-9]|1[0-2])\d{2}\d{4})(?![a-zA-Z0-9]))";

const std::vector<Pattern>& KTP_REGEX_PATTERNS() {
  static const std::vector<Pattern> patterns{
      Pattern("KTP (medium)", std::string(kKtpRegex), 0.5),
  };
  return patterns;
}

// A match is sixteen digits from a word's start, tried only where they stand, under any flags.
std::vector<std::size_t> ktp_starts(presidio_analyzer::detail::TextIndexes& text, int /*flags*/) {
  return presidio_analyzer::detail::digit_word_starts(
      text, [](std::u32string_view s, std::size_t p) {
        return presidio_analyzer::detail::maybe_digits(s, p, 16);
      });
}

constexpr presidio_analyzer::detail::PatternScan kKtpScan{kKtpRegex, ~0, ktp_starts, nullptr, true};

const std::vector<std::string>& KTP_CONTEXT() {
  static const std::vector<std::string> context{
      "ktp", "kartu tanda penduduk", "nik", "nomor induk kependudukan", "KTP",
  };
  return context;
}

}  // namespace

KTPRecognizer::KTPRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::KTP),
          .patterns = KTP_REGEX_PATTERNS(),
          .supported_language = std::move(language),
          .context = KTP_CONTEXT(),
          .name = "KTPRecognizer",
      }) {
  presidio_analyzer::detail::PatternRecognizerAccess::take_scans(*this, {&kKtpScan});
}

}  // namespace nubo_privacy::pii_detector::recognizer
