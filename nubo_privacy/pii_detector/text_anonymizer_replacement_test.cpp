// Which text of the input an anonymiser replaces, and how: groups of intersecting results, values
// glued to words, text that restoring would take, values inside URLs and in another case.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"
#include "platform/host/text.hpp"
#include "testing/fixed_value_analyzer.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using presidio_analyzer::RecognizerResult;
using utils::MappingDataType;
using TextAnonymizerTest = nubo_testing::FixedValueAnalyzerTest;

// Detected values are replaced even where whole-word matching cannot find them, and a custom
// operator that writes one text for two values leaves that text standing for neither.
TEST_F(TextAnonymizerTest, NeverLeavesADetectedValueInTheClear) {
  analyzer->values = {{"PERSON", "Budi"}, {"PERSON", "Sari"}, {"ID_KTP", "3171012345678901"}};
  TextAnonymizer anonymizer(analyzer);
  EXPECT_EQ(anonymizer.anonymize({.text = "xBudi, NIK3171012345678901"}),
            "x<PERSON_1>, NIK<ID_KTP_1>");
  EXPECT_EQ(anonymizer.deanonymize("x<PERSON_1>, NIK<ID_KTP_1>"), "xBudi, NIK3171012345678901");

  auto same = std::make_shared<OperatorTable>(OperatorTable{
      {"PERSON", {"custom", {{"lambda", presidio_anonymizer::CustomFunction([](const std::string&) {
                                return std::string("XXX");
                              })}}}}});
  TextAnonymizer custom(analyzer, {.operators = same});
  const std::string masked = custom.anonymize({.text = "Budi dan Sari"});
  EXPECT_EQ(masked, "XXX dan XXX");
  EXPECT_EQ(custom.deanonymizer_mapping(), (MappingDataType{{"PERSON", {{"XXX", "Budi"}}}}));
  EXPECT_EQ(custom.deanonymize(masked), masked);  // neither original can be told apart
}

