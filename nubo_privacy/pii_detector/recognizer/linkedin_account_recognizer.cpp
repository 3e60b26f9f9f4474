/*
 * Builds the LinkedIn profile-link recognizer from one pattern: the profile-link regex for the
 * LinkedIn domain, followed by "/in/" or "/en/" and a profile name of ASCII letters, digits and
 * hyphens, scored 0.8. The constructor passes that pattern list to ProfileLinkRecognizer twice:
 * once in the recognizer options and once beside the domain.
 */
#include "nubo_privacy/pii_detector/recognizer/linkedin_account_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"

namespace nubo_privacy::pii_detector::recognizer {
using presidio_analyzer::Pattern;

// The function-local static is built on first call and then reused, so the list exists once per
// process.
const std::vector<Pattern>& LinkedinAccountRecognizer::_linkedin_account_patterns() {
  static const std::vector<Pattern> patterns{
      Pattern("LINKEDIN_ACCOUNT",
              profile_link_regex(LINKEDIN_PROFILE_DOMAIN, R"(/(?:in|en)/([a-zA-Z0-9-]+))"), 0.8),
  };
  return patterns;
}

LinkedinAccountRecognizer::LinkedinAccountRecognizer(std::string language)
    : ProfileLinkRecognizer(
          {
              .supported_entity = std::string(Entities::LINKEDIN_ACCOUNT),
              .patterns = _linkedin_account_patterns(),
              .supported_language = std::move(language),
              .context = {"linkedin"},
              .name = "LinkedinAccountRecognizer",
          },
          LINKEDIN_PROFILE_DOMAIN, _linkedin_account_patterns()) {}

}  // namespace nubo_privacy::pii_detector::recognizer
