/*
 * Tests TextAnonymizer, which asks an analyzer for spans, replaces them with numbered placeholders
 * such as <PERSON_1>, records each pair in a shared deanonymizer mapping, and uses that mapping in
 * `deanonymize` to restore the originals. Most tests use the FixedValueAnalyzerTest fixture: its
 * analyzer reports the `values` set on it, can be made to throw through `fail`, and records its
 * last options and its call count. The tests cover numbering across calls, the matching rules of
 * `deanonymize`, refusal of text that is not UTF-8, operator tables, and that a failing call
 * leaves the mapping as it was.
 */
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"
#include "testing/fixed_value_analyzer.hpp"
#include "testing/text_refusals.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using presidio_analyzer::RecognizerResult;
using utils::MappingDataType;
using TextAnonymizerTest = nubo_testing::FixedValueAnalyzerTest;

TEST_F(TextAnonymizerTest, NumbersPlaceholdersAcrossCallsAndRestores) {
  // Each pair is an entity type and a value the fixture's analyzer reports.
  analyzer->values = {{"PERSON", "Budi"}, {"PERSON", "Sari"}};
  TextAnonymizer anonymizer(analyzer);
  const std::string text = "Budi bertemu Sari. Budi pulang.";
  const std::string masked = anonymizer.anonymize({.text = text});
  // Both occurrences of Budi share <PERSON_1>, and Sari, the second value, gets <PERSON_2>.
  EXPECT_EQ(masked, "<PERSON_1> bertemu <PERSON_2>. <PERSON_1> pulang.");
  EXPECT_EQ(anonymizer.deanonymize(masked), text);
  // Options that leave these unset reach the analyzer as language "id" and threshold 0.46.
  EXPECT_EQ(analyzer->last.language, "id");
  EXPECT_EQ(analyzer->last.score_threshold, 0.46);

  // A later call reuses stored values even when they are not detected again.
  analyzer->values = {{"PERSON", "Andi"}};
  // The lower-case "budi" still becomes <PERSON_1>, so stored values are matched without regard to
  // case. The newly reported Andi takes the next number, 3.
  EXPECT_EQ(anonymizer.anonymize({.text = "Andi, Sari dan budi", .entities = {{"PERSON"}}}),
            "<PERSON_3>, <PERSON_2> dan <PERSON_1>");
  // The mapping runs from original to placeholder under each entity type and keeps the order in
  // which pairs were added.
  EXPECT_EQ(
      anonymizer.anonymizer_mapping(),
      (MappingDataType{
          {"PERSON", {{"Budi", "<PERSON_1>"}, {"Sari", "<PERSON_2>"}, {"Andi", "<PERSON_3>"}}}}));

  // After the reset, the old placeholders no longer resolve, and numbering starts again at 1, as
  // the next lines check.
  anonymizer.reset_deanonymizer_mapping();
  EXPECT_EQ(anonymizer.deanonymize(masked), masked);
  EXPECT_EQ(anonymizer.anonymize({.text = "Andi"}), "<PERSON_1>");
}

TEST_F(TextAnonymizerTest, DeanonymizeRules) {
  struct Case {
    std::string name;
    MappingDataType store;
    std::string text;
    std::string expected;
  };
  // Each store maps a placeholder to its original under an entity type, and each case gets a fresh
  // anonymizer that holds that store.
  const std::vector<Case> cases = {
      {"EmptyStore", {}, "<PERSON_1>", "<PERSON_1>"},
      {"PlaceholdersWhereverTheyStandOtherValuesAsWholeWords",
       {{"PERSON", {{"<PERSON_1>", "Budi"}, {"Carla", "Sari"}, {"-x-", "Andi"}}}},
       "x<PERSON_1> <PERSON_1>y <PERSON_1>, <person_1>. Carlax xCarla _Carla CARLA. a-x-b",
       "xBudi Budiy Budi, Budi. Carlax xCarla _Carla Sari. aAndib"},
      {"LongestFirstInOnePass",
       {{"PERSON", {{"John", "Budi"}, {"John Smith", "Sari"}}}},
       "John Smith and John",
       "Sari and Budi"},
      {"RestoredOriginalsAreNotMatchedAgain",
       {{"PERSON", {{"<A>", "<B>"}, {"<B>", "x"}}}},
       "<A> <B>",
       "<B> x"},
      {"OriginalsAreLiteral", {{"PERSON", {{"<P>", R"(a\1$0\g<0>)"}}}}, "<P>", R"(a\1$0\g<0>)"},
      {"BlankReplacementsAreSkipped",
       {{"PERSON", {{"", "Budi"}, {"  ", "Sari"}, {"<P>", "Andi"}}}},
       "a <P> b",
       "a Andi b"},
      {"AmbiguousReplacementsStay",
       {{"PERSON", {{"XXX", "Budi"}}}, {"LOCATION", {{"xxx", "Bandung"}}}},
       "XXX <L>",
       "XXX <L>"},
  };
  for (const Case& c : cases) {
    // The mapping is wrapped in a new shared store, so the cases do not see one another's pairs.
    TextAnonymizer anonymizer(
        analyzer, {.deanonymizer_mapping = std::make_shared<utils::DeanonymizerMapping>(c.store)});
    EXPECT_EQ(anonymizer.deanonymize(c.text), c.expected) << c.name;
  }
}

// The calls without detection reject a text that is not UTF-8 as a decoding error and change
// nothing.
TEST_F(TextAnonymizerTest, CallsWithoutDetectionRejectATextThatIsNotUtf8) {
  // Each of the three texts below fails UTF-8 decoding: a lead byte with no continuation byte, a
  // lone 0xFF byte, and an encoded surrogate.
  const MappingDataType store = {{"PERSON", {{"<PERSON_1>", "Budi"}}}};
  TextAnonymizer anonymizer(
      analyzer, {.deanonymizer_mapping = std::make_shared<utils::DeanonymizerMapping>(store)});
  for (const std::string text :
       {"<PERSON_1> caf\xC3", "\xFF<PERSON_1>", "<PERSON_1>\xED\xA0\x80"}) {
    EXPECT_THROW(anonymizer.deanonymize(text), nubo_host::UnicodeError) << text;
    // The free function anonymize_with_mapping applies the same check and raises the same error
    // type.
    EXPECT_THROW(anonymize_with_mapping(text, {{"PERSON", {{"Budi", "<PERSON_1>"}}}}),
                 nubo_host::UnicodeError)
        << text;
  }
  // The failed calls left the store's pairs untouched.
  EXPECT_EQ(anonymizer.deanonymizer_mapping(), store);
}

// The analyzer is used through its `analyze` alone: a TextAnalyzer subclass that filters its
// results is obeyed.
TEST(TextAnonymizerWithTextAnalyzer, UsesAnOverriddenAnalyze) {
  // Drops EMAIL_ADDRESS results after the base analysis, so any email that gets through is proof
  // that the anonymizer uses this override.
  struct NoEmails : TextAnalyzer {
    std::vector<RecognizerResult> analyze(const AnalyzeOptions& options) override {
      std::vector<RecognizerResult> out = TextAnalyzer::analyze(options);
      std::erase_if(out,
                    [](const RecognizerResult& r) { return r.entity_type == "EMAIL_ADDRESS"; });
      return out;
    }
  };
  TextAnonymizer anonymizer(std::make_shared<NoEmails>());
  EXPECT_EQ(anonymizer.anonymize({.text = "Email budi@contoh.co.id"}), "Email budi@contoh.co.id");
}

TEST_F(TextAnonymizerTest, RefusesBadArguments) {
  // A null analyzer is rejected when the anonymizer is built.
  EXPECT_THROW(TextAnonymizer(nullptr), std::invalid_argument);
  // A mapping value that is not UTF-8 is an argument error, even when it belongs to an entity type
  // other than the one being replaced.
  EXPECT_THROW(anonymize_with_mapping("Budi", {{"PERSON", {{"Budi", "caf\xC3"}}}}),
               std::invalid_argument);
  EXPECT_THROW(
      anonymize_with_mapping("Budi", {{"PERSON", {{"Budi", "Sari"}}}, {"X", {{"a", "\xFF"}}}}),
      std::invalid_argument);
  // The pair whose original is blank is used further down, at the end of this test.
  TextAnonymizer anonymizer(
      analyzer, {.deanonymizer_mapping = std::make_shared<utils::DeanonymizerMapping>(
                     MappingDataType{{"PERSON", {{"<PERSON_1>", "Sari"}, {"Budi", ""}}}})});
  EXPECT_THROW(anonymizer.deanonymize("caf\xC3"), std::invalid_argument);
  // An operator's replacement that is not UTF-8 fails the call and is not stored.
  analyzer->values = {{"LOCATION", "Bandung"}};
  // The custom operator returns bytes that are not UTF-8, so its output cannot become a
  // placeholder.
  anonymizer.add_operators(OperatorTable{
      {"LOCATION",
       {"custom", {{"lambda", presidio_anonymizer::CustomFunction([](const std::string&) {
                      return std::string("caf\xC3");
                    })}}}}});
  EXPECT_THROW(anonymizer.anonymize({.text = "Bandung"}), PrivacyRuntimeError);
  // The failed call stored nothing under LOCATION.
  EXPECT_EQ(anonymizer.deanonymizer_mapping().find("LOCATION"), nullptr);
  anonymizer.remove_all_operators();
  // With the operators removed, the default placeholder is used, and it starts at 1 because the
  // failed call used up no number.
  EXPECT_EQ(anonymizer.anonymize({.text = "Bandung"}), "<LOCATION_1>");
  analyzer->values.clear();
  // A given pair with a blank original is skipped: it would erase its key from later texts.
  EXPECT_EQ(anonymizer.anonymize({.text = "Budi dan Sari"}), "Budi dan <PERSON_1>");
  EXPECT_EQ(anonymizer.deanonymize("Budi dan <PERSON_1>"), "Budi dan Sari");
}