// Results of two types over one stretch of text: the whole group of intersecting results is one
// value, of the winning type, stored as written, so no part of any result stays in the clear.
TEST_F(TextAnonymizerTest, IntersectingResultsAreReplacedAsOneGroup) {
  using presidio_anonymizer::ConflictResolutionStrategy;
  struct Case {
    std::string name;
    std::string text;
    std::vector<RecognizerResult> results;
    std::optional<ConflictResolutionStrategy> strategy;
    std::string expected;  // with placeholders
    MappingDataType store;
  };
  const std::string money = "telp kantor, gaji Rp 1500.000.";
  const std::string person = "Budi Santoso Jaya tiba";
  const std::string npwp = "telp 0812 3456 7890 12.345.678.9-012.000 ok";
  const std::vector<Case> cases = {
      {"LongerWins",
       money,
       {{.entity_type = "MONEY", .start = 18, .end = 25, .score = 0.9},
        {.entity_type = "PHONE_NUMBER", .start = 21, .end = 29, .score = 0.5}},
       std::nullopt,
       "telp kantor, gaji <PHONE_NUMBER_1>.",
       {{"PHONE_NUMBER", {{"<PHONE_NUMBER_1>", "Rp 1500.000"}}}}},
      {"LongerWinsWhateverTheScore",
       person,
       {{.entity_type = "PERSON", .start = 0, .end = 10, .score = 0.5},
        {.entity_type = "LOCATION", .start = 5, .end = 12, .score = 0.9}},
       ConflictResolutionStrategy::MERGE_SIMILAR_OR_CONTAINED,
       "<PERSON_1> Jaya tiba",
       {{"PERSON", {{"<PERSON_1>", "Budi Santoso"}}}}},
      {"IntersectionRuleChoosesTheType",
       person,
       {{.entity_type = "PERSON", .start = 0, .end = 10, .score = 0.5},
        {.entity_type = "LOCATION", .start = 5, .end = 12, .score = 0.9}},
       ConflictResolutionStrategy::REMOVE_INTERSECTIONS,
       "<LOCATION_1> Jaya tiba",
       {{"LOCATION", {{"<LOCATION_1>", "Budi Santoso"}}}}},
      // The sure phone number lies inside a longer, weaker one, which the tax number beats.
      {"ContainedInALongerResultThatLoses",
       npwp,
       {{.entity_type = "PHONE_NUMBER", .start = 5, .end = 19, .score = 1.0},
        {.entity_type = "PHONE_NUMBER", .start = 5, .end = 22, .score = 0.85},
        {.entity_type = "ID_NPWP", .start = 20, .end = 40, .score = 0.5}},
       std::nullopt,
       "telp <ID_NPWP_1> ok",
       {{"ID_NPWP", {{"<ID_NPWP_1>", "0812 3456 7890 12.345.678.9-012.000"}}}}},
      {"AChainOfIntersections",
       person,
       {{.entity_type = "PERSON", .start = 0, .end = 7, .score = 0.9},
        {.entity_type = "LOCATION", .start = 5, .end = 14, .score = 0.9},
        {.entity_type = "ORGANIZATION", .start = 12, .end = 17, .score = 0.9}},
       std::nullopt,
       "<LOCATION_1> tiba",
       {{"LOCATION", {{"<LOCATION_1>", "Budi Santoso Jaya"}}}}},
      {"TouchingResultsStayApart",
       "gaji Rp1500081234567",
       {{.entity_type = "MONEY", .start = 5, .end = 11, .score = 0.9},
        {.entity_type = "PHONE_NUMBER", .start = 11, .end = 20, .score = 0.9}},
       std::nullopt,
       "gaji <MONEY_1><PHONE_NUMBER_1>",
       {{"MONEY", {{"<MONEY_1>", "Rp1500"}}},
        {"PHONE_NUMBER", {{"<PHONE_NUMBER_1>", "081234567"}}}}},
  };
  for (const Case& c : cases) {
    for (bool fake_values : {false, true}) {
      analyzer->extra = c.results;
      TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = fake_values});
      const std::string masked =
          anonymizer.anonymize({.text = c.text, .conflict_resolution = c.strategy});
      EXPECT_EQ(anonymizer.deanonymize(masked), c.text) << c.name << ": " << masked;
      // The store holds each group's text under its winning type, and nothing else.
      const MappingDataType stored = anonymizer.deanonymizer_mapping();
      std::set<std::pair<std::string, std::string>> expected, got;
      for (const auto& [type, inner] : c.store) {
        for (const auto& [replacement, original] : inner) expected.emplace(type, original);
      }
      for (const auto& [type, inner] : stored) {
        for (const auto& [replacement, original] : inner) got.emplace(type, original);
      }
      EXPECT_EQ(got, expected) << c.name;
      if (!fake_values) {
        EXPECT_EQ(masked, c.expected) << c.name;
        EXPECT_EQ(stored, c.store) << c.name;
      }
    }
  }
}

// Values glued to a word: a placeholder is restored wherever it stands; a fake value that would
// touch a word character gives way to the value's numbered placeholder.
TEST_F(TextAnonymizerTest, GluedValuesComeBack) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> values;
    std::string expected;  // with placeholders
  };
  const std::vector<Case> cases = {
      {"Gaji Rp5jt per bulan", {{"MONEY", "Rp5"}}, "Gaji <MONEY_1>jt per bulan"},
      {"Biaya totalRp5.000.000 sudah lunas.",
       {{"MONEY", "Rp5.000.000"}},
       "Biaya total<MONEY_1> sudah lunas."},
      {"Harganya Rp50rb", {{"MONEY", "Rp50"}}, "Harganya <MONEY_1>rb"},
      {"hargaUSD20", {{"MONEY", "USD20"}}, "harga<MONEY_1>"},
      {"NIK3171012345678901", {{"ID_KTP", "3171012345678901"}}, "NIK<ID_KTP_1>"},
      {"BudiBandung, Budi",
       {{"PERSON", "Budi"}, {"LOCATION", "Bandung"}},
       "<PERSON_1><LOCATION_1>, <PERSON_1>"},
      {"Sari_ dan 2Sari", {{"PERSON", "Sari"}}, "<PERSON_1>_ dan 2<PERSON_1>"},
  };
  for (const Case& c : cases) {
    for (bool fake_values : {false, true}) {
      analyzer->values = c.values;
      TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = fake_values});
      const std::string masked = anonymizer.anonymize({.text = c.text});
      EXPECT_EQ(anonymizer.deanonymize(masked), c.text) << masked;
      if (!fake_values) {
        EXPECT_EQ(masked, c.expected);
      }
      for (const auto& [type, value] : c.values) {
        EXPECT_EQ(masked.find(value), std::string::npos) << value << " in " << masked;
      }
    }
  }
  // A value glued to a word somewhere in the text takes its placeholder everywhere: one
  // replacement serves every occurrence.
  analyzer->values = {{"PERSON", "Budi"}};
  TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = true});
  const std::string masked = anonymizer.anonymize({.text = "Budi dan xBudi"});
  EXPECT_EQ(masked, "<PERSON_1> dan x<PERSON_1>");
  EXPECT_EQ(anonymizer.deanonymize(masked), "Budi dan xBudi");
  EXPECT_EQ(anonymizer.deanonymizer_mapping(),
            (MappingDataType{{"PERSON", {{"<PERSON_1>", "Budi"}}}}));
}

// With fake values, a value keeps one replacement wherever the text allows: a value glued to a
// word gets its placeholder as its only replacement, from number 1, and the mapping offers the
// replacement that outputs use. A value stored with a fake value earlier keeps it and takes a
// placeholder only where it is glued.
TEST_F(TextAnonymizerTest, AGluedValueKeepsOneReplacement) {
  const std::string nik = "3171014112900001";
  analyzer->values = {{"ID_KTP", nik}};
  {
    TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = true});
    const std::string first = anonymizer.anonymize({.text = "NIK " + nik + "_"});
    EXPECT_EQ(first, "NIK <ID_KTP_1>_");
    EXPECT_EQ(anonymizer.deanonymizer_mapping(),
              (MappingDataType{{"ID_KTP", {{"<ID_KTP_1>", nik}}}}));
    EXPECT_EQ(anonymizer.anonymizer_mapping(),
              (MappingDataType{{"ID_KTP", {{nik, "<ID_KTP_1>"}}}}));
    const std::string later = "NIK " + nik + " lagi";
    EXPECT_EQ(anonymizer.anonymize({.text = later}), "NIK <ID_KTP_1> lagi");
    EXPECT_EQ(anonymize_with_mapping(later, anonymizer.anonymizer_mapping()),
              "NIK <ID_KTP_1> lagi");
    EXPECT_EQ(anonymizer.deanonymize(first), "NIK " + nik + "_");
  }
  {
    TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = true});
    const std::string first = anonymizer.anonymize({.text = "NIK " + nik});
    const std::string fake = first.substr(4);
    ASSERT_NE(fake, nik);
    const std::string glued = anonymizer.anonymize({.text = "NIK " + nik + "_"});
    EXPECT_EQ(glued, "NIK <ID_KTP_2>_");
    EXPECT_EQ(anonymizer.anonymizer_mapping(), (MappingDataType{{"ID_KTP", {{nik, fake}}}}));
    const std::string later = "NIK " + nik + " lagi";
    EXPECT_EQ(anonymizer.anonymize({.text = later}), "NIK " + fake + " lagi");
    EXPECT_EQ(anonymize_with_mapping(later, anonymizer.anonymizer_mapping()),
              "NIK " + fake + " lagi");
    EXPECT_EQ(anonymizer.deanonymize(first), "NIK " + nik);
    EXPECT_EQ(anonymizer.deanonymize(glued), "NIK " + nik + "_");
  }
}

// Placeholders written in the input are replaced like values of their type (numbering may give
// a value their number later), with numbers none of them shows, and restore as written. Fake
// values written in the input are not drawn for a value.
TEST_F(TextAnonymizerTest, PlaceholdersWrittenInTheInputAreReplacedToo) {
  analyzer->values = {{"PHONE_NUMBER", "081234567890"}};
  TextAnonymizer anonymizer(analyzer);
  const std::string text =
      "Tulis <PHONE_NUMBER_1> lalu <phone_number_2>x <<PHONE_NUMBER_3>> 081234567890";
  const std::string masked = anonymizer.anonymize({.text = text});
  EXPECT_EQ(masked,
            "Tulis <PHONE_NUMBER_4> lalu <PHONE_NUMBER_5>x <<PHONE_NUMBER_6>> <PHONE_NUMBER_7>");
  EXPECT_EQ(anonymizer.deanonymize(masked), text);

  // The first fake name seed 9 gives, written in the input before its value.
  analyzer->values = {{"PERSON", "Budi"}};
  TextAnonymizer probe(analyzer, {.add_default_faker_operators = true, .faker_seed = 9});
  const std::string first = probe.anonymize({.text = "Budi."});
  ASSERT_EQ(first.back(), '.');
  const std::string name = first.substr(0, first.size() - 1);
  for (const std::string& input :
       {name + " menulis tentang Budi.", "tentang Budi, kata " + nubo_host::upper(name)}) {
    TextAnonymizer seeded(analyzer, {.add_default_faker_operators = true, .faker_seed = 9});
    const std::string out = seeded.anonymize({.text = input});
    EXPECT_EQ(seeded.deanonymize(out), input) << out;
    EXPECT_NE(seeded.anonymizer_mapping().at("PERSON").at("Budi"), name);
  }
}

