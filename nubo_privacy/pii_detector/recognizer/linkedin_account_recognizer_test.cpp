#include "nubo_privacy/pii_detector/recognizer/linkedin_account_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "testing/recognizer_agreement.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is a LINKEDIN_ACCOUNT at 0.8.
std::vector<std::string> matches(const std::string& text) {
  static LinkedinAccountRecognizer recognizer;
  const nubo_host::Text t(text);
  std::vector<std::string> out;
  for (const auto& r : recognizer.analyze(t, {"LINKEDIN_ACCOUNT"}, nullptr, nubo_host::DEFAULT_FLAGS)) {
    EXPECT_EQ(r.entity_type, "LINKEDIN_ACCOUNT");
    EXPECT_DOUBLE_EQ(r.score, 0.8);
    out.push_back(t.slice(r.start, r.end));
  }
  return out;
}

TEST(LinkedinAccountRecognizerTest, MatchesMemberProfileLinksOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"https://www.linkedin.com/in/budi-santoso-123/",
       {"https://www.linkedin.com/in/budi-santoso-123"}},
      {"linkedin.com/en/budi", {"linkedin.com/en/budi"}},
      {"Lihat www.linkedin.com/in/budi.", {"www.linkedin.com/in/budi"}},
      {"linkedin.com/in/budi.santoso", {"linkedin.com/in/budi"}},
      {"linkedin.com/in/budi_santoso", {"linkedin.com/in/budi"}},
      {"https://id.linkedin.com/in/budi", {"linkedin.com/in/budi"}},
      {"HTTPS://WWW.LINKEDIN.COM/IN/Budi", {"HTTPS://WWW.LINKEDIN.COM/IN/Budi"}},
      {"https://www.linkedin.com/company/velmora", {}},
      {"https://www.linkedin.com/pub/budi", {}},
      {"linkedin.com/in/", {}},
      {"linkedin.com/in/_budi", {}},
      {"linkedinXcom/in/budi", {}},  // the domain's dot is literal
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches(c.text), c.expected);
  }
}

// The profile-domain scan only spares texts the pattern cannot match: on random texts built from
// look-alike pieces (capitals, U+212A for 'k', other slashes and dots, non-ASCII letters) the
// results equal PatternRecognizer's own matching under several flag values.
TEST(LinkedinAccountRecognizerTest, ScanAgreesWithPlainMatching) {
  const std::vector<std::string> pieces = {"linkedin.com/in/",
                                           "LINKEDIN.COM/EN/",
                                           "lin\u212Aedin.com/in/",
                                           "lin",
                                           "kedin",
                                           "linkedin",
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
  LinkedinAccountRecognizer recognizer;
  nubo_testing::expect_agrees_with_plain_matching(recognizer, pieces, 3000, 12, 7);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
