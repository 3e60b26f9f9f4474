#include "nubo_privacy/pii_detector/recognizer/indonesian_phone_number_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/utils/phone_number_boundary.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;
using presidio_analyzer::RecognizerResult;

const std::vector<Pattern>& IndonesianPhoneNumberRecognizer::_indonesian_phone_number_patterns() {
  static const std::vector<Pattern> patterns = {
      Pattern(
          "PHONE_NUMBER",
          R"re((?<!\w)(?:\+62|0|62)(?:8[1-9]|2[1-9]|3[1-468]|5[1-9]|7[0-8]|9[0-8])[0-9]{7,10}\b)re",
          0.7),
      Pattern(
          "PHONE_NUMBER",
          R"re((?<!\w)(?:\+62|0|62)\s?(?:8[1-9]|2[1-9]|3[1-468]|5[1-9]|7[0-8]|9[0-8])\d{0,2}[-\s]\d{3,4}[-\s]\d{3,4}\b)re",
          0.7),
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
      }) {}

std::vector<RecognizerResult> IndonesianPhoneNumberRecognizer::analyze(
    const host::Text& text, const std::vector<std::string>& entities,
    const presidio_analyzer::NlpArtifacts* nlp_artifacts, std::optional<int> regex_flags) {
  std::vector<RecognizerResult> results =
      PatternRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
  std::erase_if(results, [&text](const RecognizerResult& r) {
    return utils::is_embedded_in_phone_token(text.cps(), r.start, r.end);
  });
  return results;
}

}  // namespace nubo_privacy::pii_detector::recognizer
