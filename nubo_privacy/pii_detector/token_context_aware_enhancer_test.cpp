/*
 * Tests TokenContextAwareEnhancer at three levels: the before, inside and after windows and their
 * word and phrase candidates, seen through a subclass that exposes the protected helpers; the
 * raised score and reported supportive word of single results, built by small helpers over
 * RegexNlpEngine tokens; and whole AnalyzerEngine runs, where the enhancer's per-recognizer path
 * is checked against a subclass that forces the whole-list path. Helpers make a fake recognizer
 * with given context words, a result carrying that recognizer's identifier and explanation, and
 * the token record of a text. Random texts with fixed seeds check that the enhancer's own window
 * search agrees with a plain scan over the tokens, and that skipping matches foreseen to drop
 * changes no result.
 */
#include "nubo_privacy/pii_detector/token_context_aware_enhancer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nubo_privacy/pii_detector/recognizer/money_recognizer.hpp"
#include "nubo_privacy/pii_detector/regex_nlp_engine.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "platform/presidio_analyzer/analyzer_engine.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"
#include "platform/presidio_analyzer/recognizer_registry.hpp"
#include "testing/fake_recognizers.hpp"
#include "testing/recognizer_agreement.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using presidio_analyzer::AnalysisExplanation;
using presidio_analyzer::EntityRecognizer;
using presidio_analyzer::NlpArtifacts;
using presidio_analyzer::RecognizerResult;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Exposes the window computation.
class Enhancer : public TokenContextAwareEnhancer {
 public:
  using TokenContextAwareEnhancer::_context_candidates;
  using TokenContextAwareEnhancer::_nearby_context;
  using TokenContextAwareEnhancer::TokenContextAwareEnhancer;
};

// The recognizer is returned as a shared pointer, so a test can change its `context` afterwards
// and the enhancer sees the new words at its next call.
std::shared_ptr<nubo_testing::FakeRecognizer> recognizer_with(std::vector<std::string> context) {
  return std::make_shared<nubo_testing::FakeRecognizer>(
      nubo_testing::FakeRecognizerOptions{.context = std::move(context)});
}

// Builds a result as its recognizer would report it: the explanation starts at `score` with no
// supportive word, and the metadata carries the recognizer's identifier, which is how the enhancer
// finds the recognizer and its words. `start` and `end` are code-point offsets into the text.
RecognizerResult result_of(const EntityRecognizer& recognizer, std::size_t start, std::size_t end,
                           double score) {
  RecognizerResult r{.entity_type = "FAKE_ENTITY", .start = start, .end = end, .score = score};
  r.set_explanation(AnalysisExplanation::make(recognizer.name, score));
  r.set_metadata(RecognizerResult::RECOGNIZER_IDENTIFIER_KEY, recognizer.id());
  return r;
}

// One engine is built on first use and reused by every later call; each call still returns a fresh
// token record whose lemmas are the case-folded word tokens.
NlpArtifacts tokens_of(const std::string& text) {
  static const RegexNlpEngine engine;
  return engine.process_text(nubo_host::Text(text), "id");
}

// Enhances one result of `recognizer` in `text` with the analyzer's settings (0.45, 0.46).
RecognizerResult enhance_one(const std::string& text, const RecognizerResult& r,
                             const std::shared_ptr<EntityRecognizer>& recognizer,
                             const std::vector<std::string>& request_words = {},
                             int suffix_count = 0) {
  // Prefix count 5 is the default before-window; callers vary only the after-window.
  const TokenContextAwareEnhancer enhancer(0.45, 0.46, 5, suffix_count);
  auto out = enhancer.enhance_using_context(nubo_host::Text(text), {r}, tokens_of(text),
                                            {recognizer}, request_words);
  // One result in must give one result out; the check comes before `front()` so that a mismatch is
  // reported.
  EXPECT_EQ(out.size(), 1u);
  return out.front();
}

