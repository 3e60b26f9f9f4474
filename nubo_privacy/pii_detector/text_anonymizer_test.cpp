#include "nubo_privacy/pii_detector/text_anonymizer.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/utils/detail/replacement_index.hpp"
#include "nubo_privacy/pii_detector/utils/phone_number_boundary.hpp"
#include "nubo_privacy/pii_detector/utils/url_detection.hpp"
#include "platform/host/regex.hpp"
#include "platform/host/text.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using presidio_analyzer::RecognizerResult;
using utils::MappingDataType;

// The straightforward form of mapping application: one pattern per entry, longest original
// first, each entry's matches searched in the input text and claimed in turn.
std::string reference_apply(const std::string& text, const MappingDataType& mapping) {
  struct Entry {
    std::string type, original, replacement;
  };
  std::vector<Entry> entries;
  for (const auto& [type, inner] : mapping) {
    for (const auto& [original, replacement] : inner) {
      if (!nubo_host::strip(original).empty()) entries.push_back({type, original, replacement});
    }
  }
  auto preserved = [](const std::string& t) {
    return t == "PROJECT" || t == "ORGANIZATION" || t == "BRAND_NAME";
  };
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const auto la = nubo_host::utf8_length(a.original), lb = nubo_host::utf8_length(b.original);
    return std::make_tuple(-static_cast<long>(la), !preserved(a.type), a.type, a.original,
                           a.replacement) < std::make_tuple(-static_cast<long>(lb),
                                                            !preserved(b.type), b.type, b.original,
                                                            b.replacement);
  });
  const nubo_host::Text t(text);
  const auto urls = utils::find_url_spans(t.cps());
  std::vector<std::pair<std::size_t, std::size_t>> claimed;
  std::vector<std::tuple<std::size_t, std::size_t, std::string>> selected;
  auto overlaps = [](std::size_t s, std::size_t e, std::size_t os, std::size_t oe) {
    return s < oe && os < e;
  };
  for (const Entry& entry : entries) {
    auto pattern =
        entry.type == "PHONE_NUMBER"
            ? utils::phone_number_replacement_pattern(entry.original)
            : nubo_host::Regex::compile("(?<!\\w)" + nubo_host::escape(entry.original) + "(?!\\w)",
                                        nubo_host::IGNORECASE);
    for (const nubo_host::Match& m : pattern->finditer(t.cps())) {
      if (std::any_of(claimed.begin(), claimed.end(), [&](const auto& c) {
            return overlaps(m.start(), m.end(), c.first, c.second);
          })) {
        continue;
      }
      claimed.emplace_back(m.start(), m.end());
      if (preserved(entry.type) && std::any_of(urls.begin(), urls.end(), [&](const auto& u) {
            return overlaps(m.start(), m.end(), u.start, u.end);
          })) {
        continue;
      }
      selected.emplace_back(m.start(), m.end(), entry.replacement);
    }
  }
  std::sort(selected.begin(), selected.end());
  std::string out;
  std::size_t last = 0;
  for (const auto& [s, e, r] : selected) {
    out += t.slice(last, s) + r;
    last = e;
  }
  return out + t.slice(last, t.size());
}

TEST(AnonymizeWithMapping, AppliesTheMappingRules) {
  struct Case {
    std::string name;
    MappingDataType mapping;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"AnyCase",
       {{"PERSON", {{"John Doe", "<PERSON_1>"}}}},
       "Hello John Doe, JOHN DOE and john doe",
       "Hello <PERSON_1>, <PERSON_1> and <PERSON_1>"},
      {"EmptyMapping", {}, "Hello John", "Hello John"},
      {"WholeWordsOnly",
       {{"PERSON", {{"John", "<P>"}}}},
       "John's Johnson _John John2 (John)",
       "<P>'s Johnson _John John2 (<P>)"},
      {"LongerFirstWhateverTheOrder",
       {{"PERSON", {{"Jane", "<A>"}, {"Jane Smith", "<B>"}}}},
       "Jane Smith met Jane",
       "<B> met <A>"},
      {"OriginalsThatArePrefixesOfOneAnother",
       {{"PERSON", {{"Santoso Budi", "<A>"}, {"Santo", "<B>"}, {"San", "<C>"}}}},
       "San Santo Santoso Budi Santos SANTOSO BUDI",
       "<C> <B> <A> Santos <A>"},
      {"EqualLengthSortsByOriginal",
       {{"LOCATION", {{"San Jose", "<SJ>"}, {"Jose Bay", "<JB>"}}}},
       "San Jose Bay",
       "San <JB>"},
      {"LongerOverlapWins",
       {{"LOCATION", {{"New York", "<NY>"}, {"York City", "<YC>"}}}},
       "New York City",
       "New <YC>"},
      {"CaseVariantsOfOneOriginal",
       {{"PERSON", {{"John", "<J1>"}, {"JOHN", "<J2>"}}}},
       "John JOHN john",
       "<J2> <J2> <J2>"},
      {"UrlPreservedTypeWinsOutsideAndStaysInsideUrls",
       {{"PERSON", {{"nubo", "<P>"}}}, {"BRAND_NAME", {{"nubo", "<B>"}}}},
       "nubo at https://nubo.example.com/x",
       "<B> at https://nubo.example.com/x"},
      {"OnlyUrlPreservedTypesStayInUrls",
       {{"ORGANIZATION", {{"acme", "<O>"}}}, {"PERSON", {{"budi", "<P>"}}}},
       "acme: www.acme.com/budi",
       "<O>: www.acme.com/<P>"},
      {"ReplacementsAreNeverMatchedAgain",
       {{"PERSON", {{"Maya", "Maya Hart"}, {"Hart", "Budi"}}}},
       "Maya and Hart",
       "Maya Hart and Budi"},
      {"BlankOriginalsAreSkippedSpacesAreKept",
       {{"PERSON", {{"", "<E>"}, {"   ", "<S>"}, {" Budi", "<B>"}}}},
       "Hi Budi, Budi",
       "Hi Budi,<B>"},
      {"PhoneBoundaries",
       {{"PHONE_NUMBER", {{"0812-3456", "<T>"}}}},
       "call 0812-3456. or /0812-3456 or 0812-3456.x or 0812-3456",
       "call <T>. or /0812-3456 or 0812-3456.x or <T>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(anonymize_with_mapping(c.text, c.mapping), c.expected) << c.name;
    EXPECT_EQ(reference_apply(c.text, c.mapping), c.expected) << c.name << " (reference)";
  }
}

