// Recognizers for tests: a synchronous one that returns fixed results, and an asynchronous one
// whose coroutine can return, fail, or wait for a release or for ever (until its loop stops).
//
//   auto sync = std::make_shared<nubo_testing::FakeRecognizer>(
//       nubo_testing::FakeRecognizerOptions{.supported_entities = {"TOKEN"}, .results = {...}});
//   auto async = std::make_shared<nubo_testing::FakeAsyncRecognizer>(
//       nubo_testing::FakeRecognizerOptions{.supported_entities = {"TOKEN"}});
//
// Both count their calls atomically and may be shared between threads.
#pragma once

#include <asio/awaitable.hpp>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/async_entity_recognizer.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_testing {

struct FakeRecognizerOptions {
  std::vector<std::string> supported_entities = {"FAKE_ENTITY"};  // reported types
  std::string name = "FakeRecognizer";                            // recognizer name
  std::string supported_language = "en";                          // language code
  std::string version = "0.0.1";                                  // version string
  std::vector<std::string> context{};                             // context words
  std::vector<presidio_analyzer::RecognizerResult> results{};     // returned by every analysis
  bool loaded = true;                                             // initial loaded flag
};

// Returns `results` (or what `analyze_fn` returns, when set) from every analysis.
class FakeRecognizer : public presidio_analyzer::EntityRecognizer {
 public:
  explicit FakeRecognizer(FakeRecognizerOptions options);

  std::vector<presidio_analyzer::RecognizerResult> analyze(
      const nubo_host::Text& text, const std::vector<std::string>& entities,
      const presidio_analyzer::NlpArtifacts* nlp_artifacts) override;
  void load() override;

  std::function<std::vector<presidio_analyzer::RecognizerResult>(const nubo_host::Text&)>
      analyze_fn;
  std::vector<presidio_analyzer::RecognizerResult> results;
  std::atomic<int> analyze_calls{0};
  std::atomic<int> load_calls{0};
};

// What the asynchronous fake's coroutine does.
enum class AsyncBehaviour {
  kReturn,       // returns `results` at once
  kThrow,        // throws `error`
  kWaitRelease,  // suspends on a timer until release() is called, then returns `results`
  kWaitForever,  // suspends on a timer that never fires (until its loop is stopped)
};

class FakeAsyncRecognizer : public presidio_analyzer::AsyncEntityRecognizer {
 public:
  explicit FakeAsyncRecognizer(FakeRecognizerOptions options,
                               AsyncBehaviour behaviour = AsyncBehaviour::kReturn);

  asio::awaitable<std::vector<presidio_analyzer::RecognizerResult>> analyze_async(
      nubo_host::Text text, std::vector<std::string> entities,
      const presidio_analyzer::NlpArtifacts* nlp_artifacts) override;
  void load() override;

  // Lets every coroutine waiting in kWaitRelease return.
  void release();
  // Blocks until `n` coroutines have started (or five seconds passed); returns whether they did.
  bool wait_started(int n) const;

  std::vector<presidio_analyzer::RecognizerResult> results;
  AsyncBehaviour behaviour;
  std::exception_ptr error;  // thrown in kThrow
  // Runs inside the coroutine, on the loop's thread, before it returns (kReturn only).
  std::function<void()> on_loop;
  std::atomic<int> analyze_calls{0};
  std::atomic<int> started{0};
  std::atomic<int> load_calls{0};
  std::atomic<bool> released{false};
};

}  // namespace nubo_testing