// Offsets: Nomor 0–5, rekening 6–14, saya 15–19, the number 20–30, ya 31–33. Only three words
// precede the number, so the before-window holds all three plus every phrase of two or three of
// them; the number is inside; ya is after and left out because the suffix count is 0.
TEST(TokenContextAwareEnhancerTest, WorkedExampleWindowsAndScores) {
  const std::string text = "Nomor rekening saya 1234567890 ya";
  const auto recognizer = recognizer_with({"Rekening"});
  const Enhancer enhancer(0.45, 0.46);
  EXPECT_THAT(enhancer._nearby_context(result_of(*recognizer, 20, 30, 0.1), tokens_of(text)),
              UnorderedElementsAre("nomor", "rekening", "saya", "nomor rekening", "rekening saya",
                                   "nomor rekening saya", "1234567890"));

  struct Case {
    double score, expected;
  };
  // The raised score is score + 0.45, at least 0.46 and at most 1.0: 0.01 + 0.45 = 0.46 meets the
  // floor exactly, 0.5 becomes 0.95, and 0.7 would be 1.15 and is capped to 1.0.
  for (const Case c : {Case{0.01, 0.46}, Case{0.5, 0.95}, Case{0.7, 1.0}}) {
    const RecognizerResult out =
        enhance_one(text, result_of(*recognizer, 20, 30, c.score), recognizer);
    EXPECT_DOUBLE_EQ(out.score, c.expected) << c.score;
    ASSERT_TRUE(out.analysis_explanation);
    // The reported word keeps the recognizer's spelling "Rekening" although it matched the folded
    // lemma "rekening", and the explanation's score follows the raised score.
    EXPECT_EQ(out.analysis_explanation->supportive_context_word, "Rekening");
    EXPECT_DOUBLE_EQ(out.analysis_explanation->score, c.expected);
  }
}

// A token belongs to the before-window only when it ends at or before the result's start; a token
// that the result starts inside counts as inside, and "aktif" after the result is left out because
// the suffix count defaults to 0.
TEST(TokenContextAwareEnhancerTest, WindowsNeverJoinAcrossTheResultEdge) {
  const Enhancer enhancer;
  const auto recognizer = recognizer_with({"x"});
  // The result starts inside "ABC12345", so that token is inside, not before.
  EXPECT_THAT(enhancer._nearby_context(result_of(*recognizer, 8, 13, 0.1),
                                       tokens_of("kode ABC12345 aktif")),
              UnorderedElementsAre("kode", "abc12345"));
  // The result starts where "Straße" ends: the token stays before (measured by its text, not by
  // its longer lemma).
  EXPECT_THAT(
      enhancer._nearby_context(result_of(*recognizer, 6, 12, 0.1), tokens_of("Straße-12345")),
      UnorderedElementsAre("strasse", "12345"));
  // The sixth word back is outside the default window.
  EXPECT_THAT(enhancer._nearby_context(result_of(*recognizer, 33, 39, 0.1),
                                       tokens_of("Ini nomor pokok wajib pajak saya 123456")),
              ::testing::AllOf(::testing::Contains("nomor pokok wajib pajak"),
                               ::testing::Not(::testing::Contains("ini"))));
  // An empty window yields no candidates.
  EXPECT_THAT(enhancer._context_candidates({}), ::testing::IsEmpty());
  // With at most one word per phrase, only the single tokens are candidates and no joined pair
  // appears.
  EXPECT_THAT(Enhancer(0.35, 0.4, 5, 0, 1)._context_candidates({"a", "b"}),
              UnorderedElementsAre("a", "b"));
}

// One parameterised case: a text, the result's code-point span in it, the recognizer's and the
// request's words, the word expected in the explanation, and the after-window size.
struct SupportCase {
  const char* name;
  std::string text;
  std::size_t start, end;
  std::vector<std::string> context;        // the recognizer's words
  std::vector<std::string> request_words;  // the request's words
  const char* supportive;                  // nullptr: not raised
  int suffix_count = 0;
};

class SupportTest : public ::testing::TestWithParam<SupportCase> {};

// Every case starts at 0.1, so a supported result must end at exactly 0.1 + 0.45 = 0.55 and an
// unsupported one must keep 0.1 with no supportive word.
TEST_P(SupportTest, RaisesExactlyWhenSupported) {
  const SupportCase& c = GetParam();
  const auto recognizer = recognizer_with(c.context);
  const RecognizerResult out = enhance_one(c.text, result_of(*recognizer, c.start, c.end, 0.1),
                                           recognizer, c.request_words, c.suffix_count);
  if (c.supportive == nullptr) {
    EXPECT_DOUBLE_EQ(out.score, 0.1);
    EXPECT_FALSE(out.analysis_explanation->supportive_context_word.has_value());
  } else {
    EXPECT_DOUBLE_EQ(out.score, 0.55);
    EXPECT_EQ(out.analysis_explanation->supportive_context_word, c.supportive);
  }
}

// A five-word phrase cannot match under the default limit of four words per phrase. Request words
// count only when they fold to one of the recognizer's own words, and then the recognizer's
// spelling is reported. Words with a hyphen, a dot or a double space never match, since candidates
// are lemmas joined by one space. With two words that fold alike the later one is reported, and
// npwp is reported over nomor because it comes first in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, SupportTest,
    ::testing::Values(
        SupportCase{"FourWordPhrase",
                    "Ini nomor pokok wajib pajak saya 123456",
                    33,
                    39,
                    {"nomor pokok wajib pajak"},
                    {},
                    "nomor pokok wajib pajak"},
        SupportCase{"FiveWordPhraseTooLong",
                    "a nomor pokok wajib pajak 123456",
                    26,
                    32,
                    {"a nomor pokok wajib pajak"},
                    {},
                    nullptr},
        SupportCase{"RequestWordMatchedWholeWithoutText",
                    "kirim ke 1234567890",
                    9,
                    19,
                    {"E-mail"},
                    {"e-mail"},
                    "E-mail"},
        SupportCase{"RequestWordIgnoredWithoutOwnWords",
                    "rekening 1234567890",
                    9,
                    19,
                    {},
                    {"rekening"},
                    nullptr},
        SupportCase{
            "HyphenatedWordNeverNearby", "e-mail 1234567890", 7, 17, {"e-mail"}, {}, nullptr},
        SupportCase{"DottedWordNeverNearby", "no. 1234567890", 4, 14, {"no."}, {}, nullptr},
        SupportCase{"DoubleSpaceNeverNearby",
                    "nomor rekening 1234567890",
                    15,
                    25,
                    {"nomor  rekening"},
                    {},
                    nullptr},
        SupportCase{"OwnSpanHoldsTheWord", "kerja di PT Maju Jaya", 9, 21, {"PT"}, {}, "PT"},
        SupportCase{"LaterOfTwoFoldingsWins",
                    "the project Apollo",
                    12,
                    18,
                    {"Project", "project"},
                    {},
                    "project"},
        SupportCase{
            "PunctuationOnlyTextUsesRequestWords", "-- ++ ..", 0, 2, {"kode"}, {"KODE"}, "kode"},
        SupportCase{
            "NothingAfterByDefault", "1234567890 rekening", 0, 10, {"rekening"}, {}, nullptr},
        SupportCase{
            "AfterWindowWhenAsked", "1234567890 rekening", 0, 10, {"rekening"}, {}, "rekening", 1},
        SupportCase{"FirstInTextOrderReported",
                    "npwp nomor 1234567890",
                    11,
                    21,
                    {"nomor", "npwp"},
                    {},
                    "npwp"}),
    [](const auto& p) { return std::string(p.param.name); });

// Four of the five inputs cannot be raised: one has no metadata, one names an identifier no listed
// recognizer has, one is already flagged as enhanced, and one comes from a recognizer without
// words, whom the request word "rekening" does not help. Only the last goes from 0.1 to 0.55.
TEST(TokenContextAwareEnhancerTest, LeavesResultsThatCannotBeRaised) {
  const std::string text = "rekening 1234567890";
  const auto with_words = recognizer_with({"rekening"});
  const auto without_words = recognizer_with({});

  RecognizerResult no_metadata = result_of(*with_words, 9, 19, 0.1);
  no_metadata.recognition_metadata = nullptr;
  RecognizerResult unknown = result_of(*with_words, 9, 19, 0.1);
  unknown.set_metadata(RecognizerResult::RECOGNIZER_IDENTIFIER_KEY, "Nobody_1");
  RecognizerResult flagged = result_of(*with_words, 9, 19, 0.1);
  flagged.set_metadata(RecognizerResult::IS_SCORE_ENHANCED_BY_CONTEXT_KEY, true);
  const RecognizerResult wordless = result_of(*without_words, 9, 19, 0.1);
  const RecognizerResult raisable = result_of(*with_words, 9, 19, 0.1);

  const std::vector<RecognizerResult> input = {no_metadata, unknown, flagged, wordless, raisable};
  const TokenContextAwareEnhancer enhancer(0.45, 0.46);
  const auto out = enhancer.enhance_using_context(nubo_host::Text(text), input, tokens_of(text),
                                                  {with_words, without_words}, {"rekening"});
  ASSERT_EQ(out.size(), input.size());
  for (std::size_t i = 0; i + 1 < out.size(); ++i) {
    EXPECT_DOUBLE_EQ(out[i].score, 0.1) << i;
    // Unraised results must equal their inputs in every field, not just in score.
    EXPECT_EQ(out[i].to_dict(), input[i].to_dict()) << i;
  }
  EXPECT_DOUBLE_EQ(out.back().score, 0.55);
  // Inputs are untouched and the flag is never set.
  EXPECT_DOUBLE_EQ(input.back().score, 0.1);
  EXPECT_FALSE(input.back().analysis_explanation->supportive_context_word.has_value());
  EXPECT_FALSE(out.back().metadata(RecognizerResult::IS_SCORE_ENHANCED_BY_CONTEXT_KEY));
  // An empty result list gives an empty output.
  EXPECT_TRUE(
      enhancer.enhance_using_context(nubo_host::Text(text), {}, tokens_of(text), {with_words}, {})
          .empty());
}