// The one-pass application must give what the per-entry algorithm gives, on texts built to hit
// boundaries, overlaps, case variants, URLs and phone rules.
TEST(AnonymizeWithMapping, EqualsThePerEntryAlgorithmOnGeneratedCases) {
  const std::vector<std::string> words = {"john",       "John",  "JOHN",      "smith",  "Jane",
                                          "jane smith", "nubo",  "acme",      "Straße", "STRASSE",
                                          "ẞ",          "σοφία", "ΣΟΦΊΑ",     "Kelvin", "KELVIN",
                                          "0812",       "3456",  "0812-3456", "ı",      "İstanbul"};
  const std::vector<std::string> glue = {" ",     " ", ", ", "_",   "/",        ".",
                                         ". ",    "-", "@",  "'s ", "https://", "www.",
                                         ".com/", "?", ": ", "2",   "\n"};
  const std::vector<std::string> types = {"PERSON", "PHONE_NUMBER", "ORGANIZATION", "LOCATION",
                                          "BRAND_NAME"};
  std::mt19937 rng(7);
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int n = 3 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) text += pick(words) + pick(glue);
    MappingDataType mapping;
    const int entries = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < entries; ++i) {
      std::string original = pick(words);
      if (rng() % 3 == 0) original += pick(glue) + pick(words);
      mapping[pick(types)][original] = "<R" + std::to_string(i) + ">";
    }
    ASSERT_EQ(anonymize_with_mapping(text, mapping), reference_apply(text, mapping))
        << "text: " << text;
  }
}

// Word boundaries and case-insensitive equality, code point by code point, as the regex layer
// sees them: for a sample of code points c, the original "a" + c is looked for next to c, next to
// its case variants and after a letter.
TEST(AnonymizeWithMapping, EqualsThePerEntryAlgorithmCodePointByCodePoint) {
  for (char32_t c = 0x20; c < 0x30000; c += (c < 0x3000 ? 1 : 37)) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const std::u32string variants = {
        c, static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))),
        static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))),
        static_cast<char32_t>(u_totitle(static_cast<UChar32>(c))),
        static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT))};
    std::u32string text;
    for (char32_t v : variants)
      text +=
          U" a" + std::u32string(1, v) + U" x" + std::u32string(1, v) + U"a" + std::u32string(1, v);
    const std::string original = nubo_host::utf32_to_utf8(U"a" + std::u32string(1, c));
    const MappingDataType mapping = {
        {"PERSON", {{original, "<P>"}}},
        {"PHONE_NUMBER", {{nubo_host::utf32_to_utf8(std::u32string(1, c) + U"a"), "<T>"}}}};
    const std::string utf8 = nubo_host::utf32_to_utf8(text);
    ASSERT_EQ(anonymize_with_mapping(utf8, mapping), reference_apply(utf8, mapping))
        << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

// Detects fixed (entity type, value) pairs wherever the value stands in the text.
class FakeAnalyzer : public BaseTextAnalyzer {
 public:
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<RecognizerResult> extra;  // returned as given
  std::function<void()> fail;
  int calls = 0;
  AnalyzeOptions last;

  std::vector<RecognizerResult> analyze(const AnalyzeOptions& options) override {
    ++calls;
    last = options;
    if (fail) fail();
    std::vector<RecognizerResult> out = extra;
    const std::u32string text = nubo_host::utf8_to_utf32(options.text);
    for (const auto& [type, value] : values) {
      const std::u32string v = nubo_host::utf8_to_utf32(value);
      for (std::size_t p = text.find(v); p != std::u32string::npos; p = text.find(v, p + 1)) {
        out.push_back({.entity_type = type, .start = p, .end = p + v.size(), .score = 0.9});
      }
    }
    return out;
  }
};

struct AnonymizerFixture : testing::Test {
  std::shared_ptr<FakeAnalyzer> analyzer = std::make_shared<FakeAnalyzer>();
};

using TextAnonymizerTest = AnonymizerFixture;

TEST_F(TextAnonymizerTest, NumbersPlaceholdersAcrossCallsAndRestores) {
  analyzer->values = {{"PERSON", "Budi"}, {"PERSON", "Sari"}};
  TextAnonymizer anonymizer(analyzer);
  const std::string text = "Budi bertemu Sari. Budi pulang.";
  const std::string masked = anonymizer.anonymize({.text = text});
  EXPECT_EQ(masked, "<PERSON_1> bertemu <PERSON_2>. <PERSON_1> pulang.");
  EXPECT_EQ(anonymizer.deanonymize(masked), text);
  EXPECT_EQ(analyzer->last.language, "id");
  EXPECT_EQ(analyzer->last.score_threshold, 0.46);

  // A later call reuses stored values even when they are not detected again.
  analyzer->values = {{"PERSON", "Andi"}};
  EXPECT_EQ(anonymizer.anonymize({.text = "Andi, Sari dan budi", .entities = {{"PERSON"}}}),
            "<PERSON_3>, <PERSON_2> dan <PERSON_1>");
  EXPECT_EQ(
      anonymizer.anonymizer_mapping(),
      (MappingDataType{
          {"PERSON", {{"Budi", "<PERSON_1>"}, {"Sari", "<PERSON_2>"}, {"Andi", "<PERSON_3>"}}}}));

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
    TextAnonymizer anonymizer(
        analyzer, {.deanonymizer_mapping = std::make_shared<utils::DeanonymizerMapping>(c.store)});
    EXPECT_EQ(anonymizer.deanonymize(c.text), c.expected) << c.name;
  }
}

// The calls without detection reject a text that is not UTF-8 as a decoding error and change
// nothing.
TEST_F(TextAnonymizerTest, CallsWithoutDetectionRejectATextThatIsNotUtf8) {
  const MappingDataType store = {{"PERSON", {{"<PERSON_1>", "Budi"}}}};
  TextAnonymizer anonymizer(
      analyzer, {.deanonymizer_mapping = std::make_shared<utils::DeanonymizerMapping>(store)});
  for (const std::string text :
       {"<PERSON_1> caf\xC3", "\xFF<PERSON_1>", "<PERSON_1>\xED\xA0\x80"}) {
    EXPECT_THROW(anonymizer.deanonymize(text), nubo_host::UnicodeError) << text;
    EXPECT_THROW(anonymize_with_mapping(text, {{"PERSON", {{"Budi", "<PERSON_1>"}}}}),
                 nubo_host::UnicodeError)
        << text;
  }
  EXPECT_EQ(anonymizer.deanonymizer_mapping(), store);
}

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

// The analyzer is used through its `analyze` alone: a TextAnalyzer subclass that filters its
// results is obeyed.
TEST(TextAnonymizerWithTextAnalyzer, UsesAnOverriddenAnalyze) {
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
  EXPECT_THROW(TextAnonymizer(nullptr), std::invalid_argument);
  EXPECT_THROW(anonymize_with_mapping("Budi", {{"PERSON", {{"Budi", "caf\xC3"}}}}),
               std::invalid_argument);
  EXPECT_THROW(
      anonymize_with_mapping("Budi", {{"PERSON", {{"Budi", "Sari"}}}, {"X", {{"a", "\xFF"}}}}),
      std::invalid_argument);
  TextAnonymizer anonymizer(
      analyzer, {.deanonymizer_mapping = std::make_shared<utils::DeanonymizerMapping>(
                     MappingDataType{{"PERSON", {{"<PERSON_1>", "Sari"}, {"Budi", ""}}}})});
  EXPECT_THROW(anonymizer.deanonymize("caf\xC3"), std::invalid_argument);
  // An operator's replacement that is not UTF-8 fails the call and is not stored.
  analyzer->values = {{"LOCATION", "Bandung"}};
  anonymizer.add_operators(OperatorTable{
      {"LOCATION",
       {"custom", {{"lambda", presidio_anonymizer::CustomFunction([](const std::string&) {
                      return std::string("caf\xC3");
                    })}}}}});
  EXPECT_THROW(anonymizer.anonymize({.text = "Bandung"}), PrivacyRuntimeError);
  EXPECT_EQ(anonymizer.deanonymizer_mapping().find("LOCATION"), nullptr);
  anonymizer.remove_all_operators();
  EXPECT_EQ(anonymizer.anonymize({.text = "Bandung"}), "<LOCATION_1>");
  analyzer->values.clear();
  // A given pair with a blank original is skipped: it would erase its key from later texts.
  EXPECT_EQ(anonymizer.anonymize({.text = "Budi dan Sari"}), "Budi dan <PERSON_1>");
  EXPECT_EQ(anonymizer.deanonymize("Budi dan <PERSON_1>"), "Budi dan Sari");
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

TEST_F(TextAnonymizerTest, GivenStoreKeepsItsPairsAndNumbersOnFromTheNextFreeNumber) {
  auto store = std::make_shared<utils::DeanonymizerMapping>(
      MappingDataType{{"PERSON", {{"<PERSON_2>", "Sari"}}}});
  analyzer->values = {{"PERSON", "Budi"}};
  TextAnonymizer anonymizer(analyzer, {.deanonymizer_mapping = store});
  EXPECT_EQ(anonymizer.anonymize({.text = "Budi dan Sari"}), "<PERSON_3> dan <PERSON_2>");
  EXPECT_EQ(store->data(),
            (MappingDataType{{"PERSON", {{"<PERSON_2>", "Sari"}, {"<PERSON_3>", "Budi"}}}}));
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

TEST_F(TextAnonymizerTest, FakerOperatorsGiveSeededValuesOfTheRightShape) {
  analyzer->values = {{"PERSON", "Budi Santoso"},
                      {"ID_KTP", "3171012345678901"},
                      {"EMAIL_ADDRESS", "budi@contoh.co.id"},
                      {"MONEY", "Rp 5.000"}};
  const std::string text = "Budi Santoso 3171012345678901 budi@contoh.co.id Rp 5.000";
  // The fake-value table replaces a given operator table, which still decides the skip flag.
  auto given = std::make_shared<OperatorTable>(
      OperatorTable{{"PERSON", {"replace", {{"new_value", std::string("<SIAPA>")}}}}});
  TextAnonymizer a(analyzer, {.operators = given,
                              .add_default_faker_operators = true,
                              .skip_format_duplicates = std::nullopt});
  TextAnonymizer b(analyzer, {.add_default_faker_operators = true});
  EXPECT_NE(a.operators, given);
  EXPECT_EQ(given->size(), 1u);
  EXPECT_TRUE(a.skip_format_duplicates);
  EXPECT_EQ(a.operators->size(), 35u);
  EXPECT_EQ(a.operators->front().first, "PERSON");
  EXPECT_EQ(a.operators->front().second.operator_name, "custom");
  const std::string masked = a.anonymize({.text = text});
  b.anonymize({.text = text});
  const auto mapping = a.anonymizer_mapping();
  EXPECT_EQ(mapping.at("PERSON").at("Budi Santoso"),
            b.anonymizer_mapping().at("PERSON").at("Budi Santoso"));
  EXPECT_TRUE(
      nubo_host::Regex::compile(std::string_view(R"(\d{16})"))
          ->fullmatch(nubo_host::utf8_to_utf32(mapping.at("ID_KTP").at("3171012345678901"))));
  EXPECT_NE(mapping.at("EMAIL_ADDRESS").at("budi@contoh.co.id").find('@'), std::string::npos);
  // No fake-value entry for MONEY: the engine's placeholder, unnumbered as `a` skips formatting.
  EXPECT_EQ(mapping.at("MONEY").at("Rp 5.000"), "<MONEY>");
  EXPECT_EQ(b.anonymizer_mapping().at("MONEY").at("Rp 5.000"), "<MONEY_1>");
  EXPECT_EQ(a.deanonymize(masked), text);
}

TEST_F(TextAnonymizerTest, SkipFormatDuplicatesResolution) {
  auto table = std::make_shared<OperatorTable>();
  EXPECT_FALSE(TextAnonymizer(analyzer).skip_format_duplicates);
  EXPECT_FALSE(TextAnonymizer(analyzer, {.operators = table}).skip_format_duplicates);
  EXPECT_TRUE(TextAnonymizer(analyzer, {.operators = table, .skip_format_duplicates = std::nullopt})
                  .skip_format_duplicates);
  EXPECT_FALSE(
      TextAnonymizer(analyzer, {.skip_format_duplicates = std::nullopt}).skip_format_duplicates);
  EXPECT_TRUE(TextAnonymizer(analyzer, {.operators = table, .skip_format_duplicates = std::nullopt})
                  .store()
                  ->skip_format_duplicates());
}

TEST_F(TextAnonymizerTest, OperatorTableIsSharedAndChangedInPlace) {
  analyzer->values = {{"PERSON", "Budi"}};
  TextAnonymizer anonymizer(analyzer);
  auto table = std::make_shared<OperatorTable>(
      OperatorTable{{"PERSON", {"replace", {{"new_value", std::string("<SIAPA>")}}}}});
  anonymizer.add_operators(table);
  EXPECT_EQ(anonymizer.operators, table);
  EXPECT_EQ(anonymizer.anonymize({.text = "Budi"}), "<SIAPA_1>");
  anonymizer.add_operators(OperatorTable{{"LOCATION", {"replace", {}}}});
  EXPECT_EQ(table->size(), 2u);
  anonymizer.remove_all_operators();
  EXPECT_TRUE(table->empty());
  anonymizer.reset_deanonymizer_mapping();
  EXPECT_EQ(anonymizer.anonymize({.text = "Budi"}), "<PERSON_1>");
}

TEST_F(TextAnonymizerTest, FailuresAreConvertedAndLeaveTheStoreAsItWas) {
  analyzer->values = {{"PERSON", "Budi"}};
  TextAnonymizer anonymizer(analyzer);
  anonymizer.anonymize({.text = "Budi"});
  analyzer->fail = [] { throw std::out_of_range("boom"); };
  try {
    anonymizer.anonymize({.text = "Sari"});
    FAIL() << "no error";
  } catch (const PrivacyRuntimeError& e) {
    EXPECT_EQ(e.code(), "NUBO-PRIV-RUNTIME");
    EXPECT_EQ(e.debug_info().error_type, "out_of_range");
  }
  analyzer->fail = [] { throw InvalidInputError(); };
  EXPECT_THROW(anonymizer.anonymize({.text = "Sari"}), InvalidInputError);
  EXPECT_EQ(anonymizer.deanonymizer_mapping(),
            (MappingDataType{{"PERSON", {{"<PERSON_1>", "Budi"}}}}));
}

// Text that is not UTF-8 is refused the same way whatever the analyzer, before any analyzer
// sees it. `deanonymize` with an empty store gives any text back unchanged.
TEST_F(TextAnonymizerTest, RefusesATextThatIsNotUtf8WhateverTheAnalyzer) {
  TextAnonymizer anonymizer(analyzer);
  for (const std::string text : {"Email caf\xC3", "\xFF", "NIK \xED\xA0\x80"}) {
    try {
      anonymizer.anonymize({.text = text});
      FAIL() << "no error";
    } catch (const InvalidInputError& e) {
      EXPECT_STREQ(e.what(),
                   "The `text` input must be valid UTF-8. Provide the text as UTF-8, then try "
                   "again.");
      EXPECT_EQ(e.debug_info().to_json().dump(),
                R"({"class_name":"InvalidInputError","parameter":"text"})");
    }
    EXPECT_EQ(anonymizer.deanonymize(text), text);
  }
  EXPECT_EQ(analyzer->calls, 0);
  EXPECT_TRUE(anonymizer.deanonymizer_mapping().empty());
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

TEST(TextAnonymizerWithTextAnalyzer, UnsupportedLanguagePassesThrough) {
  TextAnonymizer anonymizer(std::make_shared<TextAnalyzer>());
  EXPECT_THROW(anonymizer.anonymize({.text = "Email budi@contoh.co.id", .language = "fr"}),
               UnsupportedLanguageError);
  // The analyzer's own verdict on a text that is not UTF-8.
  EXPECT_THROW(anonymizer.anonymize({.text = "Email caf\xC3"}), InvalidInputError);
  EXPECT_TRUE(anonymizer.deanonymizer_mapping().empty());
}

// deanonymize(anonymize(x)) == x over generated texts in which every value has one spelling,
// and no detected value is left in the output.
TEST(TextAnonymizerWithTextAnalyzer, RoundTripsGeneratedTexts) {
  auto analyzer = std::make_shared<TextAnalyzer>();
  std::mt19937 rng(11);
  auto digits = [&](int n) {
    std::string s(1, static_cast<char>('1' + rng() % 9));
    while (static_cast<int>(s.size()) < n) s += static_cast<char>('0' + rng() % 10);
    return s;
  };
  const std::vector<std::string> filler = {"Halo",  "saya",  "tinggal", "di",   "kantor", "dan",
                                           "nomor", "email", "hubungi", "kami", "terima", "kasih"};
  const std::vector<std::string> separators = {" ", ", ", ". ", "\n", " (", ") "};
  int nonempty = 0;
  const std::vector<std::string> placeholders = {"<ID_KTP_1>", "<EMAIL_ADDRESS_1>",
                                                 "<phone_number_1>", "<IP_ADDRESS_2>"};
  for (int round = 0; round < 60; ++round) {
    const TextAnonymizerOptions options{.add_default_faker_operators = round % 2 == 1,
                                        .faker_seed = round};
    TextAnonymizer anonymizer(analyzer, options);
    std::set<std::string> used;
    std::string text;
    for (int i = 0; i < 12; ++i) {
      std::string value;
      switch (rng() % 8) {
        case 0:
          value = "user" + digits(3) + "@contoh" + digits(2) + ".co.id";
          break;
        case 1:
          value = "08" + digits(2) + "-" + digits(4) + "-" + digits(4);
          break;
        case 2:
          value = "31" + digits(14);
          break;
        case 3:
          value = "10." + std::to_string(rng() % 250) + "." + std::to_string(rng() % 250) + ".7";
          break;
        case 4:  // glued to its label
          value = "NIK31" + digits(14);
          break;
        case 5:  // written in the input, no replacement of this anonymiser
          value = placeholders[rng() % placeholders.size()];
          break;
        default:
          value = filler[rng() % filler.size()];
          break;
      }
      if (!used.insert(value).second) continue;
      text += value + separators[rng() % separators.size()];
    }
    if (options.add_default_faker_operators) {
      // The fake values the anonymiser would draw first, written in the input.
      TextAnonymizer probe(analyzer, options);
      probe.anonymize({.text = text});
      for (const utils::MappingPair& pair : probe.store()->pairs()) {
        if (pair.replacement.front() != '<') text = pair.replacement + " | " + text;
      }
    }
    AnalyzeOptions request;
    request.text = text;
    const auto detected = analyzer->analyze(request);
    const std::string masked = anonymizer.anonymize({.text = text});
    ASSERT_EQ(anonymizer.deanonymize(masked), text) << "masked: " << masked;
    const nubo_host::Text t(text);
    const std::u32string out = nubo_host::utf8_to_utf32(masked);
    for (const auto& r : detected) {
      const auto pattern = nubo_host::Regex::compile(
          "(?<!\\w)" + nubo_host::escape(t.slice(r.start, r.end)) + "(?!\\w)",
          nubo_host::IGNORECASE);
      EXPECT_FALSE(pattern->contains(out)) << t.slice(r.start, r.end) << " in " << masked;
    }
    nonempty += detected.empty() ? 0 : 1;
  }
  EXPECT_GT(nonempty, 50);
}

// The next placeholder numbers a store would give `type`, for writing them into an input.
std::vector<std::string> next_placeholders(const MappingDataType& store, const std::string& type) {
  std::set<std::string> keys;
  std::size_t count = 1;
  if (const utils::StringMapping* inner = store.find(type)) {
    count += inner->size();
    for (const auto& [key, original] : *inner) keys.insert(nubo_host::lower(key));
  }
  std::vector<std::string> out;
  for (std::size_t n = count; out.size() < 2; ++n) {
    const std::string key = "<" + type + "_" + std::to_string(n) + ">";
    if (keys.count(nubo_host::lower(key)) == 0) out.push_back(key);
  }
  return out;
}

// Same property with deterministic detection, the store growing over many calls of one
// anonymiser: values glued to words and to one another, placeholders already written in the
// input, two types over one stretch of text, and values met again in another case.
TEST_F(TextAnonymizerTest, RoundTripsGeneratedTextsWithFakeDetection) {
  std::mt19937 rng(3);
  const std::vector<std::string> names = {"Budi",    "Sari Dewi", "Andi",  "Siti Rahma", "Joko",
                                          "Jakarta", "Bandung",   "Bogor", "PT Maju",    "Rina"};
  const std::vector<std::string> filler = {"dan", "ke", "dari", "yang", "pergi", "rumah"};
  const std::vector<std::string> separators = {" ", ", ", ". ", "! ", " (", ") ", ": ", "", "_"};
  for (bool fake_values : {false, true}) {
    TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = fake_values});
    for (int round = 0; round < 200; ++round) {
      analyzer->values.clear();
      analyzer->extra.clear();
      const MappingDataType before = anonymizer.deanonymizer_mapping();
      std::string text;
      std::map<std::string, std::string> spelling;  // one spelling of a value per text
      for (int i = 0; i < 10; ++i) {
        std::string word = filler[rng() % filler.size()];
        switch (rng() % 8) {
          case 0:
          case 1:
          case 2: {
            word = names[rng() % names.size()];
            word = rng() % 4 == 0   ? nubo_host::upper(word)
                   : rng() % 4 == 0 ? nubo_host::lower(word)
                                    : word;
            auto [it, fresh] = spelling.emplace(nubo_host::lower(word), word);
            word = it->second;
            if (fresh) analyzer->values.emplace_back(rng() % 2 ? "PERSON" : "LOCATION", word);
            break;
          }
          case 3: {  // "Rp 1500.000": money "Rp 1500" and a phone number "1500.000"
            const std::string head = std::to_string(1000 + rng() % 9000);
            const std::string tail = std::to_string(100 + rng() % 900);
            if (!spelling.emplace(head, head).second) break;
            const std::size_t at = text.size();
            word = "Rp " + head + "." + tail;
            analyzer->extra.push_back(
                {.entity_type = "MONEY", .start = at, .end = at + 3 + head.size(), .score = 0.6});
            analyzer->extra.push_back({.entity_type = "PHONE_NUMBER",
                                       .start = at + 3,
                                       .end = at + word.size(),
                                       .score = 0.7});
            break;
          }
          case 4: {  // a placeholder the store would give next, written in the input
            const std::string type = rng() % 2 ? "PERSON" : "PHONE_NUMBER";
            word = next_placeholders(before, type)[rng() % 2];
            if (rng() % 2) word = nubo_host::lower(word);
            break;
          }
          default:
            break;
        }
        text += word + separators[rng() % separators.size()];
      }
      const std::string masked = anonymizer.anonymize({.text = text});
      ASSERT_EQ(anonymizer.deanonymize(masked), text) << "masked: " << masked;
      EXPECT_TRUE(anonymizer.store()->ambiguous_replacements().empty());
      if (fake_values) continue;  // a fake value may contain a name by chance
      for (const auto& [type, value] : analyzer->values) {
        EXPECT_EQ(masked.find(value), std::string::npos) << value << " in " << masked;
      }
    }
  }

  // Fake values written in the input: a probe with the same seed tells which ones the
  // anonymiser would draw first.
  for (int round = 0; round < 40; ++round) {
    analyzer->values.clear();
    analyzer->extra.clear();
    std::string text;
    std::set<std::string> used;
    for (int i = 0; i < 6; ++i) {
      std::string word = names[rng() % names.size()];
      if (used.insert(word).second)
        analyzer->values.emplace_back(rng() % 2 ? "PERSON" : "LOCATION", word);
      text += word + separators[rng() % 3];
    }
    const TextAnonymizerOptions options{.add_default_faker_operators = true, .faker_seed = round};
    TextAnonymizer probe(analyzer, options);
    probe.anonymize({.text = text});
    for (const utils::MappingPair& pair : probe.store()->pairs()) {
      text = (rng() % 2 ? pair.replacement : nubo_host::upper(pair.replacement)) + ", " + text;
    }
    TextAnonymizer anonymizer(analyzer, options);
    const std::string masked = anonymizer.anonymize({.text = text});
    ASSERT_EQ(anonymizer.deanonymize(masked), text) << "masked: " << masked;
  }
}

// One long-lived store of 10,000 distinct values, each call also meeting an earlier value that
// only the stored mapping finds: every output restores, with placeholders and with fake values
// (whose name tables run out long before).
TEST_F(TextAnonymizerTest, RoundTripsAStoreOfTenThousandValues) {
  auto name = [](std::size_t i) {
    std::string s = "Warga";
    do {
      s += static_cast<char>('a' + i % 26);
      i /= 26;
    } while (i > 0);
    return s;
  };
  for (bool fake_values : {false, true}) {
    std::mt19937 rng(5);
    TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = fake_values});
    for (std::size_t i = 0; i < 10000; ++i) {
      analyzer->values = {{"PERSON", name(i)}};
      const std::string text =
          name(i) + " bertemu " + (i > 0 ? name(rng() % i) : std::string("Andi")) + ".";
      const std::string masked = anonymizer.anonymize({.text = text});
      ASSERT_EQ(anonymizer.deanonymize(masked), text) << i << ": " << masked;
    }
    EXPECT_TRUE(anonymizer.store()->ambiguous_replacements().empty());
    EXPECT_EQ(anonymizer.anonymizer_mapping().at("PERSON").size(), 10000u);
  }
}

// Delegates to one TextAnalyzer and keeps the results of the last call, so that a test knows
// what the anonymiser was given.
class RecordingAnalyzer : public BaseTextAnalyzer {
 public:
  std::vector<RecognizerResult> analyze(const AnalyzeOptions& options) override {
    last = inner.analyze(options);
    return last;
  }

  TextAnalyzer inner;
  std::vector<RecognizerResult> last;
};

std::size_t occurrences(const std::u32string& text, const std::u32string& s) {
  std::size_t n = 0;
  for (std::size_t p = text.find(s); p != std::u32string::npos; p = text.find(s, p + 1)) ++n;
  return n;
}

// Checks that no run of letters or digits of a detected value was copied into `masked`. The
// output is pieces of the input copied unchanged and stored replacements; with every stored
// replacement cut out of the output and every detected span cut out of the input, a run that
// occurs more often in the rest of the output than in the rest of the input was copied from a
// detected span. Values of the URL-preserved types inside a URL stay as written by design.
testing::AssertionResult nothing_detected_left(const std::string& text, const std::string& masked,
                                               const std::vector<RecognizerResult>& detected,
                                               const utils::DeanonymizerMapping& store) {
  const std::u32string input = nubo_host::utf8_to_utf32(text);
  const auto urls = utils::find_url_spans(input);
  const auto exempt = [&](const RecognizerResult& r) {
    return (r.entity_type == "ORGANIZATION" || r.entity_type == "PROJECT" ||
            r.entity_type == "BRAND_NAME") &&
           std::any_of(urls.begin(), urls.end(),
                       [&](const auto& u) { return r.start < u.end && u.start < r.end; });
  };
  std::u32string input_rest = input;
  for (const RecognizerResult& r : detected) {
    if (exempt(r)) continue;
    for (std::size_t p = r.start; p < r.end; ++p) input_rest[p] = U'\x01';
  }
  // Longer replacements first, so a shorter one inside a longer one cuts nothing of another
  // value's text.
  std::vector<std::u32string> keys;
  for (const utils::MappingPair& pair : store.pairs()) {
    keys.push_back(utils::detail::fold_case(pair.replacement));
  }
  std::sort(keys.begin(), keys.end(),
            [](const std::u32string& a, const std::u32string& b) { return a.size() > b.size(); });
  std::u32string output = nubo_host::utf8_to_utf32(masked);
  const std::u32string folded_output = utils::detail::fold_case(output);
  std::u32string cut = folded_output;
  for (const std::u32string& key : keys) {
    if (key.empty()) continue;
    for (std::size_t p = cut.find(key); p != std::u32string::npos; p = cut.find(key, p + 1)) {
      for (std::size_t q = p; q < p + key.size(); ++q) output[q] = cut[q] = U'\x01';
    }
  }
  for (const RecognizerResult& r : detected) {
    if (exempt(r)) continue;
    for (std::size_t p = r.start; p < r.end;) {
      if (!nubo_host::isalnum(input[p])) {
        ++p;
        continue;
      }
      std::size_t q = p;
      while (q < r.end && nubo_host::isalnum(input[q])) ++q;
      const std::u32string run = input.substr(p, q - p);
      if (occurrences(output, run) > occurrences(input_rest, run)) {
        return testing::AssertionFailure()
               << r.entity_type << " [" << r.start << ", " << r.end << ") leaves \""
               << nubo_host::utf32_to_utf8(run) << "\" in: " << masked;
      }
      p = q;
    }
  }
  return testing::AssertionSuccess();
}

