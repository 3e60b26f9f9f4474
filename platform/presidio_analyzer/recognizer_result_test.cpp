#include "platform/presidio_analyzer/recognizer_result.hpp"

#include <gtest/gtest.h>

#include "platform/presidio_analyzer/entity_recognizer.hpp"

namespace presidio_analyzer {
namespace {

RecognizerResult R(std::string type, std::size_t start, std::size_t end, double score) {
  return RecognizerResult{
      .entity_type = std::move(type), .start = start, .end = end, .score = score};
}

TEST(RecognizerResultTest, SpanGeometry) {
  struct Case {
    std::size_t s1, e1, s2, e2;
    std::size_t intersects;
    bool contained_in, contains, equal;
  };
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
    EXPECT_EQ(b.intersects(a), c.intersects);
    EXPECT_EQ(a.contained_in(b), c.contained_in);
    EXPECT_EQ(a.contains(b), c.contains);
    EXPECT_EQ(a.equal_indices(b), c.equal);
  }
}

TEST(RecognizerResultTest, EqualityAndConflict) {
  RecognizerResult a = R("PHONE_NUMBER", 0, 5, 0.4);
  RecognizerResult b = a;
  b.analysis_explanation = AnalysisExplanation::make("x", 0.4);
  b.recognition_metadata = {{"k", 1}};
  EXPECT_EQ(a, b);  // explanation and metadata do not count
  EXPECT_NE(a, R("PHONE_NUMBER", 0, 5, 0.5));
  EXPECT_NE(a, R("EMAIL_ADDRESS", 0, 5, 0.4));
  EXPECT_TRUE(a.recognition_metadata.is_null());

  EXPECT_TRUE(a.has_conflict(R("OTHER", 0, 5, 0.4)));  // same span, no higher score
  EXPECT_FALSE(a.has_conflict(R("OTHER", 0, 5, 0.3)));
  EXPECT_TRUE(R("X", 1, 3, 0.9).has_conflict(R("X", 0, 5, 0.1)));
  EXPECT_FALSE(R("X", 1, 3, 0.9).has_conflict(R("Y", 0, 5, 0.1)));
}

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
  in[0].recognition_metadata = {{"n", 0}};
  in[1].recognition_metadata = {{"n", 1}};
  in[2].recognition_metadata = {{"n", 2}};
  const std::vector<RecognizerResult> out = EntityRecognizer::remove_duplicates(in);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].recognition_metadata["n"], 0);
  EXPECT_EQ(out[1].recognition_metadata["n"], 1);
}

}  // namespace
}  // namespace presidio_analyzer