// Results of several recognizers interleaved in one call: each is matched against its own
// recognizer's words only.
TEST(TokenContextAwareEnhancerTest, InterleavedRecognizersUseTheirOwnWords) {
  const std::string text = "npwp rekening 1234567890";
  const auto account = recognizer_with({"Rekening"});
  const auto tax = recognizer_with({"NPWP", "pajak"});
  const auto unrelated = recognizer_with({"alamat"});
  const auto wordless = recognizer_with({});
  // All six results share the span of the number after "npwp rekening"; the expected raises are
  // 0.1 + 0.45, 0.2 + 0.45 and 0.3 + 0.45, each reported in its own recognizer's spelling, while
  // "alamat" and the wordless recognizer leave theirs at 0.1.
  const std::vector<RecognizerResult> input = {
      result_of(*account, 14, 24, 0.1),   result_of(*tax, 14, 24, 0.1),
      result_of(*unrelated, 14, 24, 0.1), result_of(*account, 14, 24, 0.2),
      result_of(*wordless, 14, 24, 0.1),  result_of(*tax, 14, 24, 0.3)};
  const TokenContextAwareEnhancer enhancer(0.45, 0.46);
  // The recognizers are listed in another order than their results, so each result must be matched
  // to its recognizer by identifier, not by position.
  const auto out = enhancer.enhance_using_context(nubo_host::Text(text), input, tokens_of(text),
                                                  {wordless, tax, unrelated, account}, {});
  const std::vector<std::pair<double, const char*>> expected = {
      {0.55, "Rekening"}, {0.55, "NPWP"}, {0.1, nullptr},
      {0.65, "Rekening"}, {0.1, nullptr}, {0.75, "NPWP"}};
  ASSERT_EQ(out.size(), expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_DOUBLE_EQ(out[i].score, expected[i].first) << i;
    if (expected[i].second == nullptr) {
      EXPECT_FALSE(out[i].analysis_explanation->supportive_context_word.has_value()) << i;
    } else {
      EXPECT_EQ(out[i].analysis_explanation->supportive_context_word, expected[i].second) << i;
    }
  }
}

// The folded words of a recognizer are kept between calls; a recognizer whose words changed in
// between is judged by its new words. Results out of text order find their windows too, and
// results that share one explanation (as a pattern's results do) each get their own word.
TEST(TokenContextAwareEnhancerTest, UsesTheWordsARecognizerHasAtEachCall) {
  // Five filler words keep each number's window to the one word before it.
  const std::string text =
      "npwp 1234567890 a b c d e rekening 0987654321 f g h i j alamat 1122334455";
  const auto recognizer = recognizer_with({"Rekening"});
  const auto at = [&](const char* number) {
    const std::size_t start = text.find(number);
    return result_of(*recognizer, start, start + 10, 0.1);
  };
  const TokenContextAwareEnhancer enhancer(0.45, 0.46);
  const auto supportive = [&](bool shared = false) {
    // The results are out of text order: the number after "alamat" first, then the one after
    // "npwp", then the one after "rekening".
    std::vector<RecognizerResult> input = {at("1122334455"), at("1234567890"), at("0987654321")};
    if (shared) {
      // Every result points at the first result's explanation object, yet each must still report
      // its own supportive word.
      for (RecognizerResult& r : input) r.analysis_explanation = input[0].analysis_explanation;
    }
    std::vector<std::string> words;
    for (const auto& r : enhancer.enhance_using_context(nubo_host::Text(text), input,
                                                        tokens_of(text), {recognizer}, {})) {
      words.push_back(r.analysis_explanation->supportive_context_word.value_or("-"));
    }
    return words;
  };
  EXPECT_THAT(supportive(), ElementsAre("-", "-", "Rekening"));
  // The second call repeats the first, so the words kept from the first call must give the same
  // answer.
  EXPECT_THAT(supportive(), ElementsAre("-", "-", "Rekening"));
  // The same recognizer object now has other words; the next call must judge by them, not by the
  // words kept earlier.
  recognizer->context = {"NPWP", "Alamat"};
  EXPECT_THAT(supportive(), ElementsAre("Alamat", "NPWP", "-"));
  recognizer->context.push_back("rekening");
  // The lowercase "rekening" just appended is now the only word supporting the third number, so
  // its spelling is reported.
  EXPECT_THAT(supportive(), ElementsAre("Alamat", "NPWP", "rekening"));
  EXPECT_THAT(supportive(true), ElementsAre("Alamat", "NPWP", "rekening"));
}

