#include "nubo_privacy/pii_detector/recognizer/bpjs_number_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is an ID_BPJS_NUMBER candidate at 0.01.
std::vector<std::string> matches(const std::string& text) {
  static BPJSNumberRecognizer recognizer;
  const nubo_host::Text t(text);
  std::vector<std::string> out;
  for (const auto& r : recognizer.analyze(t, {"ID_BPJS_NUMBER"}, nullptr, nubo_host::DEFAULT_FLAGS)) {
    EXPECT_EQ(r.entity_type, "ID_BPJS_NUMBER");
    EXPECT_DOUBLE_EQ(r.score, 0.01);
    out.push_back(t.slice(r.start, r.end));
  }
  return out;
}

TEST(BPJSNumberRecognizerTest, MatchesWholeThirteenDigitRunsOnly) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"0001234567890", {"0001234567890"}},
      {"No. BPJS: 0001234567890.", {"0001234567890"}},
      {"000123456789", {}},    // 12 digits
      {"00012345678901", {}},  // 14 digits
      {"0001234567890x", {}},
      {"x0001234567890", {}},
      {"000 1234 567 890", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches(c.text), c.expected);
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
