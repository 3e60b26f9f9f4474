/*
 * Tests PatternRecognizer through its public analyze overloads: validation hooks and the
 * explanation they leave, regex flags, entity filtering, the deny list, empty matches and bad
 * construction. They also check the deny list's word-edge regex against an anchored equivalent and
 * run one recognizer from several threads at once. Each test builds its recognizer locally, so no
 * state is shared between tests.
 */
#include "platform/presidio_analyzer/pattern_recognizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/predefined_recognizers.hpp"
#include "testing/recognizer_matches.hpp"

namespace presidio_analyzer {
namespace {

using nubo_testing::texts_of;

class DigitsRecognizer : public PatternRecognizer {
 public:
  DigitsRecognizer()
      : PatternRecognizer({.supported_entity = "NUM",
                           .patterns = {Pattern("digits", R"(\b\d+\b)", 0.3)},
                           .name = "DigitsRecognizer"}) {}
  // "7..." is accepted outright, "0..." rejected, "13" invalidated.
  std::optional<bool> validate_result(std::u32string_view t) const override {
    // analyze skips empty matches, so front() always has a character here.
    if (t.front() == U'7') return true;
    if (t.front() == U'0') return false;
    return std::nullopt;
  }
  // Only the exact text "13" is dropped; "13" is not validated first because it starts with
  // neither 7 nor 0.
  std::optional<bool> invalidate_result(std::u32string_view t) const override { return t == U"13"; }
};

TEST(PatternRecognizerTest, ValidationAndExplanation) {
  DigitsRecognizer r;
  // The pattern matches 12, 7, 05, 13 and 99. "05" is rejected by validation and "13" is
  // invalidated, so three results remain, in match order.
  const nubo_host::Text text("12 7 05 13 99");
  const auto results = r.analyze(text, {}, nullptr);
  ASSERT_EQ(texts_of(text, results), (std::vector<std::string>{"12", "7", "99"}));
  EXPECT_DOUBLE_EQ(results[0].score, 0.3);
  // Validation returned true for "7", so its score is MAX_SCORE, while the explanation keeps the
  // original 0.3.
  EXPECT_DOUBLE_EQ(results[1].score, EntityRecognizer::MAX_SCORE);
  ASSERT_TRUE(results[1].analysis_explanation);
  const AnalysisExplanation& e = *results[1].analysis_explanation;
  EXPECT_EQ(e.recognizer, "DigitsRecognizer");
  EXPECT_EQ(e.pattern_name, "digits");
  EXPECT_EQ(e.pattern, R"(\b\d+\b)");
  EXPECT_DOUBLE_EQ(e.original_score, 0.3);
  EXPECT_EQ(e.validation_result, true);
  EXPECT_EQ(e.regex_flags, nubo_host::DEFAULT_FLAGS);
  EXPECT_EQ(e.textual_explanation, "Detected by `DigitsRecognizer` using pattern `digits`");
}

TEST(PatternRecognizerTest, FlagsEntitiesDenyListAndEmptyMatches) {
  PatternRecognizer r({.supported_entity = "WORD",
                       .patterns = {Pattern("abc", "abc", 0.5), Pattern("empty", "x*", 0.5)},
                       .deny_list = {"Mr.", "dr"},
                       .deny_list_score = 0.9});
  // "x*" also matches empty at every position, and those matches are skipped, so only the two
  // single "x" matches count. "drx" is no deny hit because the next character is a word character.
  const nubo_host::Text text("ABC abc mr. Dr drx x");
  // Default flags ignore case; flags 0 do not (the deny list ignores case always).
  EXPECT_EQ(texts_of(text, r.analyze(text, {}, nullptr)),
            (std::vector<std::string>{"ABC", "abc", "x", "x", "mr.", "Dr"}));
  const auto strict = r.analyze(text, {}, nullptr, 0);
  // Pattern results come first, in pattern order, then deny-list hits, so back() is "Dr", scored
  // with deny_list_score.
  EXPECT_EQ(texts_of(text, strict), (std::vector<std::string>{"abc", "x", "x", "mr.", "Dr"}));
  EXPECT_DOUBLE_EQ(strict.back().score, 0.9);
  EXPECT_TRUE(r.analyze(text, {"OTHER"}, nullptr).empty());
  // One supported entity among the requested ones is enough, and the default flags give the same
  // six results as above.
  EXPECT_EQ(r.analyze(text, {"OTHER", "WORD"}, nullptr).size(), 6u);

  // Neither patterns nor a deny list is given.
  EXPECT_THROW(PatternRecognizer({.supported_entity = "X"}), std::invalid_argument);
  EXPECT_THROW(Pattern("bad", "(", 0.1), nubo_host::RegexError);
}

// The deny list's word edges are look-arounds on \w; they must find exactly what the anchored form
// "start of text or a preceding \W ... a following \W or end of text" finds.
TEST(PatternRecognizerTest, DenyListEdgesMatchAnchoredForm) {
  const std::string words = "(Mr\\.|dr|\\.net|café)";
  const std::string anchored = "(?:^|(?<=\\W))" + words + "(?:(?=\\W)|$)";
  const std::string lookaround = "(?<!\\w)" + words + "(?!\\w)";
  // The cases cover word characters at the edges (letters, digits, underscore), words that begin
  // or end in punctuation, accented and combining characters, newlines, brackets and empty text.
  const char* const texts[] = {
      "Mr. Budi",
      "Mr.Budi dr",
      "dr\ndr\n",
      "adr drx _dr dr_ 1dr",
      "Mr.. .net.net x.net",
      "café cafés écafé\ncafé",
      "",
      "dr",
      "\ndr\n",
      "(dr)-[Mr.]",
      "dr\u00e9 \u00e9dr dr\u0301",
  };
  for (int flags : {0, nubo_host::IGNORECASE, nubo_host::DEFAULT_FLAGS}) {
    const auto a = nubo_host::Regex::compile(anchored, flags);
    const auto b = nubo_host::Regex::compile(lookaround, flags);
    for (const char* t : texts) {
      const nubo_host::Text text(t);
      std::vector<std::pair<std::size_t, std::size_t>> spans_a, spans_b;
      for (const nubo_host::Match& m : a->finditer(text.cps()))
        spans_a.emplace_back(m.start(), m.end());
      for (const nubo_host::Match& m : b->finditer(text.cps()))
        spans_b.emplace_back(m.start(), m.end());
      EXPECT_EQ(spans_a, spans_b) << "text: " << t << ", flags " << flags;
    }
  }
}

TEST(PatternRecognizerTest, ConcurrentAnalysesAgree) {
  PatternRecognizer r({.supported_entity = "NUM", .patterns = {Pattern("n", R"(\d{3})", 0.5)}});
  std::string s;
  // Each repeat holds two three-digit runs, so each analyze should return 400 results.
  for (int i = 0; i < 200; ++i) s += "id 123 and 456; ";
  const nubo_host::Text text(s);
  std::vector<std::size_t> counts(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < counts.size(); ++t) {
    threads.emplace_back([&, t] {
      // Alternate flag values so the lazily filled cache is raced on as well.
      for (int k = 0; k < 20; ++k) counts[t] += r.analyze(text, {}, nullptr, k % 2 ? 0 : 8).size();
    });
  }
  for (auto& th : threads) th.join();
  // 20 calls per thread, each expecting 400 results.
  for (std::size_t c : counts) EXPECT_EQ(c, 20u * 400u);
}

}  // namespace
}  // namespace presidio_analyzer
