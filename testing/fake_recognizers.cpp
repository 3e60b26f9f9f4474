/*
 * Test recognizers with scripted behaviour. The synchronous one returns analyze_fn's output when
 * that is set and otherwise its canned results, counting analyze and load calls. The asynchronous
 * one is a coroutine whose behaviour is fixed at construction: return at once (optionally running
 * on_loop), rethrow a stored exception, poll until release() is called, or wait a day.
 * wait_started lets the test thread block until a given number of analyses have begun.
 */
#include "testing/fake_recognizers.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <thread>
#include <utility>

namespace nubo_testing {
namespace {

// Only the fields the base recognizer takes are copied; results and the loaded flag are handled by
// the fakes themselves.
presidio_analyzer::EntityRecognizerOptions base_options(const FakeRecognizerOptions& options) {
  return {.supported_entities = options.supported_entities,
          .name = options.name,
          .supported_language = options.supported_language,
          .version = options.version,
          .context = options.context};
}

}  // namespace

FakeRecognizer::FakeRecognizer(FakeRecognizerOptions options)
    : EntityRecognizer(base_options(options)), results(std::move(options.results)) {
  is_loaded = options.loaded;
}

std::vector<presidio_analyzer::RecognizerResult> FakeRecognizer::analyze(
    const nubo_host::Text& text, const std::vector<std::string>& /*entities*/,
    const presidio_analyzer::NlpArtifacts* /*nlp_artifacts*/) {
  ++analyze_calls;
  // The entities and NLP artifacts are ignored; analyze_fn, when set, replaces the canned results.
  if (analyze_fn) return analyze_fn(text);
  return results;
}

void FakeRecognizer::load() {
  ++load_calls;
  is_loaded = true;
}

FakeAsyncRecognizer::FakeAsyncRecognizer(FakeRecognizerOptions options, AsyncBehaviour b)
    : AsyncEntityRecognizer(base_options(options)),
      results(std::move(options.results)),
      behaviour(b) {
  is_loaded = options.loaded;
}

asio::awaitable<std::vector<presidio_analyzer::RecognizerResult>>
FakeAsyncRecognizer::analyze_async(nubo_host::Text /*text*/, std::vector<std::string> /*entities*/,
                                   const presidio_analyzer::NlpArtifacts* /*nlp_artifacts*/) {
  ++analyze_calls;
  // started is raised before any suspension, so wait_started sees a call as soon as it begins.
  ++started;
  auto executor = co_await asio::this_coro::executor;
  switch (behaviour) {
    case AsyncBehaviour::kReturn:
      if (on_loop) on_loop();
      co_return results;
    case AsyncBehaviour::kThrow:
      std::rethrow_exception(error);
    case AsyncBehaviour::kWaitRelease: {
      // Polls every 2 milliseconds on the coroutine's own executor, so a release() from another
      // thread is seen within about one tick.
      asio::steady_timer timer(executor);
      while (!released.load()) {
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(asio::use_awaitable);
      }
      co_return results;
    }
    case AsyncBehaviour::kWaitForever: {
      // The 24-hour timer keeps the call suspended until the timer is cancelled or its executor
      // stops.
      asio::steady_timer timer(executor, std::chrono::hours(24));
      co_await timer.async_wait(asio::use_awaitable);
      co_return results;
    }
  }
  co_return results;
}

void FakeAsyncRecognizer::load() {
  ++load_calls;
  is_loaded = true;
}

void FakeAsyncRecognizer::release() { released.store(true); }

// Checks every millisecond for up to 5 seconds and returns false if fewer than n analyses have
// started by then.
bool FakeAsyncRecognizer::wait_started(int n) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (started.load() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace nubo_testing
