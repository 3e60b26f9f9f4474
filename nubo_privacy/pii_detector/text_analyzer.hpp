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
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "nubo_privacy/pii_detector/analyzer.hpp"
#include "platform/host/text.hpp"
#include "platform/presidio_analyzer/analyzer_engine.hpp"
#include "platform/presidio_analyzer/async_entity_recognizer.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/recognizer_registry.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_privacy::pii_detector {

// Exclusive upper bound of a reported span's length, in code points.
inline constexpr std::size_t MAX_PII_TEXT_LENGTH = 139;

// The most bytes of storage that analyses keep, all threads together, for the long texts that come
// after them (buffers of long texts and the match stacks of long runs). Analyses of texts under
// about 100 KB keep none of it.
inline constexpr std::size_t MAX_KEPT_MEMORY_BYTES = std::size_t{64} << 20;  // 64 MiB

// Frees what analyses keep for later ones (at most MAX_KEPT_MEMORY_BYTES), whichever threads
// analysed, and lets the allocator give the memory it holds free back to the system. For a
// server whose workers go idle; the next long texts map their buffers afresh. Safe to call at
// any time from any thread, during analyses too.
void release_kept_memory() noexcept;

// The bytes analyses keep now for later ones, all threads together (at most
// MAX_KEPT_MEMORY_BYTES).
std::size_t kept_memory_bytes() noexcept;

// The NLP configuration of statistical engines; kept for compatibility, read by nothing.
extern const nlohmann::ordered_json DEFAULT_NLP_CONFIGURATION;

namespace detail {
// The background event loop and the synchronous proxy of asynchronous recognizers; declared in
// "nubo_privacy/pii_detector/detail/async_awaitable_runner.hpp", which users need not include.
class AsyncAwaitableRunner;
class SyncAwaitableEntityRecognizerProxy;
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
  // valid UTF-8; any other failure becomes a PrivacyRuntimeError. With `options.spans_only`,
  // most results come without explanation and metadata.
  std::vector<presidio_analyzer::RecognizerResult> analyze(const AnalyzeOptions& options) override;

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

  // Runs `awaitable` on the shared runner and returns its value. Defined with the runner, in
  // the detail header, so that only the code that resolves awaitables compiles the event loop.
  template <class T>
  static T _resolve_awaitable(asio::awaitable<T> awaitable);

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

  using PostProcessingFn = std::vector<presidio_analyzer::RecognizerResult> (*)(
      std::vector<presidio_analyzer::RecognizerResult>);

  std::shared_ptr<presidio_analyzer::RecognizerRegistry> _registry;
  std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>> _additional_recognizers;
  std::vector<PostProcessingFn> _post_processing_fn;
};

}  // namespace nubo_privacy::pii_detector
