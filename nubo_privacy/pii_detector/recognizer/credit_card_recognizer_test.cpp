/*
 * Tests three behaviours of the credit-card recognizer. Every pattern and every Luhn-valid result
 * is held at CREDIT_CARD_BASE_SCORE. Capping changes neither the library's own recognizers nor the
 * caller's pattern list. The context becomes the distinct, trimmed, lower-case union of the base's
 * or caller's words and DEFAULT_CONTEXT.
 */
#include "nubo_privacy/pii_detector/recognizer/credit_card_recognizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Requires exactly one occurrence, so the check also proves that the merged list holds no
// duplicates.
bool has_word(const std::vector<std::string>& words, const std::string& word) {
  return std::count(words.begin(), words.end(), word) == 1;
}

TEST(CreditCardRecognizerTest, CapsEveryResultAndPattern) {
  CreditCardRecognizer recognizer;
  const nubo_host::Text text("kartu 4111111111111111 dan 4111111111111112");
  const auto results = recognizer.analyze(text, {}, nullptr, nubo_host::DEFAULT_FLAGS);
  ASSERT_EQ(results.size(), 1u);  // the second number fails the Luhn check
  EXPECT_EQ(results[0].entity_type, "CREDIT_CARD");
  EXPECT_EQ(text.slice(results[0].start, results[0].end), "4111111111111111");
  // The number passes the Luhn check, yet its score is the cap of 0.2, not the maximum.
  EXPECT_DOUBLE_EQ(results[0].score, CREDIT_CARD_BASE_SCORE);
  EXPECT_TRUE(recognizer.analyze(nubo_host::Text("tanpa kartu"), {}, nullptr, 26).empty());

  // Each language builds its own patterns, and each list must be non-empty and capped.
  for (const char* language : {"en", "id"}) {
    CreditCardRecognizer r(language);
    ASSERT_FALSE(r.patterns().empty());
    for (const auto& p : r.patterns()) EXPECT_LE(p.score, CREDIT_CARD_BASE_SCORE) << p.name;
  }
  EXPECT_EQ(recognizer.name, "CreditCardRecognizer");
  EXPECT_EQ(recognizer.supported_language, "id");
}

TEST(CreditCardRecognizerTest, LeavesOtherCardRecognizersAndCallerPatternsAlone) {
  // Base scores are recorded before any capped recognizer exists and compared against base
  // recognizers built afterwards, so a cap written into shared pattern objects would show up as a
  // changed score.
  const presidio_analyzer::CreditCardRecognizer before("en");
  std::vector<double> base_scores;
  for (const auto& p : before.patterns()) base_scores.push_back(p.score);

  const std::vector<presidio_analyzer::Pattern> mine = {
      presidio_analyzer::Pattern("strong", R"re(\b\d{16}\b)re", 0.9),
      presidio_analyzer::Pattern("weak", R"re(\b\d{15}\b)re", 0.1)};
  // The caller's 0.9 is lowered to 0.2 and the 0.1 stays, while the caller's own vector still
  // reads 0.9.
  CreditCardRecognizer capped("en", {.patterns = mine});
  ASSERT_EQ(capped.patterns().size(), 2u);
  EXPECT_DOUBLE_EQ(capped.patterns()[0].score, CREDIT_CARD_BASE_SCORE);
  EXPECT_DOUBLE_EQ(capped.patterns()[1].score, 0.1);
  EXPECT_DOUBLE_EQ(mine[0].score, 0.9);

  const presidio_analyzer::CreditCardRecognizer after("en");
  for (std::size_t i = 0; i < after.patterns().size(); ++i) {
    EXPECT_DOUBLE_EQ(after.patterns()[i].score, base_scores.at(i));
  }
  for (std::size_t i = 0; i < before.patterns().size(); ++i) {
    EXPECT_DOUBLE_EQ(before.patterns()[i].score, base_scores.at(i));
  }
}

TEST(CreditCardRecognizerTest, MergesNormalisedContextWords) {
  // All three caller words normalise to words already in DEFAULT_CONTEXT, so the merged list has
  // exactly DEFAULT_CONTEXT's size.
  CreditCardRecognizer recognizer(
      "id", {.context = std::vector<std::string>{" Visa ", "CVV", "Kartu Kredit"}});
  const auto& words = recognizer.context;
  EXPECT_EQ(words.size(), CreditCardRecognizer::DEFAULT_CONTEXT().size());
  for (const std::string& w : CreditCardRecognizer::DEFAULT_CONTEXT()) {
    EXPECT_TRUE(has_word(words, w)) << w;
  }
  // Every stored word is already in its trimmed lower-case form.
  for (const std::string& w : words) EXPECT_EQ(w, nubo_host::lower(nubo_host::strip(w))) << w;

  // Without a caller's list the base's own words join the defaults, normalised.
  CreditCardRecognizer plain;
  for (const std::string& w : CreditCardRecognizer::DEFAULT_CONTEXT()) {
    EXPECT_TRUE(has_word(plain.context, w)) << w;
  }
  // Each of the library's own words, once normalised, must appear exactly once in the merged list.
  for (const std::string& w : presidio_analyzer::CreditCardRecognizer("en").context) {
    EXPECT_TRUE(has_word(plain.context, nubo_host::lower(nubo_host::strip(w)))) << w;
  }

  // Empty lists passed on to the base take the base's defaults, as absent ones do.
  CreditCardRecognizer empty("id", {.context = std::vector<std::string>{},
                                    .patterns = std::vector<presidio_analyzer::Pattern>{}});
  // Identical context and identical patterns, compared by regex and score, show that empty lists
  // behave as absent ones.
  EXPECT_EQ(empty.context, plain.context);
  ASSERT_EQ(empty.patterns().size(), plain.patterns().size());
  for (std::size_t i = 0; i < empty.patterns().size(); ++i) {
    EXPECT_EQ(empty.patterns()[i].regex, plain.patterns()[i].regex);
    EXPECT_DOUBLE_EQ(empty.patterns()[i].score, plain.patterns()[i].score);
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
