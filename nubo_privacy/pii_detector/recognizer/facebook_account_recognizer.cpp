#include "nubo_privacy/pii_detector/recognizer/facebook_account_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/recognizer/host_name_prefilter.hpp"
#include "platform/host/regex.hpp"

namespace nubo_privacy::pii_detector::recognizer {
using presidio_analyzer::Pattern;
using presidio_analyzer::RecognizerResult;

// The scan in analyze compares the domain as written in lower case.
static_assert(detail::is_lower_case_host_name(FACEBOOK_PROFILE_DOMAIN));

const std::vector<Pattern>& FacebookAccountRecognizer::_facebook_account_patterns() {
  static const std::vector<Pattern> patterns{
      Pattern("FACEBOOK_ACCOUNT",
              R"((?:https?://)?(?:www\.)?)" + nubo_host::escape(FACEBOOK_PROFILE_DOMAIN) +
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

std::vector<RecognizerResult> FacebookAccountRecognizer::analyze(
    const nubo_host::Text& text, const std::vector<std::string>& entities,
    const presidio_analyzer::NlpArtifacts* nlp_artifacts, std::optional<int> regex_flags) {
  // Every match holds the domain and the slash after it literally, and most texts hold no
  // "facebook.com/" at all. The scan for it is a necessary condition under every flags value, so
  // it holds for `regex_flags` too.
  const std::vector<Pattern>& own = _facebook_account_patterns();
  if (patterns().size() == own.size() && patterns().front().regex == own.front().regex &&
      !detail::may_contain_host_path(text.utf8(), FACEBOOK_PROFILE_DOMAIN)) {
    return {};
  }
  return PatternRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
}

}  // namespace nubo_privacy::pii_detector::recognizer
