#include "nubo_privacy/pii_detector/recognizer/profile_link_recognizer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nubo_privacy/pii_detector/recognizer/facebook_account_recognizer.hpp"
#include "nubo_privacy/pii_detector/recognizer/linkedin_account_recognizer.hpp"
#include "testing/recognizer_agreement.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// The profile-domain scan only spares texts the pattern cannot match: on random texts built from
// look-alike pieces (capitals, U+212A for 'k', other slashes and dots, non-ASCII letters) the
// results equal PatternRecognizer's own matching under several flag values.
TEST(ProfileLinkRecognizerTest, ScanAgreesWithPlainMatching) {
  const std::vector<std::string> shared_pieces = {
      "https://", "www.",   "/",      ".",    "com", "COM", "c\u00f6m", " ",
      "\u00e9",   "\u017F", "\u212A", "budi", "B.S", "-",   "in/",      "en/"};
  struct Case {
    std::shared_ptr<ProfileLinkRecognizer> recognizer;
    std::vector<std::string> domain_pieces;  // drawn before the shared ones
  };
  const Case cases[] = {
      {std::make_shared<FacebookAccountRecognizer>(),
       {"facebook.com/", "FACEBOOK.COM/", "faceboo\u212A.com/", "faceboo", "k", "facebook"}},
      {std::make_shared<LinkedinAccountRecognizer>(),
       {"linkedin.com/in/", "LINKEDIN.COM/EN/", "lin\u212Aedin.com/in/", "lin", "kedin",
        "linkedin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recognizer->name);
    std::vector<std::string> pieces = c.domain_pieces;
    pieces.insert(pieces.end(), shared_pieces.begin(), shared_pieces.end());
    nubo_testing::expect_agrees_with_plain_matching(*c.recognizer, pieces, 3000, 12, 7);
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