std::string random_digits(std::mt19937& rng, int n) {
  std::string s(1, static_cast<char>('1' + rng() % 9));
  while (static_cast<int>(s.size()) < n) s += static_cast<char>('0' + rng() % 10);
  return s;
}

std::string random_letters(std::mt19937& rng, int n) {
  std::string s;
  while (static_cast<int>(s.size()) < n) s += static_cast<char>('a' + rng() % 26);
  return s;
}

// A 16-digit card number that passes the Luhn check, grouped by four or not.
std::string random_card(std::mt19937& rng) {
  std::string s = "4" + random_digits(rng, 14);
  int sum = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    int d = s[s.size() - 1 - i] - '0';
    if (i % 2 == 0) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  s += static_cast<char>('0' + (10 - sum % 10) % 10);
  if (rng() % 2 == 0) return s;
  return s.substr(0, 4) + " " + s.substr(4, 4) + " " + s.substr(8, 4) + " " + s.substr(12);
}

// A value of one of the kinds the rule-based recognizers find, as users write them.
std::string random_value(std::mt19937& rng) {
  static const std::vector<std::string> orgs = {"PT Maju Jaya", "CV Sinar Abadi",
                                                "PT Bank Rakyat Tbk", "PT Sumber Makmur"};
  static const std::vector<std::string> hosts = {"kantor.id", "contoh.com", "mail.co.id"};
  switch (rng() % 9) {
    case 0:
      switch (rng() % 4) {
        case 0:
          return "08" + random_digits(rng, 2) + " " + random_digits(rng, 4) + " " +
                 random_digits(rng, 4);
        case 1:
          return "08" + random_digits(rng, 2) + "-" + random_digits(rng, 4) + "-" +
                 random_digits(rng, 4);
        case 2:
          return "+62 21 " + random_digits(rng, 4) + " " + random_digits(rng, 4);
        default:
          return "08" + random_digits(rng, 10);
      }
    case 1:
      return random_digits(rng, 2) + "." + random_digits(rng, 3) + "." + random_digits(rng, 3) +
             "." + random_digits(rng, 1) + "-" + random_digits(rng, 3) + "." +
             random_digits(rng, 3);
    case 2:
      return "31" + random_digits(rng, 14);
    case 3:
      return random_card(rng);
    case 4:
      return random_letters(rng, 3 + static_cast<int>(rng() % 4)) +
             (rng() % 2 ? "." + random_letters(rng, 1) : std::string()) + "@" +
             hosts[rng() % hosts.size()];
    case 5:
      switch (rng() % 3) {
        case 0:
          return "Rp " + random_digits(rng, 1 + static_cast<int>(rng() % 3)) + ".000.000";
        case 1:
          return "Rp" + random_digits(rng, 2) + "jt";
        default:
          return "USD " + random_digits(rng, 3);
      }
    case 6:
      return orgs[rng() % orgs.size()];
    case 7:
      return rng() % 2 ? "https://" + random_letters(rng, 6) + ".co.id/" + random_letters(rng, 4)
                       : "www." + random_letters(rng, 6) + ".com";
    default:
      return "10." + std::to_string(rng() % 250) + "." + std::to_string(rng() % 250) + "." +
             std::to_string(1 + rng() % 250);
  }
}

// Values of two or three kinds that touch or run into one another, between context words: no
// run of letters or digits of anything detected stays in the output, with placeholders and with
// fake values, and every output restores exactly.
TEST(TextAnonymizerWithTextAnalyzer, TouchingAndOverlappingValuesLeaveNothingInTheClear) {
  auto analyzer = std::make_shared<RecordingAnalyzer>();
  TextAnonymizer placeholders(analyzer);
  TextAnonymizer fakes(analyzer, {.add_default_faker_operators = true, .faker_seed = 3});
  const std::vector<std::string> before = {"telp", "NPWP",    "NIK",    "email", "kartu kredit",
                                           "gaji", "hubungi", "kantor", "",      "no rek"};
  const std::vector<std::string> after = {"ok", "ya", "", "terima kasih", "segera"};
  const std::vector<std::string> joiners = {"", "-", "#", "!", ".", ":", " ", " dan "};
  std::mt19937 rng(25);
  std::size_t grouped = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string text = before[rng() % before.size()] + " " + random_value(rng);
    const int values = 1 + static_cast<int>(rng() % 2);
    for (int v = 0; v < values; ++v) text += joiners[rng() % joiners.size()] + random_value(rng);
    text += " " + after[rng() % after.size()];
    const std::string language = rng() % 2 ? "en" : "id";
    for (TextAnonymizer* anonymizer : {&placeholders, &fakes}) {
      anonymizer->reset_deanonymizer_mapping();
      const std::string masked = anonymizer->anonymize({.text = text, .language = language});
      ASSERT_EQ(anonymizer->deanonymize(masked), text) << language << ": " << masked;
      ASSERT_TRUE(nothing_detected_left(text, masked, analyzer->last, *anonymizer->store()))
          << language << ": " << text;
      for (std::size_t i = 1; i < analyzer->last.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
          const RecognizerResult& a = analyzer->last[i];
          const RecognizerResult& b = analyzer->last[j];
          if (a.entity_type != b.entity_type && a.start < b.end && b.start < a.end) ++grouped;
        }
      }
    }
  }
  EXPECT_GT(grouped, 300u);  // the texts do bring results of two types over one stretch
}