TEST(TokenContextAwareEnhancerTest, RaisesAgainWhenFedBackAndWithoutExplanation) {
  const std::string text = "Nomor rekening saya 1234567890 ya";
  const auto recognizer = recognizer_with({"rekening"});
  const TokenContextAwareEnhancer enhancer(0.45, 0.46);
  std::vector<RecognizerResult> results = {result_of(*recognizer, 20, 30, 0.01)};
  std::vector<double> scores;
  for (int round = 0; round < 2; ++round) {
    results = enhancer.enhance_using_context(nubo_host::Text(text), results, tokens_of(text),
                                             {recognizer}, {});
    scores.push_back(results[0].score);
  }
  EXPECT_DOUBLE_EQ(scores[0], 0.46);
  EXPECT_DOUBLE_EQ(scores[1], 0.91);

  // A result without any explanation is still raised: 0.3 + 0.45 = 0.75.
  RecognizerResult bare = result_of(*recognizer, 20, 30, 0.3);
  bare.analysis_explanation.reset();
  const auto out = enhancer.enhance_using_context(nubo_host::Text(text), {bare}, tokens_of(text),
                                                  {recognizer}, {});
  EXPECT_DOUBLE_EQ(out[0].score, 0.75);
}

// The enhancer searches windows without building phrase strings, by the digests of the lemmas
// where the record has them; it must agree with the candidate sets on which results it raises.
TEST(TokenContextAwareEnhancerTest, AgreesWithCandidateSetsOnRandomTexts) {
  // A fixed seed makes every random round the same on each run.
  std::mt19937 rng(7);
  const std::vector<std::string> vocabulary = {"nomor", "Rekening", "saya",   "NPWP",   "pajak",
                                               "123",   "ke",       "Straße", "strasse"};
  auto pick = [&](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // One to twelve words, each followed by a hyphen one time in four and by a space otherwise.
    const std::size_t words = 1 + pick(12);
    for (std::size_t i = 0; i < words; ++i) {
      text += vocabulary[pick(vocabulary.size())];
      text += pick(4) == 0 ? "-" : " ";
    }
    std::vector<std::string> context;
    // Zero to three context words of one to six vocabulary words each; one joint in eight is a
    // double space, which no candidate can match.
    for (std::size_t k = 0, n = pick(4); k < n; ++k) {
      std::string phrase = vocabulary[pick(vocabulary.size())];
      for (std::size_t extra = pick(6); extra > 0; --extra) {
        phrase += pick(8) == 0 ? "  " : " ";
        phrase += vocabulary[pick(vocabulary.size())];
      }
      context.push_back(phrase);
    }
    const auto recognizer = recognizer_with(context);
    const NlpArtifacts artifacts = tokens_of(text);
    const std::size_t length = nubo_host::utf8_length(text);
    // The result's start lies in [0, length) and its end in (start, length], so the span is never
    // empty.
    const std::size_t start = pick(length);
    const std::size_t end = start + 1 + pick(length - start);
    const int prefix = static_cast<int>(pick(6));
    const int suffix = static_cast<int>(pick(3));
    // Prefix count 0–5, suffix count 0–2 and phrase length 1–4 are drawn anew each round.
    const Enhancer enhancer(0.45, 0.46, prefix, suffix, 1 + static_cast<int>(pick(4)));

    const std::set<std::string> pool =
        enhancer._nearby_context(result_of(*recognizer, start, end, 0.1), artifacts);
    // The windows by a plain scan over the tokens.
    std::size_t first = 0;
    // `first` is the first token whose end, measured by the code points of its text and not of its
    // lemma, lies past the result's start.
    while (first < artifacts.tokens().size() &&
           artifacts.tokens_indices()[first] + nubo_host::utf8_length(artifacts.tokens()[first]) <=
               start)
      ++first;
    std::size_t past = first;
    while (past < artifacts.tokens().size() && artifacts.tokens_indices()[past] < end) ++past;
    auto lemmas = [&](std::size_t b, std::size_t e) {
      return std::vector<std::string>(artifacts.lemmas().begin() + static_cast<std::ptrdiff_t>(b),
                                      artifacts.lemmas().begin() + static_cast<std::ptrdiff_t>(e));
    };
    // The before-window is up to `prefix` tokens before `first`, clamped at the first token; the
    // after-window, merged below, is up to `suffix` tokens from `past`, clamped at the last.
    std::set<std::string> scanned = enhancer._context_candidates(
        lemmas(first - std::min<std::size_t>(first, static_cast<std::size_t>(prefix)), first));
    scanned.merge(enhancer._context_candidates(lemmas(first, past)));
    scanned.merge(enhancer._context_candidates(lemmas(
        past, std::min(artifacts.lemmas().size(), past + static_cast<std::size_t>(suffix)))));
    ASSERT_EQ(pool, scanned) << text << " [" << start << "," << end << ")";

    std::set<std::string> folded;
    for (const std::string& w : context) folded.insert(nubo_host::casefold(std::string_view(w)));
    bool expected = false;
    // A result is expected to be raised exactly when some case-folded context word is itself one
    // of the candidates.
    for (const std::string& f : folded) expected = expected || pool.count(f) > 0;

    const auto out = enhancer.enhance_using_context(nubo_host::Text(text),
                                                    {result_of(*recognizer, start, end, 0.1)},
                                                    artifacts, {recognizer}, {});
    ASSERT_EQ(out[0].score > 0.1, expected) << text << " [" << start << "," << end << ")";
    if (expected) {
      const std::string word = *out[0].analysis_explanation->supportive_context_word;
      // Whatever word is reported, its folded form must be one of the candidates, so the
      // explanation never names a word that did not match.
      EXPECT_EQ(pool.count(nubo_host::casefold(std::string_view(word))), 1u) << word;
    }
    // The same record written through assign_tokens, which gives no lemma digests, is enhanced
    // alike.
    NlpArtifacts copied;
    // `assign_tokens` writes the same tokens, offsets and lemmas without lemma digests, so the
    // enhancer must fall back to comparing lemma text and still reach the same score and word.
    copied.assign_tokens(
        std::vector<std::string>(artifacts.tokens().begin(), artifacts.tokens().end()),
        artifacts.tokens_indices(),
        std::vector<std::string>(artifacts.lemmas().begin(), artifacts.lemmas().end()));
    const auto again = enhancer.enhance_using_context(
        nubo_host::Text(text), {result_of(*recognizer, start, end, 0.1)}, copied, {recognizer}, {});
    ASSERT_EQ(again[0].score, out[0].score) << text;
    if (expected) {
      EXPECT_EQ(again[0].analysis_explanation->supportive_context_word,
                out[0].analysis_explanation->supportive_context_word);
    }
  }
}

