/*
 * Tests FlairRecognizer against a fixed tagger that adds the same six spans to every sentence, or
 * throws when told to. The tests check how label groups route spans to requested entities and how
 * scores are rounded to two decimals. They also check what explanations record, and how tagger,
 * language and loading failures surface as typed errors.
 */
#include "nubo_privacy/pii_detector/recognizer/flair_recognizer.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nubo_privacy/config.hpp"
#include "nubo_privacy/exceptions.hpp"
#include "testing/recognizer_agreement.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

// Adds fixed spans to every sentence, or fails.
class FixedTagger : public nubo_flair::SequenceTagger {
 public:
  explicit FixedTagger(std::vector<nubo_flair::Span> spans) : spans_(std::move(spans)) {}
  // Adds the fixed spans under the "ner" label type whatever the sentence says, so every analysed
  // text sees the same spans; with fail set it throws before adding any.
  void predict(nubo_flair::Sentence& sentence) const override {
    if (fail) throw std::runtime_error("tagger failed");
    for (const auto& span : spans_) sentence.add_span("ner", span);
  }
  bool fail = false;

 private:
  std::vector<nubo_flair::Span> spans_;
};

// Each span carries a single label; 0.875 and 0.125 are exact in binary, and the expected results
// show them as 0.88 and 0.12.
nubo_flair::Span span(std::size_t start, std::size_t end, std::string label, double score = 0.875) {
  return {start, end, "", {{std::move(label), score}}};
}

using Found = std::vector<nubo_testing::Span>;

Found found(const std::vector<presidio_analyzer::RecognizerResult>& results) {
  return nubo_testing::spans_of(results);
}

// "Budi di Jakarta, PT Maju" with one span of each default label kind and two others.
std::shared_ptr<FixedTagger> tagger() {
  // Offsets 0-4, 8-15 and 17-24 are "Budi", "Jakarta" and "PT Maju"; under the default groups PER,
  // LOC, ORG and LOCATION are kept, while ORGANIZATION and MISC belong to no group and are
  // dropped.
  return std::make_shared<FixedTagger>(std::vector<nubo_flair::Span>{
      span(0, 4, "PER", 0.875), span(8, 15, "LOC", 0.125), span(17, 24, "ORG", 0.5),
      span(8, 15, "LOCATION", 0.9), span(0, 4, "MISC", 0.9), span(17, 24, "ORGANIZATION", 0.9)});
}

TEST(FlairRecognizerTest, ReportsSpansByRequestedEntity) {
  FlairRecognizer recognizer({.model = tagger()});
  EXPECT_EQ(recognizer.name, "Flair Recognizer");
  EXPECT_EQ(recognizer.get_supported_language(), "en");
  EXPECT_EQ(recognizer.get_supported_entities(),
            (std::vector<std::string>{"LOCATION", "PERSON", "ORGANIZATION"}));
  const nubo_host::Text text("Budi di Jakarta, PT Maju");
  struct Case {
    std::vector<std::string> requested;
    Found expected;
  };
  // With no request the supported entities are taken in order, each collecting its spans in tagger
  // order: LOC and LOCATION for LOCATION, only ORG for ORGANIZATION. A repeated request repeats
  // its span; NUMBER, unsupported, adds none.
  const std::vector<Case> cases = {
      {{},
       {{"LOCATION", 8, 15, 0.12},
        {"LOCATION", 8, 15, 0.9},
        {"PERSON", 0, 4, 0.88},
        {"ORGANIZATION", 17, 24, 0.5}}},
      {{"PERSON", "PERSON", "NUMBER"}, {{"PERSON", 0, 4, 0.88}, {"PERSON", 0, 4, 0.88}}},
      {{"ORGANIZATION"}, {{"ORGANIZATION", 17, 24, 0.5}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(found(recognizer.analyze(text, c.requested, nullptr)), c.expected)
        << c.requested.size();
  }
  // The explanation keeps the raw tag PER rather than the entity, names the class rather than the
  // display name, and holds the rounded score.
  const auto results = recognizer.analyze(text, {"PERSON"}, nullptr);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].analysis_explanation->textual_explanation,
            "Identified as PER by Flair's Named Entity Recognition");
  EXPECT_EQ(results[0].analysis_explanation->recognizer, "FlairRecognizer");
  EXPECT_DOUBLE_EQ(results[0].analysis_explanation->original_score, 0.88);
  EXPECT_FALSE(results[0].recognition_metadata);
}

TEST(FlairRecognizerTest, CustomGroupsAndRawTags) {
  // Both custom entities take MISC, so the one MISC span is reported once per entity, under its
  // raw tag, since MISC has no equivalence.
  FlairRecognizer recognizer({.supported_entities = {"PERSON", "THING"},
                              .check_label_groups = {{{"PERSON", "THING"}, {"MISC"}}},
                              .model = tagger()});
  EXPECT_EQ(found(recognizer.analyze(nubo_host::Text("Budi di Jakarta, PT Maju"), {}, nullptr)),
            (Found{{"MISC", 0, 4, 0.9}, {"MISC", 0, 4, 0.9}}));
  // An empty group list matches nothing.
  EXPECT_FALSE(FlairRecognizer::_check_label("PERSON", "PER", {}));
}

TEST(FlairRecognizerTest, TaggerFailureIsAnInferenceError) {
  auto failing = tagger();
  failing->fail = true;
  FlairRecognizer recognizer({.model = failing});
  try {
    recognizer.analyze(nubo_host::Text("Budi"), {}, nullptr);
    ADD_FAILURE();
  } catch (const ModelInferenceError& e) {
    // The error records the type of the exception the tagger threw.
    EXPECT_EQ(e.debug_info().error_type, "runtime_error");
  }
}

TEST(FlairRecognizerTest, LoadingFailures) {
  // A passed tagger serves any language; without one the language must have a tagger.
  EXPECT_NO_THROW(FlairRecognizer({.supported_language = "fr", .model = tagger()}));
  try {
    // "fr" has no tagger identifier, so the constructor fails on the language; the message lists
    // the languages that have one.
    FlairRecognizer recognizer({.supported_language = "fr"});
    ADD_FAILURE();
  } catch (const UnsupportedLanguageError& e) {
    EXPECT_EQ(e.message(),
              "The requested language is not supported. Use one of en, id, then try again.");
    EXPECT_EQ(e.debug_info().language, std::nullopt);
  }
  // The default identifiers are hub names, not local directories.
  if constexpr (config::TRANSFORMERS_AVAILABLE) {
    try {
      FlairRecognizer recognizer({.supported_language = "id"});
      ADD_FAILURE();
    } catch (const ModelLoadError& e) {
      EXPECT_NE(e.message().find("local directory"), std::string::npos);
      EXPECT_EQ(e.debug_info().error_type, "TaggerNotFoundError");
    }
  } else {
    try {
      FlairRecognizer recognizer({.supported_language = "id"});
      ADD_FAILURE();
    } catch (const MissingDependencyError& e) {
      EXPECT_EQ(e.message(), MissingDependencyError::kDefaultMessage);
      EXPECT_EQ(e.debug_info().error_type, "LibraryUnavailableError");
    }
  }
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