TEST_F(TextAnonymizerTest, GivenStoreKeepsItsPairsAndNumbersOnFromTheNextFreeNumber) {
  auto store = std::make_shared<utils::DeanonymizerMapping>(
      MappingDataType{{"PERSON", {{"<PERSON_2>", "Sari"}}}});
  analyzer->values = {{"PERSON", "Budi"}};
  TextAnonymizer anonymizer(analyzer, {.deanonymizer_mapping = store});
  // Sari keeps the stored <PERSON_2>. Budi gets 3, the number after the highest one held, rather
  // than the free number 1.
  EXPECT_EQ(anonymizer.anonymize({.text = "Budi dan Sari"}), "<PERSON_3> dan <PERSON_2>");
  // The anonymizer writes its new pairs into the shared store object that was passed in.
  EXPECT_EQ(store->data(),
            (MappingDataType{{"PERSON", {{"<PERSON_2>", "Sari"}, {"<PERSON_3>", "Budi"}}}}));
}

TEST_F(TextAnonymizerTest, FakerOperatorsGiveSeededValuesOfTheRightShape) {
  analyzer->values = {{"PERSON", "Budi Santoso"},
                      {"ID_KTP", "3171012345678901"},
                      {"EMAIL_ADDRESS", "budi@contoh.co.id"},
                      {"MONEY", "Rp 5.000"}};
  const std::string text = "Budi Santoso 3171012345678901 budi@contoh.co.id Rp 5.000";
  // The fake-value table replaces a given operator table, which still decides the skip flag.
  auto given = std::make_shared<OperatorTable>(
      OperatorTable{{"PERSON", {"replace", {{"new_value", std::string("<SIAPA>")}}}}});
  // With the option set to nullopt, the presence of the given table resolves the skip flag to
  // true.
  TextAnonymizer a(analyzer, {.operators = given,
                              .add_default_faker_operators = true,
                              .skip_format_duplicates = std::nullopt});
  TextAnonymizer b(analyzer, {.add_default_faker_operators = true});
  // The faker table is a new object, and the caller's table keeps its single entry.
  EXPECT_NE(a.operators, given);
  EXPECT_EQ(given->size(), 1u);
  EXPECT_TRUE(a.skip_format_duplicates);
  EXPECT_EQ(a.operators->size(), 35u);
  // The faker entry for PERSON replaces the given replace operator.
  EXPECT_EQ(a.operators->front().first, "PERSON");
  EXPECT_EQ(a.operators->front().second.operator_name, "custom");
  const std::string masked = a.anonymize({.text = text});
  b.anonymize({.text = text});
  const auto mapping = a.anonymizer_mapping();
  // Two anonymizers produce the same fake name for one input, so the fake values are seeded.
  EXPECT_EQ(mapping.at("PERSON").at("Budi Santoso"),
            b.anonymizer_mapping().at("PERSON").at("Budi Santoso"));
  EXPECT_TRUE(
      nubo_host::Regex::compile(std::string_view(R"(\d{16})"))
          ->fullmatch(nubo_host::utf8_to_utf32(mapping.at("ID_KTP").at("3171012345678901"))));
  EXPECT_NE(mapping.at("EMAIL_ADDRESS").at("budi@contoh.co.id").find('@'), std::string::npos);
  // No fake-value entry for MONEY: the engine's placeholder, unnumbered as `a` skips formatting.
  EXPECT_EQ(mapping.at("MONEY").at("Rp 5.000"), "<MONEY>");
  EXPECT_EQ(b.anonymizer_mapping().at("MONEY").at("Rp 5.000"), "<MONEY_1>");
  // Fake values still round-trip to the original text.
  EXPECT_EQ(a.deanonymize(masked), text);
}

TEST_F(TextAnonymizerTest, SkipFormatDuplicatesResolution) {
  auto table = std::make_shared<OperatorTable>();
  // The default is false, and passing a table without nullopt also leaves it false.
  EXPECT_FALSE(TextAnonymizer(analyzer).skip_format_duplicates);
  EXPECT_FALSE(TextAnonymizer(analyzer, {.operators = table}).skip_format_duplicates);
  EXPECT_TRUE(TextAnonymizer(analyzer, {.operators = table, .skip_format_duplicates = std::nullopt})
                  .skip_format_duplicates);
  // nullopt without a table resolves to false.
  EXPECT_FALSE(
      TextAnonymizer(analyzer, {.skip_format_duplicates = std::nullopt}).skip_format_duplicates);
  // The resolved flag is also handed to the anonymizer's store.
  EXPECT_TRUE(TextAnonymizer(analyzer, {.operators = table, .skip_format_duplicates = std::nullopt})
                  .store()
                  ->skip_format_duplicates());
}

