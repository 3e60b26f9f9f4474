/*
 * Tests TextAnalyzer from several sides: how its recognizer registry is built, how requests are
 * checked, and end-to-end detection. It also checks that the analyzer's fast matching paths agree
 * with plain matching, that shared and concurrent use is sound, and that kept buffers are bounded
 * and reused. It also covers the bridge that runs asynchronous recognizers on a process-wide
 * background runner. Most tests share one analyzer built on first use, and a Peer subclass exposes
 * the protected static helpers for the runner and the span-length filter. The runner is created on
 * first asynchronous use and forgotten by _close_async_awaitable_runner, so tests that count
 * runner threads close it first to start from a known state. Thread counts come from /proc and
 * heap figures from glibc's mallinfo2, so those checks assume Linux with glibc.
 */
#include "nubo_privacy/pii_detector/text_analyzer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/detail/async_awaitable_runner.hpp"
#include "platform/nubo_core/logging.hpp"
#include "platform/presidio_analyzer/detail/pattern_matching.hpp"
#include "platform/presidio_analyzer/predefined_recognizers.hpp"
#include "testing/fake_recognizers.hpp"
#include "testing/recognizer_agreement.hpp"
#include "testing/rule_based_order.hpp"
#include "testing/run_sync.hpp"

namespace nubo_privacy::pii_detector {
namespace {

using nubo_testing::AsyncBehaviour;
using nubo_testing::FakeAsyncRecognizer;
using nubo_testing::FakeRecognizer;
using nubo_testing::FakeRecognizerOptions;
using presidio_analyzer::EntityRecognizer;
using presidio_analyzer::RecognizerResult;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Recognizers = std::vector<std::shared_ptr<EntityRecognizer>>;

// Exposes the internal steps.
class Peer : public TextAnalyzer {
 public:
  using TextAnalyzer::_async_awaitable_runner;
  using TextAnalyzer::_close_async_awaitable_runner;
  using TextAnalyzer::_filter_entities_based_on_the_text_length;
  using TextAnalyzer::_get_async_awaitable_runner;
  using TextAnalyzer::_resolve_awaitable;
};

// The analyzer is costly to build; tests that need no special recognizer share one.
TextAnalyzer& shared_analyzer() {
  // A function-local static is built once, on the first call, and C++11 makes that initialisation
  // thread-safe. Every test that uses it sees whatever earlier tests left behind, so tests that
  // need their own recognizers build a separate TextAnalyzer.
  static TextAnalyzer analyzer;
  return analyzer;
}

using nubo_testing::run_sync;

// Renders each recognizer as name plus "/" plus language, for example "EmailRecognizer/id", so
// that registry order can be compared as plain strings with ElementsAreArray.
std::vector<std::string> names(const Recognizers& recognizers) {
  std::vector<std::string> out;
  for (const auto& r : recognizers) out.push_back(r->name + "/" + r->supported_language);
  return out;
}

// Counts this process's threads that carry the runner's (truncated) name.
int runner_threads() {
  int count = 0;
  // Each entry under /proc/self/task is one thread of this process, and its comm file holds that
  // thread's name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Linux keeps at most 15 characters of a thread name, so THREAD_NAME is cut to its first 15
    // characters before comparing; substr leaves a shorter name whole.
    if (name == std::string(detail::AsyncAwaitableRunner::THREAD_NAME).substr(0, 15)) ++count;
  }
  return count;
}

RecognizerResult token_result() {
  // On the text "abcd efgh" used below, the span 0 to 4 covers "abcd".
  return RecognizerResult{.entity_type = "TOKEN", .start = 0, .end = 4, .score = 0.9};
}

// Name, version and context get distinct values so that the proxy test can check each one is
// carried through. The behaviour argument selects returning, throwing or waiting forever, and the
// language defaults to "id".
std::shared_ptr<FakeAsyncRecognizer> async_recognizer(
    AsyncBehaviour behaviour = AsyncBehaviour::kReturn, std::string language = "id") {
  return std::make_shared<FakeAsyncRecognizer>(
      FakeRecognizerOptions{.supported_entities = {"TOKEN"},
                            .name = "AsyncFake",
                            .supported_language = std::move(language),
                            .version = "2.0",
                            .context = {"kode"},
                            .results = {token_result()}},
      behaviour);
}

// Finishes at once with v, so the returned value proves the round trip through the runner.
asio::awaitable<int> value_of(int v) { co_return v; }

// Placed in a coroutine frame, it sets the flag when that frame is destroyed, which shows the test
// when the runner tore the frame down.
struct SetOnDestroy {
  std::atomic<bool>* flag;
  ~SetOnDestroy() { flag->store(true); }
};

// The timer uses the runner's own executor, and started is set only after the timer exists. The
// 24-hour wait means only cancellation or closing can end the coroutine, and the guard then sets
// destroyed.
asio::awaitable<int> wait_forever(std::atomic<bool>* started, std::atomic<bool>* destroyed) {
  SetOnDestroy guard{destroyed};
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(24));
  started->store(true);
  co_await timer.async_wait(asio::use_awaitable);
  co_return 0;
}

// The co_return makes this a coroutine, so the exception surfaces when the runner resumes it, not
// when failing() is called.
asio::awaitable<int> failing() {
  throw std::domain_error("boom");
  co_return 0;
}

// Runs on the runner's loop and then asks the same runner to run and wait. This is used to check
// that the runner refuses instead of deadlocking on itself.
asio::awaitable<int> nested_run(detail::AsyncAwaitableRunner* runner) {
  co_return runner->run(value_of(1));
}

// Closes the runner from its own loop thread; the test below expects PrivacyRuntimeError.
asio::awaitable<int> nested_close(detail::AsyncAwaitableRunner* runner) {
  runner->close();
  co_return 0;
}

// The same as nested_close, but for the process-wide runner reached through the analyzer.
asio::awaitable<int> nested_shared_close() {
  Peer::_close_async_awaitable_runner();
  co_return 0;
}

// ---------------------------------------------------------------------------------------------
// Registry and request checks

TEST(TextAnalyzerTest, RegistryOrder) {
  auto first = std::make_shared<FakeRecognizer>(FakeRecognizerOptions{.name = "First"});
  auto second = std::make_shared<FakeRecognizer>(FakeRecognizerOptions{.name = "Second"});
  TextAnalyzer analyzer({first, second}, DEFAULT_NLP_CONFIGURATION);

  // Expected order: the predefined English recognizers except SpacyRecognizer; then every
  // rule-based recognizer, first for en and then for id; then the Indonesian e-mail and phone
  // recognizers; and last, the additional recognizers in the order given.
  std::vector<std::string> expected;
  for (const auto& r : presidio_analyzer::make_predefined_recognizers("en")) {
    if (r->name != "SpacyRecognizer") expected.push_back(r->name + "/" + r->supported_language);
  }
  const std::vector<std::string>& rule_based = nubo_testing::rule_based_recognizer_names();
  for (const char* language : {"en", "id"}) {
    for (const std::string& name : rule_based) expected.push_back(name + "/" + language);
  }
  expected.insert(expected.end(),
                  {"EmailRecognizer/id", "PhoneRecognizer/id", "First/en", "Second/en"});
  const auto& registry = *analyzer.analyzer->registry();
  EXPECT_THAT(names(registry.recognizers), ElementsAreArray(expected));
  // A synchronous recognizer is registered as the same shared_ptr, unlike the asynchronous one,
  // which is wrapped in a proxy further below.
  EXPECT_EQ(registry.recognizers[registry.recognizers.size() - 2], first);  // registered unchanged
  EXPECT_THAT(registry.supported_languages, ElementsAre("en", "id"));
  EXPECT_THAT(analyzer.analyzer->supported_languages(), ElementsAre("en", "id"));

  // No additional recognizers: the same registry without the two.
  TextAnalyzer plain;
  EXPECT_TRUE(plain.additional_recognizers().empty());
  // Exactly two fewer entries, so additional recognizers only add to the registry and replace
  // nothing.
  EXPECT_EQ(plain.analyzer->registry()->recognizers.size(), registry.recognizers.size() - 2);
  // A null recognizer is refused when the analyzer is built, not later during analysis.
  EXPECT_THROW(TextAnalyzer({nullptr}), std::invalid_argument);
}

TEST(TextAnalyzerTest, RejectsUnsupportedLanguagesFirst) {
  // "ID" is refused, so language codes are matched case-sensitively; the empty string is refused
  // as well.
  for (const char* language : {"fr", "ID", ""}) {
    try {
      // The entity "NOPE" is also unsupported, yet the error is about language, which shows that
      // language is checked before entities.
      shared_analyzer().analyze({.text = "a@b.co", .language = language, .entities = {{"NOPE"}}});
      ADD_FAILURE() << language;
    } catch (const UnsupportedLanguageError& e) {
      EXPECT_EQ(e.message(),
                "The requested language is not supported. Use one of en, id, then try again.");
      // This error carries no language in its debug info, unlike the entity error below.
      EXPECT_FALSE(e.debug_info().language.has_value());
    }
  }
}

TEST(TextAnalyzerTest, ChecksRequestedEntityTypes) {
  auto ad_hoc = std::make_shared<FakeRecognizer>(
      FakeRecognizerOptions{.supported_entities = {"NEW_TYPE"}, .supported_language = "id"});
  struct Case {
    std::string language;
    std::vector<std::string> entities;
    Recognizers ad_hoc;
    bool rejected;
  };
  // Each row gives language, requested entities, ad-hoc recognizers and whether the request is
  // refused. One known type next to an unknown one is enough to accept. An empty list is accepted.
  // The ad-hoc recognizer makes NEW_TYPE acceptable in "id", its language, but not in "en".
  const std::vector<Case> cases = {
      {"id", {"NOPE"}, {}, true},
      {"id", {"NOPE", "PHONE_NUMBER"}, {}, false},
      {"id", {}, {}, false},
      {"id", {"NEW_TYPE"}, {ad_hoc}, false},
      {"en", {"NEW_TYPE"}, {ad_hoc}, true},
  };
  for (const Case& c : cases) {
    const AnalyzeOptions options{.text = "Hubungi 0812 3456 7890",
                                 .language = c.language,
                                 .entities = c.entities,
                                 .ad_hoc_recognizers = c.ad_hoc};
    if (!c.rejected) {
      EXPECT_NO_THROW(shared_analyzer().analyze(options)) << c.language;
      continue;
    }
    try {
      shared_analyzer().analyze(options);
      ADD_FAILURE() << c.language;
    } catch (const InvalidInputError& e) {
      EXPECT_EQ(e.message(),
                "None of the requested entity types can be detected. Request a supported entity "
                "type, then try again.");
      // The error names the offending parameter and echoes the requested language.
      EXPECT_EQ(e.debug_info().parameter, "entities");
      EXPECT_EQ(e.debug_info().language, c.language);
    }
  }
}

TEST(TextAnalyzerTest, SpanFilterKeepsTwoTo138CodePoints) {
  std::vector<RecognizerResult> input;
  // The spans start at 10 and have lengths 1, 2, 138, 139, 0 and 40. Both bounds, 2 and 138, are
  // kept, so the range is inclusive at each end.
  for (std::size_t length : {1, 2, 138, 139, 0, 40}) {
    input.push_back(RecognizerResult{.entity_type = "L" + std::to_string(length),
                                     .start = 10,
                                     .end = 10 + length,
                                     .score = 0.5});
  }
  std::vector<std::string> kept;
  for (const auto& r : Peer::_filter_entities_based_on_the_text_length(input)) {
    kept.push_back(r.entity_type);
  }
  // The survivors keep their input order.
  EXPECT_THAT(kept, ElementsAre("L2", "L138", "L40"));
  // Empty input yields empty output rather than an error.
  EXPECT_TRUE(Peer::_filter_entities_based_on_the_text_length({}).empty());
}

