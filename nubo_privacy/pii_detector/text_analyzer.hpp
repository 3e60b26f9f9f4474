// The system's analyzer: finds PII in Indonesian and English text with the analysis engine, the
// predefined and rule-based recognizers, the model-free RegexNlpEngine and the token context
// enhancer, and drops spans that are too short or too long to be PII.
//
//   TextAnalyzer analyzer;
//   auto results = analyzer.analyze({.text = "Hubungi 0812-3456-7890", .language = "id"});
//   // results[0].entity_type == "PHONE_NUMBER", offsets in code points
//
// Additional recognizers whose analysis is a coroutine (presidio_analyzer::AsyncEntityRecognizer)
// are run on one process-wide background event loop while the calling thread waits.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/analyzer.hpp"
#include "platform/host/text.hpp"
#include "platform/nubo_core/cancellation.hpp"
#include "platform/presidio_analyzer/analyzer_engine.hpp"
#include "platform/presidio_analyzer/async_entity_recognizer.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/recognizer_registry.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_privacy::pii_detector {

// Exclusive upper bound of a reported span's length, in code points.
inline constexpr std::size_t MAX_PII_TEXT_LENGTH = 139;

// The NLP configuration of statistical engines; kept for compatibility, read by nothing.
extern const nlohmann::ordered_json DEFAULT_NLP_CONFIGURATION;

class TextAnalyzer;

namespace detail {

// One event loop (an asio::io_context) on one worker thread, running awaitables for synchronous
// callers. Thread-safe: any thread may call `run` and `close`. Lifecycle: starting → running →
// closed; a closed runner never restarts. No caller is ever left waiting: `run` on a runner
// without a loop, or from the loop's own thread, raises PrivacyRuntimeError, and work still
// pending when the runner closes ends with nubo_core::CancelledError.
class AsyncAwaitableRunner {
 public:
  // Name of the worker thread. The operating system keeps at most 15 characters of a thread
  // name, so the thread shows as "text-analyzer-a".
  static constexpr const char* THREAD_NAME = "text-analyzer-async-runner";

  // Starts the worker thread and returns once its loop is ready. When the worker fails to start
  // (`on_worker_start`, which runs first on the worker thread, lets tests simulate that), the
  // runner is left without a loop.
  explicit AsyncAwaitableRunner(std::function<void()> on_worker_start = {});
  // Closes the runner.
  ~AsyncAwaitableRunner();
  AsyncAwaitableRunner(const AsyncAwaitableRunner&) = delete;
  AsyncAwaitableRunner& operator=(const AsyncAwaitableRunner&) = delete;

  // Runs `awaitable` on the loop and blocks until it finishes; returns its value or rethrows its
  // error in the calling thread.
  template <class T>
  T run(asio::awaitable<T> awaitable);

  // Stops the loop, waits for the worker thread to end, destroys the coroutines that never
  // finished, then fails their waiting callers with CancelledError, and forgets the loop. Does
  // nothing on a runner without a loop. Throws PrivacyRuntimeError on the worker thread itself.
  void close();
  // Closes the runner at process exit: like `close`, but coroutines that never finished are left
  // undestroyed, since what they refer to may already be gone. Called from the worker thread
  // itself, it only abandons the runner.
  void close_at_exit();

  // True while the loop runs.
  bool has_loop() const;
  // The worker thread's id (default-constructed once the thread has ended).
  std::thread::id worker_id() const;

 private:
  void _run_loop(std::function<void()> on_worker_start, std::promise<void> ready);
  void close(bool destroy_unfinished);
  // Throws PrivacyRuntimeError when the caller is the worker thread itself.
  void check_not_worker() const;
  // Throws PrivacyRuntimeError: the runner has no loop.
  [[noreturn]] static void raise_not_initialized();

  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  mutable std::mutex mutex_;
  std::mutex close_mutex_;                  // serialises `close`: one thread joins the worker
  std::unique_ptr<asio::io_context> _loop;  // null before start, after close or failed start
  std::optional<WorkGuard> work_;
  std::thread _thread;
  std::atomic<std::thread::id> worker_id_{};
  // Callers still waiting, by submission number: each entry fails its caller with
  // CancelledError.
  std::map<std::uint64_t, std::function<void()>> pending_;
  std::uint64_t next_submission_ = 0;
};

// A synchronous recognizer in front of an asynchronous one: `analyze` runs the wrapped
// coroutine on the shared runner and waits for it. Carries the wrapped recognizer's entity
// types, name, language, version and context words (taken at construction) and an id of its
// own. Shares the wrapped recognizer; as thread-safe as it is.
class SyncAwaitableEntityRecognizerProxy : public presidio_analyzer::EntityRecognizer {
 public:
  explicit SyncAwaitableEntityRecognizerProxy(
      std::shared_ptr<presidio_analyzer::AsyncEntityRecognizer> recognizer);

  // Loads the wrapped recognizer once, then mirrors its loaded flag.
  void load() override;

  // Returns the wrapped coroutine's results, unchanged, once it has finished on the runner.
  std::vector<presidio_analyzer::RecognizerResult> analyze(
      const nubo_host::Text& text, const std::vector<std::string>& entities,
      const presidio_analyzer::NlpArtifacts* nlp_artifacts) override;

  // Returns the wrapped recognizer's enhancement, unchanged.
  std::vector<presidio_analyzer::RecognizerResult> enhance_using_context(
      const nubo_host::Text& text,
      std::vector<presidio_analyzer::RecognizerResult> raw_recognizer_results,
      const std::vector<presidio_analyzer::RecognizerResult>& other_raw_recognizer_results,
      const presidio_analyzer::NlpArtifacts* nlp_artifacts,
      const std::vector<std::string>& request_context) override;

  const std::shared_ptr<presidio_analyzer::AsyncEntityRecognizer>& wrapped() const noexcept {
    return _recognizer;
  }

 private:
  std::shared_ptr<presidio_analyzer::AsyncEntityRecognizer> _recognizer;
};

}  // namespace detail

// The concrete analyzer. Built completely by its constructor and never changed afterwards:
// one analyzer may serve concurrent `analyze` calls from several threads (its recognizers,
// registry, NLP engine, enhancer and engine are shared read-only).
class TextAnalyzer : public BaseTextAnalyzer {
 public:
  // Builds the registry (predefined recognizers without "SpacyRecognizer", the rule-based
  // recognizers for "en" then "id", e-mail and phone for "id", then `additional_recognizers` in
  // order; asynchronous ones behind a proxy), the enhancer, the NLP engine and the engine.
  // `nlp_configuration` is accepted for compatibility and ignored. Not guarded: failures of the
  // recognizers' construction reach the caller unchanged. Throws std::invalid_argument for a
  // null additional recognizer.
  explicit TextAnalyzer(
      std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>> additional_recognizers = {},
      const nlohmann::ordered_json& nlp_configuration = nullptr);

  // Returns the PII entities of `options.text` with spans of 2 to 138 code points, in the
  // engine's order. Throws UnsupportedLanguageError for a language other than "en" and "id",
  // InvalidInputError when none of the requested entity types can be detected or the text is not
  // valid UTF-8; any other failure becomes a PrivacyRuntimeError.
  std::vector<presidio_analyzer::RecognizerResult> analyze(const AnalyzeOptions& options) override;
  // The same results (types, spans and scores), most of them without explanation and metadata,
  // from `text` (`options.text` decoded). In a derived class, what its `analyze` returns.
  std::vector<presidio_analyzer::RecognizerResult> analyze_spans(const AnalyzeOptions& options,
                                                                 const nubo_host::Text& text) override;

  // The additional recognizers as registered (asynchronous ones replaced by their proxies).
  const std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>>& additional_recognizers()
      const noexcept {
    return _additional_recognizers;
  }

  // The engine that runs the analysis.
  std::shared_ptr<presidio_analyzer::AnalyzerEngine> analyzer;

 protected:
  // Throws UnsupportedLanguageError or InvalidInputError when the request cannot be served.
  void _validate_request(const std::string& language,
                         const std::optional<std::vector<std::string>>& entities,
                         const std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>>&
                             ad_hoc_recognizers) const;

  // Returns a registry with the predefined recognizers (minus "SpacyRecognizer") and the
  // languages "en" and "id".
  static std::shared_ptr<presidio_analyzer::RecognizerRegistry> _initialize_registry();

  // Returns the results whose span length is greater than 1 and below MAX_PII_TEXT_LENGTH, in
  // their order.
  static std::vector<presidio_analyzer::RecognizerResult> _filter_entities_based_on_the_text_length(
      std::vector<presidio_analyzer::RecognizerResult> results);

  // Returns a proxy for an asynchronous recognizer, else the recognizer itself.
  static std::shared_ptr<presidio_analyzer::EntityRecognizer> _prepare_additional_recognizer(
      std::shared_ptr<presidio_analyzer::EntityRecognizer> recognizer);

  // Runs `awaitable` on the shared runner and returns its value.
  template <class T>
  static T _resolve_awaitable(asio::awaitable<T> awaitable) {
    return _get_async_awaitable_runner()->run(std::move(awaitable));
  }

  // Returns the shared runner, creating it (under the class lock) on first need. A runner whose
  // worker failed to start is returned to this caller (whose `run` then fails) but not kept, so
  // the next call tries again.
  static std::shared_ptr<detail::AsyncAwaitableRunner> _get_async_awaitable_runner();
  // Closes and forgets the shared runner; the next awaitable starts a new one. Also runs at
  // process exit.
  static void _close_async_awaitable_runner();
  // Returns the shared runner, or null when none runs.
  static std::shared_ptr<detail::AsyncAwaitableRunner> _async_awaitable_runner();

 private:
  friend class detail::SyncAwaitableEntityRecognizerProxy;

  // `analyze`, or with `spans_only` `analyze_spans`; `decoded` is `options.text` decoded, or
  // null when it is still to be decoded.
  std::vector<presidio_analyzer::RecognizerResult> analyze_guarded(const AnalyzeOptions& options,
                                                                   const nubo_host::Text* decoded,
                                                                   bool spans_only);

  using PostProcessingFn = std::vector<presidio_analyzer::RecognizerResult> (*)(
      std::vector<presidio_analyzer::RecognizerResult>);

  std::shared_ptr<presidio_analyzer::RecognizerRegistry> _registry;
  std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>> _additional_recognizers;
  std::vector<PostProcessingFn> post_processing_fn_;
};

namespace detail {

template <class T>
T AsyncAwaitableRunner::run(asio::awaitable<T> awaitable) {
  check_not_worker();
  // Completed exactly once: by the coroutine's completion handler on the worker, or by `close`
  // failing the callers still pending.
  struct Completion {
    std::promise<T> promise;
    std::atomic<bool> done{false};
    bool claim() { return !done.exchange(true, std::memory_order_acq_rel); }
  };
  auto completion = std::make_shared<Completion>();
  std::future<T> future = completion->promise.get_future();
  {
    std::lock_guard lock(mutex_);
    if (!_loop || !work_) raise_not_initialized();
    const std::uint64_t submission = next_submission_++;
    pending_.emplace(submission, [completion] {
      if (completion->claim()) {
        completion->promise.set_exception(std::make_exception_ptr(nubo_core::CancelledError()));
      }
    });
    auto finish = [this, completion, submission](std::exception_ptr error, auto&&... value) {
      {
        std::lock_guard finish_lock(mutex_);
        pending_.erase(submission);
      }
      if (!completion->claim()) return;
      if (error) {
        completion->promise.set_exception(error);
      } else if constexpr (std::is_void_v<T>) {
        completion->promise.set_value();
      } else {
        completion->promise.set_value(std::forward<decltype(value)>(value)...);
      }
    };
    // Posted, never run inline: the caller is not the worker thread.
    asio::co_spawn(*_loop, std::move(awaitable), std::move(finish));
  }
  return future.get();
}

}  // namespace detail
}  // namespace nubo_privacy::pii_detector
