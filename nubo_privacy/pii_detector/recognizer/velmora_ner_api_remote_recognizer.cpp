#include "nubo_privacy/pii_detector/recognizer/velmora_ner_api_remote_recognizer.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/query.hpp>
#include <asio/this_coro.hpp>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/constants.hpp"
#include "nubo_privacy/pii_detector/recognizer/remote_answer.hpp"
#include "nubo_privacy/pii_detector/recognizer/remote_error.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "platform/http/async_client.hpp"
#include "platform/http/client.hpp"
#include "platform/http/errors.hpp"
#include "platform/nubo_core/cancellation.hpp"
#include "platform/nubo_core/logging.hpp"

namespace nubo_privacy::pii_detector::recognizer {

namespace {

using detail::answer_member;
using detail::invalid_answer;
using presidio_analyzer::AnalysisExplanation;
using presidio_analyzer::RecognizerResult;

constexpr const char* kModuleLogger =
    "nubo_privacy.pii_detector.recognizer.velmora_ner_api_remote_recognizer";

// The request body: {"text": the text, unchanged}. Built outside coroutines, where g++ 12
// mishandles braced initializer lists.
nlohmann::ordered_json payload_of(const nubo_host::Text& text) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["text"] = text.utf8();
  return payload;
}

std::string explanation_text(const std::string& format, const std::string& entity_type) {
  std::string text = format;
  if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, entity_type);
  return text;
}

std::vector<std::string> default_supported_entities(
    std::optional<std::vector<std::string>> supported_entities) {
  if (supported_entities && !supported_entities->empty()) return std::move(*supported_entities);
  return {NUBO_PRIVACY_ENTITIES.begin(), NUBO_PRIVACY_ENTITIES.end()};
}

// The part of either recognizer's options that the shared base takes, moved out of `options`.
template <class Options>
VelmoraNerApiRemoteRecognizerBaseOptions base_options(Options& options) {
  return {
      .api_url = std::move(options.api_url),
      .supported_entities = std::move(options.supported_entities),
      .api_headers = std::move(options.api_headers),
      .supported_language = std::move(options.supported_language),
  };
}

// Throws the package error that the failure resolution chooses for the failure being handled.
[[noreturn]] void raise_resolved(const char* recognizer_name) {
  std::rethrow_exception(resolve_remote_error(std::current_exception(), recognizer_name));
}

// Keeps, per execution context, a token that expires when the context shuts down, so a client
// made on a loop that is gone is recognised as such and never touched again.
class LoopLifetime final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit LoopLifetime(asio::execution_context& context)
      : asio::execution_context::service(context), token_(std::make_shared<char>()) {}

  std::weak_ptr<void> token() const {
    std::lock_guard lock(mutex_);
    return token_;
  }

 private:
  void shutdown() override {
    std::lock_guard lock(mutex_);
    token_.reset();
  }

  mutable std::mutex mutex_;
  std::shared_ptr<void> token_;
};

asio::execution_context::id LoopLifetime::id;

// Logs the one warning of a stale client whose close failed, without the failure's details; a
// failure of the logging itself is dropped.
void log_stale_close_failure() noexcept {
  try {
    nubo_core::LoggerManager()
        .get_logger(kModuleLogger)
        ->warn(VelmoraNerApiRemoteRecognizerAsync::STALE_CLIENT_CLOSE_WARNING);
  } catch (...) {  // NOLINT(bugprone-empty-catch)
  }
}

// Keeps `client` alive, and never destroyed, until the process ends: a static object's destructor
// would destroy it at exit.
void keep_forever(std::shared_ptr<nubo_http::AsyncClient> client) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::shared_ptr<nubo_http::AsyncClient>>();
  std::lock_guard lock(mutex);
  kept->push_back(std::move(client));
}

// Closes a client no longer cached. A coroutine that owns its client, so nothing it uses lives in
// a lambda's captures.
asio::awaitable<void> close_stale(std::shared_ptr<nubo_http::AsyncClient> client) {
  try {
    co_await client->close();
  } catch (const nubo_core::CancelledError&) {  // the loop is shutting down
  } catch (const std::exception&) {
    log_stale_close_failure();
  }
}

asio::execution_context& context_of(const asio::any_io_executor& executor) {
  return asio::query(executor, asio::execution::context);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared base

template <class Framework>
VelmoraNerApiRemoteRecognizerBase<Framework>::VelmoraNerApiRemoteRecognizerBase(
    VelmoraNerApiRemoteRecognizerBaseOptions options, std::string class_name)
    : Framework(presidio_analyzer::EntityRecognizerOptions{
          .supported_entities = default_supported_entities(std::move(options.supported_entities)),
          .name = class_name,
          .supported_language = std::move(options.supported_language),
          .version = "0.1.0",
      }),
      api_endpoint(std::move(options.api_url)),
      api_headers(std::move(options.api_headers)),
      class_name_(std::move(class_name)) {}

template <class Framework>
std::vector<RecognizerResult>
VelmoraNerApiRemoteRecognizerBase<Framework>::convert_response_to_recognizer_result(
    const std::vector<std::string>& entities, const nlohmann::ordered_json& ner_results,
    std::size_t text_length, const std::string& recognizer_name,
    const std::string& default_explanation) {
  if (!ner_results.is_object()) invalid_answer("the answer is not an object");
  const auto found = ner_results.find("entities");
  if (found == ner_results.end()) return {};
  if (!found->is_array()) invalid_answer("the answer's entities are not an array");

  std::vector<RecognizerResult> results;
  results.reserve(found->size());
  for (const nlohmann::ordered_json& entity : *found) {
    if (!entity.is_object()) invalid_answer("an answer entity is not an object");
    const nlohmann::ordered_json& type = answer_member(entity, "entity_type");
    if (!type.is_string()) invalid_answer("an answer entity type is not a string");
    const auto& entity_type = type.get_ref<const std::string&>();
    if (!entities.empty() &&
        std::find(entities.begin(), entities.end(), entity_type) == entities.end()) {
      continue;
    }
    const auto start = static_cast<std::size_t>(
        detail::answer_offset(answer_member(entity, "start"), text_length));
    const auto end =
        static_cast<std::size_t>(detail::answer_offset(answer_member(entity, "end"), text_length));
    if (start >= end) invalid_answer("an answer span is empty or reversed");
    const nlohmann::ordered_json& score_value = answer_member(entity, "score");
    if (!score_value.is_number()) invalid_answer("an answer score is not a number");
    const auto score = score_value.get<double>();
    if (!std::isfinite(score) || score < 0.0 || score > 1.0) {
      invalid_answer("an answer score lies outside [0, 1]");
    }
    results.push_back(RecognizerResult{
        .entity_type = entity_type,
        .start = start,
        .end = end,
        .score = score,
        .analysis_explanation = VelmoraNerApiRemoteRecognizerBase::build_analysis_explanation(
            recognizer_name, score, explanation_text(default_explanation, entity_type)),
        .recognition_metadata = nlohmann::ordered_json::object({{"name", entity_type}}),
    });
  }
  return results;
}

template <class Framework>
AnalysisExplanation VelmoraNerApiRemoteRecognizerBase<Framework>::build_analysis_explanation(
    const std::string& recognizer_name, double score, const std::string& explanation) {
  return AnalysisExplanation::make(recognizer_name, score, explanation);
}

template class VelmoraNerApiRemoteRecognizerBase<presidio_analyzer::RemoteRecognizer>;
template class VelmoraNerApiRemoteRecognizerBase<presidio_analyzer::AsyncEntityRecognizer>;

// ---------------------------------------------------------------------------------------------
// Synchronous recognizer

VelmoraNerApiRemoteRecognizer::VelmoraNerApiRemoteRecognizer(
    VelmoraNerApiRemoteRecognizerOptions options, std::string class_name)
    : VelmoraNerApiRemoteRecognizerBase(base_options(options), std::move(class_name)),
      api_timeout(options.api_timeout) {}

std::vector<RecognizerResult> VelmoraNerApiRemoteRecognizer::analyze(
    const nubo_host::Text& text, const std::vector<std::string>& entities,
    const presidio_analyzer::NlpArtifacts* /*nlp_artifacts*/) {
  try {
    const nubo_http::Response response = nubo_http::post({
        .url = api_endpoint,
        .json = payload_of(text),
        .headers = api_headers,
        .timeout = nubo_http::to_timeout(api_timeout),
        .tls = _tls_options(),
    });
    response.raise_for_status();
    return _convert_response_to_recognizer_result(entities, response.json(), text.size());
  } catch (const nubo_core::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    raise_resolved(RECOGNIZER_NAME);
  }
}

// ---------------------------------------------------------------------------------------------
// Asynchronous recognizer

VelmoraNerApiRemoteRecognizerAsync::VelmoraNerApiRemoteRecognizerAsync(
    VelmoraNerApiRemoteRecognizerAsyncOptions options, std::string class_name)
    : VelmoraNerApiRemoteRecognizerBase(base_options(options), std::move(class_name)),
      api_timeout(options.api_timeout),
      api_connect_timeout(options.api_connect_timeout),
      max_connections(options.max_connections),
      max_keepalive_connections(options.max_keepalive_connections),
      keepalive_expiry(options.keepalive_expiry),
      _client_cert_path(std::move(options.client_cert_path)),
      _client_key_path(std::move(options.client_key_path)),
      _ca_cert_path(std::move(options.ca_cert_path)) {
  validate_client_certificate_paths(_client_cert_path, _client_key_path);
}

VelmoraNerApiRemoteRecognizerAsync::~VelmoraNerApiRemoteRecognizerAsync() {
  release_client(take_client());
}

bool VelmoraNerApiRemoteRecognizerAsync::has_client() const {
  std::lock_guard lock(_client_mutex);
  return _client != nullptr;
}

VelmoraNerApiRemoteRecognizerAsync::CachedClient VelmoraNerApiRemoteRecognizerAsync::take_client() {
  std::lock_guard lock(_client_mutex);
  CachedClient taken{std::move(_client), _client_loop, std::move(_client_loop_lifetime)};
  _client = nullptr;
  _client_loop = nullptr;
  _client_loop_lifetime.reset();
  return taken;
}

void VelmoraNerApiRemoteRecognizerAsync::release_client(CachedClient cached) {
  if (!cached.client) return;
  if (cached.loop_lifetime.expired()) {
    // Its loop is gone: destroying or closing the client would touch what that loop owned.
    // Keeping it for the rest of the process is the only safe course; it happens only when a
    // recognizer outlives the loop of its client.
    keep_forever(std::move(cached.client));
    return;
  }
  // Closed on its own loop, whenever that loop next runs; the caller never waits on a loop that
  // may not be running. A loop that is destroyed without running again destroys the close, and
  // with it the client, while the loop still exists.
  const asio::any_io_executor executor = cached.client->get_executor();
  asio::co_spawn(executor, close_stale(std::move(cached.client)), asio::detached);
}

std::shared_ptr<nubo_http::AsyncClient> VelmoraNerApiRemoteRecognizerAsync::make_client(
    const asio::any_io_executor& executor) const {
  const std::string cert = _client_cert_path.value_or("");
  const std::string key = _client_key_path.value_or("");
  nubo_http::AsyncClientOptions options{
      .timeout =
          {
              .connect = nubo_http::to_timeout(api_connect_timeout),
              .read = nubo_http::to_timeout(api_timeout),
              .write = nubo_http::to_timeout(api_timeout),
              .pool = nubo_http::to_timeout(api_timeout),
          },
      .limits =
          {
              .max_connections = static_cast<std::size_t>(std::max(max_connections, 0)),
              .max_keepalive_connections =
                  static_cast<std::size_t>(std::max(max_keepalive_connections, 0)),
              .keepalive_expiry = nubo_http::to_timeout(keepalive_expiry),
          },
      .follow_redirects = true,
      .tls =
          {
              .ca_file = _ca_cert_path.value_or(""),
              .client_cert_file = !cert.empty() && !key.empty() ? cert : std::string(),
              .client_key_file = !cert.empty() && !key.empty() ? key : std::string(),
          },
  };
  try {
    return std::make_shared<nubo_http::AsyncClient>(executor, std::move(options));
  } catch (const nubo_http::TlsFileError& e) {
    throw RemoteRecognizerTLSError(utils::build_debug_info<RemoteRecognizerTLSError>(
        e, {.recognizer = std::string(RECOGNIZER_NAME)}));
  } catch (const nubo_http::InvalidOptionsError& e) {
    // Pool limits that allow no connection: a setting to correct, not an answer to blame.
    throw InvalidConfigError(utils::build_debug_info<InvalidConfigError>(
        e, {.recognizer = std::string(RECOGNIZER_NAME)}));
  }
}

asio::awaitable<void> VelmoraNerApiRemoteRecognizerAsync::_close_client(
    nubo_http::AsyncClient& client) {
  co_await client.close();
}

asio::awaitable<std::shared_ptr<nubo_http::AsyncClient>>
VelmoraNerApiRemoteRecognizerAsync::_get_client() {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::execution_context& loop = context_of(executor);
  std::weak_ptr<void> lifetime = asio::use_service<LoopLifetime>(loop).token();

  {
    std::lock_guard lock(_client_mutex);
    const bool same_loop = _client_loop == &loop && !_client_loop_lifetime.owner_before(lifetime) &&
                           !lifetime.owner_before(_client_loop_lifetime);
    if (_client && same_loop) co_return _client;
  }
  release_client(take_client());

  std::shared_ptr<nubo_http::AsyncClient> client = make_client(executor);
  CachedClient replaced{client, &loop, std::move(lifetime)};
  {
    // A call on another thread's loop may have cached its client meanwhile: the last one made
    // is kept, and the one it replaces is let go as a stale one.
    std::lock_guard lock(_client_mutex);
    std::swap(_client, replaced.client);
    std::swap(_client_loop, replaced.loop);
    std::swap(_client_loop_lifetime, replaced.loop_lifetime);
  }
  release_client(std::move(replaced));
  co_return client;
}

asio::awaitable<void> VelmoraNerApiRemoteRecognizerAsync::close() {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  CachedClient cached = take_client();
  if (!cached.client) co_return;
  if (cached.loop != &context_of(executor) || cached.loop_lifetime.expired()) {
    // Awaiting a close that runs on another loop would never end if that loop no longer runs:
    // the close is handed to the client's own loop instead.
    release_client(std::move(cached));
    co_return;
  }
  co_await _close_client(*cached.client);
}

asio::awaitable<VelmoraNerApiRemoteRecognizerAsync*> VelmoraNerApiRemoteRecognizerAsync::aenter() {
  co_return this;
}

asio::awaitable<void> VelmoraNerApiRemoteRecognizerAsync::aexit() { co_await close(); }

asio::awaitable<std::vector<RecognizerResult>> VelmoraNerApiRemoteRecognizerAsync::analyze(
    std::string text, std::vector<std::string> entities) {
  std::optional<nubo_host::Text> decoded;
  try {
    decoded.emplace(std::move(text));
  } catch (const std::exception&) {
    throw InvalidInputError(utils::build_debug_info<InvalidInputError>({.parameter = "text"}));
  }
  // Awaitables and their arguments are named: g++ 12 may destroy the temporaries of a co_await
  // expression twice.
  auto analysis = analyze_async(std::move(*decoded), std::move(entities), nullptr);
  std::vector<RecognizerResult> results = co_await std::move(analysis);
  co_return results;
}

asio::awaitable<std::vector<RecognizerResult>> VelmoraNerApiRemoteRecognizerAsync::analyze_async(
    nubo_host::Text text, std::vector<std::string> entities,
    const presidio_analyzer::NlpArtifacts* /*nlp_artifacts*/) {
  std::exception_ptr failure;
  try {
    std::shared_ptr<nubo_http::AsyncClient> client = co_await _get_client();
    std::string url = api_endpoint;
    nlohmann::ordered_json payload = payload_of(text);
    nubo_http::Headers headers = api_headers;
    auto exchange = client->post(std::move(url), std::move(payload), std::move(headers));
    const nubo_http::Response response = co_await std::move(exchange);
    response.raise_for_status();
    co_return _convert_response_to_recognizer_result(entities, response.json(), text.size());
  } catch (const nubo_core::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  std::rethrow_exception(resolve_remote_error(failure, RECOGNIZER_NAME));
}

}  // namespace nubo_privacy::pii_detector::recognizer
