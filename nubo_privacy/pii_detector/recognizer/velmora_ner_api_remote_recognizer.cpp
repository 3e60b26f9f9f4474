#include "nubo_privacy/pii_detector/recognizer/velmora_ner_api_remote_recognizer.hpp"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/io_context.hpp>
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
#include "nubo_privacy/pii_detector/recognizer/detail/remote_answer.hpp"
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
  std::rethrow_exception(detail::resolve_call_failure(std::current_exception(), recognizer_name));
}

// Returns `seconds` of a limit, none staying none.
std::optional<nubo_http::Timeout> to_limit(std::optional<double> seconds) {
  if (!seconds) return std::nullopt;
  return nubo_http::to_timeout(*seconds);
}

// Whether an execution context still exists, told under its own lock, so that work handed to it
// is handed before it starts to go away, or not at all.
struct LoopState {
  std::mutex mutex;
  bool alive = true;
};

// Keeps, per execution context, a state that ends when the context shuts down: a client made on
// a loop that is gone is recognised as such, and nothing is handed to a loop that is going.
class LoopLifetime final : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;

  explicit LoopLifetime(asio::execution_context& context)
      : asio::execution_context::service(context), state_(std::make_shared<LoopState>()) {}

  std::weak_ptr<LoopState> state() const { return state_; }

 private:
  void shutdown() override {
    std::lock_guard lock(state_->mutex);
    state_->alive = false;
  }

  std::shared_ptr<LoopState> state_;
};

asio::execution_context::id LoopLifetime::id;

// Runs `fn` while the loop of `state` is certain to exist; returns false, without running it,
// once the loop has begun to go.
template <class Fn>
bool while_loop_exists(const std::weak_ptr<LoopState>& state, Fn&& fn) {
  const std::shared_ptr<LoopState> locked = state.lock();
  if (!locked) return false;
  std::lock_guard lock(locked->mutex);
  if (!locked->alive) return false;
  fn();
  return true;
}

bool same_owner(const std::weak_ptr<LoopState>& a, const std::weak_ptr<LoopState>& b) noexcept {
  return !a.owner_before(b) && !b.owner_before(a);
}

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
// would destroy it at exit. Only for a client whose loop is being destroyed at this very moment on
// another thread; that destruction ends the client, so what is kept holds no descriptor.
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

// True when the executor's loop is an io_context that is not running now (it ran out of work or
// was stopped); other kinds of execution context count as running.
bool loop_stopped(const asio::any_io_executor& executor) {
  const auto* loop = executor.target<asio::io_context::executor_type>();
  return loop != nullptr && loop->context().stopped();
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
    if (start > end) invalid_answer("an answer span is reversed");
    const nlohmann::ordered_json& score_value = answer_member(entity, "score");
    if (!score_value.is_number()) invalid_answer("an answer score is not a number");
    const auto score = score_value.get<double>();
    if (!std::isfinite(score)) invalid_answer("an answer score is not finite");
    results.push_back(RecognizerResult{
        .entity_type = entity_type,
        .start = start,
        .end = end,
        .score = score,
        .analysis_explanation = std::make_shared<const AnalysisExplanation>(
            VelmoraNerApiRemoteRecognizerBase::build_analysis_explanation(
                recognizer_name, score, explanation_text(default_explanation, entity_type))),
        .recognition_metadata = std::make_shared<const nlohmann::ordered_json>(
            nlohmann::ordered_json::object({{"name", entity_type}})),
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
      api_timeout(options.api_timeout),
      api_deadline(options.api_deadline),
      max_response_bytes(options.max_response_bytes) {}

std::vector<RecognizerResult> VelmoraNerApiRemoteRecognizer::analyze(
    const nubo_host::Text& text, const std::vector<std::string>& entities,
    const presidio_analyzer::NlpArtifacts* /*nlp_artifacts*/) {
  try {
    // Connecting and one wait may each take `api_timeout`; unless told otherwise, the whole
    // request may take both.
    const nubo_http::Response response = nubo_http::post({
        .url = api_endpoint,
        .json = payload_of(text),
        .headers = api_headers,
        .timeout = nubo_http::to_timeout(api_timeout),
        .tls = _tls_options(),
        .deadline =
            to_limit(api_deadline ? api_deadline : std::optional<double>(2.0 * api_timeout)),
        .max_response_bytes = max_response_bytes,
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

// A client with the loop (execution context) it was made on, compared by identity, and that
// loop's state, which tells a loop made later at the same address from the one that made the
// client. `calls` and `cached` are guarded by the recognizer's lock.
struct VelmoraNerApiRemoteRecognizerAsync::LoopClient {
  std::shared_ptr<nubo_http::AsyncClient> client;
  const void* loop = nullptr;
  std::weak_ptr<LoopState> loop_state;
  int calls = 0;       // calls using the client now
  bool cached = true;  // false once forgotten: closed when no call uses it any more
};

class VelmoraNerApiRemoteRecognizerAsync::CallLease {
 public:
  CallLease(VelmoraNerApiRemoteRecognizerAsync& owner, std::shared_ptr<LoopClient> entry)
      : owner_(owner), entry_(std::move(entry)) {}
  ~CallLease() { owner_._end_call(entry_); }
  CallLease(const CallLease&) = delete;
  CallLease& operator=(const CallLease&) = delete;

 private:
  VelmoraNerApiRemoteRecognizerAsync& owner_;
  std::shared_ptr<LoopClient> entry_;
};

VelmoraNerApiRemoteRecognizerAsync::VelmoraNerApiRemoteRecognizerAsync(
    VelmoraNerApiRemoteRecognizerAsyncOptions options, std::string class_name)
    : VelmoraNerApiRemoteRecognizerBase(base_options(options), std::move(class_name)),
      api_timeout(options.api_timeout),
      api_connect_timeout(options.api_connect_timeout),
      max_connections(options.max_connections),
      max_keepalive_connections(options.max_keepalive_connections),
      keepalive_expiry(options.keepalive_expiry),
      api_deadline(options.api_deadline),
      max_response_bytes(options.max_response_bytes),
      _client_cert_path(std::move(options.client_cert_path)),
      _client_key_path(std::move(options.client_key_path)),
      _ca_cert_path(std::move(options.ca_cert_path)) {
  validate_client_certificate_paths(_client_cert_path, _client_key_path);
}

VelmoraNerApiRemoteRecognizerAsync::~VelmoraNerApiRemoteRecognizerAsync() {
  std::vector<std::shared_ptr<LoopClient>> entries;
  {
    std::lock_guard lock(_client_mutex);
    entries.swap(_clients);
  }
  for (const auto& entry : entries) _release(entry);
}

bool VelmoraNerApiRemoteRecognizerAsync::has_client() const {
  std::lock_guard lock(_client_mutex);
  return !_clients.empty();
}

void VelmoraNerApiRemoteRecognizerAsync::_release(const std::shared_ptr<LoopClient>& entry) {
  std::shared_ptr<nubo_http::AsyncClient> client = std::move(entry->client);
  if (!client || client->loop_ended()) return;  // an ended client holds nothing of its loop
  // Closed on its own loop, whenever that loop next runs; the caller never waits on a loop that
  // may not be running. A loop destroyed without running again ends the client as it goes.
  const bool handed = while_loop_exists(entry->loop_state, [&] {
    const asio::any_io_executor executor = client->get_executor();
    asio::co_spawn(executor, close_stale(client), asio::detached);
  });
  if (!handed) keep_forever(std::move(client));
}

void VelmoraNerApiRemoteRecognizerAsync::_end_call(const std::shared_ptr<LoopClient>& entry) {
  bool release = false;
  {
    std::lock_guard lock(_client_mutex);
    release = --entry->calls == 0 && !entry->cached;
  }
  if (release) _release(entry);
}

std::shared_ptr<nubo_http::AsyncClient> VelmoraNerApiRemoteRecognizerAsync::_make_client(
    const asio::any_io_executor& executor) const {
  const std::string cert = _client_cert_path.value_or("");
  const std::string key = _client_key_path.value_or("");
  // The whole request may take the time to connect and one full wait, unless told otherwise.
  const std::optional<double> deadline =
      api_deadline ? api_deadline : std::optional<double>(api_connect_timeout + api_timeout);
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
      .deadline = to_limit(deadline),
      .max_response_bytes = max_response_bytes,
  };
  // A file that cannot be used (RemoteRecognizerTLSError) or pool limits that allow no
  // connection (InvalidConfigError): settings to correct, never an answer to blame.
  try {
    return std::make_shared<nubo_http::AsyncClient>(executor, std::move(options));
  } catch (const nubo_http::TlsFileError&) {
    std::rethrow_exception(detail::resolve_call_failure(std::current_exception(), RECOGNIZER_NAME));
  } catch (const nubo_http::InvalidOptionsError&) {
    std::rethrow_exception(detail::resolve_call_failure(std::current_exception(), RECOGNIZER_NAME));
  }
}

asio::awaitable<void> VelmoraNerApiRemoteRecognizerAsync::_close_client(
    nubo_http::AsyncClient& client) {
  co_await client.close();
}

asio::awaitable<std::shared_ptr<VelmoraNerApiRemoteRecognizerAsync::LoopClient>>
VelmoraNerApiRemoteRecognizerAsync::_loop_client(bool for_call) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::execution_context& loop = context_of(executor);
  const std::weak_ptr<LoopState> state = asio::use_service<LoopLifetime>(loop).state();
  const auto is_this_loop = [&](const LoopClient& entry) {
    return entry.loop == &loop && same_owner(entry.loop_state, state);
  };

  std::vector<std::shared_ptr<LoopClient>> let_go;
  std::shared_ptr<LoopClient> found;
  {
    std::lock_guard lock(_client_mutex);
    // The clients of ended loops are forgotten, and so are the idle clients of loops that do not
    // run now: a loop that runs keeps its client, whatever other loops do.
    std::erase_if(_clients, [&](const std::shared_ptr<LoopClient>& entry) {
      if (is_this_loop(*entry)) {
        found = entry;
        return false;
      }
      const bool ended = entry->client->loop_ended();
      bool idle_and_stopped = false;
      if (!ended && entry->calls == 0) {
        while_loop_exists(entry->loop_state,
                          [&] { idle_and_stopped = loop_stopped(entry->client->get_executor()); });
      }
      if (!ended && !idle_and_stopped) return false;
      entry->cached = false;
      if (entry->calls == 0) let_go.push_back(entry);  // else its last call lets it go
      return true;
    });
    if (found && for_call) ++found->calls;
  }
  for (const auto& entry : let_go) _release(entry);
  if (found) co_return found;

  auto made = std::make_shared<LoopClient>();
  made->client = _make_client(executor);
  made->loop = &loop;
  made->loop_state = state;
  std::shared_ptr<LoopClient> lost;
  {
    // A thread running the same loop may have cached a client for it meanwhile: the one made
    // first stays, the other is let go.
    std::lock_guard lock(_client_mutex);
    const auto existing = std::find_if(_clients.begin(), _clients.end(),
                                       [&](const auto& entry) { return is_this_loop(*entry); });
    if (existing != _clients.end()) {
      lost = std::exchange(made, *existing);
      lost->cached = false;
    } else {
      _clients.push_back(made);
    }
    if (for_call) ++made->calls;
  }
  if (lost) _release(lost);
  co_return made;
}

asio::awaitable<std::shared_ptr<nubo_http::AsyncClient>>
VelmoraNerApiRemoteRecognizerAsync::_get_client() {
  auto lookup = _loop_client(false);
  const std::shared_ptr<LoopClient> entry = co_await std::move(lookup);
  co_return entry->client;
}

asio::awaitable<void> VelmoraNerApiRemoteRecognizerAsync::close() {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  asio::execution_context& loop = context_of(executor);
  const std::weak_ptr<LoopState> state = asio::use_service<LoopLifetime>(loop).state();
  std::shared_ptr<LoopClient> own;
  std::vector<std::shared_ptr<LoopClient>> let_go;
  {
    std::lock_guard lock(_client_mutex);
    for (const auto& entry : _clients) {
      entry->cached = false;
      if (entry->loop == &loop && same_owner(entry->loop_state, state)) {
        own = entry;
      } else if (entry->calls == 0) {
        let_go.push_back(entry);
      }  // else the last call of its loop lets it go
    }
    _clients.clear();
  }
  for (const auto& entry : let_go) _release(entry);
  if (!own) co_return;
  // This loop's client is closed here and now, calls of this loop in flight or not.
  const std::shared_ptr<nubo_http::AsyncClient> client = own->client;
  co_await _close_client(*client);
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
    auto lookup = _loop_client(true);
    const std::shared_ptr<LoopClient> entry = co_await std::move(lookup);
    const CallLease lease(*this, entry);
    const std::shared_ptr<nubo_http::AsyncClient> client = entry->client;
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
  std::rethrow_exception(detail::resolve_call_failure(failure, RECOGNIZER_NAME));
}

}  // namespace nubo_privacy::pii_detector::recognizer
