#include "nubo_privacy/pii_detector/recognizer/profile_link_recognizer.hpp"

#include <utility>

#include "nubo_privacy/pii_detector/recognizer/host_name_prefilter.hpp"
#include "platform/host/regex.hpp"

namespace nubo_privacy::pii_detector::recognizer {
using presidio_analyzer::Pattern;
using presidio_analyzer::RecognizerResult;

ProfileLinkRecognizer::ProfileLinkRecognizer(presidio_analyzer::PatternRecognizerOptions options,
                                             std::string_view domain,
                                             const std::vector<Pattern>& own_patterns)
    : PatternRecognizer(std::move(options)), _domain(domain), _own_patterns(&own_patterns) {}

std::string ProfileLinkRecognizer::profile_link_regex(std::string_view domain,
                                                      std::string_view path) {
  return R"((?:https?://)?(?:www\.)?)" + nubo_host::escape(domain) + std::string(path);
}

std::vector<RecognizerResult> ProfileLinkRecognizer::analyze(
    const nubo_host::Text& text, const std::vector<std::string>& entities,
    const presidio_analyzer::NlpArtifacts* nlp_artifacts, std::optional<int> regex_flags) {
  // Every match holds the domain and the slash after it literally, and most texts hold no such
  // link at all. The scan for it is a necessary condition under every flags value, so it holds
  // for `regex_flags` too.
  const std::vector<Pattern>& own = *_own_patterns;
  if (patterns().size() == own.size() && patterns().front().regex == own.front().regex &&
      !detail::may_contain_host_path(text.utf8(), _domain)) {
    return {};
  }
  return PatternRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
}

}  // namespace nubo_privacy::pii_detector::recognizer
