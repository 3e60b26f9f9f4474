#include "nubo_privacy/pii_detector/recognizer/ktp_recognizer.hpp"

#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "platform/presidio_analyzer/pattern.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::Pattern;

// The day alternatives accept 01-31 and the women's 41-71; the month is 01-12. The trailing
// look-ahead (rather than \b) lets an underscore follow the number.
const std::vector<Pattern>& KTP_REGEX_PATTERNS() {
  static const std::vector<Pattern> patterns{
      Pattern(
          "KTP (medium)",
          R"((\b\d{6}([04][1-9]|[1256][0-9]|[37][01])(0[1-9]|1[0-2])\d{2}\d{4})(?![a-zA-Z0-9]))",
          0.5),
  };
  return patterns;
}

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
      }) {}

}  // namespace nubo_privacy::pii_detector::recognizer