// One anonymiser over a stream of documents that carry earlier outputs' replacements (as
// written, in another case, glued to words), whole earlier outputs and placeholders of numbers
// used or not yet used: at the end, every output still restores to its own input.
TEST(TextAnonymizerWithTextAnalyzer, EveryOutputOfAStreamRestores) {
  auto analyzer = std::make_shared<TextAnalyzer>();
  const std::vector<std::string> filler = {"Halo", "saya", "kantor", "dan", "mohon", "cek"};
  const std::vector<std::string> types = {"ID_KTP", "PHONE_NUMBER", "EMAIL_ADDRESS",
                                          "PERSON", "id_ktp",       "Catatan"};
  for (bool fake_values : {false, true}) {
    std::mt19937 rng(fake_values ? 52 : 25);
    TextAnonymizer anonymizer(analyzer, {.add_default_faker_operators = fake_values});
    std::vector<std::string> values;  // each written in one spelling only
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
    for (int doc = 0; doc < 300; ++doc) {
      std::string text;
      const int parts = 2 + static_cast<int>(rng() % 4);
      for (int part = 0; part < parts; ++part) {
        std::string segment;
        const std::size_t stored = anonymizer.store()->pairs().size();
        switch (rng() % 7) {
          case 0:
          case 1: {
            const std::string labels[] = {"NIK ", "telp ", "email ", "NPWP "};
            const int kind = static_cast<int>(rng() % 4);
            std::string value;
            if (!values.empty() && rng() % 3 == 0) {
              value = values[rng() % values.size()];
            } else {
              value = kind == 0   ? "31" + random_digits(rng, 14)
                      : kind == 1 ? "0812-" + random_digits(rng, 4) + "-" + random_digits(rng, 4)
                      : kind == 2
                          ? "user" + random_digits(rng, 4) + "@contoh.co.id"
                          : random_digits(rng, 2) + "." + random_digits(rng, 3) + "." +
                                random_digits(rng, 3) + ".1-" + random_digits(rng, 3) + ".000";
              values.push_back(value);
            }
            segment = labels[kind] + value;
            break;
          }
          case 2:
          case 3: {
            if (stored == 0) break;
            const std::string r = anonymizer.store()->pairs()[rng() % stored].replacement;
            switch (rng() % 6) {
              case 0:
                segment = nubo_host::upper(r);
                break;
              case 1:
                segment = nubo_host::lower(r);
                break;
              case 2:
                segment = "x" + r;
                break;
              case 3:
                segment = r + "_";
                break;
              case 4:
                segment = r + r;
                break;
              default:
                segment = r;
                break;
            }
            break;
          }
          case 4: {
            segment = "<" + types[rng() % types.size()] + "_" +
                      std::to_string(1 + rng() % (stored + 4)) + ">";
            if (rng() % 3 == 0) segment = "kode" + segment;
            break;
          }
          case 5:
            if (!outputs.empty()) {
              const std::string& earlier = outputs[rng() % outputs.size()];
              if (earlier.size() < 160) segment = earlier;
            }
            break;
          default:
            segment = filler[rng() % filler.size()];
            break;
        }
        if (segment.empty()) continue;
        static const char* const separators[] = {" ", ", ", ". ", " (", ") "};
        text += (text.empty() ? "" : separators[rng() % 5]) + segment;
      }
      if (text.empty()) text = "Halo";
      inputs.push_back(text);
      outputs.push_back(anonymizer.anonymize({.text = text}));
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      ASSERT_EQ(anonymizer.deanonymize(outputs[i]), inputs[i])
          << (fake_values ? "fake values, " : "placeholders, ") << "output " << i << ": "
          << outputs[i];
    }
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector
