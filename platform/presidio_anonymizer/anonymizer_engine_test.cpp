/*
 * Checks the engine's public steps against expected outputs. Two table-driven suites cover
 * conflict removal and whitespace merging, and compare results rendered as short
 * "TYPE[start,end)@score" strings. Plain tests cover rejected input, operator lookup by entity
 * type, agreement between operator_results and anonymize_decoded, and overlaps with and without a
 * strategy. The parameterised tests copy their input and check afterwards that the call left it
 * unchanged. The conflict suite also runs a second pass over its own output to check that the
 * result is stable.
 */
#include "platform/presidio_anonymizer/anonymizer_engine.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace presidio_anonymizer {
namespace {

using presidio_analyzer::RecognizerResult;
using Strategy = std::optional<ConflictResolutionStrategy>;

// Sets only type, span and score; every other field keeps RecognizerResult's default, and spans()
// never looks at those fields.
RecognizerResult R(const std::string& type, std::size_t start, std::size_t end, double score) {
  RecognizerResult r;
  r.entity_type = type;
  r.start = start;
  r.end = end;
  r.score = score;
  return r;
}

// A result as "TYPE[start,end)@score", so that mismatches read well.
std::vector<std::string> spans(const std::vector<RecognizerResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) {
    // std::to_string prints a double with six decimals (0.5 becomes "0.500000"), so substr(0, 3)
    // keeps "0.5". Two scores that differ only after the first decimal, such as 0.75 and 0.7,
    // render alike.
    out.push_back(r.entity_type + "[" + std::to_string(r.start) + "," + std::to_string(r.end) +
                  ")@" + std::to_string(r.score).substr(0, 3));
  }
  return out;
}

// The name becomes the gtest parameter name, so it must be letters, digits and underscores only.
// An empty strategy tests the default. `expected` lists spans() strings in output order.
struct ConflictCase {
  std::string name;
  std::vector<RecognizerResult> input;
  Strategy strategy;
  std::vector<std::string> expected;
};

class ConflictRemoval : public testing::TestWithParam<ConflictCase> {};

TEST_P(ConflictRemoval, KeepsTheExpectedResults) {
  const ConflictCase& c = GetParam();
  // The engine takes the results by value, so this const copy is copied again into the call. The
  // check after it compares type, span and score only.
  const auto input = c.input;
  const auto out =
      AnonymizerEngine().remove_conflicts_and_get_text_manipulation_data(input, c.strategy);
  EXPECT_EQ(spans(out), c.expected);
  EXPECT_EQ(spans(input), spans(c.input)) << "input changed";
  // A second pass finds nothing more to do.
  EXPECT_EQ(
      spans(AnonymizerEngine().remove_conflicts_and_get_text_manipulation_data(out, c.strategy)),
      c.expected);
}

// Short names for the two strategies; the cases that pass std::nullopt test the default, which the
// header says behaves as kMerge.
const auto kMerge = ConflictResolutionStrategy::MERGE_SIMILAR_OR_CONTAINED;
const auto kTrim = ConflictResolutionStrategy::REMOVE_INTERSECTIONS;

