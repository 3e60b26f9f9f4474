#include "nubo_privacy/pii_detector/recognizer/npwp_recognizer.hpp"

#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "platform/presidio_analyzer/pattern.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::Pattern;

const std::vector<Pattern>& NPWP_PATTERNS() {
  static const std::vector<Pattern> patterns{
      Pattern("NPWP (medium)", R"((\b[\d]{2}[.][\d]{3}[.][\d]{3}[.][\d][-][\d]{3}[.][\d]{3}\b))",
              0.5),
  };
  return patterns;
}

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
      }) {}

}  // namespace nubo_privacy::pii_detector::recognizer