// A value stored in one case and detected in another later keeps its own case.
TEST_F(TextAnonymizerTest, ValueMetInAnotherCaseUsesItsOwnPair) {
  for (bool fake_values : {false, true}) {
    TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = fake_values});
    analyzer->values = {{"EMAIL_ADDRESS", "Budi@Contoh.co.id"}};
    const std::string first = anonymizer.anonymize({.text = "Email Budi@Contoh.co.id"});
    analyzer->values = {{"EMAIL_ADDRESS", "budi@contoh.co.id"}};
    const std::string second = anonymizer.anonymize({.text = "Email budi@contoh.co.id lagi"});
    EXPECT_EQ(anonymizer.deanonymize(first), "Email Budi@Contoh.co.id");
    EXPECT_EQ(anonymizer.deanonymize(second), "Email budi@contoh.co.id lagi");
    if (!fake_values) {
      EXPECT_EQ(second, "Email <EMAIL_ADDRESS_2> lagi");
    }
  }
}

// Inside a URL an organisation, project or brand name stays as written, whether it was detected
// in this call or stored before; other values are replaced there too.
TEST_F(TextAnonymizerTest, DetectedNamesInsideUrlsStayAsWritten) {
  analyzer->values = {{"ORGANIZATION", "contoh"},
                      {"PROJECT", "Garuda"},
                      {"PERSON", "budi"},
                      {"PHONE_NUMBER", "0812345678"}};
  TextAnonymizer anonymizer(analyzer);
  const std::string text =
      "Lamar di https://contoh.co.id/karir/Garuda?ref=budi atau www.garuda.id, contoh, Garuda, "
      "budi, 0812345678";
  const std::string masked = anonymizer.anonymize({.text = text});
  EXPECT_EQ(masked,
            "Lamar di https://contoh.co.id/karir/Garuda?ref=<PERSON_1> atau www.garuda.id, "
            "<ORGANIZATION_1>, <PROJECT_1>, <PERSON_1>, <PHONE_NUMBER_1>");
  EXPECT_EQ(anonymizer.deanonymize(masked), text);
  EXPECT_EQ(anonymize_with_mapping(text, anonymizer.anonymizer_mapping()), masked);
}

// A stored original that a detected span cuts into gives way to the span without blocking the
// shorter stored originals beside it.
TEST_F(TextAnonymizerTest, StoredMatchCutByADetectedSpanBlocksNothing) {
  analyzer->extra = {{.entity_type = "LOCATION", .start = 5, .end = 17, .score = 0.9}};
  auto store = std::make_shared<utils::DeanonymizerMapping>(
      MappingDataType{{"PERSON", {{"<PERSON_1>", "Budi Santoso"}, {"<PERSON_2>", "Budi"}}}});
  TextAnonymizer anonymizer(analyzer, {.deanonymizer_mapping = store});
  const std::string text = "Budi Santoso Jaya";
  const std::string masked = anonymizer.anonymize({.text = text});
  EXPECT_EQ(masked, "<PERSON_2> <LOCATION_1>");
  EXPECT_EQ(anonymizer.deanonymize(masked), text);
}