// An enhancer that does not say it judges each result alone is handed every result in one list;
// the enhancer itself enhances each recognizer's results apart. Both must agree, with the
// threshold and the entity filter applied before de-duplication in the one and after enhancement
// of the whole list in the other.
class WholeListEnhancer : public TokenContextAwareEnhancer {
 public:
  using TokenContextAwareEnhancer::TokenContextAwareEnhancer;
  // Reporting false makes the engine hand this enhancer every result in one list instead of each
  // recognizer's results apart.
  bool enhances_results_independently() const override { return false; }
};

// An engine over `analyzer`'s registry and NLP engine with `enhancer`.
presidio_analyzer::AnalyzerEngine engine_with(
    const TextAnalyzer& analyzer,
    std::shared_ptr<presidio_analyzer::ContextAwareEnhancer> enhancer) {
  // Both engines share one registry and NLP engine, so any difference between their outputs can
  // come only from the enhancer and the path it causes.
  return presidio_analyzer::AnalyzerEngine({.registry = analyzer.analyzer->registry(),
                                            .nlp_engine = analyzer.analyzer->nlp_engine(),
                                            .supported_languages = {"en", "id"},
                                            .context_aware_enhancer = std::move(enhancer)});
}

TEST(TokenContextAwareEnhancerTest, EngineEnhancesPerRecognizerAsWithTheWholeList) {
  const TextAnalyzer analyzer;
  const auto per_recognizer =
      engine_with(analyzer, std::make_shared<TokenContextAwareEnhancer>(0.45, 0.46));
  const auto whole_list = engine_with(analyzer, std::make_shared<WholeListEnhancer>(0.45, 0.46));
  ASSERT_TRUE(per_recognizer.context_aware_enhancer()->enhances_results_independently());
  ASSERT_FALSE(whole_list.context_aware_enhancer()->enhances_results_independently());

  const std::string text =
      "Nomor rekening saya 1234567890 di BCA, NIK 3171012345678901, NPWP 01.234.567.8-901.000, "
      "email budi.santoso@contoh.co.id, kartu 4111 1111 1111 1111, gaji Rp 12.500.000 per bulan, "
      "Rp12.500.000,00 dan IDR 3 juta; rekening 0987654321 atas nama PT Maju Jaya Abadi.";
  struct Case {
    const char* name;
    presidio_analyzer::AnalyzeRequest request;
  };
  // The cases cover no threshold, thresholds on both sides of the 0.46 floor, an entity filter, a
  // request context word, an allow list and English.
  const Case cases[] = {
      {"no threshold", {.language = "id"}},
      {"threshold", {.language = "id", .score_threshold = 0.46}},
      {"high threshold", {.language = "id", .score_threshold = 0.8}},
      {"entities and threshold",
       {.language = "id",
        .entities = std::vector<std::string>{"ID_KTP", "MONEY", "BANK_ACCOUNT_NUMBER"},
        .score_threshold = 0.3}},
      {"request context",
       {.language = "id", .score_threshold = 0.46, .context = std::vector<std::string>{"gaji"}}},
      {"allow list", {.language = "id", .allow_list = std::vector<std::string>{"1234567890"}}},
      {"english", {.language = "en", .score_threshold = 0.4}},
  };
  for (const Case& c : cases) {
    const nubo_host::Text t(text);
    const auto expected = whole_list.analyze(t, c.request);
    const auto actual = per_recognizer.analyze(t, c.request);
    ASSERT_EQ(actual.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      // Results are compared field by field through `to_dict`, in order, so explanations and
      // metadata must agree too.
      EXPECT_EQ(actual[i].to_dict(), expected[i].to_dict()) << c.name << " #" << i;
    }
  }
  // Enough to mean something: several types, some raised by context, some dropped.
  const auto all = per_recognizer.analyze(nubo_host::Text(text), {.language = "id"});
  const auto kept =
      per_recognizer.analyze(nubo_host::Text(text), {.language = "id", .score_threshold = 0.46});
  // At threshold 0.46 some results are dropped, so the threshold actually filters in this text.
  EXPECT_GT(all.size(), kept.size());
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [](const RecognizerResult& r) {
    return r.analysis_explanation && r.analysis_explanation->supportive_context_word;
  }));
}