// SameTypeChainMergesIntoOne: [0,3) and [2,6) share code point 2, and [2,6) and [5,9) share code
// point 5, so all three become [0,9) with the highest score, 0.3. SameTypeTouchingSpansStayApart:
// ends are exclusive, so [0,4) and [4,8) share no code point.
// RemoveIntersectionsDropsWhatNothingIsLeftOf: PERSON at 0.9 keeps [0,5) and ORG at 0.8 keeps
// [5,10). That leaves LOCATION [2,8) at 0.3 with no code points, so it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConflictRemoval,
    testing::Values(
        ConflictCase{"ContainedOtherTypeDroppedWhateverItsScore",
                     {R("PERSON", 0, 10, 0.5), R("LOCATION", 2, 5, 0.9)},
                     std::nullopt,
                     {"PERSON[0,10)@0.5"}},
        ConflictCase{"ContainedSameTypeMergesWithHigherScore",
                     {R("PERSON", 0, 10, 0.5), R("PERSON", 2, 5, 0.9)},
                     kMerge,
                     {"PERSON[0,10)@0.9"}},
        ConflictCase{"SameTypeOverlapBecomesUnion",
                     {R("PERSON", 4, 10, 0.7), R("PERSON", 0, 6, 0.4)},
                     std::nullopt,
                     {"PERSON[0,10)@0.7"}},
        ConflictCase{"SameTypeChainMergesIntoOne",
                     {R("PERSON", 0, 3, 0.1), R("PERSON", 5, 9, 0.3), R("PERSON", 2, 6, 0.2)},
                     std::nullopt,
                     {"PERSON[0,9)@0.3"}},
        ConflictCase{"SameTypeTouchingSpansStayApart",
                     {R("PERSON", 4, 8, 0.5), R("PERSON", 0, 4, 0.5)},
                     std::nullopt,
                     {"PERSON[0,4)@0.5", "PERSON[4,8)@0.5"}},
        ConflictCase{"EqualSpansKeepHigherScore",
                     {R("LOCATION", 0, 5, 0.4), R("PERSON", 0, 5, 0.8)},
                     std::nullopt,
                     {"PERSON[0,5)@0.8"}},
        ConflictCase{"EqualSpansEqualScoresKeepFirst",
                     {R("PERSON", 0, 5, 0.5), R("LOCATION", 0, 5, 0.5)},
                     std::nullopt,
                     {"PERSON[0,5)@0.5"}},
        ConflictCase{"OtherTypeIntersectionKeptWithoutTrimming",
                     {R("PERSON", 0, 6, 0.8), R("LOCATION", 4, 10, 0.5)},
                     kMerge,
                     {"PERSON[0,6)@0.8", "LOCATION[4,10)@0.5"}},
        ConflictCase{"RemoveIntersectionsTrimsLowerOnTheRight",
                     {R("LOCATION", 4, 10, 0.5), R("PERSON", 0, 6, 0.8)},
                     kTrim,
                     {"PERSON[0,6)@0.8", "LOCATION[6,10)@0.5"}},
        ConflictCase{"RemoveIntersectionsTrimsLowerOnTheLeft",
                     {R("LOCATION", 0, 6, 0.5), R("PERSON", 4, 10, 0.8)},
                     kTrim,
                     {"LOCATION[0,4)@0.5", "PERSON[4,10)@0.8"}},
        ConflictCase{"RemoveIntersectionsDropsWhatNothingIsLeftOf",
                     {R("PERSON", 0, 5, 0.9), R("LOCATION", 2, 8, 0.3), R("ORG", 5, 10, 0.8)},
                     kTrim,
                     {"PERSON[0,5)@0.9", "ORG[5,10)@0.8"}},
        ConflictCase{"DisjointResultsComeBackInStartOrder",
                     {R("EMAIL", 20, 30, 0.5), R("PERSON", 0, 4, 0.5), R("URL", 10, 15, 0.5)},
                     kTrim,
                     {"PERSON[0,4)@0.5", "URL[10,15)@0.5", "EMAIL[20,30)@0.5"}},
        ConflictCase{"EmptySpanAtTheEdgeOfAnotherIsDropped",
                     {R("PERSON", 0, 5, 0.5), R("LOCATION", 5, 5, 0.9)},
                     std::nullopt,
                     {"PERSON[0,5)@0.5"}},
        ConflictCase{"SameStartLongerSpanWins",
                     {R("LOCATION", 0, 3, 0.9), R("PERSON", 0, 8, 0.2)},
                     std::nullopt,
                     {"PERSON[0,8)@0.2"}},
        ConflictCase{"ThreeEqualSpansKeepTheBest",
                     {R("ORG", 2, 6, 0.5), R("PERSON", 2, 6, 0.7), R("LOCATION", 2, 6, 0.7)},
                     std::nullopt,
                     {"PERSON[2,6)@0.7"}},
        ConflictCase{"ContainedInAnEarlierResultNotTheLatest",
                     {R("PERSON", 0, 20, 0.5), R("LOCATION", 3, 6, 0.5), R("ORG", 5, 12, 0.5)},
                     std::nullopt,
                     {"PERSON[0,20)@0.5"}},
        ConflictCase{"EqualSpansInsideALargerOneAllGo",
                     {R("PERSON", 0, 10, 0.1), R("LOCATION", 2, 4, 0.9), R("ORG", 2, 4, 0.8)},
                     std::nullopt,
                     {"PERSON[0,10)@0.1"}},
        ConflictCase{"PartialOverlapsOfOtherTypesAllStay",
                     {R("PERSON", 0, 6, 0.5), R("LOCATION", 4, 9, 0.5), R("ORG", 8, 12, 0.5)},
                     std::nullopt,
                     {"PERSON[0,6)@0.5", "LOCATION[4,9)@0.5", "ORG[8,12)@0.5"}},
        ConflictCase{"NothingIn", {}, kTrim, {}}),
    [](const testing::TestParamInfo<ConflictCase>& p) { return p.param.name; });