TEST_F(TextAnonymizerTest, FakeValuesNeverCollideWithStoredReplacements) {
  analyzer->values = {{"PERSON", "Budi"}, {"PERSON", "Sari"}};
  // The first fake name seed 5 gives, already stored for someone else.
  TextAnonymizer probe(analyzer, {.add_default_faker_operators = true, .faker_seed = 5});
  const std::string first = probe.anonymize({.text = "Budi"});
  auto store =
      std::make_shared<utils::DeanonymizerMapping>(MappingDataType{{"PERSON", {{first, "Andi"}}}});
  TextAnonymizer seeded(
      analyzer,
      {.add_default_faker_operators = true, .faker_seed = 5, .deanonymizer_mapping = store});
  const std::string masked = seeded.anonymize({.text = "Budi dan Sari"});
  EXPECT_EQ(masked.find(first), std::string::npos) << masked;
  EXPECT_EQ(seeded.deanonymize(masked), "Budi dan Sari");
  EXPECT_EQ(seeded.deanonymize(first), "Andi");
  EXPECT_TRUE(store->ambiguous_replacements().empty());
}

// Text of an input that restoring would take, a stored replacement or a numbered placeholder,
// is replaced like a value of its type, so it never comes back as another document's value:
// after a sequence of calls, every output still restores to its own input.
TEST_F(TextAnonymizerTest, ReplacementsInALaterInputAreReplacedToo) {
  const std::string nik = "3171014112900001";
  const std::string nik2 = "3171014112900002";
  analyzer->values = {{"ID_KTP", nik}, {"ID_KTP", nik2}};
  struct Case {
    std::string name;
    bool fake_values;
    // Inputs in calling order; "{1}" stands for the first output's replacement of `nik`.
    std::vector<std::string> inputs;
    std::vector<std::string> expected;  // outputs, with placeholders
  };
  const std::vector<Case> cases = {
      {"StoredPlaceholder",
       false,
       {"NIK " + nik, "lihat <ID_KTP_1> saja", "lihat <id_ktp_1>, <ID_KTP_1>"},
       {"NIK <ID_KTP_1>", "lihat <ID_KTP_2> saja", "lihat <ID_KTP_3>, <ID_KTP_2>"}},
      {"GluedStoredPlaceholder",
       false,
       {"NIK " + nik, "kode x<ID_KTP_1>"},
       {"NIK <ID_KTP_1>", "kode x<ID_KTP_2>"}},
      {"PlaceholderOfANumberNotYetUsed",
       false,
       {"lihat <ID_KTP_2> saja, <Person_1>", "NIK " + nik + " dan " + nik2},
       {"lihat <ID_KTP_1> saja, <PERSON_2>", "NIK <ID_KTP_2> dan <ID_KTP_3>"}},
      {"StoredFakeValue", true, {"NIK " + nik, "lihat {1} saja", "kode x{1}, {1}_"}, {}},
      {"PlaceholderWithFakeValues",
       true,
       {"lihat <ID_KTP_2> saja", "NIK " + nik + " dan " + nik2, "<ID_KTP_2>"},
       {}},
  };
  for (const Case& c : cases) {
    TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = c.fake_values});
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    for (std::string input : c.inputs) {
      for (std::size_t p = input.find("{1}"); p != std::string::npos; p = input.find("{1}")) {
        input.replace(p, 3, *anonymizer.store()->replacement_for("ID_KTP", nik));
      }
      inputs.push_back(input);
      outputs.push_back(anonymizer.anonymize({.text = input}));
    }
    if (!c.expected.empty()) {
      EXPECT_EQ(outputs, c.expected) << c.name;
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      EXPECT_EQ(anonymizer.deanonymize(outputs[i]), inputs[i]) << c.name << " " << outputs[i];
    }
  }
}

// The three overlaps a new user meets: a phone number that runs into a tax number, into an
// e-mail address, and an organisation name that runs into one. Nothing detected stays.
TEST(TextAnonymizerWithTextAnalyzer, OverlappingValuesLeaveNothingInTheClear) {
  auto analyzer = std::make_shared<TextAnalyzer>();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"telp 0812 3456 7890 12.345.678.9-012.000 ok", "telp <ID_NPWP_1> ok"},
      {"telp +62 21 5550 1234-agus.s@kantor.id", "telp <EMAIL_ADDRESS_1>"},
      {"NPWP PT Maju Jayarina.w@contoh.com", "NPWP <EMAIL_ADDRESS_1>"},
  };
  for (const auto& [text, expected] : cases) {
    for (bool fake_values : {false, true}) {
      TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = fake_values});
      const std::string masked = anonymizer.anonymize({.text = text});
      if (!fake_values) {
        EXPECT_EQ(masked, expected);
      }
      EXPECT_EQ(anonymizer.deanonymize(masked), text) << masked;
    }
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector
