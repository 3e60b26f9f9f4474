#include "nubo_privacy/pii_detector/recognizer/npwp_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Returns the matched texts, checking that each result is an ID_NPWP at 0.5.
std::vector<std::string> matches(const std::string& text) {
  static NPWPRecognizer recognizer;
  const nubo_host::Text t(text);
  std::vector<std::string> out;
  for (const auto& r : recognizer.analyze(t, {"ID_NPWP"}, nullptr, nubo_host::DEFAULT_FLAGS)) {
    EXPECT_EQ(r.entity_type, "ID_NPWP");
    EXPECT_DOUBLE_EQ(r.score, 0.5);
    out.push_back(t.slice(r.start, r.end));
  }
  return out;
}

TEST(NPWPRecognizerTest, MatchesOnlyThePunctuatedForm) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"01.234.567.8-901.000", {"01.234.567.8-901.000"}},
      {"NPWP: 01.234.567.8-901.001.", {"01.234.567.8-901.001"}},
      {"01.234.567-8.901.000", {}},  // hyphen before the single digit
      {"01.234.567.8-901.0001", {}},
      {"01.234.567.8-901.000a", {}},
      {"x01.234.567.8-901.000", {}},
      {"012345678901000", {}},
      {"01 234 567 8 901 000", {}},
      {"01.234.567.8.901.000", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(matches(c.text), c.expected);
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
