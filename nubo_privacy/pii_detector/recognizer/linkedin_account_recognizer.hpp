// Recognizes links to LinkedIn member profiles, such as "https://www.linkedin.com/in/budi-santoso".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nubo_privacy/pii_detector/recognizer/profile_link_recognizer.hpp"
#include "platform/presidio_analyzer/pattern.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// The domain under which LinkedIn serves member profile pages.
inline constexpr std::string_view LINKEDIN_PROFILE_DOMAIN = "linkedin.com";

// Finds LinkedIn member profile links: an optional scheme and "www.", the profile domain, "/in/"
// or "/en/" and a profile name of ASCII letters, digits and hyphens. Company pages and other
// paths are not matched. Matches score 0.8 and span the whole link as written.
// Immutable after construction; safe to share between threads.
class LinkedinAccountRecognizer : public ProfileLinkRecognizer {
 public:
  // Builds the recognizer for `language` (default "id"; any code is accepted).
  explicit LinkedinAccountRecognizer(std::string language = "id");

 private:
  // Returns the process-wide pattern list every instance is built from.
  static const std::vector<presidio_analyzer::Pattern>& _linkedin_account_patterns();
};

}  // namespace nubo_privacy::pii_detector::recognizer
