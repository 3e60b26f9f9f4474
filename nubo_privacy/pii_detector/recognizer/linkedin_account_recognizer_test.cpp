#include "nubo_privacy/pii_detector/recognizer/linkedin_account_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/recognizer_matches.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is a LINKEDIN_ACCOUNT at 0.8.
std::vector<std::string> matches(const std::string& text) {
  // One recognizer, built on first use, serves every case.
  static LinkedinAccountRecognizer recognizer;
  return nubo_testing::matched_texts(recognizer, text, "LINKEDIN_ACCOUNT", 0.8);
}

TEST(LinkedinAccountRecognizerTest, MatchesMemberProfileLinksOnly) {
  // A subdomain other than "www" is left out of the match, which then begins at the domain itself.
  const std::vector<nubo_testing::MatchCase> cases = {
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
  nubo_testing::expect_matches(matches, cases);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
