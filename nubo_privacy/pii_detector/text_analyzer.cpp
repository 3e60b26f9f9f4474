#include "nubo_privacy/pii_detector/text_analyzer.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/detail/async_awaitable_runner.hpp"
#include "nubo_privacy/pii_detector/detail/rule_based_recognizers.hpp"
#include "nubo_privacy/pii_detector/regex_nlp_engine.hpp"
#include "nubo_privacy/pii_detector/token_context_aware_enhancer.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "nubo_privacy/pii_detector/utils/detail/analysis_options.hpp"
#include "nubo_privacy/pii_detector/utils/detail/text_input.hpp"
#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"
#include "platform/host/detail/large_buffers.hpp"
#include "platform/host/regex.hpp"
#include "platform/presidio_analyzer/detail/match_gate.hpp"
#include "platform/presidio_analyzer/predefined_recognizers.hpp"

namespace nubo_privacy::pii_detector {

static_assert(MAX_KEPT_MEMORY_BYTES == nubo_host::KEPT_MEMORY_LIMIT,
              "the documented bound is the store's own");

using presidio_analyzer::AsyncEntityRecognizer;
using presidio_analyzer::EntityRecognizer;
using presidio_analyzer::RecognizerResult;

const nlohmann::ordered_json DEFAULT_NLP_CONFIGURATION = [] {
  nlohmann::ordered_json en = nlohmann::ordered_json::object();
  en["lang_code"] = "en";
  en["model_name"] = "en_core_web_sm";
  nlohmann::ordered_json id = nlohmann::ordered_json::object();
  id["lang_code"] = "id";
  id["model_name"] = "en_core_web_sm";
  nlohmann::ordered_json config = nlohmann::ordered_json::object();
  config["nlp_engine_name"] = "spacy";
  config["models"] = nlohmann::ordered_json::array({en, id});
  return config;
}();

void release_kept_memory() noexcept { nubo_host::release_kept_memory(); }

std::size_t kept_memory_bytes() noexcept { return nubo_host::kept_memory(); }

namespace {

const std::vector<std::string>& analyzer_languages() {
  static const std::vector<std::string> languages = {"en", "id"};
  return languages;
}

// Keeps `object` alive until the process ends, never destroying it: at exit, the objects that
// unfinished coroutines or a still-running worker refer to may already be gone. Reachable, so leak
// checkers do not report it.
void keep_forever(std::shared_ptr<void> object) {
  static auto* mutex = new std::mutex();
  static auto* kept = new std::vector<std::shared_ptr<void>>();
  std::lock_guard lock(*mutex);
  kept->push_back(std::move(object));
}

// The most characters of a thread name the operating system keeps (16 bytes with the terminator).
constexpr std::size_t kMaxThreadNameLength = 15;

// The enhancer's settings: a supporting context word raises a score by this much, and to at
// least the default threshold, so that context alone makes a weak match reportable.
constexpr double kContextSimilarityFactor = 0.45;
constexpr double kMinScoreWithContextSimilarity = 0.46;

// The flags the recognizers' regular expressions understand, with Python's values; UNICODE is
// what text patterns use anyway, and cannot be combined with ASCII.
constexpr int kUnicodeFlag = 32;
constexpr int kKnownRegexFlags = nubo_host::IGNORECASE | nubo_host::MULTILINE | nubo_host::DOTALL |
                                 kUnicodeFlag | nubo_host::VERBOSE | nubo_host::ASCII;

// Refuses a threshold that compares with no score and flags that would be dropped silently.
void validate_threshold_and_flags(const AnalyzeOptions& options) {
  if (options.score_threshold && std::isnan(*options.score_threshold)) {
    throw InvalidInputError(
        "The `score_threshold` input must be a number, not NaN. Provide a threshold such as "
        "0.46, or none, then try again.",
        utils::build_debug_info<InvalidInputError>({.parameter = "score_threshold"}));
  }
  if (options.regex_flags) {
    const int flags = *options.regex_flags;
    if ((flags & ~kKnownRegexFlags) != 0 ||
        (flags & (nubo_host::ASCII | kUnicodeFlag)) == (nubo_host::ASCII | kUnicodeFlag)) {
      detail::raise_unsupported_regex_flags();
    }
  }
}

std::string join(const std::vector<std::string>& parts, const char* separator) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += parts[i];
  }
  return joined;
}

// The shared runner and the lock that serialises its creation and closing. The pointer itself
// has its own short-held mutex, so reading it never waits for a runner being created or closed
// (a closer holds `lock` while it joins the worker, and the worker may read the pointer). The
// destructor is the exit hook: it stops and joins the worker thread and fails the waiting callers.
struct RunnerSlot {
  std::mutex lock;

  std::shared_ptr<detail::AsyncAwaitableRunner> load() {
    std::lock_guard guard(pointer_mutex);
    return runner;
  }
  void store(std::shared_ptr<detail::AsyncAwaitableRunner> value) {
    std::lock_guard guard(pointer_mutex);
    runner = std::move(value);
  }

  ~RunnerSlot() {
    std::shared_ptr<detail::AsyncAwaitableRunner> current;
    {
      std::lock_guard guard(pointer_mutex);
      current.swap(runner);
    }
    if (!current) return;
    if (current->worker_id() == std::this_thread::get_id()) {
      // The process exits from the loop's own thread, which cannot stop and join itself.
      keep_forever(std::move(current));
      return;
    }
    current->close_at_exit();
  }

 private:
  std::mutex pointer_mutex;
  std::shared_ptr<detail::AsyncAwaitableRunner> runner;
};

RunnerSlot& runner_slot() {
  static RunnerSlot slot;
  return slot;
}

presidio_analyzer::EntityRecognizerOptions proxy_options(const AsyncEntityRecognizer* recognizer) {
  if (recognizer == nullptr)
    throw std::invalid_argument("The wrapped recognizer must not be null.");
  return {.supported_entities = recognizer->supported_entities,
          .name = recognizer->name,
          .supported_language = recognizer->supported_language,
          .version = recognizer->version,
          .context = recognizer->context};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Background runner

namespace detail {

AsyncAwaitableRunner::AsyncAwaitableRunner(std::function<void()> on_worker_start) {
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  try {
    _thread = std::thread(&AsyncAwaitableRunner::_run_loop, this, std::move(on_worker_start),
                          std::move(ready));
  } catch (const std::system_error&) {
    return;  // no thread, so no loop: `run` answers with PrivacyRuntimeError
  }
  try {
    started.get();
  } catch (...) {
    // The worker failed before its loop was ready and has ended.
    if (_thread.joinable()) _thread.join();
  }
}

AsyncAwaitableRunner::~AsyncAwaitableRunner() {
  try {
    close();
  } catch (...) {  // NOLINT(bugprone-empty-catch): destructors must not throw
  }
  if (_thread.joinable()) _thread.detach();  // only when destroyed on its own worker thread
}

void AsyncAwaitableRunner::_run_loop(std::function<void()> on_worker_start,
                                     std::promise<void> ready) {
  asio::io_context* loop = nullptr;
  try {
    const std::string os_name = std::string(THREAD_NAME).substr(0, kMaxThreadNameLength);
    pthread_setname_np(pthread_self(), os_name.c_str());
    _worker_id.store(std::this_thread::get_id());
    if (on_worker_start) on_worker_start();
    auto context = std::make_unique<asio::io_context>(1);
    loop = context.get();
    std::lock_guard lock(_mutex);
    _loop = std::move(context);
    _work.emplace(loop->get_executor());
  } catch (...) {
    _worker_id.store(std::thread::id());
    ready.set_exception(std::current_exception());
    return;
  }
  ready.set_value();
  for (;;) {
    try {
      loop->run();
      break;
    } catch (...) {  // NOLINT(bugprone-empty-catch)
      // A handler posted by a coroutine failed outside any awaited task; the loop keeps serving
      // the other callers, whose own errors travel through their completion handlers.
    }
  }
  _worker_id.store(std::thread::id());
}

void AsyncAwaitableRunner::_check_not_worker() const {
  if (std::this_thread::get_id() == _worker_id.load()) {
    throw PrivacyRuntimeError(utils::build_debug_info<PrivacyRuntimeError>(
        {.reason = "The async recognizer loop cannot wait for itself."}));
  }
}

void AsyncAwaitableRunner::_raise_not_initialized() {
  throw PrivacyRuntimeError(utils::build_debug_info<PrivacyRuntimeError>(
      {.reason = "The async recognizer loop is not initialized."}));
}

void AsyncAwaitableRunner::close() { _close(true); }

void AsyncAwaitableRunner::close_at_exit() {
  try {
    _close(false);
  } catch (...) {  // NOLINT(bugprone-empty-catch): nothing can be reported at exit
  }
}

void AsyncAwaitableRunner::_close(bool destroy_unfinished) {
  _check_not_worker();  // joining its own thread would never return
  std::lock_guard closing(_close_mutex);
  {
    std::lock_guard lock(_mutex);
    if (!_loop) return;
    _work.reset();  // from here on, `run` fails at once
    _loop->stop();
  }
  if (_thread.joinable()) _thread.join();
  std::map<std::uint64_t, std::function<void()>> pending;
  std::unique_ptr<asio::io_context> loop;
  {
    std::lock_guard lock(_mutex);
    pending.swap(_pending);
    loop = std::move(_loop);
  }
  // Destroys the coroutines that never finished, outside the lock (their destructors may run
  // arbitrary code), and before their callers are released: a coroutine may refer to what its
  // waiting caller owns, such as the NLP record of an analysis.
  if (destroy_unfinished) {
    loop.reset();
  } else if (loop) {
    keep_forever(std::shared_ptr<asio::io_context>(std::move(loop)));
  }
  for (auto& [submission, cancel] : pending) cancel();
}

bool AsyncAwaitableRunner::has_loop() const {
  std::lock_guard lock(_mutex);
  return _loop != nullptr && _work.has_value();
}

std::thread::id AsyncAwaitableRunner::worker_id() const { return _worker_id.load(); }

// ---------------------------------------------------------------------------------------------
// Proxy

SyncAwaitableEntityRecognizerProxy::SyncAwaitableEntityRecognizerProxy(
    std::shared_ptr<AsyncEntityRecognizer> recognizer)
    : EntityRecognizer(proxy_options(recognizer.get())), _recognizer(std::move(recognizer)) {
  is_loaded = _recognizer->is_loaded;
}

void SyncAwaitableEntityRecognizerProxy::load() {
  if (!_recognizer->is_loaded) {
    _recognizer->load();
    _recognizer->is_loaded = true;
  }
  is_loaded = _recognizer->is_loaded;
}

std::vector<RecognizerResult> SyncAwaitableEntityRecognizerProxy::analyze(
    const nubo_host::Text& text, const std::vector<std::string>& entities,
    const presidio_analyzer::NlpArtifacts* nlp_artifacts) {
  return TextAnalyzer::_resolve_awaitable(
      _recognizer->analyze_async(text, entities, nlp_artifacts));
}

std::vector<RecognizerResult> SyncAwaitableEntityRecognizerProxy::enhance_using_context(
    const nubo_host::Text& text, std::vector<RecognizerResult> raw_recognizer_results,
    const std::vector<RecognizerResult>& other_raw_recognizer_results,
    const presidio_analyzer::NlpArtifacts* nlp_artifacts,
    const std::vector<std::string>& request_context) {
  return _recognizer->enhance_using_context(text, std::move(raw_recognizer_results),
                                            other_raw_recognizer_results, nlp_artifacts,
                                            request_context);
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// TextAnalyzer

TextAnalyzer::TextAnalyzer(std::vector<std::shared_ptr<EntityRecognizer>> additional_recognizers,
                           const nlohmann::ordered_json& /*nlp_configuration*/) {
  apply_package_logger_levels();
  _registry = _initialize_registry();

  std::vector<std::shared_ptr<EntityRecognizer>> built;
  for (const std::string& language : analyzer_languages()) {
    for (auto& recognizer : detail::make_rule_based_recognizers(language)) {
      built.push_back(std::move(recognizer));
    }
  }
  using presidio_analyzer::detail::made_by_library;
  built.push_back(made_by_library(std::make_shared<presidio_analyzer::EmailRecognizer>("id")));
  built.push_back(made_by_library(std::make_shared<presidio_analyzer::PhoneRecognizer>("id")));
  for (auto& recognizer : built) _registry->add_recognizer(std::move(recognizer));

  _additional_recognizers.reserve(additional_recognizers.size());
  for (auto& recognizer : additional_recognizers) {
    if (!recognizer) throw std::invalid_argument("An additional recognizer must not be null.");
    _additional_recognizers.push_back(_prepare_additional_recognizer(std::move(recognizer)));
  }
  for (const auto& recognizer : _additional_recognizers) _registry->add_recognizer(recognizer);

  auto enhancer = std::make_shared<TokenContextAwareEnhancer>(kContextSimilarityFactor,
                                                              kMinScoreWithContextSimilarity);
  auto nlp_engine = std::make_shared<RegexNlpEngine>();
  nlp_engine->load();
  analyzer = std::make_shared<presidio_analyzer::AnalyzerEngine>(
      presidio_analyzer::AnalyzerEngineOptions{.registry = _registry,
                                               .nlp_engine = nlp_engine,
                                               .supported_languages = analyzer_languages(),
                                               .context_aware_enhancer = enhancer});
  _post_processing_fn = {&TextAnalyzer::_filter_entities_based_on_the_text_length};
}

std::shared_ptr<presidio_analyzer::RecognizerRegistry> TextAnalyzer::_initialize_registry() {
  auto registry = std::make_shared<presidio_analyzer::RecognizerRegistry>();
  registry->load_predefined_recognizers();
  registry->remove_recognizer("SpacyRecognizer");
  registry->supported_languages = analyzer_languages();
  return registry;
}

std::vector<RecognizerResult> TextAnalyzer::analyze(const AnalyzeOptions& options) {
  return utils::privacy_errors([&] {
    _validate_request(options.language, options.entities, options.ad_hoc_recognizers);
    validate_threshold_and_flags(options);
    // Decoded once; every recognizer, the NLP engine and the enhancer read this one text.
    const nubo_host::Text* decoded = options.decoded_text;
    std::optional<nubo_host::Text> own;
    if (decoded == nullptr) {
      try {
        decoded = &own.emplace(nubo_host::Text::borrowing(options.text));
      } catch (const nubo_host::UnicodeError&) {
        utils::detail::raise_text_not_utf8();
      }
    }
    auto request = utils::detail::analysis_options_of<presidio_analyzer::AnalyzeRequest>(
        options, options.language, options.score_threshold);
    request.spans_only = options.spans_only;
    std::vector<RecognizerResult> results = analyzer->analyze(*decoded, request);
    for (PostProcessingFn step : _post_processing_fn) results = step(std::move(results));
    return results;
  });
}

void TextAnalyzer::_validate_request(
    const std::string& language, const std::optional<std::vector<std::string>>& entities,
    const std::vector<std::shared_ptr<EntityRecognizer>>& ad_hoc_recognizers) const {
  const std::vector<std::string>& languages = _registry->supported_languages;
  if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
    throw UnsupportedLanguageError(
        "The requested language is not supported. Use one of " + join(languages, ", ") +
            ", then try again.",
        utils::build_debug_info<UnsupportedLanguageError>({.language = language}));
  }
  if (!entities || entities->empty()) return;

  const std::vector<std::string> registered = _registry->get_supported_entities({language});
  std::unordered_set<std::string> supported(registered.begin(), registered.end());
  for (const auto& recognizer : ad_hoc_recognizers) {
    if (recognizer && recognizer->supported_language == language) {
      supported.insert(recognizer->supported_entities.begin(),
                       recognizer->supported_entities.end());
    }
  }
  const bool any = std::any_of(entities->begin(), entities->end(),
                               [&](const std::string& e) { return supported.count(e) > 0; });
  if (!any) {
    throw InvalidInputError(
        "None of the requested entity types can be detected. Request a supported entity type, "
        "then try again.",
        utils::build_debug_info<InvalidInputError>(
            {.parameter = "entities", .language = language}));
  }
}

std::vector<RecognizerResult> TextAnalyzer::_filter_entities_based_on_the_text_length(
    std::vector<RecognizerResult> results) {
  std::erase_if(results, [](const RecognizerResult& r) {
    const std::size_t length = r.end > r.start ? r.end - r.start : 0;
    return !(length > 1 && length < MAX_PII_TEXT_LENGTH);
  });
  return results;
}

std::shared_ptr<EntityRecognizer> TextAnalyzer::_prepare_additional_recognizer(
    std::shared_ptr<EntityRecognizer> recognizer) {
  if (auto async = std::dynamic_pointer_cast<AsyncEntityRecognizer>(recognizer)) {
    return std::make_shared<detail::SyncAwaitableEntityRecognizerProxy>(std::move(async));
  }
  return recognizer;
}

std::shared_ptr<detail::AsyncAwaitableRunner> TextAnalyzer::_get_async_awaitable_runner() {
  RunnerSlot& slot = runner_slot();
  if (auto current = slot.load()) return current;
  std::lock_guard lock(slot.lock);
  if (auto current = slot.load()) return current;
  auto created = std::make_shared<detail::AsyncAwaitableRunner>();
  // A runner whose worker failed to start is handed to this caller only (its `run` raises);
  // keeping it would fail every later call too.
  if (created->has_loop()) slot.store(created);
  return created;
}

void TextAnalyzer::_close_async_awaitable_runner() {
  RunnerSlot& slot = runner_slot();
  // Checked before taking the lock: a closer holding it waits for this very thread to end.
  if (auto current = slot.load(); current && current->worker_id() == std::this_thread::get_id()) {
    throw PrivacyRuntimeError(utils::build_debug_info<PrivacyRuntimeError>(
        {.reason = "The async recognizer loop cannot wait for itself."}));
  }
  std::lock_guard lock(slot.lock);
  if (auto current = slot.load()) {
    current->close();
    slot.store(nullptr);
  }
}

std::shared_ptr<detail::AsyncAwaitableRunner> TextAnalyzer::_async_awaitable_runner() {
  return runner_slot().load();
}

}  // namespace nubo_privacy::pii_detector