// The per-recognizer path skips making the matches whose result it foresees dropping under the
// threshold; the whole-list path makes every result. Over random texts where low-scoring values
// sit near, inside or far from context words (and the request's own words), both must give the
// same results under several thresholds.
TEST(TokenContextAwareEnhancerTest, SkippingForeseenDropsKeepsTheSameResults) {
  const TextAnalyzer analyzer;
  const auto per_recognizer =
      engine_with(analyzer, std::make_shared<TokenContextAwareEnhancer>(0.45, 0.46));
  const auto whole_list = engine_with(analyzer, std::make_shared<WholeListEnhancer>(0.45, 0.46));
  const std::vector<std::string> pieces = {"12.500.000 ",
                                           "3 juta ",
                                           "Rp 250.000 ",
                                           "harga ",
                                           "total bayar ",
                                           "gaji ",
                                           "rekening ",
                                           "1234567890 ",
                                           "NIK ",
                                           "3171012345678901 ",
                                           "telepon ",
                                           "0812-3456-7890 ",
                                           "tanggal ",
                                           "12/05/2021 ",
                                           "PT Maju Jaya ",
                                           "proyek ",
                                           "Project Phoenix ",
                                           "kata biasa ",
                                           "dan ",
                                           "di sini ",
                                           "saya ",
                                           "ip 10.0.0.1 ",
                                           "email ",
                                           "a@b.co ",
                                           "\n",
                                           "uang: 75.000,00 ",
                                           "visa ",
                                           "4111 1111 1111 1111 "};
  std::mt19937 random(11);
  std::size_t raised = 0;
  for (int round = 0; round < 150; ++round) {
    // Some long texts, so that recognizers ask about many matches of one text.
    const std::string utf8 = nubo_testing::random_text(random, pieces, round % 10 == 0 ? 120 : 14);
    const nubo_host::Text t(utf8);
    // The thresholds lie under, at and above the 0.46 floor, so some results fall just short of it
    // and some are raised over it.
    for (const double threshold : {0.05, 0.3, 0.46, 0.5, 0.9}) {
      presidio_analyzer::AnalyzeRequest request{.language = round % 5 == 0 ? "en" : "id",
                                                .score_threshold = threshold};
      // One round in three adds request words, one in a case that folding must handle.
      if (round % 3 == 0) request.context = std::vector<std::string>{"gaji", "NOMOR"};
      const auto actual = per_recognizer.analyze(t, request);
      ASSERT_TRUE(nubo_testing::same_results(actual, whole_list.analyze(t, request)))
          << utf8 << " at " << threshold;
      // Asked for spans only, most scores are settled before the results are made: the same
      // types, spans and scores.
      request.spans_only = true;
      ASSERT_EQ(nubo_testing::spans_of(per_recognizer.analyze(t, request)),
                nubo_testing::spans_of(actual))
          << utf8 << " at " << threshold;
      raised += static_cast<std::size_t>(
          std::count_if(actual.begin(), actual.end(), [](const RecognizerResult& r) {
            return r.analysis_explanation && r.analysis_explanation->supportive_context_word;
          }));
    }
  }
  // Over 150 rounds of five thresholds each, more than 100 context-raised results show that the
  // comparisons exercised raising and not only plain scores.
  EXPECT_GT(raised, 100u);
}

// A subclass whose `analyze` raises its results' scores after they are made does not promise
// that its results are final as made, so none of its matches may be skipped for scoring low.
class RaisingMoneyRecognizer : public recognizer::MoneyRecognizer {
 public:
  using MoneyRecognizer::analyze;
  // The base recognizer is built for "id", the language the engine below is asked for.
  RaisingMoneyRecognizer() : MoneyRecognizer("id") {}
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts,
                                        std::optional<int> regex_flags) override {
    auto results = MoneyRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
    // Every result is set to 0.9 after the base recognizer made it, which the engine cannot
    // foresee from the match alone.
    for (RecognizerResult& r : results) r.score = 0.9;
    return results;
  }
};

TEST(TokenContextAwareEnhancerTest, SubclassThatRaisesScoresLaterIsNotSkipped) {
  // The library's own money recognizer, whose results are final as made, and the subclass; an
  // amount without a currency symbol and without a context word scores far under 0.46 as made.
  const struct {
    const char* name;
    std::shared_ptr<presidio_analyzer::EntityRecognizer> recognizer;
    std::vector<double> scores;
  } cases[] = {
      {"library's",
       presidio_analyzer::detail::made_by_library(
           std::make_shared<recognizer::MoneyRecognizer>("id")),
       {}},
      {"raising subclass", std::make_shared<RaisingMoneyRecognizer>(), {0.9}},
  };
  for (const auto& c : cases) {
    auto registry = std::make_shared<presidio_analyzer::RecognizerRegistry>();
    registry->supported_languages = {"id"};
    registry->add_recognizer(c.recognizer);
    auto nlp = std::make_shared<RegexNlpEngine>();
    // The engine is loaded before it is handed to the analyzer.
    nlp->load();
    const presidio_analyzer::AnalyzerEngine engine(
        {.registry = registry,
         .nlp_engine = nlp,
         .supported_languages = {"id"},
         .context_aware_enhancer = std::make_shared<TokenContextAwareEnhancer>(0.45, 0.46)});
    std::vector<double> scores;
    for (const RecognizerResult& r : engine.analyze(nubo_host::Text("ada 12.500.000 di sini"),
                                                    {.language = "id", .score_threshold = 0.46})) {
      scores.push_back(r.score);
    }
    EXPECT_EQ(scores, c.scores) << c.name;
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector
