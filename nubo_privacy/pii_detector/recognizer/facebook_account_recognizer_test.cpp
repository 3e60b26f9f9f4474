/*
 * Tests which part of a Facebook link FacebookAccountRecognizer reports, each as a
 * FACEBOOK_ACCOUNT result at 0.8.
 */
#include "nubo_privacy/pii_detector/recognizer/facebook_account_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/recognizer_matches.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is a FACEBOOK_ACCOUNT at 0.8.
std::vector<std::string> matches(const std::string& text) {
  // Built once and reused by every case.
  static FacebookAccountRecognizer recognizer;
  return nubo_testing::matched_texts(recognizer, text, "FACEBOOK_ACCOUNT", 0.8);
}

TEST(FacebookAccountRecognizerTest, MatchesProfileLinks) {
  const std::vector<nubo_testing::MatchCase> cases = {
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
  nubo_testing::expect_matches(matches, cases);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
