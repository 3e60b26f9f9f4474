/*
 * Builds the organization-name recognizer from one case-sensitive pattern scored 0.5, six context
 * words and a result filter. The pattern list and the context are function-local statics, built
 * once and shared by every instance. drop_results runs on the matches and removes any that overlap
 * a web address.
 */
#include "nubo_privacy/pii_detector/recognizer/organization_name_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"

namespace nubo_privacy::pii_detector::recognizer {

using presidio_analyzer::Pattern;
using presidio_analyzer::RecognizerResult;

namespace {

const std::vector<Pattern>& organization_name_patterns() {
  static const std::vector<Pattern> patterns = {
      Pattern("ORGANIZATION (medium)",
              R"re((?-i:\b(?:PT|CV)\s(?:[A-Z][a-z]+|[A-Z]{2,})(?:\s(?:[A-Z][a-z]+|[A-Z]{2,}))*))re",
              0.5),
  };
  return patterns;
}

const std::vector<std::string>& organization_name_context() {
  static const std::vector<std::string> context = {"organization", "company", "perusahaan",
                                                   "PT",           "CV",      "organisasi"};
  return context;
}

}  // namespace

OrganizationNameRecognizer::OrganizationNameRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::ORGANIZATION_NAME.value()),
          .patterns = organization_name_patterns(),
          .supported_language = std::move(language),
          .context = organization_name_context(),
          .deny_list = {},
          .name = "OrganizationNameRecognizer",
      }) {}

// Passes the results and the text's code points to remove_url_overlaps, which edits the list in
// place. In the tests, "PT Maju.Jaya" loses its hit because "Maju.Jaya" is read as an address.
void OrganizationNameRecognizer::drop_results(const nubo_host::Text& text,
                                              std::vector<RecognizerResult>& results) const {
  utils::remove_url_overlaps(results, text.cps());
}

}  // namespace nubo_privacy::pii_detector::recognizer
