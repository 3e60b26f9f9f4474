/*
 * Builds the family-card recognizer from one static pattern of sixteen free-standing digits
 * scoring 0.1, with context words listed in several spellings and cases.
 */
#include "nubo_privacy/pii_detector/recognizer/family_card_number_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;

const std::vector<Pattern>& FamilyCardNumberRecognizer::_family_card_number_patterns() {
  // At 0.1 a bare match depends on context words to raise it. Each \b needs a non-word character
  // or the text's edge, so a letter or underscore touching the digits blocks the match.
  static const std::vector<Pattern> patterns{
      Pattern("FAMILY_CARD_NUMBER", R"(\b\d{16}\b)", 0.1),
  };
  return patterns;
}

FamilyCardNumberRecognizer::FamilyCardNumberRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::FAMILY_CARD_NUMBER),
          .patterns = _family_card_number_patterns(),
          .supported_language = std::move(language),
          .context = {"family card", "kartu keluarga", "kk", "KK", "Kartu Keluarga", "Nomor KK"},
          .name = "FamilyCardNumberRecognizer",
      }) {}

}  // namespace nubo_privacy::pii_detector::recognizer
