// Recognizes links to Facebook profiles, such as "https://www.facebook.com/budi.santoso".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nubo_privacy/pii_detector/recognizer/profile_link_recognizer.hpp"
#include "platform/presidio_analyzer/pattern.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// The domain under which Facebook serves profile pages.
inline constexpr std::string_view FACEBOOK_PROFILE_DOMAIN = "facebook.com";

// Finds Facebook profile links: an optional scheme and "www.", the profile domain, a slash and a
// profile name of ASCII letters, digits and full stops. Matches score 0.8 and span the whole
// link as written. Immutable after construction; safe to share between threads.
class FacebookAccountRecognizer : public ProfileLinkRecognizer {
 public:
  // Builds the recognizer for `language` (default "id"; any code is accepted).
  explicit FacebookAccountRecognizer(std::string language = "id");

 private:
  // Returns the process-wide pattern list every instance is built from.
  static const std::vector<presidio_analyzer::Pattern>& _facebook_account_patterns();
};

}  // namespace nubo_privacy::pii_detector::recognizer