TEST_F(TextAnonymizerTest, OperatorTableIsSharedAndChangedInPlace) {
  analyzer->values = {{"PERSON", "Budi"}};
  TextAnonymizer anonymizer(analyzer);
  auto table = std::make_shared<OperatorTable>(
      OperatorTable{{"PERSON", {"replace", {{"new_value", std::string("<SIAPA>")}}}}});
  // The table is adopted by pointer, not copied, so later edits reach the caller's object.
  anonymizer.add_operators(table);
  EXPECT_EQ(anonymizer.operators, table);
  // The given "<SIAPA>" value is numbered because formatting is not skipped here.
  EXPECT_EQ(anonymizer.anonymize({.text = "Budi"}), "<SIAPA_1>");
  // Adding from a value merges into the same shared table.
  anonymizer.add_operators(OperatorTable{{"LOCATION", {"replace", {}}}});
  EXPECT_EQ(table->size(), 2u);
  anonymizer.remove_all_operators();
  EXPECT_TRUE(table->empty());
  // Clears Budi's stored <SIAPA_1>, so the default operator numbers it afresh.
  anonymizer.reset_deanonymizer_mapping();
  EXPECT_EQ(anonymizer.anonymize({.text = "Budi"}), "<PERSON_1>");
}

TEST_F(TextAnonymizerTest, FailuresAreConvertedAndLeaveTheStoreAsItWas) {
  analyzer->values = {{"PERSON", "Budi"}};
  TextAnonymizer anonymizer(analyzer);
  anonymizer.anonymize({.text = "Budi"});
  // A non-privacy exception from the analyzer comes out as PrivacyRuntimeError, which carries the
  // original exception type in its debug info.
  analyzer->fail = [] { throw std::out_of_range("boom"); };
  try {
    anonymizer.anonymize({.text = "Sari"});
    FAIL() << "no error";
  } catch (const PrivacyRuntimeError& e) {
    EXPECT_EQ(e.code(), "NUBO-PRIV-RUNTIME");
    EXPECT_EQ(e.debug_info().error_type, "out_of_range");
  }
  // A privacy error from the analyzer passes through unchanged.
  analyzer->fail = [] { throw InvalidInputError(); };
  EXPECT_THROW(anonymizer.anonymize({.text = "Sari"}), InvalidInputError);
  // Only the pair from the first, successful call remains.
  EXPECT_EQ(anonymizer.deanonymizer_mapping(),
            (MappingDataType{{"PERSON", {{"<PERSON_1>", "Budi"}}}}));
}

// Text that is not UTF-8 is refused the same way whatever the analyzer, before any analyzer
// sees it. `deanonymize` with an empty store gives any text back unchanged.
TEST_F(TextAnonymizerTest, RefusesATextThatIsNotUtf8WhateverTheAnalyzer) {
  TextAnonymizer anonymizer(analyzer);
  for (const std::string text : {"Email caf\xC3", "\xFF", "NIK \xED\xA0\x80"}) {
    // refuses_text checks that the call fails with the shared not-UTF-8 refusal.
    EXPECT_TRUE(nubo_testing::refuses_text([&] { anonymizer.anonymize({.text = text}); },
                                           nubo_testing::kTextNotUtf8));
    EXPECT_EQ(anonymizer.deanonymize(text), text);
  }
  // The refusal happens before the analyzer is ever called.
  EXPECT_EQ(analyzer->calls, 0);
  EXPECT_TRUE(anonymizer.deanonymizer_mapping().empty());
}

TEST(TextAnonymizerWithTextAnalyzer, UnsupportedLanguagePassesThrough) {
  TextAnonymizer anonymizer(std::make_shared<TextAnalyzer>());
  // The real analyzer raises its own error for an unsupported language, and the anonymizer lets it
  // through.
  EXPECT_THROW(anonymizer.anonymize({.text = "Email budi@contoh.co.id", .language = "fr"}),
               UnsupportedLanguageError);
  // The analyzer's own verdict on a text that is not UTF-8.
  EXPECT_THROW(anonymizer.anonymize({.text = "Email caf\xC3"}), InvalidInputError);
  // Neither failed call stored anything.
  EXPECT_TRUE(anonymizer.deanonymizer_mapping().empty());
}

}  // namespace
}  // namespace nubo_privacy::pii_detector
