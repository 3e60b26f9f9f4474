/*
 * Checks the value rules of RecognizerResult and EntityRecognizer::remove_duplicates: span
 * comparisons, equality and conflict, copy behaviour, serialisation by to_dict, and which
 * duplicates are removed. Each test builds results through R and, for the serialisation cases,
 * metadata, then compares against expected results or exact JSON text. Copies of a result share
 * their explanation and metadata objects until one of them is given a new one. That sharing is why
 * the tests check both objects after a copy is changed.
 */
#include "platform/presidio_analyzer/recognizer_result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/presidio_analyzer/entity_recognizer.hpp"

namespace presidio_analyzer {
namespace {

// Builds a result with no explanation and no metadata; only type, span and score are set.
RecognizerResult R(std::string type, std::size_t start, std::size_t end, double score) {
  return RecognizerResult{
      .entity_type = std::move(type), .start = start, .end = end, .score = score};
}

// Wraps a JSON object in the shared const pointer that recognition_metadata holds, so a case can
// be written as one designated initializer.
std::shared_ptr<const nlohmann::ordered_json> metadata(nlohmann::ordered_json object) {
  return std::make_shared<const nlohmann::ordered_json>(std::move(object));
}

TEST(RecognizerResultTest, SpanGeometry) {
  struct Case {
    std::size_t s1, e1, s2, e2;
    std::size_t intersects;
    bool contained_in, contains, equal;
  };
  // Ends are exclusive: 0-3 and 2-6 share only position 2, so intersects gives 1, while 0-3 and
  // 3-6 touch and share nothing, giving 0; intersects counts shared positions rather than
  // returning a flag.
  const Case cases[] = {
      {0, 5, 0, 5, 5, true, true, true},    {1, 3, 0, 5, 2, true, false, false},
      {0, 5, 1, 3, 2, false, true, false},  {0, 3, 2, 6, 1, false, false, false},
      {0, 3, 3, 6, 0, false, false, false}, {4, 6, 0, 2, 0, false, false, false},
  };
  for (const Case& c : cases) {
    const RecognizerResult a = R("X", c.s1, c.e1, 0.5);
    const RecognizerResult b = R("X", c.s2, c.e2, 0.5);
    SCOPED_TRACE(testing::Message() << c.s1 << "-" << c.e1 << " vs " << c.s2 << "-" << c.e2);
    EXPECT_EQ(a.intersects(b), c.intersects);
    // Intersection must be symmetric, unlike contained_in and contains, which are each other's
    // mirror.
    EXPECT_EQ(b.intersects(a), c.intersects);
    EXPECT_EQ(a.contained_in(b), c.contained_in);
    EXPECT_EQ(a.contains(b), c.contains);
    EXPECT_EQ(a.equal_indices(b), c.equal);
  }
}

TEST(RecognizerResultTest, EqualityAndConflict) {
  RecognizerResult a = R("PHONE_NUMBER", 0, 5, 0.4);
  RecognizerResult b = a;
  b.set_explanation(AnalysisExplanation::make("x", 0.4));
  b.set_metadata("k", 1);
  // Equality compares only type, span and score.
  EXPECT_EQ(a, b);  // explanation and metadata do not count
  EXPECT_NE(a, R("PHONE_NUMBER", 0, 5, 0.5));
  EXPECT_NE(a, R("EMAIL_ADDRESS", 0, 5, 0.4));
  // Setting metadata on the copy b left a with none.
  EXPECT_FALSE(a.recognition_metadata);

  // On one span, a result conflicts with another of any type whose score is at least its own: 0.4
  // against 0.4 conflicts, 0.4 against 0.3 does not.
  EXPECT_TRUE(a.has_conflict(R("OTHER", 0, 5, 0.4)));  // same span, no higher score
  EXPECT_FALSE(a.has_conflict(R("OTHER", 0, 5, 0.3)));
  // A result inside a larger one of the same type conflicts even with the higher score (0.9 inside
  // 0.1); inside one of another type it does not.
  EXPECT_TRUE(R("X", 1, 3, 0.9).has_conflict(R("X", 0, 5, 0.1)));
  EXPECT_FALSE(R("X", 1, 3, 0.9).has_conflict(R("Y", 0, 5, 0.1)));
}

// Results are values: a copy's explanation and metadata change alone, though the copies share
// both objects until one of them is given another.
TEST(RecognizerResultTest, CopiesChangeAlone) {
  RecognizerResult stamped = R("ID", 0, 3, 0.4);
  stamped.set_explanation(AnalysisExplanation::make("X", 0.4, "Detected by `X`"));
  stamped.set_metadata("recognizer_name", "X");
  stamped.set_metadata("recognizer_identifier", "X_1");
  RecognizerResult copy = stamped;
  // Right after the copy, both pointers name the same objects.
  EXPECT_EQ(copy.recognition_metadata, stamped.recognition_metadata);
  EXPECT_EQ(copy.analysis_explanation, stamped.analysis_explanation);
  copy.set_metadata(RecognizerResult::IS_SCORE_ENHANCED_BY_CONTEXT_KEY, true);
  // The explanation is reached through a const pointer, so changing it means copying it and
  // installing the copy with set_explanation.
  AnalysisExplanation changed = *copy.analysis_explanation;
  changed.set_supportive_context_word("nomor");
  changed.append_textual_explanation_line("raised");
  copy.set_explanation(std::move(changed));
  // Keys come out in insertion order, since the metadata is ordered JSON.
  EXPECT_EQ(stamped.recognition_metadata->dump(),
            R"({"recognizer_name":"X","recognizer_identifier":"X_1"})");
  EXPECT_EQ(copy.recognition_metadata->dump(),
            R"({"recognizer_name":"X","recognizer_identifier":"X_1",)"
            R"("is_score_enhanced_by_context":true})");
  EXPECT_FALSE(stamped.analysis_explanation->supportive_context_word);
  EXPECT_EQ(stamped.analysis_explanation->textual_explanation, "Detected by `X`");
  EXPECT_EQ(copy.analysis_explanation->textual_explanation, "Detected by `X`\nraised");
}

// What users read: every field of the result and of its explanation, in order.
TEST(RecognizerResultTest, ToDict) {
  AnalysisExplanation pattern_match = AnalysisExplanation::make(
      "DigitsRecognizer", 0.4, "Detected by `DigitsRecognizer` using pattern `digits`", "digits",
      std::string(R"(\b\d+\b)"), std::nullopt, 26);
  AnalysisExplanation enhanced = pattern_match;
  enhanced.set_improved_score(0.75);
  enhanced.set_supportive_context_word("nomor");
  enhanced.append_textual_explanation_line("raised by context");
  // An explanation with no context improvement still writes score_context_improvement 0.0, an
  // empty supportive_context_word and a null validation_result.
  const std::string kPlain =
      R"({"recognizer":"DigitsRecognizer","pattern_name":"digits","pattern":"\\b\\d+\\b",)"
      R"("original_score":0.4,"score":0.4,"textual_explanation":"Detected by `DigitsRecognizer` )"
      R"(using pattern `digits`","score_context_improvement":0.0,"supportive_context_word":"",)"
      R"("validation_result":null,"regex_flags":26})";
  struct Case {
    const char* name;
    RecognizerResult result;
    std::string expected;
  };
  // A result with neither explanation nor metadata leaves both keys out of its JSON.
  const Case cases[] = {
      {"bare", R("ID_KTP", 4, 20, 0.5),
       R"({"entity_type":"ID_KTP","start":4,"end":20,"score":0.5})"},
      {"explained",
       {.entity_type = "ID",
        .start = 0,
        .end = 3,
        .score = 0.4,
        .analysis_explanation = std::make_shared<const AnalysisExplanation>(pattern_match),
        .recognition_metadata = metadata({{"recognizer_name", "D"}})},
       R"({"entity_type":"ID","start":0,"end":3,"score":0.4,"analysis_explanation":)" + kPlain +
           R"(,"recognition_metadata":{"recognizer_name":"D"}})"},
      {"enhanced copy, own metadata",
       {.entity_type = "ID",
        .start = 0,
        .end = 3,
        .score = 0.75,
        .analysis_explanation = std::make_shared<const AnalysisExplanation>(enhanced),
        .recognition_metadata =
            metadata({{"recognizer_name", "D"}, {"is_score_enhanced_by_context", true}})},
       R"({"entity_type":"ID","start":0,"end":3,"score":0.75,"analysis_explanation":)"
       R"({"recognizer":"DigitsRecognizer","pattern_name":"digits","pattern":"\\b\\d+\\b",)"
       R"("original_score":0.4,"score":0.75,"textual_explanation":"Detected by )"
       R"(`DigitsRecognizer` using pattern `digits`\nraised by context",)"
       R"("score_context_improvement":0.35,"supportive_context_word":"nomor",)"
       R"("validation_result":null,"regex_flags":26},"recognition_metadata":)"
       R"({"recognizer_name":"D","is_score_enhanced_by_context":true}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result.to_dict().dump(), c.expected) << c.name;
  // The copy that was changed left the explanation it came from as it was.
  EXPECT_EQ(pattern_match.to_dict().dump(), kPlain);
}

// A result goes when another of its own type contains it (or shares its span) with a score at
// least as high. Results of other types never remove it, and survivors keep input order.
TEST(EntityRecognizerTest, RemoveDuplicates) {
  struct Case {
    const char* name;
    std::vector<RecognizerResult> in;
    std::vector<RecognizerResult> out;
  };
  const Case cases[] = {
      {"same span keeps higher score", {R("A", 0, 5, 0.3), R("A", 0, 5, 0.8)}, {R("A", 0, 5, 0.8)}},
      {"identical keeps one", {R("A", 0, 5, 0.3), R("A", 0, 5, 0.3)}, {R("A", 0, 5, 0.3)}},
      {"contained with no higher score goes",
       {R("A", 2, 4, 0.5), R("A", 0, 5, 0.5), R("A", 6, 8, 0.1)},
       {R("A", 0, 5, 0.5), R("A", 6, 8, 0.1)}},
      {"contained with higher score stays",
       {R("A", 2, 4, 0.9), R("A", 0, 5, 0.5)},
       {R("A", 2, 4, 0.9), R("A", 0, 5, 0.5)}},
      {"other type stays",
       {R("A", 0, 5, 0.5), R("B", 0, 5, 0.1), R("B", 1, 2, 0.1)},
       {R("A", 0, 5, 0.5), R("B", 0, 5, 0.1)}},
      {"overlap without containment stays",
       {R("A", 0, 4, 0.5), R("A", 2, 6, 0.5)},
       {R("A", 0, 4, 0.5), R("A", 2, 6, 0.5)}},
      {"interleaved types are judged apart, order kept",
       {R("B", 1, 3, 0.2), R("A", 0, 5, 0.5), R("B", 0, 5, 0.4), R("A", 1, 3, 0.9),
        R("C", 1, 3, 0.1), R("A", 1, 3, 0.4), R("B", 1, 3, 0.6)},
       {R("A", 0, 5, 0.5), R("B", 0, 5, 0.4), R("A", 1, 3, 0.9), R("C", 1, 3, 0.1),
        R("B", 1, 3, 0.6)}},
      {"chain of containments",
       {R("A", 2, 3, 0.7), R("A", 1, 4, 0.6), R("A", 0, 5, 0.5), R("A", 0, 9, 0.6)},
       {R("A", 2, 3, 0.7), R("A", 0, 9, 0.6)}},
      {"same start, shorter with higher score stays",
       {R("A", 0, 2, 0.8), R("A", 0, 6, 0.5), R("A", 4, 6, 0.5)},
       {R("A", 0, 2, 0.8), R("A", 0, 6, 0.5)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EntityRecognizer::remove_duplicates(c.in), c.out) << c.name;
  }
}

TEST(EntityRecognizerTest, RemoveDuplicatesKeepsTheEarliestOfEqualResults) {
  std::vector<RecognizerResult> in = {R("A", 0, 5, 0.5), R("B", 0, 5, 0.5), R("A", 0, 5, 0.5)};
  // The n tag tells equal results apart, because equality ignores metadata.
  for (int n = 0; n < 3; ++n) in[static_cast<std::size_t>(n)].set_metadata("n", n);
  const std::vector<RecognizerResult> out = EntityRecognizer::remove_duplicates(in);
  ASSERT_EQ(out.size(), 2u);
  // Of the two equal A results the first, tagged 0, survives, and B keeps its place after it.
  EXPECT_EQ(*out[0].metadata("n"), 0);
  EXPECT_EQ(*out[1].metadata("n"), 1);
}

}  // namespace
}  // namespace presidio_analyzer
