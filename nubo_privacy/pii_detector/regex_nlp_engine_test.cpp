/*
 * Tests the regex-based NLP engine. Its tokens must be the \w+ runs of a text's code points, with
 * code-point start offsets and case-folded lemmas, and each record must carry the language, the
 * engine and no entities. Further tests check that an unconfigured language raises
 * UnsupportedLanguageError listing the configured codes, and the punctuation and stop-word
 * answers. They also check that loading leaves tokens unchanged, that a copied record owns its
 * data, and that batches process items lazily. A randomised test compares the engine with a
 * compiled \w+ regex over many texts.
 */
#include "nubo_privacy/pii_detector/regex_nlp_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One parameterised case: tokens, starts and lemmas are parallel by index, and `name` becomes the
// test's suffix.
struct TokenCase {
  const char* name;
  std::string text;
  std::vector<std::string> tokens;
  std::vector<std::size_t> starts;
  std::vector<std::string> lemmas;
};

class TokeniseTest : public ::testing::TestWithParam<TokenCase> {};

TEST_P(TokeniseTest, TokensOffsetsAndLemmas) {
  const TokenCase& c = GetParam();
  RegexNlpEngine engine;
  // The Text is kept so the loop below can slice it, since offsets count code points, not bytes.
  const nubo_host::Text text(c.text);
  const presidio_analyzer::NlpArtifacts a = engine.process_text(text, "en");
  EXPECT_THAT(a.tokens(), ::testing::ElementsAreArray(c.tokens));
  EXPECT_THAT(a.tokens_indices(), ::testing::ElementsAreArray(c.starts));
  EXPECT_THAT(a.lemmas(), ::testing::ElementsAreArray(c.lemmas));
  EXPECT_THAT(a.entities, IsEmpty());
  EXPECT_EQ(a.language, "en");
  // The record points back at the very engine that produced it.
  EXPECT_EQ(a.nlp_engine, &engine);
  // Every token is the text at its code-point offset.
  for (std::size_t i = 0; i < a.tokens().size(); ++i) {
    // The end is start plus the token's code-point count: "Straße" at 25 has 6 code points, so
    // slice(25, 31) must equal it although ß takes two bytes.
    EXPECT_EQ(text.slice(a.tokens_indices()[i],
                         a.tokens_indices()[i] + nubo_host::utf8_length(a.tokens()[i])),
              a.tokens()[i]);
  }
}

// In "Nomor KTP: 3171-0123_45, Straße." the hyphen splits 3171 from 0123_45 because underscore is
// a word character, and "Straße" starts at 25. In "Rp 1.500.000,00" the dots and comma cut the
// amount into four tokens.
INSTANTIATE_TEST_SUITE_P(
    Texts, TokeniseTest,
    ::testing::Values(
        TokenCase{"Empty", "", {}, {}, {}}, TokenCase{"PunctuationOnly", " ,.-- !\t", {}, {}, {}},
        TokenCase{"KtpLine",
                  "Nomor KTP: 3171-0123_45, Straße.",
                  {"Nomor", "KTP", "3171", "0123_45", "Straße"},
                  {0, 6, 11, 16, 25},
                  {"nomor", "ktp", "3171", "0123_45", "strasse"}},
        TokenCase{"Money",
                  "Rp 1.500.000,00",
                  {"Rp", "1", "500", "000", "00"},
                  {0, 3, 5, 9, 13},
                  {"rp", "1", "500", "000", "00"}},
        TokenCase{"UnderscoreJoinsHyphenSplits",
                  "e-mail user_name",
                  {"e", "mail", "user_name"},
                  {0, 2, 7},
                  {"e", "mail", "user_name"}},
        TokenCase{"FoldingChangesLength", "Straße", {"Straße"}, {0}, {"strasse"}},
        // A combining accent is not a word character: the token ends before it.
        TokenCase{"CombiningMarkSplits", "Cafe\u0301 ok", {"Cafe", "ok"}, {0, 6}, {"cafe", "ok"}},
        TokenCase{"OtherScriptsAndNumerals",
                  "Jl. Merdeka № ٣٤ 東京",
                  {"Jl", "Merdeka", "٣٤", "東京"},
                  {0, 4, 14, 17},
                  {"jl", "merdeka", "٣٤", "東京"}},
        TokenCase{"DottedCapitalI", "İstanbul", {"İstanbul"}, {0}, {"i\u0307stanbul"}},
        // A letter newer than the regex layer's Unicode tables separates tokens, as \w+ does.
        TokenCase{
            "LetterUnknownToTheRegexTables", "ab\U00011F04cd", {"ab", "cd"}, {0, 3}, {"ab", "cd"}}),
    [](const auto& p) { return std::string(p.param.name); });

// The message lists the configured codes in their order, and matching is case sensitive, so "EN"
// is refused like "fr".
TEST(RegexNlpEngineTest, UnsupportedLanguageListsConfiguredCodesEvenForEmptyText) {
  struct Case {
    std::vector<std::string> languages;
    std::string language;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"en", "id"},
       "fr",
       "The requested language is not supported. Use one of en, id, then try again."},
      {{"en", "id"},
       "EN",
       "The requested language is not supported. Use one of en, id, then try again."},
      {{"en"}, "id", "The requested language is not supported. Use one of en, then try again."},
  };
  for (const Case& c : cases) {
    RegexNlpEngine engine(c.languages);
    try {
      engine.process_text(nubo_host::Text(""), c.language);
      // Reached only if no exception was thrown, which must not happen even for empty text.
      ADD_FAILURE() << c.language;
    } catch (const UnsupportedLanguageError& e) {
      EXPECT_EQ(e.message(), c.message);
      // Per these cases, the debug info keeps the requested code for "id" and is empty for "fr"
      // and "EN".
      EXPECT_EQ(e.debug_info().language,
                c.language == "id" ? std::optional<std::string>("id") : std::nullopt);
    }
    // The stop-word and punctuation queries validate the language too.
    EXPECT_THROW(engine.is_stopword("the", c.language), UnsupportedLanguageError);
    EXPECT_THROW(engine.is_punct(",", c.language), UnsupportedLanguageError);
  }
}

TEST(RegexNlpEngineTest, PunctuationAndStopWords) {
  RegexNlpEngine engine;
  // Expected answers: the empty string, whitespace and "a-b" count as punctuation, while "_",
  // digits and letters do not.
  const std::map<std::string, bool> punct = {{",", true},    {"--", true},  {" ", true},
                                             {"", true},     {"a-b", true}, {"abc", false},
                                             {"123", false}, {"_", false},  {"Straße", false}};
  for (const auto& [word, expected] : punct)
    EXPECT_EQ(engine.is_punct(word, "en"), expected) << word;
  // "en" has no stop words here, so even "the" is not one.
  EXPECT_FALSE(engine.is_stopword("the", "en"));
}

TEST(RegexNlpEngineTest, LanguagesEntitiesAndLoading) {
  RegexNlpEngine engine;
  std::vector<std::string> languages = engine.get_supported_languages();
  EXPECT_THAT(languages, ElementsAre("en", "id"));
  // The list comes back by value, so pushing "fr" onto the copy leaves the engine's list
  // unchanged.
  languages.push_back("fr");
  EXPECT_THAT(engine.get_supported_languages(), ElementsAre("en", "id"));
  EXPECT_THAT(engine.get_supported_entities(), IsEmpty());

  // Processing works before load(), and loading does not change the tokens or offsets.
  const auto before = engine.process_text(nubo_host::Text("a b"), "id");
  EXPECT_FALSE(engine.is_loaded());
  engine.load();
  EXPECT_TRUE(engine.is_loaded());
  const auto after = engine.process_text(nubo_host::Text("a b"), "id");
  EXPECT_EQ(before.tokens(), after.tokens());
  EXPECT_EQ(before.tokens_indices(), after.tokens_indices());
}

// The record owns what its views read: neither the text nor the record it was copied from need
// outlive it.
TEST(RegexNlpEngineTest, RecordOutlivesTheTextAndItsOriginal) {
  RegexNlpEngine engine;
  presidio_analyzer::NlpArtifacts copy;
  {
    const presidio_analyzer::NlpArtifacts original =
        engine.process_text(nubo_host::Text(std::string("Bu SITI, kafé Straße 12")), "id");
    // Both the temporary Text and `original` are destroyed at the closing brace, so the copy must
    // read only its own storage.
    copy = original;
  }
  EXPECT_THAT(copy.tokens(), ElementsAre("Bu", "SITI", "kafé", "Straße", "12"));
  // The precomposed "kafé" folds to itself, while "Straße" grows to "strasse".
  EXPECT_THAT(copy.lemmas(), ElementsAre("bu", "siti", "kafé", "strasse", "12"));
}

// Texts whose lemmas take more bytes than most: every word capitalised, or folding to more bytes
// than it has (U+0390 folds to three code points). Each token and lemma reads right however far
// the record's bytes had to grow.
TEST(RegexNlpEngineTest, LemmasLongerThanUsualReadRight) {
  RegexNlpEngine engine;
  for (const auto& [word, lemma] : {std::pair<std::string, std::string>{"ABCD", "abcd"},
                                    {"\u0390\u0390", "\u03B9\u0308\u0301\u03B9\u0308\u0301"}}) {
    std::string text;
    // 3000 copies, each followed by a space, so there are exactly 3000 tokens, all equal to
    // `word`.
    for (int i = 0; i < 3000; ++i) text += word + " ";
    const presidio_analyzer::NlpArtifacts a = engine.process_text(nubo_host::Text(text), "en");
    ASSERT_EQ(a.tokens().size(), 3000u) << word;
    for (std::size_t i = 0; i < a.tokens().size(); ++i) {
      ASSERT_EQ(a.tokens()[i], word) << i;
      ASSERT_EQ(a.lemmas()[i], lemma) << i;
    }
  }
}

// The tokeniser reads a text's bytes many at a time; over random texts of every alignment and
// length, with code points of two, three and four bytes (word characters and others) at every
// place, its tokens, offsets and lemmas are those of \w+ matched over the code points, each lemma
// the case folding of its token.
TEST(RegexNlpEngineTest, TokensAreTheWordRunsOfAnyText) {
  const std::vector<std::string> pieces = {
      "a",      "Z",          "0",          "_",      " ",      "-",      ".",
      "\n",     "\u00E9",     "\u00C9",     "\u00A0", "\u0301", "\u20AC", "\u6771",
      "\u3000", "\U0001F600", "\U0001D400", "\u0390", "\u0130", "\u0663", "Ab",
      "word",   "CAPS",       "x\u00E9y",   "12.500"};
  // The reference tokenizer, compiled with no flags.
  const auto re = nubo_host::Regex::compile(std::string_view(R"(\w+)"), 0);
  RegexNlpEngine engine;
  // A fixed seed, so every run builds the same 600 texts.
  std::mt19937 random(37);
  for (int t = 0; t < 600; ++t) {
    std::string utf8;
    // Every tenth text has up to 399 pieces and the others up to 59; a count of zero covers the
    // empty text.
    const std::size_t count = random() % (t % 10 == 0 ? 400 : 60);
    for (std::size_t i = 0; i < count; ++i) utf8 += pieces[random() % pieces.size()];
    const nubo_host::Text text(utf8);
    std::vector<std::string> tokens;
    std::vector<std::size_t> starts;
    std::vector<std::string> lemmas;
    // Expected values come from matches over code points: m.start() is a code-point offset and
    // each lemma is the case folding of its match.
    for (const nubo_host::Match& m : re->finditer(text.cps())) {
      tokens.push_back(nubo_host::utf32_to_utf8(m.group()));
      starts.push_back(m.start());
      lemmas.push_back(nubo_host::utf32_to_utf8(nubo_host::casefold(m.group())));
    }
    const presidio_analyzer::NlpArtifacts a = engine.process_text(text, "en");
    ASSERT_THAT(a.tokens(), ::testing::ElementsAreArray(tokens)) << utf8;
    ASSERT_THAT(a.tokens_indices(), ::testing::ElementsAreArray(starts)) << utf8;
    ASSERT_THAT(a.lemmas(), ::testing::ElementsAreArray(lemmas)) << utf8;
  }
}

TEST(RegexNlpEngineTest, BatchIsLazyAndKeepsContexts) {
  RegexNlpEngine engine;
  std::vector<std::string> seen;
  // The pairs arrive in input order, each with the requested language.
  for (const auto& [text, record] : engine.process_batch({"a b", "c"}, "en")) {
    seen.push_back(text);
    EXPECT_EQ(record.language, "en");
  }
  EXPECT_THAT(seen, ElementsAre("a b", "c"));

  // The tuple form carries each item's context map through unchanged, as the third element.
  auto triples =
      engine.process_batch_as_tuples<std::map<std::string, int>>({{"a", {{"k", 1}}}}, "en");
  auto first = triples.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::get<0>(*first), "a");
  EXPECT_THAT(std::get<1>(*first).tokens(), ElementsAre("a"));
  EXPECT_EQ(std::get<2>(*first).at("k"), 1);
  // After the last item, next() returns an empty optional.
  EXPECT_FALSE(triples.next().has_value());

  // The language is checked only when an item is processed.
  auto empty = engine.process_batch({}, "fr");
  EXPECT_FALSE(empty.next().has_value());
  auto one = engine.process_batch({"x"}, "fr");
  // The unsupported language surfaces only on the first next(), not when the batch is created.
  EXPECT_THROW(one.next(), UnsupportedLanguageError);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector
