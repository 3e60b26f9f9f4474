// The shape the social-profile recognizers share: a pattern for links under one host name, and
// the cheap check that skips texts in which that host name is not followed by a slash.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/presidio_analyzer/pattern.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// A pattern recognizer for links to profile pages under one host name. Immutable after
// construction; safe to share between threads.
class ProfileLinkRecognizer : public presidio_analyzer::PatternRecognizer {
 protected:
  // False for a text in which the profile domain and the slash after it do not occur (compared
  // caselessly, as the pattern may compare them), as long as the recognizer still has its own
  // pattern: such a text holds no match.
  bool may_match(const nubo_host::Text& text) const override;

  // `own_patterns` is the process-wide list `options.patterns` was copied from, each of whose
  // patterns holds `domain` and a slash after it literally.
  ProfileLinkRecognizer(presidio_analyzer::PatternRecognizerOptions options,
                        std::string_view domain,
                        const std::vector<presidio_analyzer::Pattern>& own_patterns);

  // Returns the pattern of a link to `domain`: an optional "http://" or "https://" and "www.",
  // the domain, then `path` (a pattern that starts with the slash).
  static std::string profile_link_regex(std::string_view domain, std::string_view path);

 private:
  const std::vector<presidio_analyzer::Pattern>* _own_patterns;
  nubo_host::CandidateScan _host_path;  // the domain and the slash after it
};

}  // namespace nubo_privacy::pii_detector::recognizer
