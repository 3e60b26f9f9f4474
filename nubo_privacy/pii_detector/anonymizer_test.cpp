/*
 * Tests `execute` and `_run` of BaseTextAnonymizer with RecordingAnonymizer, which logs each
 * operation it runs, keeps the last options and prefixes its output with "A:" or "D:" so the
 * dispatched operation shows in the result. The cases cover refused text, dispatch by operation,
 * refused operations, mistyped keywords and the defaults passed to `anonymize`. Every refusal also
 * checks that no operation ran.
 */
#include "nubo_privacy/pii_detector/anonymizer.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <string>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "testing/run_sync.hpp"
#include "testing/text_refusals.hpp"

namespace nubo_privacy::pii_detector {
namespace {

// Records which operation ran with which arguments.
class RecordingAnonymizer : public BaseTextAnonymizer {
 public:
  // The "A:" prefix on the returned text makes dispatch visible: " Budi " comes back as "A: Budi
  // ".
  std::string anonymize(const AnonymizeOptions& options) override {
    calls.push_back("anonymize");
    last = options;
    return "A:" + options.text;
  }
  std::string deanonymize(const std::string& text) override {
    calls.push_back("deanonymize");
    return "D:" + text;
  }

  std::vector<std::string> calls;
  AnonymizeOptions last;
};

// The helper chooses the entry point, so the same cases can run through both `execute` and `_run`.
std::string run(BaseTextAnonymizer& anonymizer, nubo_core::Kwargs kwargs, bool legacy = false) {
  return nubo_testing::run_sync(legacy ? anonymizer._run(std::move(kwargs))
                                       : anonymizer.execute(std::move(kwargs)));
}

TEST(BaseTextAnonymizer, RejectsMissingOrBlankText) {
  // These cases are: no keywords, an integer, an empty string, whitespace together with
  // deanonymize (blankness is checked before the operation), and None. Every one expects the same
  // blank-text refusal.
  const std::vector<nubo_core::Kwargs> cases = {
      {},
      {{"text", std::int64_t{5}}},
      {{"text", ""}},
      {{"text", " \t\n"}, {"operation", "deanonymize"}},
      {{"text", nubo_core::None{}}},
  };
  for (const auto& kwargs : cases) {
    // A fresh anonymizer per case keeps `calls` tied to that case alone.
    RecordingAnonymizer anonymizer;
    EXPECT_TRUE(nubo_testing::refuses_text([&] { run(anonymizer, kwargs); },
                                           nubo_testing::kTextBlankToAnonymize));
    EXPECT_TRUE(anonymizer.calls.empty());
  }
}

// Text that is not UTF-8 is refused for either operation, and the message says why.
TEST(BaseTextAnonymizer, RejectsTextThatIsNotUtf8) {
  for (const char* operation : {"anonymize", "deanonymize"}) {
    RecordingAnonymizer anonymizer;
    EXPECT_TRUE(nubo_testing::refuses_text(
        [&] {
          // The text ends in a lone \xC3 byte, so it is not valid UTF-8 and is refused even for
          // deanonymize.
          run(anonymizer, {{"text", "Budi caf\xC3"}, {"operation", operation}});
        },
        nubo_testing::kTextNotUtf8))
        << operation;
    EXPECT_TRUE(anonymizer.calls.empty());
  }
}

TEST(BaseTextAnonymizer, DispatchesOnTheOperation) {
  struct Case {
    nubo_core::Kwargs kwargs;
    std::string expected;
  };
  // " Budi " shows the text is passed on unstripped. The allow_list case shows that a keyword
  // `execute` does not read is ignored.
  const std::vector<Case> cases = {
      {{{"text", " Budi "}}, "A: Budi "},
      {{{"text", "Budi"}, {"operation", "anonymize"}}, "A:Budi"},
      {{{"text", "Budi"}, {"operation", std::string(Operation::DEANONYMIZE)}}, "D:Budi"},
      {{{"text", "Budi"}, {"allow_list", std::vector<std::string>{"x"}}}, "A:Budi"},
  };
  for (const Case& c : cases) {
    RecordingAnonymizer anonymizer;
    EXPECT_EQ(run(anonymizer, c.kwargs), c.expected);
    EXPECT_EQ(run(anonymizer, c.kwargs, /*legacy=*/true), c.expected);
  }
}

// Only the two named operations run; anything else is refused instead of deanonymising.
TEST(BaseTextAnonymizer, RefusesUnknownOperations) {
  // Differently cased names, an unknown word, None and an integer must all be refused with
  // parameter "operation".
  const std::vector<nubo_core::KwargValue> operations = {
      std::string("Anonymize"), std::string("ANONYMIZE"), std::string("erase"), nubo_core::None{},
      std::int64_t{1}};
  for (const auto& operation : operations) {
    RecordingAnonymizer anonymizer;
    nubo_core::Kwargs kwargs{{"text", "Budi"}};
    kwargs.set("operation", operation);
    try {
      run(anonymizer, kwargs);
      FAIL() << "no error";
    } catch (const InvalidInputError& e) {
      EXPECT_EQ(e.debug_info().parameter, "operation");
    }
    EXPECT_TRUE(anonymizer.calls.empty());
  }
}

// A keyword of a type the operation cannot take is refused before anything runs.
TEST(BaseTextAnonymizer, RejectsMistypedKeywords) {
  // "MERGE" is only part of a strategy name, and "0.5" is a string, not a number, so both are
  // refused.
  const std::vector<std::pair<std::string, nubo_core::KwargValue>> cases = {
      {"entities", std::string("PERSON")},
      {"language", std::int64_t{1}},
      {"conflict_resolution", std::string("MERGE")},
      {"analyzer_score_threshold", std::string("0.5")},
  };
  for (const auto& [name, value] : cases) {
    RecordingAnonymizer anonymizer;
    nubo_core::Kwargs kwargs{{"text", "Budi"}};
    kwargs.set(name, value);
    try {
      run(anonymizer, kwargs);
      FAIL() << name;
    } catch (const InvalidInputError& e) {
      EXPECT_EQ(e.debug_info().parameter, name);
    }
    EXPECT_TRUE(anonymizer.calls.empty()) << name;
  }
}

TEST(BaseTextAnonymizer, PassesAnonymizeArgumentsWithTheirDefaults) {
  RecordingAnonymizer anonymizer;
  // With only a text, the defaults apply: language "id", threshold 0.46, and no entities or
  // conflict strategy.
  run(anonymizer, {{"text", "Budi"}});
  EXPECT_EQ(anonymizer.last.language, "id");
  EXPECT_EQ(anonymizer.last.analyzer_score_threshold, 0.46);
  EXPECT_EQ(anonymizer.last.entities, std::nullopt);
  EXPECT_EQ(anonymizer.last.conflict_resolution, std::nullopt);

  // This call shows None passing on as nullopt for language and threshold, and a strategy name
  // string mapping to its enum value.
  run(anonymizer, {{"text", "Budi"},
                   {"language", nubo_core::None{}},
                   {"entities", std::vector<std::string>{"PERSON"}},
                   {"conflict_resolution", "REMOVE_INTERSECTIONS"},
                   {"analyzer_score_threshold", nubo_core::None{}}});
  EXPECT_EQ(anonymizer.last.language, std::nullopt);
  EXPECT_EQ(anonymizer.last.analyzer_score_threshold, std::nullopt);
  EXPECT_EQ(anonymizer.last.entities, (std::vector<std::string>{"PERSON"}));
  EXPECT_EQ(anonymizer.last.conflict_resolution,
            presidio_anonymizer::ConflictResolutionStrategy::REMOVE_INTERSECTIONS);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector
