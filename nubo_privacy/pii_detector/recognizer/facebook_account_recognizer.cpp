/*
 * Builds the Facebook profile-link recognizer from one static pattern. It passes the profile
 * domain and that same pattern list to ProfileLinkRecognizer, together with the context words
 * "facebook" and "fb".
 */
#include "nubo_privacy/pii_detector/recognizer/facebook_account_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"

namespace nubo_privacy::pii_detector::recognizer {
using presidio_analyzer::Pattern;

const std::vector<Pattern>& FacebookAccountRecognizer::_facebook_account_patterns() {
  // The part after the domain must hold at least one letter, digit or full stop, so a bare
  // "facebook.com/" cannot match.
  static const std::vector<Pattern> patterns{
      Pattern("FACEBOOK_ACCOUNT",
              profile_link_regex(FACEBOOK_PROFILE_DOMAIN, R"(/([a-zA-Z0-9\.]+))"), 0.8),
  };
  return patterns;
}

FacebookAccountRecognizer::FacebookAccountRecognizer(std::string language)
    : ProfileLinkRecognizer(
          {
              .supported_entity = std::string(Entities::FACEBOOK_ACCOUNT),
              .patterns = _facebook_account_patterns(),
              .supported_language = std::move(language),
              .context = {"facebook", "fb"},
              .name = "FacebookAccountRecognizer",
          },
          FACEBOOK_PROFILE_DOMAIN, _facebook_account_patterns()) {}

}  // namespace nubo_privacy::pii_detector::recognizer