// `text` is a std::string, so these cases go through the overload that decodes UTF-8; the spans in
// `input` are code points, not bytes.
struct MergeCase {
  std::string name;
  std::string text;
  std::vector<RecognizerResult> input;
  std::vector<std::string> expected;
};

class WhitespaceMerge : public testing::TestWithParam<MergeCase> {};

TEST_P(WhitespaceMerge, MergesOnlyAcrossWhitespace) {
  const MergeCase& c = GetParam();
  // The same unchanged-input check as in the conflict suite, here against the by-reference
  // overload.
  const auto input = c.input;
  EXPECT_EQ(spans(AnonymizerEngine().merge_entities_with_whitespace_between(c.text, input)),
            c.expected);
  EXPECT_EQ(spans(input), spans(c.input)) << "input changed";
}

// ChainAcrossSpacesAndTabs: "Budi" [0,4), two spaces, "Santoso" [6,13), a tab, "Wijaya" [14,20).
// The input is sorted by start, then chained into [0,20) with the top score, 0.6.
// PythonWhitespaceCounts: "Zoë" is three code points, and code points 3 to 5 are U+3000, U+001C
// and U+00A0, which Python's str.isspace accepts. OtherResultInBetweenBlocksMerge: the LOCATION at
// [5,6) sorts between the two PERSONs. OverlapIsNotMergedHere: [0,6) and [5,12) share code point
// 5, and overlaps are left to the conflict step.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhitespaceMerge,
    testing::Values(
        MergeCase{"ChainAcrossSpacesAndTabs",
                  "Budi  Santoso\tWijaya",
                  {R("PERSON", 14, 20, 0.4), R("PERSON", 0, 4, 0.6), R("PERSON", 6, 13, 0.5)},
                  {"PERSON[0,20)@0.6"}},
        MergeCase{"AdjacentSpansMerge",
                  "BudiSantoso",
                  {R("PERSON", 0, 4, 0.5), R("PERSON", 4, 11, 0.5)},
                  {"PERSON[0,11)@0.5"}},
        MergeCase{"PythonWhitespaceCounts",
                  "Zoë\u3000\x1c\u00a0Ñuñez",
                  {R("PERSON", 0, 3, 0.5), R("PERSON", 6, 11, 0.5)},
                  {"PERSON[0,11)@0.5"}},
        MergeCase{"PunctuationSeparates",
                  "Budi, Sari",
                  {R("PERSON", 0, 4, 0.5), R("PERSON", 6, 10, 0.5)},
                  {"PERSON[0,4)@0.5", "PERSON[6,10)@0.5"}},
        MergeCase{"OtherTypesSeparate",
                  "Budi Jakarta",
                  {R("PERSON", 0, 4, 0.5), R("LOCATION", 5, 12, 0.5)},
                  {"PERSON[0,4)@0.5", "LOCATION[5,12)@0.5"}},
        MergeCase{"OtherResultInBetweenBlocksMerge",
                  "Budi X Sari",
                  {R("PERSON", 0, 4, 0.5), R("PERSON", 7, 11, 0.5), R("LOCATION", 5, 6, 0.5)},
                  {"PERSON[0,4)@0.5", "LOCATION[5,6)@0.5", "PERSON[7,11)@0.5"}},
        MergeCase{"OverlapIsNotMergedHere",
                  "Budi Santoso",
                  {R("PERSON", 0, 6, 0.5), R("PERSON", 5, 12, 0.5)},
                  {"PERSON[0,6)@0.5", "PERSON[5,12)@0.5"}}),
    [](const testing::TestParamInfo<MergeCase>& p) { return p.param.name; });

