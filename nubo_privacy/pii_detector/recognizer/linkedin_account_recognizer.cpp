#include "nubo_privacy/pii_detector/recognizer/linkedin_account_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "platform/host/regex.hpp"

namespace nubo_privacy::pii_detector::recognizer {
using presidio_analyzer::Pattern;

const std::vector<Pattern>& LinkedinAccountRecognizer::_linkedin_account_patterns() {
  static const std::vector<Pattern> patterns{
      Pattern("LINKEDIN_ACCOUNT",
              R"((?:https?://)?(?:www\.)?)" + host::escape(LINKEDIN_PROFILE_DOMAIN) +
                  R"(/(?:in|en)/([a-zA-Z0-9-]+))",
              0.8),
  };
  return patterns;
}

LinkedinAccountRecognizer::LinkedinAccountRecognizer(std::string language)
    : PatternRecognizer({
          .supported_entity = std::string(Entities::LINKEDIN_ACCOUNT),
          .patterns = _linkedin_account_patterns(),
          .supported_language = std::move(language),
          .context = {"linkedin"},
          .name = "LinkedinAccountRecognizer",
      }) {}

}  // namespace nubo_privacy::pii_detector::recognizer
