/*
 * Checks the organization recognizer through matched_texts, which returns the hit texts and checks
 * that each is "ORGANIZATION" at 0.5. Table-driven cases cover where the pattern accepts and where
 * it stops, which hits are dropped for overlapping a URL, and the name, language, entity, context
 * and pattern name that the constructor sets.
 */
#include "nubo_privacy/pii_detector/recognizer/organization_name_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "testing/recognizer_matches.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Every call here uses nubo_host::DEFAULT_FLAGS, so the lower-case cases show that the inline
// case-sensitive group holds under those flags.
std::vector<std::string> found(OrganizationNameRecognizer& recognizer, const std::string& utf8,
                               int flags = nubo_host::DEFAULT_FLAGS) {
  return nubo_testing::matched_texts(recognizer, utf8, "ORGANIZATION", 0.5, {}, flags);
}

struct OrganizationCase {
  const char* text;
  std::vector<std::string> expected;
};

TEST(OrganizationNameRecognizerTest, MatchesLegalFormAndCapitalisedWords) {
  const OrganizationCase cases[] = {
      {"PT Maju Jaya", {"PT Maju Jaya"}},
      {"CV Karya Mandiri Abadi", {"CV Karya Mandiri Abadi"}},
      {"PT Bank BRI", {"PT Bank BRI"}},
      {"PT MAJU JAYA TBK", {"PT MAJU JAYA TBK"}},
      {"PT Maju Jaya Tbk", {"PT Maju Jaya Tbk"}},
      {"PT Maju Jaya Tbk.", {"PT Maju Jaya Tbk"}},
      {"di PT Maju dan CV Baru", {"PT Maju", "CV Baru"}},
      {"PT Maju 2", {"PT Maju"}},
      {"PT Maju  Jaya", {"PT Maju"}},
      {"PT ABCdef", {"PT ABC"}},
      {"PT Se\u00f1or", {"PT Se"}},
      {"PT Maju-Jaya", {"PT Maju"}},
      {"PT Maju\nJaya Abadi", {"PT Maju\nJaya Abadi"}},
      {"PT Maju\n\nJaya", {"PT Maju"}},
      {"PT\tMaju", {"PT\tMaju"}},
      {"Kirim CV Anda", {"CV Anda"}},
      {"(PT Maju)", {"PT Maju"}},
      // not case-insensitive even under the default flags
      {"PT maju", {}},
      {"pt Maju", {}},
      {"Pt Maju", {}},
      {"PT. Maju", {}},
      {"PT  Maju", {}},
      {"PT A", {}},
      {"PT 123", {}},
      {"XPT Maju", {}},
      {"cv baru", {}},
  };
  OrganizationNameRecognizer recognizer;
  for (const OrganizationCase& c : cases) {
    EXPECT_EQ(found(recognizer, c.text), c.expected) << c.text;
  }
}

TEST(OrganizationNameRecognizerTest, DropsHitsOverlappingUrls) {
  const OrganizationCase cases[] = {
      {"PT Maju.Jaya", {}},
      {"PT Maju (www.majujaya.co.id)", {"PT Maju"}},
      {"PT Maju https://maju.id", {"PT Maju"}},
      {"https://x.id/PT Maju dan CV Baru", {"CV Baru"}},
      {"CV Baru lalu https://x.id/PT Maju", {"CV Baru"}},
  };
  OrganizationNameRecognizer recognizer;
  for (const OrganizationCase& c : cases) {
    EXPECT_EQ(found(recognizer, c.text), c.expected) << c.text;
  }
}

TEST(OrganizationNameRecognizerTest, DescribesItself) {
  OrganizationNameRecognizer recognizer;
  EXPECT_EQ(recognizer.name, "OrganizationNameRecognizer");
  EXPECT_EQ(recognizer.supported_language, "id");
  // The recognizer reports exactly the one entity passed to its constructor.
  EXPECT_EQ(recognizer.get_supported_entities(), std::vector<std::string>{"ORGANIZATION"});
  EXPECT_EQ(recognizer.context, (std::vector<std::string>{"organization", "company", "perusahaan",
                                                          "PT", "CV", "organisasi"}));
  EXPECT_EQ(recognizer.patterns().at(0).name, "ORGANIZATION (medium)");
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
