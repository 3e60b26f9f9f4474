/*
 * Tests `execute` and `_run` of BaseTextAnalyzer through RecordingAnalyzer, which keeps the last
 * AnalyzeOptions it received and counts its calls. Parameterised cases check that each validation
 * failure gives an InvalidInputError with the exact message and parameter name, through both entry
 * points, and never reaches `analyze`. Further tests check that every keyword maps through
 * unchanged, that absent keywords keep their defaults, and that unsupported names or types fail
 * with the bad-keyword reason.
 */
#include "nubo_privacy/pii_detector/analyzer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "testing/fake_recognizers.hpp"
#include "testing/run_sync.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using presidio_analyzer::RecognizerResult;
using ::testing::ElementsAre;

// Records the options it was called with and returns one result.
class RecordingAnalyzer : public BaseTextAnalyzer {
 public:
  // A copy of the options is stored and one fixed result is returned, so tests can inspect exactly
  // what `execute` passed and how often.
  std::vector<RecognizerResult> analyze(const AnalyzeOptions& options) override {
    seen = options;
    ++calls;
    return {RecognizerResult{.entity_type = "X", .start = 0, .end = 2, .score = 1.0}};
  }
  std::optional<AnalyzeOptions> seen;
  int calls = 0;
};

using nubo_testing::run_sync;

// This must match the message in `execute` character for character, because the test compares the
// whole message with EXPECT_EQ.
const char* const kTextMessage =
    "The `text` input must be a non-empty string. Provide the text to analyze, then try again.";
const char* const kLanguageMessage =
    "The `language` input must be a non-empty string. Provide a language code such as `id` or "
    "`en`, then try again.";

// `name` becomes the test suffix through the lambda at the end of the instantiation. `parameter`
// is compared with debug_info().parameter.
struct ValidationCase {
  const char* name;
  nubo_core::Kwargs kwargs;
  const char* message;
  const char* parameter;
};

class ExecuteValidationTest : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(ExecuteValidationTest, RaisesBeforeAnalyzing) {
  const ValidationCase& c = GetParam();
  RecordingAnalyzer analyzer;
  // Each case runs through both entry points on the same analyzer, so `calls` must still be 0
  // after both runs.
  for (bool legacy : {false, true}) {
    try {
      run_sync(legacy ? analyzer._run(c.kwargs) : analyzer.execute(c.kwargs));
      // ADD_FAILURE is used instead of FAIL so the loop goes on to test the legacy entry point as
      // well.
      ADD_FAILURE() << "no error";
    } catch (const InvalidInputError& e) {
      EXPECT_EQ(e.message(), c.message);
      EXPECT_EQ(e.debug_info().parameter, c.parameter);
    }
  }
  EXPECT_EQ(analyzer.calls, 0);
}

// TextInteger shows that a non-string text gets the missing-text message. BothMissingTextWins
// shows that text is checked first. TextBeforeUnknownKeyword shows that validation precedes
// keyword mapping.
INSTANTIATE_TEST_SUITE_P(
    Kwargs, ExecuteValidationTest,
    ::testing::Values(
        ValidationCase{"TextMissing", {{"language", "id"}}, kTextMessage, "text"},
        ValidationCase{"TextEmpty", {{"text", ""}, {"language", "id"}}, kTextMessage, "text"},
        ValidationCase{
            "TextBlank", {{"text", " \t\n\u3000"}, {"language", "id"}}, kTextMessage, "text"},
        ValidationCase{
            "TextInteger", {{"text", std::int64_t{5}}, {"language", "id"}}, kTextMessage, "text"},
        ValidationCase{"BothMissingTextWins", {}, kTextMessage, "text"},
        ValidationCase{"TextBeforeUnknownKeyword",
                       {{"text", " "}, {"language", "id"}, {"colour", "red"}},
                       kTextMessage,
                       "text"},
        ValidationCase{"LanguageMissing", {{"text", "halo"}}, kLanguageMessage, "language"},
        ValidationCase{
            "LanguageBlank", {{"text", "halo"}, {"language", "  "}}, kLanguageMessage, "language"},
        ValidationCase{"LanguageNone",
                       {{"text", "halo"}, {"language", nubo_core::None{}}},
                       kLanguageMessage,
                       "language"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ExecuteTest, PassesEveryKeywordUnchanged) {
  RecordingAnalyzer analyzer;
  auto ad_hoc =
      std::make_shared<nubo_testing::FakeRecognizer>(nubo_testing::FakeRecognizerOptions{});
  // The padded text proves there is no stripping, "fr" proves the language is not checked, the
  // integer 1 proves conversion to 1.0, and the None allow_list proves None becomes nullopt.
  const nubo_core::Kwargs kwargs{
      {"text", "  Halo  "},
      {"language", "fr"},
      {"entities", std::vector<std::string>{"EMAIL_ADDRESS"}},
      {"score_threshold", std::int64_t{1}},
      {"allow_list", nubo_core::None{}},
      {"allow_list_match", "regex"},
      {"regex_flags", std::int64_t{2}},
      {"ad_hoc_recognizers",
       nubo_core::Opaque(
           std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>>{ad_hoc})},
      {"context", std::vector<std::string>{"surel"}},
  };
  const auto results = run_sync(analyzer.execute(kwargs));
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(analyzer.seen.has_value());
  const AnalyzeOptions& o = *analyzer.seen;
  EXPECT_EQ(o.text, "  Halo  ");  // not stripped
  EXPECT_EQ(o.language, "fr");    // support is for analyze to decide
  EXPECT_THAT(*o.entities, ElementsAre("EMAIL_ADDRESS"));
  EXPECT_EQ(o.score_threshold, 1.0);
  EXPECT_FALSE(o.allow_list.has_value());
  EXPECT_EQ(o.allow_list_match, "regex");
  EXPECT_EQ(o.regex_flags, 2);
  EXPECT_THAT(o.ad_hoc_recognizers, ElementsAre(ad_hoc));
  EXPECT_THAT(*o.context, ElementsAre("surel"));

  // Keywords not given keep the analyze defaults; keywords given as none become none.
  run_sync(
      analyzer._run({{"text", "a"}, {"language", "id"}, {"score_threshold", nubo_core::None{}}}));
  EXPECT_FALSE(analyzer.seen->score_threshold.has_value());
  EXPECT_EQ(analyzer.seen->regex_flags, 26);
  EXPECT_EQ(analyzer.seen->allow_list_match, "exact");
}

TEST(ExecuteTest, RejectsKeywordsAnalyzeCannotTake) {
  RecordingAnalyzer analyzer;
  // Each entry carries one defect: an unknown name, a string where a list is expected, 2.5 where
  // integer flags are expected, and an Opaque wrapping the wrong type.
  const std::vector<nubo_core::Kwargs> bad = {
      {{"text", "a"}, {"language", "id"}, {"colour", "red"}},
      {{"text", "a"}, {"language", "id"}, {"entities", "EMAIL_ADDRESS"}},
      {{"text", "a"}, {"language", "id"}, {"regex_flags", 2.5}},
      {{"text", "a"}, {"language", "id"}, {"ad_hoc_recognizers", nubo_core::Opaque(42)}},
  };
  for (const nubo_core::Kwargs& kwargs : bad) {
    try {
      run_sync(analyzer.execute(kwargs));
      ADD_FAILURE() << "accepted";
    } catch (const InvalidInputError& e) {
      // All of these failures share the reason text rather than naming a parameter.
      EXPECT_EQ(e.debug_info().reason, "Unsupported analysis keyword argument.");
    }
  }
  EXPECT_EQ(analyzer.calls, 0);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector
