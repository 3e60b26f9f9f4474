#include "nubo_privacy/pii_detector/recognizer/facebook_account_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "testing/recognizer_agreement.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is a FACEBOOK_ACCOUNT at 0.8.
std::vector<std::string> matches(const std::string& text) {
  static FacebookAccountRecognizer recognizer;
  const nubo_host::Text t(text);
  std::vector<std::string> out;
  for (const auto& r : recognizer.analyze(t, {"FACEBOOK_ACCOUNT"}, nullptr, nubo_host::DEFAULT_FLAGS)) {
    EXPECT_EQ(r.entity_type, "FACEBOOK_ACCOUNT");
    EXPECT_DOUBLE_EQ(r.score, 0.8);
    out.push_back(t.slice(r.start, r.end));
  }
  return out;
}

TEST(FacebookAccountRecognizerTest, MatchesProfileLinks) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"https://www.facebook.com/budi.santoso", {"https://www.facebook.com/budi.santoso"}},
      {"http://facebook.com/budi", {"http://facebook.com/budi"}},
      {"cek facebook.com/budi.santoso ya", {"facebook.com/budi.santoso"}},
      {"https://www.facebook.com/budi_santoso", {"https://www.facebook.com/budi"}},
      {"https://www.facebook.com/profile.php?id=100012345",
       {"https://www.facebook.com/profile.php"}},
      {"Profil saya facebook.com/budi.", {"facebook.com/budi."}},
      {"https://m.facebook.com/budi", {"facebook.com/budi"}},
      {"https://www.FACEBOOK.COM/Budi", {"https://www.FACEBOOK.COM/Budi"}},
      {"facebook.com/budi/photos", {"facebook.com/budi"}},
      {"facebook.com/", {}},
      {"facebook.com/?id=1", {}},
      {"facebook.com budi", {}},
      {"facebookXcom/budi", {}},  // the domain's dot is literal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches(c.text), c.expected);
  }
}

// The profile-domain scan only spares texts the pattern cannot match: on random texts built from
// look-alike pieces (capitals, U+212A for 'k', other slashes and dots, non-ASCII letters) the
// results equal PatternRecognizer's own matching under several flag values.
TEST(FacebookAccountRecognizerTest, ScanAgreesWithPlainMatching) {
  const std::vector<std::string> pieces = {"facebook.com/",
                                           "FACEBOOK.COM/",
                                           "faceboo\u212A.com/",
                                           "faceboo",
                                           "k",
                                           "facebook",
                                           "https://",
                                           "www.",
                                           "/",
                                           ".",
                                           "com",
                                           "COM",
                                           "c\u00f6m",
                                           " ",
                                           "\u00e9",
                                           "\u017F",
                                           "\u212A",
                                           "budi",
                                           "B.S",
                                           "-",
                                           "in/",
                                           "en/"};
  FacebookAccountRecognizer recognizer;
  nubo_testing::expect_agrees_with_plain_matching(recognizer, pieces, 3000, 12, 7);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