TEST(AnonymizerEngineErrors, BadSpansAndTextsAreRejected) {
  AnonymizerEngine engine;
  const std::string text = "Zoë";  // 3 code points, 4 bytes
  // A start after its end is rejected even though no text is given.
  EXPECT_THROW(engine.remove_conflicts_and_get_text_manipulation_data({R("P", 3, 2, 0.5)}),
               std::invalid_argument);
  // End 4 would fit the four bytes but not the three code points, which shows that spans are
  // checked in code points.
  EXPECT_THROW(engine.merge_entities_with_whitespace_between(text, {R("P", 0, 4, 0.5)}),
               std::invalid_argument);
  EXPECT_THROW(engine.anonymize(text, {R("P", 2, 4, 0.5)}), std::invalid_argument);
  EXPECT_THROW(engine.anonymize(text, {R("P", 2, 1, 0.5)}), std::invalid_argument);
  // A byte string that is not valid UTF-8 is rejected as std::invalid_argument before any result
  // is looked at.
  EXPECT_THROW(engine.anonymize("\xC3(", {}), std::invalid_argument);
  // [0,3) covers the whole text exactly; since the end is exclusive, an end equal to the
  // code-point count is accepted.
  EXPECT_NO_THROW(engine.anonymize(text, {R("P", 0, 3, 0.5)}));
}

// Each table pairs a valid counting PERSON operator with a bad LOCATION one: the unknown name
// "mask", "custom" without "lambda", a "lambda" given as text, and a "new_value" given as a
// callable. Only the PERSON result exists, so the LOCATION entry is never applied. The call still
// throws and `calls` stays 0, which shows the whole table is validated before any operator runs.
TEST(AnonymizerEngineErrors, BadOperatorsFailBeforeAnyCustomCall) {
  AnonymizerEngine engine;
  int calls = 0;
  const CustomFunction counting = [&calls](const std::string& s) {
    ++calls;
    return s;
  };
  const std::vector<OperatorMap> bad = {
      {{"PERSON", {"custom", {{"lambda", counting}}}}, {"LOCATION", {"mask", {}}}},
      {{"PERSON", {"custom", {{"lambda", counting}}}}, {"LOCATION", {"custom", {}}}},
      {{"PERSON", {"custom", {{"lambda", counting}}}},
       {"LOCATION", {"custom", {{"lambda", "not callable"}}}}},
      {{"PERSON", {"custom", {{"lambda", counting}}}},
       {"LOCATION", {"replace", {{"new_value", counting}}}}},
  };
  for (const OperatorMap& operators : bad) {
    EXPECT_THROW(engine.anonymize("Budi", {R("PERSON", 0, 4, 0.5)}, operators),
                 std::invalid_argument);
  }
  EXPECT_EQ(calls, 0);

  // A custom output that is not valid UTF-8 is rejected like bad input text.
  const OperatorMap invalid_output = {
      {"PERSON", {"custom", {{"lambda", [](const std::string&) { return std::string("\xFF"); }}}}}};
  EXPECT_THROW(engine.anonymize("Budi", {R("PERSON", 0, 4, 0.5)}, invalid_output),
               std::invalid_argument);
}