// A NaN threshold and flags the regular expressions cannot take are refused by name, both when
// called directly and through the component entry point; a NaN score is never reported.
TEST(TextAnalyzerTest, RejectsBadThresholdsAndFlagsByName) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::optional<double> threshold;
    std::int64_t flags;
    const char* parameter;  // null: accepted
  };
  // Each row names the parameter the error must point at; a null parameter means the request must
  // be accepted. The "every known flag" row also leaves the threshold unset, so an absent
  // threshold is exercised.
  const std::vector<Case> cases = {
      {"nan threshold", nan, 26, "score_threshold"},
      {"minus one", 0.46, -1, "regex_flags"},
      {"unknown bit", 0.46, 26 | 1024, "regex_flags"},
      {"locale", 0.46, 26 | 4, "regex_flags"},
      {"ascii and unicode", 0.46, 256 | 32, "regex_flags"},
      {"past int", 0.46, std::int64_t{1} << 40, "regex_flags"},
      {"no flags", 0.46, 0, nullptr},
      {"every known flag", std::nullopt, 2 | 8 | 16 | 64 | 256, nullptr},
      {"unicode", 0.46, 26 | 32, nullptr},
  };
  const std::string text = "Kirim ke budi@contoh.co.id";
  for (const Case& c : cases) {
    // Kwargs is the component entry point, reached through execute; a threshold is set only when
    // the case has one.
    nubo_core::Kwargs kwargs{{"text", text}, {"language", "id"}, {"regex_flags", c.flags}};
    if (c.threshold) kwargs.set("score_threshold", *c.threshold);
    std::vector<std::function<void()>> calls = {
        [&] { run_sync(shared_analyzer().execute(kwargs)); }};
    // Direct analyze takes an int for regex_flags, so a value outside int, such as 1 << 40, is
    // tried only through execute.
    if (c.flags >= std::numeric_limits<int>::min() && c.flags <= std::numeric_limits<int>::max()) {
      calls.push_back([&] {
        shared_analyzer().analyze({.text = text,
                                   .score_threshold = c.threshold,
                                   .regex_flags = static_cast<int>(c.flags)});
      });
    }
    for (const auto& call : calls) {
      if (c.parameter == nullptr) {
        EXPECT_NO_THROW(call()) << c.name;
        continue;
      }
      try {
        call();
        ADD_FAILURE() << c.name << " accepted";
      } catch (const InvalidInputError& e) {
        EXPECT_EQ(e.debug_info().parameter, c.parameter) << c.name;
        // The message must quote the parameter name in backticks, for example `regex_flags`.
        EXPECT_NE(e.message().find(std::string("`") + c.parameter + "`"), std::string::npos)
            << e.message();
      }
    }
  }

  // The first result has a NaN score and spans "satu"; the second spans "dua" with 0.9.
  auto nan_recognizer = std::make_shared<FakeRecognizer>(FakeRecognizerOptions{
      .supported_entities = {"FAKE_ENTITY"},
      .supported_language = "id",
      .results = {
          RecognizerResult{.entity_type = "FAKE_ENTITY", .start = 0, .end = 5, .score = nan},
          RecognizerResult{.entity_type = "FAKE_ENTITY", .start = 6, .end = 9, .score = 0.9}}});
  TextAnalyzer analyzer({nan_recognizer});
  // With the 0.46 threshold and with none, only the 6 to 9 span survives. A NaN score is therefore
  // dropped even when no threshold comparison takes place.
  for (const std::optional<double> threshold :
       {std::optional<double>(0.46), std::optional<double>()}) {
    const auto results = analyzer.analyze(
        {.text = "satu dua tiga", .entities = {{"FAKE_ENTITY"}}, .score_threshold = threshold});
    EXPECT_THAT(nubo_testing::spans_of(results),
                ElementsAre(nubo_testing::Span("FAKE_ENTITY", 6u, 9u, 0.9)));
  }
}

// Runs that one match walks in full, each of a few MB, are analysed instead of failing the
// request: an e-mail local part of "a." repeated, capitalised words after "PT".
TEST(TextAnalyzerTest, AnalysesLongRuns) {
  std::string email;
  std::string organization = "PT";
  while (email.size() < (3u << 20)) email += "a.";
  while (organization.size() < (3u << 20)) organization += " Abc";
  for (const std::string* text : {&email, &organization}) {
    const std::string with_pii = *text + "a@contoh.co.id, hubungi budi@contoh.co.id";
    std::vector<RecognizerResult> results;
    // The first eight characters tell which of the two runs failed.
    ASSERT_NO_THROW(results = shared_analyzer().analyze({.text = with_pii})) << text->substr(0, 8);
    EXPECT_THAT(nubo_testing::spans_of(results),
                ::testing::Contains(::testing::FieldsAre("EMAIL_ADDRESS", with_pii.size() - 17,
                                                         with_pii.size(), ::testing::_)));
  }
}

// ---------------------------------------------------------------------------------------------
// Detection end to end

struct DetectionCase {
  const char* name;
  std::string text;
  std::string language;
  std::string entity_type;
  // Must appear among the detected texts of entity_type; other detections in the same text are
  // allowed.
  std::string found;  // the detected text
};

class DetectionTest : public ::testing::TestWithParam<DetectionCase> {};

TEST_P(DetectionTest, FindsTheEntity) {
  const DetectionCase& c = GetParam();
  const auto results = shared_analyzer().analyze({.text = c.text, .language = c.language});
  const nubo_host::Text text(c.text);
  std::vector<std::string> found;
  for (const auto& r : results) {
    // Every reported result in these texts, of any type, must score at least 0.46.
    EXPECT_GE(r.score, 0.46);
    // Offsets are sliced through nubo_host::Text rather than by bytes, which matters for the case
    // with non-ASCII letters before the address.
    if (r.entity_type == c.entity_type) found.push_back(text.slice(r.start, r.end));
  }
  EXPECT_THAT(found, ::testing::Contains(c.found));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DetectionTest,
    ::testing::Values(DetectionCase{"EmailId", "Kirim ke surel budi.santoso@contoh.co.id ya", "id",
                                    "EMAIL_ADDRESS", "budi.santoso@contoh.co.id"},
                      DetectionCase{"EmailEnAfterNonAscii", "Grüße — write to anna@example.com",
                                    "en", "EMAIL_ADDRESS", "anna@example.com"},
                      DetectionCase{"PhoneId", "Hubungi saya di +62 812-3456-7890 besok", "id",
                                    "PHONE_NUMBER", "+62 812-3456-7890"},
                      DetectionCase{"PhoneEn", "Call me on +1 212-555-0188 today", "en",
                                    "PHONE_NUMBER", "+1 212-555-0188"},
                      DetectionCase{"UrlEn", "See https://www.example.com/path for details", "en",
                                    "URL", "https://www.example.com/path"},
                      DetectionCase{"IpEn", "The server is at 192.168.10.20 now", "en",
                                    "IP_ADDRESS", "192.168.10.20"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TextAnalyzerTest, CleanTextAndGuardedFailures) {
  EXPECT_TRUE(shared_analyzer().analyze({.text = "Tidak ada data pribadi di sini."}).empty());
  // "caf" followed by the byte C3 ends with an unfinished UTF-8 sequence, and such text is refused
  // as invalid input.
  EXPECT_THROW(shared_analyzer().analyze({.text = "caf\xC3"}), InvalidInputError);
  // An allow_list_match value the analyzer cannot handle surfaces as PrivacyRuntimeError, not as
  // InvalidInputError.
  EXPECT_THROW(shared_analyzer().analyze({.text = "a", .allow_list_match = "fuzzy"}),
               PrivacyRuntimeError);

  auto failing_recognizer =
      std::make_shared<FakeRecognizer>(FakeRecognizerOptions{.supported_language = "id"});
  failing_recognizer->analyze_fn = [](const nubo_host::Text&) -> std::vector<RecognizerResult> {
    throw std::out_of_range("recognizer bug");
  };
  TextAnalyzer analyzer({failing_recognizer});
  // A standard exception thrown by a recognizer reaches the caller as PrivacyRuntimeError, not as
  // out_of_range.
  EXPECT_THROW(analyzer.analyze({.text = "halo"}), PrivacyRuntimeError);
}

// Asked for spans only, the analyzer gives the same types, spans and scores, most results without
// explanation and metadata, and the same errors.
TEST(TextAnalyzerTest, SpansOnlyGiveTheSameResults) {
  const std::string text =
      "Gaji Rp 12.500.000 ke rekening 1234567890, NIK 3171012345678901, hubungi 0812-3456-7890 "
      "atau budi@contoh.co.id; harga 75.000 dan kartu visa 4111 1111 1111 1111 di PT Maju Jaya.";
  const auto full = shared_analyzer().analyze({.text = text});
  // analyze_spans takes the options together with a Text built from the same string.
  const auto spans = shared_analyzer().analyze_spans({.text = text}, nubo_host::Text(text));
  EXPECT_GT(full.size(), 5u);
  // spans_of compares type, start, end and score.
  EXPECT_EQ(nubo_testing::spans_of(spans), nubo_testing::spans_of(full));
  // At least one result has no explanation, which shows the spans-only path skips building them.
  EXPECT_GT(std::count_if(spans.begin(), spans.end(),
                          [](const RecognizerResult& r) { return !r.analysis_explanation; }),
            0);
  EXPECT_THROW(
      shared_analyzer().analyze_spans({.text = text, .language = "fr"}, nubo_host::Text(text)),
      UnsupportedLanguageError);
}

// The analyzer's speed devices (start scans, checks that skip a text, the digit-word index, the
// ASCII twins of the patterns, the match gate and the scores it settles) give exactly what plain
// matching gives: over random texts of every recognizer's look-alike pieces and context words,
// in both languages, under several flag values, with thresholds 0 and 0.46, whole results
// (explanations and scores) and spans alike.
TEST(TextAnalyzerTest, SpeedDevicesAgreeWithPlainMatching) {
  TextAnalyzer& analyzer = shared_analyzer();
  const std::vector<std::string>& pieces = nubo_testing::look_alike_pieces();
  const std::vector<std::optional<int>> flags = {std::nullopt, nubo_host::DEFAULT_FLAGS, 0,
                                                 nubo_host::IGNORECASE, nubo_host::ASCII};
  std::mt19937 random(36);
  // The fixed seed keeps the 1200 texts the same on every run, so a failure can be reproduced.
  for (int t = 0; t < 1200; ++t) {
    // Every fifth text is long, so that one recognizer has many matches in it.
    const std::string text = nubo_testing::random_text(random, pieces, t % 5 == 0 ? 300 : 24);
    // Language alternates with t. The threshold is 0.0 when t % 4 is 0 or 1, and 0.46 otherwise.
    // The flags change every four texts, cycling through five values; for example, t = 9 gives
    // "en", threshold 0.0 and flags[2], which is 0.
    AnalyzeOptions options{.text = text,
                           .language = t % 2 == 0 ? "id" : "en",
                           .score_threshold = t % 4 < 2 ? 0.0 : 0.46,
                           .regex_flags = flags[static_cast<std::size_t>(t / 4) % flags.size()]};
    for (const bool spans_only : {false, true}) {
      options.spans_only = spans_only;
      SCOPED_TRACE(testing::Message() << text << " / " << options.language << " / threshold "
                                      << *options.score_threshold << " / spans " << spans_only);
      const auto fast = analyzer.analyze(options);
      std::vector<RecognizerResult> plain;
      {
        // PlainMatching is held only for this block, so the fast run of the next iteration is not
        // affected by it.
        const nubo_testing::PlainMatching plain_matching;
        plain = analyzer.analyze(options);
      }
      if (spans_only) {
        // With spans only, explanations are not compared; the full path compares whole results
        // through same_results.
        ASSERT_EQ(nubo_testing::spans_of(fast), nubo_testing::spans_of(plain));
      } else {
        ASSERT_TRUE(nubo_testing::same_results(fast, plain));
      }
    }
  }
}

// The analysis reads a lean NLP record (no token list, lemmas placed in the text), plain matching
// the full one: context words found through either raise the same results. The cases put
// context words next to results, give tokens lemmas of their own (capitals, foldings of another
// length), start results inside tokens, and fill a record's own bytes past the room it starts with.
TEST(TextAnalyzerTest, LeanRecordsRaiseWhatFullRecordsRaise) {
  std::string capitals;
  // 400 upper-case context phrases with numbers ending 7100 to 7499 make the text long enough to
  // fill a record past the room it starts with.
  for (int k = 0; k < 400; ++k)
    capitals += "TELEPON HUBUNGI NOMOR 0812-3456-7" + std::to_string(100 + k) + " ";
  // The non-ASCII texts contain letters whose case mapping changes length, ligatures, and results
  // that start inside a token.
  const std::vector<std::string> texts = {
      "telepon 0812-3456-7890 dan NIK 3171012345678901",
      "TELEPON 0812-3456-7890, Nomor Rekening 1234567890",
      "İİİ telepon İ0812-3456-7890 STRAẞE nik 3171012345678901",
      "Straße ﬁle telepon x0812-3456-7890 ß ŉ rekening 123456789012",
      "kartu kredit 4111 1111 1111 1111 dan ΐΰ email budi@contoh.co.id",
      capitals,
  };
  for (const std::string& text : texts) {
    for (const double threshold : {0.0, 0.46}) {
      SCOPED_TRACE(testing::Message() << text.substr(0, 60) << " / threshold " << threshold);
      const AnalyzeOptions options{.text = text, .language = "id", .score_threshold = threshold};
      const auto lean = shared_analyzer().analyze(options);
      std::vector<RecognizerResult> full;
      {
        const nubo_testing::PlainMatching plain_matching;
        full = shared_analyzer().analyze(options);
      }
      // At threshold 0 each text must give something, so the comparison below cannot pass on two
      // empty lists.
      if (threshold == 0.0) {
        EXPECT_FALSE(lean.empty());
      }
      EXPECT_TRUE(nubo_testing::same_results(lean, full));
    }
  }
}

// Each of the analyzer's recognizers, run on its own, gives the same whole results with its speed
// devices as with plain matching.
TEST(TextAnalyzerTest, EachRecognizerAgreesWithPlainMatching) {
  const std::vector<std::string>& pieces = nubo_testing::look_alike_pieces();
  // The seed rises per recognizer, so each one gets different texts that are still reproducible.
  unsigned seed = 1;
  for (const auto& recognizer : shared_analyzer().analyzer->registry()->recognizers) {
    SCOPED_TRACE(recognizer->name + "/" + recognizer->supported_language);
    if (auto* pattern = dynamic_cast<presidio_analyzer::PatternRecognizer*>(recognizer.get())) {
      // Pattern recognizers go through the shared agreement helper, which takes their own pattern
      // list; the rest are compared directly below.
      nubo_testing::expect_agrees_with_plain_matching(*pattern, pieces, 400, 40, seed++);
      continue;
    }
    std::mt19937 random(seed++);
    for (int t = 0; t < 400; ++t) {
      const nubo_host::Text text(nubo_testing::random_text(random, pieces, 40));
      const auto fast = recognizer->analyze(text, {}, nullptr);
      // Created after the fast call, so only the second analyze on this line runs under plain
      // matching.
      const nubo_testing::PlainMatching plain_matching;
      ASSERT_TRUE(nubo_testing::same_results(fast, recognizer->analyze(text, {}, nullptr)))
          << text.utf8();
    }
  }
}

// Every pattern of the library that has a start scan still takes it: a pattern whose text was
// changed without its scan would silently take the plain search.
TEST(TextAnalyzerTest, LibraryPatternsTakeTheirStartScans) {
  // The number of patterns per recognizer that take a start scan under DEFAULT_FLAGS. Any pattern
  // recognizer not listed must have none.
  const std::map<std::string, std::size_t> scanned = {
      {"EmailRecognizer", 1},
      {"UrlRecognizer", 3},
      {"IpRecognizer", 2},
      {"IbanRecognizer", 1},
      {"DateRecognizer", 8},
      {"MoneyRecognizer", 2},
      {"IndonesianPhoneNumberRecognizer", 2},
      {"CryptoRecognizer", 1},
      {"UsSsnRecognizer", 1},
      {"CreditCardRecognizer", 1},
      {"KTPRecognizer", 1},
      {"NPWPRecognizer", 1},
      {"VelmoraEmployeeIdRecognizer", 1},
  };
  std::map<std::string, std::size_t> seen;
  for (const auto& recognizer : shared_analyzer().analyzer->registry()->recognizers) {
    const auto* pattern =
        dynamic_cast<const presidio_analyzer::PatternRecognizer*>(recognizer.get());
    if (pattern == nullptr) continue;
    SCOPED_TRACE(pattern->name + "/" + pattern->supported_language);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < pattern->patterns().size(); ++i) {
      for (const int flags : nubo_testing::agreement_flags()) {
        const bool takes = presidio_analyzer::detail::PatternRecognizerAccess::scan_of(
                               *pattern, i, flags) != nullptr;
        // Only the DEFAULT_FLAGS pass adds to taken, so each pattern is counted once however many
        // flag values are tried.
        if (flags == nubo_host::DEFAULT_FLAGS) taken += takes ? 1 : 0;
        // A scan holds for every flag value a request may give.
        EXPECT_EQ(takes, presidio_analyzer::detail::PatternRecognizerAccess::scan_of(
                             *pattern, i, nubo_host::DEFAULT_FLAGS) != nullptr)
            << "pattern " << i << ", flags " << flags;
      }
    }
    const auto expected = scanned.find(pattern->name);
    // A recognizer registered for both languages is checked once per registration; seen keeps the
    // last count.
    EXPECT_EQ(taken, expected == scanned.end() ? 0 : expected->second);
    seen[pattern->name] = taken;
  }
  // Catches a listed name missing from the registry: operator[] inserts 0 for it, which then fails
  // the comparison.
  for (const auto& [name, count] : scanned) EXPECT_EQ(seen[name], count) << name;
}

// One analyzer shared by several threads, each asking for full results and for spans only over
// the same texts, gives what one thread alone gives.
TEST(TextAnalyzerTest, ConcurrentAnalysesAgree) {
  const std::vector<std::string> texts = {
      "Gaji Rp 12.500.000 ke rekening 1234567890 atas nama PT Maju Jaya, hubungi 0812-3456-7890.",
      "NIK 3171012345678901, NPWP 01.234.567.8-901.000, email budi@contoh.co.id, harga 75.000.",
      "Call me on +1 212-555-0188, card 4111 1111 1111 1111, see https://www.example.com/path.",
      "Tanggal lahir 12/05/1990; Project Phoenix dan Nubo Privacy; uang 3 juta dan 2.500.000."};
  std::vector<std::string> expected_full;
  std::vector<std::vector<nubo_testing::Span>> expected_spans;
  for (const std::string& text : texts) {
    std::string dump;
    // Expected outputs come from one thread before any concurrency starts.
    for (const RecognizerResult& r : shared_analyzer().analyze({.text = text}))
      dump += r.to_dict().dump();
    expected_full.push_back(dump);
    // Spans are taken from the full analysis, so the threads also check that analyze_spans matches
    // the full path.
    expected_spans.push_back(nubo_testing::spans_of(shared_analyzer().analyze({.text = text})));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        // Starting at t + round staggers the threads, so different texts run at the same moment.
        const std::size_t k = static_cast<std::size_t>(t + round) % texts.size();
        std::string dump;
        for (const RecognizerResult& r : shared_analyzer().analyze({.text = texts[k]}))
          dump += r.to_dict().dump();
        // Mismatches are counted atomically and checked once after every thread has joined.
        if (dump != expected_full[k]) ++mismatches;
        const auto spans =
            shared_analyzer().analyze_spans({.text = texts[k]}, nubo_host::Text(texts[k]));
        if (nubo_testing::spans_of(spans) != expected_spans[k]) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// A text of at least `bytes` bytes dense with PII of every kind, different for every seed.
std::string long_text(std::size_t bytes, int seed) {
  std::string text;
  // Each line varies the NIK, amount, account, phone and e-mail with i, so texts from different
  // seeds differ.
  for (int i = seed; text.size() < bytes; ++i) {
    // 10 + i % 90 is always two digits from 10 to 99, making the NIK 16 digits. 1000 + i % 9000
    // keeps the last phone group at four digits.
    text += "Pak Budi (NIK 31710123456789" + std::to_string(10 + i % 90) + ") menerima Rp " +
            std::to_string(1000 + i * 7) + ".000 di rekening 12345" + std::to_string(i % 97) +
            ", telepon 0812-3456-" + std::to_string(1000 + i % 9000) + ", café Ünal; email user" +
            std::to_string(i) + "@contoh.co.id.\n";
  }
  return text;
}

// Long texts analysed one after another reuse the buffers the earlier ones gave back (larger,
// then smaller, then larger again): each gives exactly what it gives when nothing is kept.
TEST(TextAnalyzerTest, ReusedBuffersCarryNothingOver) {
  const auto dump = [](const std::string& text) {
    std::string out;
    for (const RecognizerResult& r : shared_analyzer().analyze({.text = text})) {
      out += r.to_dict().dump();
    }
    return out;
  };
  // The sizes are 300, 140, 450 and 200 KiB: larger, then smaller, then larger again.
  const std::vector<std::string> texts = {long_text(300 << 10, 1), long_text(140 << 10, 2),
                                          long_text(450 << 10, 3), long_text(200 << 10, 4)};
  std::vector<std::string> fresh(texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k) {
    // Releasing before each reference run means no buffer from an earlier text is kept, so
    // fresh[k] reflects nothing carried over.
    release_kept_memory();
    fresh[k] = dump(texts[k]);
  }
  // The repeat runs on a separate thread. The try turns an exception into a test failure, since
  // one escaping the thread function would call std::terminate.
  std::thread([&] {
    for (int round = 0; round < 2; ++round) {
      for (std::size_t k = 0; k < texts.size(); ++k) {
        try {
          EXPECT_EQ(dump(texts[k]), fresh[k]) << "text " << k << ", round " << round;
        } catch (const std::exception& e) {
          ADD_FAILURE() << "text " << k << ", round " << round << ": " << e.what();
        }
      }
    }
  }).join();
  EXPECT_GT(fresh[0].size(), texts[0].size());  // the texts are full of results
}

// The allocator's bytes in use (glibc; 0 where its counters do not see the heap, as under the
// address sanitizer).
std::size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  // In glibc, uordblks counts bytes in allocated ordinary chunks and hblkhd counts bytes in
  // memory-mapped blocks, so the sum covers both small and large allocations; the mallinfo2 fields
  // are size_t.
  return info.uordblks + info.hblkhd;
}

// Eight workers of a pool analyse a long text each and wait: what analyses keep for later ones
// stays within the documented bound, all workers together, and the release call frees it while
// they still wait.
TEST(TextAnalyzerTest, IdleWorkersKeepNoMoreThanTheBoundUntilReleased) {
  constexpr int kWorkers = 8;
  std::vector<std::string> texts;
  // Each worker gets a 2 MiB text from its own seed: 0, 1000, and so on up to 7000.
  for (int i = 0; i < kWorkers; ++i) texts.push_back(long_text(2 << 20, 1000 * i));
  // Whatever is set up once per process (compiled patterns, phone metadata) is set up here.
  shared_analyzer().analyze({.text = long_text(300 << 10, 99)});
  release_kept_memory();
  const std::size_t before = heap_in_use();

  std::mutex mutex;
  std::condition_variable changed;
  int done = 0;
  bool leave = false;
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) {
    // Each worker analyses, reports done, then blocks until leave is set, so its thread stays
    // alive with whatever it kept.
    workers.emplace_back([&, i] {
      EXPECT_FALSE(shared_analyzer().analyze({.text = texts[static_cast<std::size_t>(i)]}).empty());
      std::unique_lock lock(mutex);
      ++done;
      changed.notify_all();
      changed.wait(lock, [&] { return leave; });
    });
  }
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done == kWorkers; });
  }
  // A few MiB of slack for what the allocator and the threads themselves hold.
  constexpr std::size_t kSlack = std::size_t{4} << 20;
  // The bound holds for all eight workers together, not for each one.
  EXPECT_GT(kept_memory_bytes(), 0u);
  EXPECT_LE(kept_memory_bytes(), MAX_KEPT_MEMORY_BYTES);
  EXPECT_LE(heap_in_use(), before + MAX_KEPT_MEMORY_BYTES + kSlack);
  // Release works while the workers are still alive and waiting, and afterwards the heap returns
  // to within slack of the baseline.
  release_kept_memory();
  EXPECT_EQ(kept_memory_bytes(), 0u);
  EXPECT_LE(heap_in_use(), before + kSlack);
  {
    // leave is set under the mutex, so a worker between its check and its wait cannot miss the
    // notification.
    std::lock_guard lock(mutex);
    leave = true;
    changed.notify_all();
  }
  for (std::thread& t : workers) t.join();
}

// ---------------------------------------------------------------------------------------------
// Asynchronous recognizers

TEST(AsyncBridgeTest, SynchronousRecognizersNeverStartTheRunner) {
  // Closing first keeps a runner left by earlier tests from affecting the null and thread-count
  // checks.
  Peer::_close_async_awaitable_runner();
  auto sync = std::make_shared<FakeRecognizer>(
      FakeRecognizerOptions{.supported_language = "id", .results = {token_result()}});
  TextAnalyzer analyzer({sync});
  // A synchronous recognizer is returned as it is, without a proxy.
  EXPECT_EQ(analyzer.additional_recognizers().front(), sync);
  analyzer.analyze({.text = "halo dunia"});
  EXPECT_EQ(sync->analyze_calls.load(), 1);
  EXPECT_EQ(Peer::_async_awaitable_runner(), nullptr);
  EXPECT_EQ(runner_threads(), 0);
}

TEST(AsyncBridgeTest, AsynchronousRecognizerRunsBehindAProxy) {
  auto async = async_recognizer();
  TextAnalyzer analyzer({async});
  const auto proxy = std::dynamic_pointer_cast<detail::SyncAwaitableEntityRecognizerProxy>(
      analyzer.additional_recognizers().front());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->wrapped(), async);
  EXPECT_EQ(proxy->name, "AsyncFake");
  EXPECT_EQ(proxy->supported_language, "id");
  EXPECT_EQ(proxy->version, "2.0");
  EXPECT_THAT(proxy->context, ElementsAre("kode"));
  EXPECT_THAT(proxy->supported_entities, ElementsAre("TOKEN"));
  // The proxy copies the wrapped recognizer's metadata but has an id of its own.
  EXPECT_NE(proxy->id(), async->id());

  const auto results = analyzer.analyze({.text = "abcd efgh"});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].entity_type, "TOKEN");
  EXPECT_EQ(async->analyze_calls.load(), 1);
  // The first asynchronous analysis created the shared runner.
  EXPECT_NE(Peer::_async_awaitable_runner(), nullptr);
}

TEST(AsyncBridgeTest, ProxyLoadsTheWrappedRecognizerOnce) {
  for (bool loaded : {true, false}) {
    auto async = std::make_shared<FakeAsyncRecognizer>(FakeRecognizerOptions{.loaded = loaded});
    // The proxy takes is_loaded from the wrapped recognizer when it is constructed.
    detail::SyncAwaitableEntityRecognizerProxy proxy(async);
    EXPECT_EQ(proxy.is_loaded, loaded);
    proxy.load();
    proxy.load();
    // A second load does nothing. An already loaded recognizer is never loaded again, and an
    // unloaded one is loaded exactly once.
    EXPECT_EQ(async->load_calls.load(), loaded ? 0 : 1);
    EXPECT_TRUE(async->is_loaded);
    EXPECT_TRUE(proxy.is_loaded);
  }
}

TEST(AsyncBridgeTest, ErrorsOfTheCoroutineReachTheCaller) {
  auto async = async_recognizer(AsyncBehaviour::kThrow);
  TextAnalyzer analyzer({async});
  async->error = std::make_exception_ptr(std::domain_error("remote down"));
  // A generic error from the coroutine is wrapped as PrivacyRuntimeError.
  EXPECT_THROW(analyzer.analyze({.text = "abcd"}), PrivacyRuntimeError);
  async->error = std::make_exception_ptr(RemoteRecognizerTimeoutError());
  // RemoteRecognizerTimeoutError passes through unchanged.
  EXPECT_THROW(analyzer.analyze({.text = "abcd"}), RemoteRecognizerTimeoutError);
  // The runner itself rethrows the original exception; wrapping happens only in the analyzer.
  EXPECT_THROW(Peer::_resolve_awaitable(failing()), std::domain_error);
}

TEST(AsyncBridgeTest, ConcurrentFirstUseMakesOneRunner) {
  Peer::_close_async_awaitable_runner();
  ASSERT_EQ(runner_threads(), 0);
  std::vector<std::shared_ptr<detail::AsyncAwaitableRunner>> seen(8);
  // All threads spin until go, then start together, to race on creating the first runner.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      EXPECT_EQ(Peer::_resolve_awaitable(value_of(static_cast<int>(i))), static_cast<int>(i));
      seen[i] = Peer::_async_awaitable_runner();
    });
  }
  go.store(true);
  for (auto& t : threads) t.join();
  for (const auto& runner : seen) EXPECT_EQ(runner, seen.front());
  // All eight threads got the same runner, and only one runner thread exists.
  EXPECT_EQ(runner_threads(), 1);
}

TEST(AsyncBridgeTest, ClosingForgetsTheRunnerAndTheNextUseStartsAnother) {
  // Makes sure a runner exists before it is closed.
  EXPECT_EQ(Peer::_resolve_awaitable(value_of(1)), 1);
  const auto before = Peer::_async_awaitable_runner();
  ASSERT_NE(before, nullptr);
  Peer::_close_async_awaitable_runner();
  EXPECT_EQ(Peer::_async_awaitable_runner(), nullptr);
  // Closing stops the runner's loop as well as dropping the shared pointer.
  EXPECT_FALSE(before->has_loop());
  EXPECT_EQ(runner_threads(), 0);
  Peer::_close_async_awaitable_runner();  // nothing to do

  try {
    before->run(value_of(2));
    ADD_FAILURE() << "closed runner ran";
  } catch (const PrivacyRuntimeError& e) {
    // A closed runner refuses new work with this reason, while the message stays the default one.
    EXPECT_EQ(e.debug_info().reason, "The async recognizer loop is not initialized.");
    EXPECT_EQ(e.message(), PrivacyRuntimeError::kDefaultMessage);
  }
  before->close();  // a second close does nothing

  EXPECT_EQ(Peer::_resolve_awaitable(value_of(3)), 3);
  const auto after = Peer::_async_awaitable_runner();
  // The next use builds a new runner instead of reviving the closed one.
  EXPECT_NE(after, before);
  EXPECT_EQ(runner_threads(), 1);
}

TEST(AsyncBridgeTest, PendingWorkIsCancelledWhenTheRunnerCloses) {
  // The unfinished coroutine is destroyed before its caller is released, so it never outlives
  // what the caller owns.
  detail::AsyncAwaitableRunner runner;
  std::atomic<bool> started{false};
  std::atomic<bool> destroyed{false};
  std::exception_ptr outcome;
  bool destroyed_before_release = false;
  std::thread caller([&] {
    try {
      runner.run(wait_forever(&started, &destroyed));
    } catch (...) {
      destroyed_before_release = destroyed.load();
      outcome = std::current_exception();
    }
  });
  while (!started.load()) std::this_thread::yield();
  runner.close();
  caller.join();
  EXPECT_THROW(std::rethrow_exception(outcome), nubo_core::CancelledError);
  EXPECT_TRUE(destroyed_before_release);

  // Through the analyzer, the cancellation passes the error boundary unchanged.
  Peer::_close_async_awaitable_runner();
  auto waiting = async_recognizer(AsyncBehaviour::kWaitForever);
  TextAnalyzer analyzer({waiting});
  std::thread analysing([&] {
    try {
      analyzer.analyze({.text = "abcd"});
    } catch (...) {
      outcome = std::current_exception();
    }
  });
  // Waits until the fake has begun its endless wait; a false result fails the test instead of
  // hanging it.
  ASSERT_TRUE(waiting->wait_started(1));
  // Closing the shared runner cancels the pending analysis.
  Peer::_close_async_awaitable_runner();
  analysing.join();
  EXPECT_THROW(std::rethrow_exception(outcome), nubo_core::CancelledError);
}

TEST(AsyncBridgeTest, RunsRacingCloseAllEnd) {
  for (int round = 0; round < 20; ++round) {
    // A fresh runner each round; close is issued while the four callers are still starting or in
    // the middle of runs.
    auto runner = std::make_shared<detail::AsyncAwaitableRunner>();
    std::atomic<int> ended{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
      callers.emplace_back([&] {
        for (int k = 0; k < 50; ++k) {
          try {
            // Each run may return, be cancelled by the close, or be refused with
            // PrivacyRuntimeError once the runner is closed.
            runner->run(value_of(k));
          } catch (const nubo_core::CancelledError&) {
          } catch (const PrivacyRuntimeError&) {
          }
        }
        ++ended;
      });
    }
    runner->close();
    for (auto& c : callers) c.join();
    // All four callers finished, so no run hung across the close.
    EXPECT_EQ(ended.load(), 4);
  }
}

TEST(AsyncBridgeTest, FailedStartAndSelfWaitAreErrorsNotHangs) {
  // The constructor takes a start function; when it throws, the runner is left without a loop.
  detail::AsyncAwaitableRunner broken([] { throw std::runtime_error("no event loop"); });
  EXPECT_FALSE(broken.has_loop());
  EXPECT_THROW(broken.run(value_of(1)), PrivacyRuntimeError);
  // Closing a runner that never started has no effect here.
  broken.close();

  detail::AsyncAwaitableRunner runner;
  try {
    runner.run(nested_run(&runner));
    ADD_FAILURE() << "waited on its own loop";
  } catch (const PrivacyRuntimeError& e) {
    EXPECT_EQ(e.debug_info().reason, "The async recognizer loop cannot wait for itself.");
  }
  // Closing from the runner's own loop is refused as well.
  EXPECT_THROW(runner.run(nested_close(&runner)), PrivacyRuntimeError);
  // Both refusals leave the runner working.
  EXPECT_EQ(runner.run(value_of(5)), 5);  // still serving
  EXPECT_THROW(Peer::_resolve_awaitable(nested_shared_close()), PrivacyRuntimeError);
  // The shared runner also keeps serving after its refused close.
  EXPECT_EQ(Peer::_resolve_awaitable(value_of(6)), 6);
}

asio::awaitable<int> exit_on_loop() {
  // Ends the process with code 3 from the runner's loop thread.
  std::exit(3);
  co_return 0;
}

TEST(AsyncBridgeDeathTest, ProcessExitStopsTheRunner) {
  // The threadsafe style re-runs the test binary for the death test, which suits a process that
  // already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit while a caller waits on unfinished work: the exit hook fails it and ends the worker.
  EXPECT_EXIT(
      {
        auto waiting = async_recognizer(AsyncBehaviour::kWaitForever);
        std::thread([waiting] {
          try {
            // This detached thread waits forever on the shared runner, which is still busy when
            // exit runs.
            Peer::_resolve_awaitable(waiting->analyze_async(nubo_host::Text("x"), {}, nullptr));
          } catch (...) {  // NOLINT(bugprone-empty-catch)
          }
        }).detach();
        if (!waiting->wait_started(1)) std::_Exit(1);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // Exit called on the loop's own thread, which cannot join itself.
  EXPECT_EXIT(Peer::_resolve_awaitable(exit_on_loop()), ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace nubo_privacy::pii_detector

// Defined outside the anonymous namespace, so names are fully qualified. Building an analyzer
// lowers both library loggers to critical.
TEST(TextAnalyzerTest, TurnsTheLibraryLoggersDownToCritical) {
  nubo_privacy::pii_detector::TextAnalyzer analyzer;
  EXPECT_EQ(nubo_core::LoggerManager().get_logger("presidio-analyzer")->level(),
            spdlog::level::critical);
  EXPECT_EQ(nubo_core::LoggerManager().get_logger("presidio-anonymizer")->level(),
            spdlog::level::critical);
}
