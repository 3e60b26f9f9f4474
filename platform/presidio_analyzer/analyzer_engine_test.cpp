/*
 * Tests the analysis engine and its recognizer registry using small doubles. WordNlpEngine splits
 * text into \w+ tokens with casefolded lemmas, FixedRecognizer returns preset results, and the
 * subclasses below raise scores, keep scores or read another recognizer's output. The EngineTest
 * fixture builds each engine over a fresh registry and the word engine, for English and
 * Indonesian, with an optional context enhancer. Tests call analyze with AnalyzeRequest options
 * and compare the kept spans, scores and metadata stamps with hand-traced expectations. Several
 * tests derive their expectations from a recognizer's own analyze, so results for recognizers
 * wrapped by detail::made_by_library must match results for the same recognizers built directly.
 */
#include "platform/presidio_analyzer/analyzer_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/async_entity_recognizer.hpp"
#include "platform/presidio_analyzer/context_aware_enhancer.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"
#include "platform/presidio_analyzer/pattern_recognizer.hpp"
#include "platform/presidio_analyzer/predefined_recognizers.hpp"
#include "platform/presidio_analyzer/recognizer_registry.hpp"
#include "testing/recognizer_matches.hpp"

namespace presidio_analyzer {
namespace {

// Tokenizes on runs of word characters and nothing else. It loads nothing, has no stop words or
// punctuation, and reports English and Indonesian, the two languages every EngineTest engine
// supports.
class WordNlpEngine : public NlpEngine {
 public:
  void load() override {}
  bool is_loaded() const override { return true; }
  NlpArtifacts process_text(const nubo_host::Text& text,
                            const std::string& language) const override {
    NlpArtifacts a;
    a.language = language;
    a.nlp_engine = this;
    std::vector<std::string> tokens;
    std::vector<std::size_t> starts;
    std::vector<std::string> lemmas;
    // Each \w+ match becomes one token, and its start offset comes from the match over text.cps().
    // Its lemma is the casefolded token, so "Phone" and "phone" share a lemma, which the context
    // test relies on.
    for (const nubo_host::Match& m : nubo_host::Regex::compile(R"(\w+)", 0)->finditer(text.cps())) {
      tokens.push_back(text.slice(m.start(), m.end()));
      starts.push_back(m.start());
      lemmas.push_back(nubo_host::casefold(tokens.back()));
    }
    // The three vectors line up by index: token i, its start offset and its lemma.
    a.assign_tokens(tokens, std::move(starts), lemmas);
    return a;
  }
  bool is_stopword(const std::string&, const std::string&) const override { return false; }
  bool is_punct(const std::string&, const std::string&) const override { return false; }
  std::vector<std::string> get_supported_entities() const override { return {}; }
  std::vector<std::string> get_supported_languages() const override { return {"en", "id"}; }
};

// Reports fixed results, to feed the engine's post-processing exactly what a test needs.
class FixedRecognizer : public EntityRecognizer {
 public:
  // The words become the recognizer's context words. The language defaults to English, so most
  // tests only pass the entity and the results.
  FixedRecognizer(std::string entity, std::vector<RecognizerResult> results,
                  std::string language = "en", std::vector<std::string> words = {})
      : EntityRecognizer({.supported_entities = {std::move(entity)},
                          .name = "FixedRecognizer",
                          .supported_language = std::move(language),
                          .context = std::move(words)}),
        results_(std::move(results)) {}
  // Ignores the text, entities and artifacts and returns the same preset results on every call, so
  // only the engine's own post-processing changes what a test sees.
  std::vector<RecognizerResult> analyze(const nubo_host::Text&, const std::vector<std::string>&,
                                        const NlpArtifacts*) override {
    return results_;
  }

 private:
  std::vector<RecognizerResult> results_;
};

// Shorthand for a result with only type, span and score set; every other field keeps its default
// member value.
RecognizerResult R(std::string type, std::size_t start, std::size_t end, double score) {
  return RecognizerResult{
      .entity_type = std::move(type), .start = start, .end = end, .score = score};
}

using nubo_testing::texts_of;

TEST(EntityRecognizerTest, IdsAreUniqueAndNamed) {
  FixedRecognizer a("A", {});
  FixedRecognizer b("A", {});
  // Two recognizers with the same name and entity still get different ids.
  EXPECT_NE(a.id(), b.id());
  // rfind with position 0 only tests whether the id begins with the name followed by an
  // underscore.
  EXPECT_EQ(a.id().rfind("FixedRecognizer_", 0), 0u);
  EXPECT_TRUE(a.is_loaded);
  PatternRecognizer p({.supported_entity = "X", .patterns = {Pattern("p", "x", 0.5)}});
  // When the options leave the name out, the name is the class name.
  EXPECT_EQ(p.name, "PatternRecognizer");
  EXPECT_EQ(p.get_supported_entities(), std::vector<std::string>{"X"});
}

TEST(RecognizerRegistryTest, OrderRemovalAndEntities) {
  RecognizerRegistry registry;
  registry.supported_languages = {"en", "id"};
  auto a = std::make_shared<FixedRecognizer>("A", std::vector<RecognizerResult>{}, "en");
  auto b = std::make_shared<FixedRecognizer>("B", std::vector<RecognizerResult>{}, "id");
  auto c = std::make_shared<FixedRecognizer>("A", std::vector<RecognizerResult>{}, "id");
  registry.add_recognizer(a);
  registry.add_recognizer(b);
  registry.add_recognizer(c);
  // Only the Indonesian recognizers, b and c, in the order they were added.
  EXPECT_EQ(registry.get_recognizers("id"), (std::vector<std::shared_ptr<EntityRecognizer>>{b, c}));
  // Filtering by entity leaves c, the Indonesian recognizer that reports A.
  EXPECT_EQ(registry.get_recognizers("id", {"A"}),
            (std::vector<std::shared_ptr<EntityRecognizer>>{c}));
  auto adhoc = std::make_shared<FixedRecognizer>("Z", std::vector<RecognizerResult>{}, "id");
  // An ad hoc recognizer of the requested language is appended after the registry's own.
  EXPECT_EQ(registry.get_recognizers("id", {}, true, {adhoc}).back(), adhoc);
  // Entities come in recognizer order, each listed once: b gives B, then c gives A.
  EXPECT_EQ(registry.get_supported_entities({"id"}), (std::vector<std::string>{"B", "A"}));
  // With no languages given, a, b and c yield A, B and A again, and the expected list holds A only
  // once.
  EXPECT_EQ(registry.get_supported_entities(), (std::vector<std::string>{"A", "B"}));

  // Adds the predefined recognizers after a, b and c. The count check then shows that
  // SpacyRecognizer is among them exactly once.
  registry.load_predefined_recognizers();
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& r : registry.recognizers) out.push_back(r->name);
    return out;
  };
  const auto loaded = names();
  EXPECT_EQ(std::count(loaded.begin(), loaded.end(), "SpacyRecognizer"), 1);
  // Removal goes by name. All three FixedRecognizers share one name, and the expected list below
  // contains none of them.
  registry.remove_recognizer("SpacyRecognizer");
  registry.remove_recognizer("FixedRecognizer");
  const auto left = names();
  // What remains is exactly these eight predefined recognizers, in this order.
  EXPECT_EQ(left, (std::vector<std::string>{"EmailRecognizer", "PhoneRecognizer", "UrlRecognizer",
                                            "IpRecognizer", "IbanRecognizer", "CryptoRecognizer",
                                            "DateRecognizer", "UsSsnRecognizer"}));
}

class EngineTest : public testing::Test {
 protected:
  // Builds a fresh registry from the given recognizers for English and Indonesian, and an engine
  // that uses WordNlpEngine. When no enhancer is passed, the context_aware_enhancer option is left
  // null.
  AnalyzerEngine make(std::vector<std::shared_ptr<EntityRecognizer>> recognizers,
                      std::shared_ptr<ContextAwareEnhancer> enhancer = nullptr) {
    auto registry = std::make_shared<RecognizerRegistry>(std::move(recognizers),
                                                         std::vector<std::string>{"en", "id"});
    return AnalyzerEngine({.registry = registry,
                           .nlp_engine = std::make_shared<WordNlpEngine>(),
                           .supported_languages = {"en", "id"},
                           .context_aware_enhancer = std::move(enhancer)});
  }
};

TEST_F(EngineTest, LanguageAndOptionChecks) {
  AnalyzerEngine engine = make({});
  try {
    // An unsupported language throws invalid_argument, and the message quotes the language, here
    // 'fr'. FAIL() runs only if nothing is thrown.
    engine.analyze("x", {.language = "fr"});
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("'fr'"), std::string::npos);
  }
  // An allow_list_match mode the engine does not know, here "fuzzy", is rejected.
  EXPECT_THROW(engine.analyze("x", {.language = "en", .allow_list_match = "fuzzy"}),
               std::invalid_argument);
  // Asking only for an entity that no recognizer supports throws, rather than returning an empty
  // list.
  EXPECT_THROW(engine.analyze("x", {.language = "en", .entities = {{"NOTHING"}}}),
               std::invalid_argument);
  // With no recognizers, any supported language gives an empty result.
  EXPECT_TRUE(engine.analyze("x", {.language = "en"}).empty());
  // Default-constructed options throw at construction.
  EXPECT_THROW(AnalyzerEngine({}), std::invalid_argument);
}

TEST_F(EngineTest, SelectsStampsFiltersAndOrders) {
  // Code-point spans: "call" is 0..4, "0812" 5..9, "0813" 13..17, "mail" 19..23 and "bob" 24..27.
  const nubo_host::Text text("call 0812 or 0813, mail bob");
  auto nums = std::make_shared<PatternRecognizer>(PatternRecognizerOptions{
      .supported_entity = "NUM", .patterns = {Pattern("n", R"(\d+)", 0.5)}, .name = "Nums"});
  auto words = std::make_shared<PatternRecognizer>(PatternRecognizerOptions{
      .supported_entity = "WORD", .patterns = {Pattern("w", "BOB|MAIL", 0.3)}, .name = "Words"});
  // Same pattern as nums but for Indonesian, so it contributes only in the "id" case.
  auto indonesian = std::make_shared<PatternRecognizer>(
      PatternRecognizerOptions{.supported_entity = "NUM",
                               .patterns = {Pattern("n", R"(\d+)", 0.5)},
                               .supported_language = "id"});
  // 6..8 lies inside nums' 0812 (5..9), and 5..9 at 0.4 repeats nums' span at a lower score.
  // Neither shows up in the expected results, and the stamp checks show that the kept 0812 is the
  // one from nums.
  auto contained = std::make_shared<FixedRecognizer>(
      "NUM", std::vector<RecognizerResult>{R("NUM", 6, 8, 0.5), R("NUM", 5, 9, 0.4)});
  AnalyzerEngine engine = make({nums, words, indonesian, contained});

  auto all = engine.analyze(text, {.language = "en"});
  // Only nums and words contribute, since the Indonesian recognizer does not run for English.
  EXPECT_EQ(texts_of(text, all), (std::vector<std::string>{"0812", "0813", "mail", "bob"}));
  for (const auto& r : all) {
    ASSERT_TRUE(r.analysis_explanation);
    // Every kept result carries an explanation plus the name and id of the recognizer that
    // produced it.
    const std::string name = r.entity_type == "NUM" ? "Nums" : "Words";
    EXPECT_EQ(*r.metadata(RecognizerResult::RECOGNIZER_NAME_KEY), name);
    EXPECT_EQ(*r.metadata(RecognizerResult::RECOGNIZER_IDENTIFIER_KEY),
              (r.entity_type == "NUM" ? nums : words)->id());
  }
  // A recognizer renamed between analyses is stamped with its new name and its old id.
  const std::string nums_id = nums->id();
  // The name is read again at each analysis, while the id stays what it was at construction.
  nums->name = "Numbers";
  for (const auto& r : engine.analyze(text, {.language = "en", .entities = {{"NUM"}}})) {
    EXPECT_EQ(*r.metadata(RecognizerResult::RECOGNIZER_NAME_KEY), "Numbers");
    EXPECT_EQ(*r.metadata(RecognizerResult::RECOGNIZER_IDENTIFIER_KEY), nums_id);
  }
  // Puts the original name back for the analyses that follow.
  nums->name = "Nums";

  // One request, the texts expected from it, and a name that labels the failure message.
  struct Case {
    const char* name;
    AnalyzeRequest request;
    std::vector<std::string> expected;
  };
  // Traces. The WORD filter keeps mail and bob. Threshold 0.4 drops the 0.3 words. regex_flags 0
  // makes BOB|MAIL case-sensitive, so only the numbers match. An exact allow list removes "0813"
  // but not "bob", because "Bob" differs in case. A regex allow list under default flags removes
  // 0812 through 08\d2 and bob through BOB. With flags 0, the words are never found. In
  // Indonesian, words adds nothing even though it is passed ad hoc, and CALL adds "call" after the
  // registry's results although it starts first.
  const Case cases[] = {
      {"entities", {.language = "en", .entities = {{"WORD"}}}, {"mail", "bob"}},
      {"threshold", {.language = "en", .score_threshold = 0.4}, {"0812", "0813"}},
      {"flags from the request", {.language = "en", .regex_flags = 0}, {"0812", "0813"}},
      {"allow list exact",
       {.language = "en", .allow_list = {{"0813", "Bob"}}},
       {"0812", "mail", "bob"}},
      {"allow list regex with default flags",
       {.language = "en", .allow_list = {{"08\\d2", "BOB"}}, .allow_list_match = "regex"},
       {"0813", "mail"}},
      {"allow list regex case-sensitive",
       {.language = "en", .allow_list = {{"BOB"}}, .allow_list_match = "regex", .regex_flags = 0},
       {"0812", "0813"}},
      {"ad hoc recognizers join the language's",
       {.language = "id",
        .ad_hoc_recognizers = {words, std::make_shared<PatternRecognizer>(PatternRecognizerOptions{
                                          .supported_entity = "CALL",
                                          .patterns = {Pattern("c", "call", 0.5)},
                                          .supported_language = "id"})}},
       {"0812", "0813", "call"}},
  };
  for (const Case& c : cases) {
    // << c.name tells which case failed.
    EXPECT_EQ(texts_of(text, engine.analyze(text, c.request)), c.expected) << c.name;
  }
}

TEST_F(EngineTest, ContextRaisesScoresOnce) {
  // Token positions: "phone" is token 1, "12345" token 3 and "67890" token 9, eight tokens after
  // "phone".
  const nubo_host::Text text("my phone is 12345, and the other one is 67890");
  auto nums = std::make_shared<PatternRecognizer>(
      PatternRecognizerOptions{.supported_entity = "NUM",
                               .patterns = {Pattern("n", R"(\d{5})", 0.1)},
                               .context = {"Phone", "kode"}});
  // Every raw score is 0.1, so the expected 0.55 is that score raised by 0.45.
  AnalyzerEngine engine = make({nums}, std::make_shared<LemmaContextAwareEnhancer>(0.45, 0.46));

  auto results = engine.analyze(text, {.language = "en"});
  ASSERT_EQ(results.size(), 2u);
  // The context word "Phone" matches the lemma "phone" two tokens before 12345, so 0.1 + 0.45 =
  // 0.55.
  EXPECT_DOUBLE_EQ(results[0].score, 0.55);
  // The explanation gives the context word as the recognizer spells it, not as the text does.
  EXPECT_EQ(results[0].analysis_explanation->supportive_context_word, "Phone");
  EXPECT_DOUBLE_EQ(results[0].analysis_explanation->score, 0.55);
  // The flag records the raise, which is what the last check below relies on.
  EXPECT_EQ(*results[0].metadata(RecognizerResult::IS_SCORE_ENHANCED_BY_CONTEXT_KEY), true);
  EXPECT_DOUBLE_EQ(results[1].score, 0.1);  // "phone" is more than five tokens back

  // The request's own context words support every result.
  results =
      engine.analyze(text, {.language = "en", .score_threshold = 0.46, .context = {{"KODE"}}});
  // Raw 0.1 would fail the 0.46 threshold, so both results survive only because of the raise.
  // 67890 reaches 0.55 even though no context word in the text is near it.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_DOUBLE_EQ(results[1].score, 0.55);

  // A result already enhanced is left alone.
  LemmaContextAwareEnhancer enhancer(0.45, 0.46);
  // 12..17 is "12345", right after "phone". Only the enhanced flag set below keeps its score at
  // 0.1, with no request context words passed.
  RecognizerResult r = R("NUM", 12, 17, 0.1);
  r.set_metadata(RecognizerResult::RECOGNIZER_IDENTIFIER_KEY, nums->id());
  r.set_metadata(RecognizerResult::IS_SCORE_ENHANCED_BY_CONTEXT_KEY, true);
  const auto nlp = WordNlpEngine().process_text(text, "en");
  EXPECT_DOUBLE_EQ(enhancer.enhance_using_context(text, {r}, nlp, {nums}, {})[0].score, 0.1);
}

// A pattern recognizer that raises every score after its matches are made: the engine must not
// skip matches whose raw score lies under the threshold.
class RaisingRecognizer : public PatternRecognizer {
 public:
  // Raw matches score 0.1, below every positive threshold these tests use.
  RaisingRecognizer()
      : PatternRecognizer(
            {.supported_entity = "NUM", .patterns = {Pattern("n", R"(\d{5})", 0.1)}}) {}
  using PatternRecognizer::analyze;
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts,
                                        std::optional<int> regex_flags) override {
    // The base class finds the matches first, then every score is set to 0.9. A result kept at
    // threshold 0.5 therefore shows the threshold is applied after this override has run.
    auto results = PatternRecognizer::analyze(text, entities, nlp_artifacts, regex_flags);
    for (RecognizerResult& r : results) r.score = 0.9;
    return results;
  }
};

// Differs from EmailRecognizer only in its name, so the engine sees a subclass whose matching is
// unchanged.
class RenamedEmailRecognizer : public EmailRecognizer {
 public:
  RenamedEmailRecognizer() { name = "RenamedEmailRecognizer"; }
};

// Leaves every score as it is, and tells so before results are made: the engine may then skip the
// matches of recognizers that take part in the match gate.
class KeepingEnhancer : public ContextAwareEnhancer {
 public:
  KeepingEnhancer() : ContextAwareEnhancer(0.0, 0.0, 0, 0) {}
  std::vector<RecognizerResult> enhance_using_context(
      const nubo_host::Text&, const std::vector<RecognizerResult>& raw_results, const NlpArtifacts&,
      const std::vector<std::shared_ptr<EntityRecognizer>>&,
      const std::vector<std::string>&) const override {
    return raw_results;
  }
  bool enhances_results_independently() const override { return true; }
  std::unique_ptr<ScoreForecast> forecast(const EntityRecognizer&, const NlpArtifacts&,
                                          const std::vector<std::shared_ptr<EntityRecognizer>>&,
                                          const std::vector<std::string>&) const override {
    // Both forecast methods return the score they are given, for a single span and for the best
    // score within a range.
    class Unchanged : public ScoreForecast {
     public:
      double enhanced_score(std::size_t, std::size_t, double score) override { return score; }
      double best_enhanced_score_within(std::size_t, std::size_t, double score) override {
        return score;
      }
    };
    return std::make_unique<Unchanged>();
  }
};

// A recognizer that also reads, during its own analysis, what another recognizer's `analyze`
// gives, and reports nothing itself.
class ReadingRecognizer : public EntityRecognizer {
 public:
  // The recognizer supports only NONE and reports nothing, so it never changes what the engine
  // keeps from the others.
  explicit ReadingRecognizer(std::shared_ptr<EntityRecognizer> other)
      : EntityRecognizer({.supported_entities = {"NONE"}, .name = "ReadingRecognizer"}),
        other_(std::move(other)) {}
  std::vector<RecognizerResult> analyze(const nubo_host::Text& text,
                                        const std::vector<std::string>& entities,
                                        const NlpArtifacts* nlp_artifacts) override {
    // Stores what other returns in the public field read, overwritten on each analysis, so the
    // test can compare it with a direct call.
    read = other_->analyze(text, entities, nlp_artifacts);
    return {};
  }
  std::vector<RecognizerResult> read;

 private:
  std::shared_ptr<EntityRecognizer> other_;
};

// What the engine reports of a recognizer is what the recognizer's own `analyze` gives, kept above
// the threshold and without duplicates, whether the engine gates its matches (the library's own
// recognizers, made by the library) or not (the same classes made elsewhere, subclasses); and
// `analyze` gives the same full results wherever it is called: directly, or from another
// recognizer during the engine's analysis.
TEST_F(EngineTest, AnalyzeGivesWhatTheEngineGivesIt) {
  const nubo_host::Text text(
      "Mail ani@web.org or visit www.contoh.co.id from 10.0.0.1; IBAN DE89 3704 0044 0532 0130 "
      "00 paid 2024-03-15, ssn 078-05-1120, card 4111 1111 1111 1111, phone +62 812-3456-7890, "
      "wallet 1BoatSLRHtKNngkdXEeobR76b53LETtpyT, codes 12345 and 67890.");
  // Builds a fresh recognizer on each call, so the wrapped and unwrapped cases never share one
  // object. Its 0.45 score is kept at thresholds 0.0 and 0.41 and dropped at 0.5 and 0.65.
  const auto numbers = [] {
    return std::make_shared<PatternRecognizer>(PatternRecognizerOptions{
        .supported_entity = "NUM", .patterns = {Pattern("n", R"(\b\d{5}\b)", 0.45)}});
  };
  // The first ten recognizers are wrapped by detail::made_by_library; the last four are built
  // directly or are subclasses.
  const struct {
    const char* name;
    std::shared_ptr<EntityRecognizer> recognizer;
  } cases[] = {
      {"pattern", detail::made_by_library(numbers())},
      {"email", detail::made_by_library(std::make_shared<EmailRecognizer>())},
      {"url", detail::made_by_library(std::make_shared<UrlRecognizer>())},
      {"ip", detail::made_by_library(std::make_shared<IpRecognizer>())},
      {"iban", detail::made_by_library(std::make_shared<IbanRecognizer>())},
      {"crypto", detail::made_by_library(std::make_shared<CryptoRecognizer>())},
      {"date", detail::made_by_library(std::make_shared<DateRecognizer>())},
      {"ssn", detail::made_by_library(std::make_shared<UsSsnRecognizer>())},
      {"card", detail::made_by_library(std::make_shared<CreditCardRecognizer>())},
      {"phone", detail::made_by_library(std::make_shared<PhoneRecognizer>())},
      {"pattern made elsewhere", numbers()},
      {"email made elsewhere", std::make_shared<EmailRecognizer>()},
      {"raising subclass", std::make_shared<RaisingRecognizer>()},
      {"renamed subclass", std::make_shared<RenamedEmailRecognizer>()},
  };
  // Compares results by type, span and exact score only, leaving metadata and explanations out.
  const auto spans = [](const std::vector<RecognizerResult>& results) {
    std::vector<std::tuple<std::string, std::size_t, std::size_t, double>> out;
    for (const RecognizerResult& r : results)
      out.emplace_back(r.entity_type, r.start, r.end, r.score);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<RecognizerResult> direct = c.recognizer->analyze(text, {}, nullptr);
    // Every recognizer must find something in this text, or the comparisons below would hold
    // trivially.
    ASSERT_FALSE(direct.empty());
    auto reading = std::make_shared<ReadingRecognizer>(c.recognizer);
    // Thresholds chosen around the recognizers' scores, for example numbers' 0.45, which lies
    // between 0.41 and 0.5.
    for (const double threshold : {0.0, 0.41, 0.5, 0.65}) {
      for (const bool spans_only : {false, true}) {
        SCOPED_TRACE(testing::Message() << "threshold " << threshold << ", spans " << spans_only);
        // The expectation is built by hand from the direct results: results under the threshold go
        // first, then duplicates are removed.
        std::vector<RecognizerResult> expected = direct;
        std::erase_if(expected, [&](const RecognizerResult& r) { return r.score < threshold; });
        expected = EntityRecognizer::remove_duplicates(std::move(expected));
        // A fresh engine each round. KeepingEnhancer leaves scores as they are, so exact score
        // comparison is meaningful.
        AnalyzerEngine engine = make({c.recognizer, reading}, std::make_shared<KeepingEnhancer>());
        const auto results = engine.analyze(
            text, {.language = "en", .score_threshold = threshold, .spans_only = spans_only});
        EXPECT_EQ(spans(results), spans(expected));
        // reading saw the full, unfiltered list, even in the cases where the engine may gate
        // c.recognizer.
        EXPECT_EQ(spans(reading->read), spans(direct));
        // A direct call after the engine has run still gives the same list, so the analysis left
        // no state behind in the recognizer.
        EXPECT_EQ(spans(c.recognizer->analyze(text, {}, nullptr)), spans(direct));
      }
    }
  }
}

// The engine finds the phone recognizer's digit clusters from the text's marks; its own `analyze`
// passes over every code point. Both find the same numbers in texts of digits of every script,
// non-ASCII letters and signs, and the punctuation numbers are written with.
TEST_F(EngineTest, PhoneClustersFromTheTextMarksAreThoseOfAFullPass) {
  // The escaped code points are digits from other scripts, fullwidth forms, accented and
  // letterlike letters, and a no-break space. They are mixed with lone separators and letters.
  static const std::u32string pieces[] = {
      U"+62 812-3456-7890",
      U"(021) 555 0123",
      U"0812 3456 7890",
      U"+1 415 555 2671",
      U"\uFF0B62 812 3456 7890",
      U"\u0660\u0668\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668",
      U"\uFF10\uFF18\uFF11\uFF12 3456 7890",
      U"\u0966\u096E\u0967\u0968-3456-7890",
      U"+49 30 123456",
      U"020 7946 0958",
      U"ext. 12",
      U"\u00E9",
      U"\u212A",
      U"\u00A0",
      U" ",
      U"-",
      U".",
      U"/",
      U"(",
      U")",
      U"+",
      U"x",
      U"a",
      U"\n",
      U"7",
      U"\u0663",
      U"\uFF15"};
  // Fixed seed, so every run builds the same 300 texts and any failure repeats.
  std::mt19937 rng(11);
  auto phone = detail::made_by_library(std::make_shared<PhoneRecognizer>());
  AnalyzerEngine engine = make({phone}, std::make_shared<KeepingEnhancer>());
  for (int t = 0; t < 300; ++t) {
    std::u32string cps;
    // Each text joins 0 to 11 random pieces, so some texts are empty.
    for (std::size_t k = rng() % 12; k > 0; --k) cps += pieces[rng() % std::size(pieces)];
    const nubo_host::Text text(cps);
    SCOPED_TRACE(text.utf8());
    // Only spans are compared, in order; scores are not checked.
    const auto expected = EntityRecognizer::remove_duplicates(phone->analyze(text, {}, nullptr));
    const auto found = engine.analyze(text, {.language = "en"});
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(std::tie(found[i].start, found[i].end),
                std::tie(expected[i].start, expected[i].end));
    }
  }
}

TEST_F(EngineTest, ThresholdKeepsWhatSubclassesRaiseAndUsesReplacedEnhancement) {
  const nubo_host::Text text("codes 12345 and 67890");
  auto raising = std::make_shared<RaisingRecognizer>();
  auto plain = std::make_shared<PatternRecognizer>(PatternRecognizerOptions{
      .supported_entity = "NUM", .patterns = {Pattern("n", R"(\d{5})", 0.1)}});
  for (const bool spans_only : {false, true}) {
    // raising is not wrapped. plain's 0.1 results fall under 0.5, while raising's 0.9 results for
    // the same spans stay, so each number appears once.
    AnalyzerEngine engine = make({raising, plain}, std::make_shared<KeepingEnhancer>());
    const AnalyzeRequest request{
        .language = "en", .score_threshold = 0.5, .spans_only = spans_only};
    const auto results = engine.analyze(text, request);
    EXPECT_EQ(texts_of(text, results), (std::vector<std::string>{"12345", "67890"}));
    for (const RecognizerResult& r : results) EXPECT_DOUBLE_EQ(r.score, 0.9);
  }

  // An enhancer that replaces the enhancement is asked about the whole list, and its scores count.
  class HalvingEnhancer : public ContextAwareEnhancer {
   public:
    HalvingEnhancer() : ContextAwareEnhancer(0.35, 0.4, 5, 0) {}
    std::vector<RecognizerResult> enhance_using_context(
        const nubo_host::Text&, const std::vector<RecognizerResult>& raw_results,
        const NlpArtifacts&, const std::vector<std::shared_ptr<EntityRecognizer>>&,
        const std::vector<std::string>&) const override {
      std::vector<RecognizerResult> results = raw_results;
      // Halves every score: raising's 0.9 becomes 0.45.
      for (RecognizerResult& r : results) r.score /= 2;
      return results;
    }
  };
  auto halving = std::make_shared<HalvingEnhancer>();
  // Not overriding enhances_results_independently leaves the base class's answer, false; the lemma
  // enhancer answers true.
  EXPECT_FALSE(halving->enhances_results_independently());
  EXPECT_TRUE(LemmaContextAwareEnhancer().enhances_results_independently());
  AnalyzerEngine halved = make({raising}, halving);
  // 0.45 clears 0.4 but not 0.5, so the threshold is checked against the enhancer's scores.
  const auto results = halved.analyze(text, {.language = "en", .score_threshold = 0.4});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_DOUBLE_EQ(results[0].score, 0.45);
  EXPECT_TRUE(halved.analyze(text, {.language = "en", .score_threshold = 0.5}).empty());

  // An enhancer that enhances results independently but cannot forecast its scores has every
  // match made into a result and scored by itself, spans only or not.
  class UnforeseenEnhancer : public ContextAwareEnhancer {
   public:
    UnforeseenEnhancer() : ContextAwareEnhancer(0.0, 0.0, 0, 0) {}
    std::vector<RecognizerResult> enhance_using_context(
        const nubo_host::Text&, const std::vector<RecognizerResult>& raw_results,
        const NlpArtifacts&, const std::vector<std::shared_ptr<EntityRecognizer>>&,
        const std::vector<std::string>&) const override {
      std::vector<RecognizerResult> results = raw_results;
      // Multiplies every score by 6: raw 0.1 becomes 0.6, above the 0.5 threshold. Any match
      // dropped for its raw score would therefore be missing from the results.
      for (RecognizerResult& r : results) r.score *= 6;
      return results;
    }
    bool enhances_results_independently() const override { return true; }
  };
  // Word-bounded five-digit numbers at 0.1, wrapped by made_by_library.
  auto gated = detail::made_by_library(std::make_shared<PatternRecognizer>(PatternRecognizerOptions{
      .supported_entity = "NUM", .patterns = {Pattern("n", R"(\b\d{5}\b)", 0.1)}}));
  for (const bool spans_only : {false, true}) {
    AnalyzerEngine unforeseen = make({gated}, std::make_shared<UnforeseenEnhancer>());
    const auto raised = unforeseen.analyze(
        text, {.language = "en", .score_threshold = 0.5, .spans_only = spans_only});
    EXPECT_EQ(texts_of(text, raised), (std::vector<std::string>{"12345", "67890"}));
    for (const RecognizerResult& r : raised) EXPECT_DOUBLE_EQ(r.score, 0.6);
  }
}

TEST_F(EngineTest, AsynchronousRecognizerRefusesSynchronousAnalysis) {
  class Remote : public AsyncEntityRecognizer {
   public:
    Remote() : AsyncEntityRecognizer({.supported_entities = {"PERSON"}, .name = "Remote"}) {}
    asio::awaitable<std::vector<RecognizerResult>> analyze_async(nubo_host::Text,
                                                                 std::vector<std::string>,
                                                                 const NlpArtifacts*) override {
      co_return std::vector<RecognizerResult>{};
    }
  };
  Remote remote;
  // The synchronous call throws, even though analyze_async would complete with an empty list.
  EXPECT_THROW(remote.analyze("x", {}, nullptr), std::logic_error);
}

TEST(PredefinedRecognizersTest, FullEnglishAnalysis) {
  auto registry = std::make_shared<RecognizerRegistry>();
  // Loads the library's predefined recognizers into a default registry. The engine is given no
  // supported_languages, and English is still accepted.
  registry->load_predefined_recognizers();
  AnalyzerEngine engine({.registry = registry, .nlp_engine = std::make_shared<WordNlpEngine>()});
  const nubo_host::Text text("Mail ani@web.org or phone +62 812-3456-7890 from 10.0.0.1");
  const auto results = engine.analyze(text, {.language = "en"});
  std::vector<std::string> types;
  for (const auto& r : results) types.push_back(r.entity_type);
  // One type per entity, in the order the entities appear in the text.
  EXPECT_EQ(types, (std::vector<std::string>{"EMAIL_ADDRESS", "PHONE_NUMBER", "IP_ADDRESS"}));
}

}  // namespace
}  // namespace presidio_analyzer