// "Zoë Ñuñez" at [5,14) is nine code points and "<PERSON>" is eight, so the first item is [5,13)
// and later text moves back by one. "Bandung" [20,27) then starts at 19, and "<LOCATION>" makes
// [19,29), a net shift of +2. The second name [29,38) becomes [31,39). The results are passed out
// of order, and the items come back in start order.
TEST(AnonymizerEngineAnonymize, DefaultReplaceGivesOneItemPerResultInStartOrder) {
  const std::string text = "Halo Zoë Ñuñez dari Bandung, Zoë Ñuñez lagi";
  const std::vector<RecognizerResult> results = {
      R("PERSON", 29, 38, 0.8), R("LOCATION", 20, 27, 0.6), R("PERSON", 5, 14, 0.8)};
  const auto before = results;
  const EngineResult out = AnonymizerEngine().anonymize(text, results);
  EXPECT_EQ(out.text, "Halo <PERSON> dari <LOCATION>, <PERSON> lagi");
  const std::vector<OperatorResult> expected = {
      {5, 13, "PERSON", "<PERSON>", "replace"},
      {19, 29, "LOCATION", "<LOCATION>", "replace"},
      {31, 39, "PERSON", "<PERSON>", "replace"},
  };
  EXPECT_EQ(out.items, expected);
  // The input vector is compared whole here, not only through spans().
  EXPECT_EQ(results, before);
  // Empty operator tables behave as none.
  EXPECT_EQ(AnonymizerEngine().anonymize(text, results, OperatorMap{}), out);
  EXPECT_EQ(AnonymizerEngine().anonymize(text, results, OperatorList{}), out);
}

// PERSON and EMAIL_ADDRESS use the counting fake, and LOCATION gets a fixed text. PHONE_NUMBER has
// no entry of its own, so it falls to DEFAULT "redact": an empty replacement, which leaves the
// trailing ", ". Fake1 goes to "Budi" although its result is listed second, because operators are
// called in start order.
TEST(AnonymizerEngineAnonymize, OperatorsByTypeThenDefault) {
  const std::string text = "Budi di Jakarta, budi@x.id, 0812";
  const std::vector<RecognizerResult> results = {R("EMAIL_ADDRESS", 17, 26, 0.9),
                                                 R("PERSON", 0, 4, 0.9), R("LOCATION", 8, 15, 0.9),
                                                 R("PHONE_NUMBER", 28, 32, 0.9)};
  std::vector<std::string> seen;
  const CustomFunction fake = [&seen](const std::string& detected) {
    seen.push_back(detected);
    return "Fake" + std::to_string(seen.size());
  };
  const OperatorMap operators = {
      {"PERSON", {"custom", {{"lambda", fake}}}},
      {"EMAIL_ADDRESS", {"custom", {{"lambda", fake}}}},
      {"LOCATION", {"replace", {{"new_value", "KOTA"}}}},
      {"DEFAULT", {"redact", {}}},
  };
  const EngineResult out = AnonymizerEngine().anonymize(text, results, operators);
  EXPECT_EQ(seen, (std::vector<std::string>{"Budi", "budi@x.id"})) << "called in start order";
  EXPECT_EQ(out.text, "Fake1 di KOTA, Fake2, ");
  ASSERT_EQ(out.items.size(), 4u);
  EXPECT_EQ(out.items[0].operator_name, "custom");
  EXPECT_EQ(out.items[1].operator_name, "replace");
  EXPECT_EQ(out.items[3].operator_name, "redact");
  // Items follow start order, so index 3 is the phone number; redact writes nothing, so the item's
  // text is empty.
  EXPECT_EQ(out.items[3].text, "");

  // An ordered list of pairs works alike; a repeated type takes its last entry.
  const OperatorList list = {{"PERSON", {"redact", {}}},
                             {"PERSON", {"keep", {}}},
                             {"DEFAULT", {"replace", {{"new_value", ""}}}}};
  // PERSON's second entry, "keep", overrides "redact", so "Budi" stays. DEFAULT's empty new_value
  // gives "<ENTITY_TYPE>" for the other types, as the expected text shows.
  const EngineResult kept = AnonymizerEngine().anonymize(text, results, list);
  EXPECT_EQ(kept.text, "Budi di <LOCATION>, <EMAIL_ADDRESS>, <PHONE_NUMBER>");
  EXPECT_EQ(kept.items[0].operator_name, "keep");
}

