/*
 * Builds the NPWP recognizer from one pattern scored 0.5, three context words and a start scan
 * that limits where the regex is tried. The scan's predicate checks only the fixed punctuation
 * offsets from each candidate start, and the regex then checks the digits and the word boundaries.
 * The scan and the pattern are built from the same regex text, so both always describe the same
 * form.
 */
#include "nubo_privacy/pii_detector/recognizer/npwp_recognizer.hpp"

#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/detail/predefined_scans.hpp"
#include "platform/presidio_analyzer/pattern.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::Pattern;

constexpr std::string_view kNpwpRegex =
    R"((\b[\d]{2}[.][\d]{3}[.][\d]{3}[.][\d][-][\d]{3}[.][\d]{3}\b))";

const std::vector<Pattern>& NPWP_PATTERNS() {
  static const std::vector<Pattern> patterns{
      Pattern("NPWP (medium)", std::string(kNpwpRegex), 0.5),
  };
  return patterns;
}

// "12.345.678.9-012.345": tried only from a word's start where the dots and the hyphen stand,
// under any flags.
std::vector<std::size_t> npwp_starts(presidio_analyzer::detail::TextIndexes& text, int /*flags*/) {
  return presidio_analyzer::detail::digit_word_starts(
      text, [](std::u32string_view s, std::size_t p) {
        return p + 20 <= s.size() && s[p + 2] == U'.' && s[p + 6] == U'.' && s[p + 10] == U'.' &&
               s[p + 12] == U'-' && s[p + 16] == U'.';
      });
}

constexpr presidio_analyzer::detail::PatternScan kNpwpScan{kNpwpRegex, ~0, npwp_starts, nullptr,
                                                           true};

const std::vector<std::string>& NPWP_CONTEXT() {
  static const std::vector<std::string> context{"npwp", "pajak", "nomor pokok wajib pajak"};
  return context;
}

}  // namespace

NPWPRecognizer::NPWPRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::NPWP),
          .patterns = NPWP_PATTERNS(),
          .supported_language = std::move(language),
          .context = NPWP_CONTEXT(),
          .name = "NPWPRecognizer",
      }) {
  // The scans are handed over after the base is built from NPWP_PATTERNS(). kNpwpScan is constexpr
  // with static storage, so the pointer stays valid for as long as the recognizer exists.
  presidio_analyzer::detail::PatternRecognizerAccess::take_scans(*this, {&kNpwpScan});
}

}  // namespace nubo_privacy::pii_detector::recognizer
