/*
 * Builds a pattern recognizer that reports EMPLOYEE_ID for free-standing eight-digit runs starting
 * with 0, scored 0.5. The regex is paired with a scan whose start finder only offers digit-word
 * starts beginning with "0". The constructor passes patterns, language and context words to the
 * base, then hands over the scan.
 */
#include "nubo_privacy/pii_detector/recognizer/velmora_employee_id_recognizer.hpp"

#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"
#include "platform/presidio_analyzer/pattern.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::Pattern;

// Both \b bounds count letters, digits and underscore as word characters, so "012345678",
// "E01234567" and "01234567_" all fail.
constexpr std::string_view kEmployeeIdRegex = R"(\b0\d{7}\b)";

const std::vector<Pattern>& VELMORA_EMPLOYEE_ID_PATTERNS() {
  static const std::vector<Pattern> patterns{
      Pattern("Employee ID (low)", std::string(kEmployeeIdRegex), 0.5),
  };
  return patterns;
}

// A "0" and seven digits from a word's start, under any flags.
std::vector<std::size_t> employee_id_starts(presidio_analyzer::detail::TextIndexes& text,
                                            int /*flags*/) {
  return presidio_analyzer::detail::digit_word_starts(
      text, [](std::u32string_view s, std::size_t p) {
        // Only a cheap pre-filter on candidate starts: the regex still decides each match.
        return s[p] == U'0' && presidio_analyzer::detail::maybe_digits(s, p + 1, 7);
      });
}

// The flag mask ~0 has every bit set, so the scan applies whatever flags the caller passes.
constexpr presidio_analyzer::detail::PatternScan kEmployeeIdScan{kEmployeeIdRegex, ~0,
                                                                 employee_id_starts, nullptr, true};

const std::vector<std::string>& VELMORA_EMPLOYEE_ID_CONTEXT() {
  static const std::vector<std::string> context{
      "id karyawan",  "employee id",        "employee number", "employee identifier",
      "identifikasi", "nomor identifikasi", "karyawan",        "employee",
      "nik",
  };
  return context;
}

}  // namespace

VelmoraEmployeeIdRecognizer::VelmoraEmployeeIdRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::EMPLOYEE_ID),
          .patterns = VELMORA_EMPLOYEE_ID_PATTERNS(),
          .supported_language = std::move(language),
          .context = VELMORA_EMPLOYEE_ID_CONTEXT(),
          .name = "VelmoraEmployeeIdRecognizer",
      }) {
  // Runs after the base is fully built, since the scan is attached to *this.
  presidio_analyzer::detail::PatternRecognizerAccess::take_scans(*this, {&kEmployeeIdScan});
}

}  // namespace nubo_privacy::pii_detector::recognizer