// The items alone are those of a whole anonymisation, every operator called alike, overlaps
// included; bad tables fail the same way.
TEST(AnonymizerEngineAnonymize, OperatorResultsAreTheItemsOfAnonymize) {
  // "✓" is the single code point at 41, so the text is 42 code points long. PERSON [0,12) and
  // LOCATION [5,23) overlap, so the overlap path is covered too. The three tables are none, a mix
  // of operators, and DEFAULT custom.
  const nubo_host::Text text("Budi Santoso di Jakarta, budi@x.id, 0812 ✓");
  const std::vector<RecognizerResult> results = {
      R("EMAIL_ADDRESS", 25, 34, 0.9), R("PERSON", 0, 12, 0.9), R("LOCATION", 5, 23, 0.5),
      R("PHONE_NUMBER", 36, 40, 0.9), R("ORGANIZATION_NAME", 41, 42, 0.9)};
  std::vector<std::string> seen;
  const CustomFunction fake = [&seen](const std::string& detected) {
    seen.push_back(detected);
    return "Fake" + std::to_string(seen.size());
  };
  const std::vector<OperatorList> tables = {
      {},
      {{"PERSON", {"custom", {{"lambda", fake}}}},
       {"LOCATION", {"replace", {{"new_value", "KOTA"}}}},
       {"PHONE_NUMBER", {"keep", {}}},
       {"DEFAULT", {"redact", {}}}},
      {{"DEFAULT", {"custom", {{"lambda", fake}}}}},
  };
  AnonymizerEngine engine;
  // The fake's call log is reset before each call, so equal logs show that operator_results calls
  // the same operators, on the same texts and in the same order, as a full anonymize_decoded.
  for (const OperatorList& table : tables) {
    seen.clear();
    const EngineResult whole = engine.anonymize_decoded(text, results, table);
    const std::vector<std::string> seen_whole = seen;
    seen.clear();
    EXPECT_EQ(engine.operator_results(text, results, table), whole.items);
    EXPECT_EQ(seen, seen_whole);
  }
  // An unknown operator name fails here as it does in anonymize.
  EXPECT_THROW(engine.operator_results(text, results, {{"PERSON", {"shout", {}}}}),
               std::invalid_argument);
  // [40,50) runs past the 42-code-point text.
  EXPECT_THROW(engine.operator_results(text, {R("PERSON", 40, 50, 0.5)}), std::invalid_argument);
}

// Without a strategy, both overlapping results are replaced from their own detected text, "Budi
// Santoso" and "Santoso Jakarta", and the second "X" is written after the first, giving "XX". With
// kTrim, LOCATION at 0.5 loses [5,12), which PERSON at 0.9 keeps, so its operator sees " Jakarta"
// with the leading space.
TEST(AnonymizerEngineAnonymize, OverlapsKeepEveryItemUnlessAStrategyResolvesThem) {
  const std::string text = "Budi Santoso Jakarta";
  const std::vector<RecognizerResult> results = {R("PERSON", 0, 12, 0.9),
                                                 R("LOCATION", 5, 20, 0.5)};
  std::vector<std::string> seen;
  const OperatorMap operators = {{"DEFAULT", {"custom", {{"lambda", [&seen](const std::string& s) {
                                                            seen.push_back(s);
                                                            return std::string("X");
                                                          }}}}}};
  AnonymizerEngine engine;
  const EngineResult as_given = engine.anonymize(text, results, operators);
  EXPECT_EQ(seen, (std::vector<std::string>{"Budi Santoso", "Santoso Jakarta"}));
  EXPECT_EQ(as_given.text, "XX");
  EXPECT_EQ(as_given.items.size(), 2u);

  seen.clear();
  const EngineResult trimmed = engine.anonymize(text, results, operators, kTrim);
  EXPECT_EQ(seen, (std::vector<std::string>{"Budi Santoso", " Jakarta"}));
  EXPECT_EQ(trimmed.text, "XX");

  // With a strategy, anonymize also runs the whitespace merge, so [0,4) and [5,12), separated by
  // one space, become one PERSON item covering the whole text.
  const EngineResult merged =
      engine.anonymize("Budi Santoso", {R("PERSON", 0, 4, 0.5), R("PERSON", 5, 12, 0.5)}, kMerge);
  ASSERT_EQ(merged.items.size(), 1u);
  EXPECT_EQ(merged.text, "<PERSON>");
}

}  // namespace
}  // namespace presidio_anonymizer
