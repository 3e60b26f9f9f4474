#include "nubo_privacy/pii_detector/recognizer/facebook_account_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::Pattern;

// The domain enters the regex literally, so its dots must not match any character.
std::string escape_dots(std::string_view domain) {
  std::string out;
  for (char c : domain) {
    if (c == '.') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

const std::vector<Pattern>& FacebookAccountRecognizer::_facebook_account_patterns() {
  static const std::vector<Pattern> patterns{
      Pattern("FACEBOOK_ACCOUNT",
              R"((?:https?://)?(?:www\.)?)" + escape_dots(FACEBOOK_PROFILE_DOMAIN) +
                  R"(/([a-zA-Z0-9\.]+))",
              0.8),
  };
  return patterns;
}

FacebookAccountRecognizer::FacebookAccountRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::FACEBOOK_ACCOUNT),
          .patterns = _facebook_account_patterns(),
          .supported_language = std::move(language),
          .context = {"facebook", "fb"},
          .name = "FacebookAccountRecognizer",
      }) {}

}  // namespace nubo_privacy::pii_detector::recognizer
