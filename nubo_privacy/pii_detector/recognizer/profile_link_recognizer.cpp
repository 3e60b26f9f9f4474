#include "nubo_privacy/pii_detector/recognizer/profile_link_recognizer.hpp"

#include <utility>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::recognizer {
using presidio_analyzer::Pattern;
using presidio_analyzer::RecognizerResult;

ProfileLinkRecognizer::ProfileLinkRecognizer(presidio_analyzer::PatternRecognizerOptions options,
                                             std::string_view domain,
                                             const std::vector<Pattern>& own_patterns)
    : PatternRecognizer(std::move(options)),
      _own_patterns(&own_patterns),
      _host_path(nubo_host::CandidateScan::literals(
          {nubo_host::utf8_to_utf32(std::string(domain) + "/")}, true)) {}

std::string ProfileLinkRecognizer::profile_link_regex(std::string_view domain,
                                                      std::string_view path) {
  return R"((?:https?://)?(?:www\.)?)" + nubo_host::escape(domain) + std::string(path);
}

bool ProfileLinkRecognizer::may_match(const nubo_host::Text& text) const {
  // Every match holds the domain and the slash after it literally, and most texts hold no such
  // link at all. The scan for it (caseless, so under every flags value) is a necessary condition.
  const std::vector<Pattern>& own = *_own_patterns;
  return patterns().size() != own.size() || patterns().front().regex != own.front().regex ||
         _host_path.any(text);
}

}  // namespace nubo_privacy::pii_detector::recognizer
