// The machinery behind TextAnalyzer's asynchronous recognizers: the background event loop that
// runs their coroutines for synchronous callers, and the synchronous proxy the registry holds in
// front of each of them. Not part of the analyzer's interface: the public headers do not include
// this one, so their users do not compile Asio's event loop.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "platform/host/text.hpp"
#include "platform/nubo_core/cancellation.hpp"
#include "platform/presidio_analyzer/async_entity_recognizer.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_privacy::pii_detector {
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
  void _close(bool destroy_unfinished);
  // Throws PrivacyRuntimeError when the caller is the worker thread itself.
  void _check_not_worker() const;
  // Throws PrivacyRuntimeError: the runner has no loop.
  [[noreturn]] static void _raise_not_initialized();

  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  mutable std::mutex _mutex;
  std::mutex _close_mutex;                  // serialises `close`: one thread joins the worker
  std::unique_ptr<asio::io_context> _loop;  // null before start, after close or failed start
  std::optional<WorkGuard> _work;
  std::thread _thread;
  std::atomic<std::thread::id> _worker_id{};
  // Callers still waiting, by submission number: each entry fails its caller with
  // CancelledError.
  std::map<std::uint64_t, std::function<void()>> _pending;
  std::uint64_t _next_submission = 0;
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

template <class T>
T AsyncAwaitableRunner::run(asio::awaitable<T> awaitable) {
  _check_not_worker();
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
    std::lock_guard lock(_mutex);
    if (!_loop || !_work) _raise_not_initialized();
    const std::uint64_t submission = _next_submission++;
    _pending.emplace(submission, [completion] {
      if (completion->claim()) {
        completion->promise.set_exception(std::make_exception_ptr(nubo_core::CancelledError()));
      }
    });
    auto finish = [this, completion, submission](std::exception_ptr error, auto&&... value) {
      {
        std::lock_guard finish_lock(_mutex);
        _pending.erase(submission);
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

template <class T>
T TextAnalyzer::_resolve_awaitable(asio::awaitable<T> awaitable) {
  return _get_async_awaitable_runner()->run(std::move(awaitable));
}

}  // namespace nubo_privacy::pii_detector
