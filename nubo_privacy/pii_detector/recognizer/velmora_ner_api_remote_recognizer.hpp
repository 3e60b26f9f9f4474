// Recognizers that send a whole text to the in-house NER web service and turn its JSON answer
// into detection results: the synchronous VelmoraNerApiRemoteRecognizer and the asynchronous
// VelmoraNerApiRemoteRecognizerAsync, which keeps one pooled HTTP client per event loop.
//
//   auto ner =
//   std::make_shared<VelmoraNerApiRemoteRecognizer>(VelmoraNerApiRemoteRecognizerOptions{
//       .api_url = "https://ner.internal/v1/ner",
//       .api_headers = {{"Authorization", "Bearer ..."}},
//       .api_timeout = 5.0});
//   TextAnalyzer analyzer({ner});
//
// Wire protocol: POST {"text": <the text, unchanged>} to `api_endpoint` with `api_headers` and
// nothing else of the recognizer's own; the answer {"entities": [{"entity_type": "PERSON",
// "start": 0, "end": 4, "score": 0.9}, ...]} gives code-point offsets into the sent text, end
// exclusive. Every answer is checked before it becomes results; any failure of the exchange is
// raised as the package error resolve_remote_error chooses, with the HTTP library's text, the
// request and the answer left out of it. The headers (credentials) never reach a log line, a
// message or the diagnostics.
//
// Every call is bounded: `api_timeout` limits connecting (the synchronous recognizer) and each
// wait for the server (between bytes sent or received, not the exchange as a whole), the
// deadline `api_deadline` limits the exchange up to the answer's last byte
// (RemoteRecognizerTimeoutError past it), and an answer larger than `max_response_bytes`, or
// with headers past libcurl's limits, is refused as an invalid response before more of it is
// read. Decoding the answer, after the deadline's end, nests at most 512 levels and takes at
// most 48 bytes per byte of the answer.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/text.hpp"
#include "platform/http/options.hpp"
#include "platform/presidio_analyzer/async_entity_recognizer.hpp"
#include "platform/presidio_analyzer/entity_recognizer.hpp"
#include "platform/presidio_analyzer/nlp_artifacts.hpp"
#include "platform/presidio_analyzer/recognizer_result.hpp"

namespace nubo_http {
class AsyncClient;
}  // namespace nubo_http

namespace nubo_privacy::pii_detector::recognizer {

// Request headers, sent in this order. Built from a braced list: {{"Authorization", "Bearer x"}}.
using ApiHeaders = std::vector<std::pair<std::string, std::string>>;

// The part of the construction shared by both in-house recognizers.
struct VelmoraNerApiRemoteRecognizerBaseOptions {
  std::string api_url{};  // full URL of the service endpoint (required)
  // Entity types the recognizer declares; none or empty: every type of NUBO_PRIVACY_ENTITIES.
  std::optional<std::vector<std::string>> supported_entities = std::nullopt;
  ApiHeaders api_headers{};               // request headers (none)
  std::string supported_language = "en";  // language the recognizer registers for
};

// Shared by the two in-house recognizers: the endpoint and headers, the recognizer's identity for
// the analysis engine, and the conversion of the service's answer into results. `Framework` is
// the analysis library's recognizer base the concrete recognizer needs (synchronous or
// asynchronous). Not used directly: build one of the two recognizers below.
template <class Framework>
class VelmoraNerApiRemoteRecognizerBase : public Framework {
 public:
  // Explanation text of every result; "{}" receives the entity type.
  static constexpr const char* DEFAULT_EXPLANATION =
      "Identified as {} by VelmoraNerApiRemoteRecognizer's Named Entity Recognition";

  // Returns the results of the decoded answer `ner_results` for a text of `text_length` code
  // points: one per answer entity, in answer order, keeping only the types in `entities` unless
  // it is empty. Each result carries the metadata {"name": type} and an explanation built from
  // `default_explanation` (its "{}" replaced by the type) naming `recognizer_name`. Scores are
  // taken as they come (1.5 or -0.2 too), and so are empty spans (start == end). Throws
  // std::invalid_argument, and returns nothing partial, when the answer is not an object, its
  // "entities" is not an array, or an entity is not an object, has no string "entity_type", or
  // (when kept) lacks integer offsets with 0 <= start <= end <= text_length or a finite numeric
  // score: what would put a result outside the text or make it unusable.
  static std::vector<presidio_analyzer::RecognizerResult> convert_response_to_recognizer_result(
      const std::vector<std::string>& entities, const nlohmann::ordered_json& ner_results,
      std::size_t text_length, const std::string& recognizer_name,
      const std::string& default_explanation);

  // Returns the explanation of one result: `recognizer_name`, original score `score` and
  // `explanation`; the other fields keep their defaults.
  static presidio_analyzer::AnalysisExplanation build_analysis_explanation(
      const std::string& recognizer_name, double score, const std::string& explanation);

  // Returns `supported_entities`.
  std::vector<std::string> get_supported_entities() const override {
    return this->supported_entities;
  }

  // The endpoint and headers, read at every call: change them only while no call runs.
  std::string api_endpoint;
  ApiHeaders api_headers;

 protected:
  // `class_name` is the most-derived class's name: the recognizer's `name`.
  VelmoraNerApiRemoteRecognizerBase(VelmoraNerApiRemoteRecognizerBaseOptions options,
                                    std::string class_name);

  // Returns this recognizer's explanation text; subclasses may give their own.
  virtual std::string default_explanation() const { return DEFAULT_EXPLANATION; }

  // The static converter with this object's class name and explanation text.
  std::vector<presidio_analyzer::RecognizerResult> _convert_response_to_recognizer_result(
      const std::vector<std::string>& entities, const nlohmann::ordered_json& ner_results,
      std::size_t text_length) const {
    return convert_response_to_recognizer_result(entities, ner_results, text_length, class_name_,
                                                 default_explanation());
  }
  // The static explanation builder with this object's class name.
  presidio_analyzer::AnalysisExplanation _build_analysis_explanation(
      double score, const std::string& explanation) const {
    return build_analysis_explanation(class_name_, score, explanation);
  }

  const std::string& class_name() const noexcept { return class_name_; }

 private:
  std::string class_name_;
};

struct VelmoraNerApiRemoteRecognizerOptions {
  std::string api_url{};  // full URL of the service endpoint (required)
  // Entity types the recognizer declares; none or empty: every type of NUBO_PRIVACY_ENTITIES.
  std::optional<std::vector<std::string>> supported_entities = std::nullopt;
  ApiHeaders api_headers{};  // request headers (none)
  // Seconds allowed to connect, and for each wait for the server (between bytes sent or
  // received): a limit on inactivity, not on the request as a whole (300).
  double api_timeout = 300.0;
  std::string supported_language = "en";  // language the recognizer registers for ("en")
  // Seconds allowed for the whole request, from the call until the last byte of the answer,
  // however steadily it arrives (decoding the answer comes after); none: twice `api_timeout`,
  // the time to connect plus one wait.
  std::optional<double> api_deadline = std::nullopt;
  // Largest answer body taken, in bytes (64 MiB); a larger one is an invalid response.
  std::size_t max_response_bytes = nubo_http::DEFAULT_MAX_RESPONSE_BYTES;
};

// Calls the service synchronously, one stand-alone HTTPS request per `analyze` (no connection is
// kept). Holds no state that a call changes: one instance may serve several threads at once.
class VelmoraNerApiRemoteRecognizer
    : public VelmoraNerApiRemoteRecognizerBase<presidio_analyzer::RemoteRecognizer> {
 public:
  // Recognizer name used to resolve failures, also for subclasses.
  static constexpr const char* RECOGNIZER_NAME = "VelmoraNerApiRemoteRecognizer";

  explicit VelmoraNerApiRemoteRecognizer(VelmoraNerApiRemoteRecognizerOptions options)
      : VelmoraNerApiRemoteRecognizer(std::move(options), RECOGNIZER_NAME) {}

  // Returns the service's entities in `text` of the types in `entities` (empty: every type it
  // reports), in answer order. Throws the package error resolve_remote_error chooses for any
  // failure of the exchange or the answer; nubo_core::CancelledError passes unchanged.
  std::vector<presidio_analyzer::RecognizerResult> analyze(
      const nubo_host::Text& text, const std::vector<std::string>& entities,
      const presidio_analyzer::NlpArtifacts* nlp_artifacts) override;

  // The limits of each request, read at every call (see the options).
  double api_timeout;
  std::optional<double> api_deadline;
  std::size_t max_response_bytes;

 protected:
  // For subclasses: `class_name` becomes the recognizer's name and the explanations' recognizer.
  VelmoraNerApiRemoteRecognizer(VelmoraNerApiRemoteRecognizerOptions options,
                                std::string class_name);

  // Returns the TLS files of each request; by default none, so the server is verified against
  // the system's trust store. A subclass reaching a service behind a private CA returns its CA
  // file (which then alone is trusted), and may add a client certificate with its unencrypted
  // PEM key. A file that cannot be used fails the call with RemoteRecognizerTLSError.
  virtual nubo_http::TlsOptions _tls_options() const { return {}; }
};

struct VelmoraNerApiRemoteRecognizerAsyncOptions {
  std::string api_url{};  // full URL of the service endpoint (required)
  // Entity types the recognizer declares; none or empty: every type of NUBO_PRIVACY_ENTITIES.
  std::optional<std::vector<std::string>> supported_entities = std::nullopt;
  ApiHeaders api_headers{};  // request headers (none)
  // Seconds allowed for each wait: for a free connection of the pool, and between bytes sent or
  // received; a limit on inactivity, not on the request as a whole (300).
  double api_timeout = 300.0;
  double api_connect_timeout = 10.0;      // seconds to connect, TLS handshake included (10)
  int max_connections = 10;               // most connections of the client's pool
  int max_keepalive_connections = 5;      // most idle connections held open
  double keepalive_expiry = 30.0;         // seconds an idle connection is held open
  std::string supported_language = "en";  // language the recognizer registers for
  // Client certificate and its key for mutual TLS: both or neither (an empty path counts as
  // none). None: no client certificate.
  std::optional<std::string> client_cert_path = std::nullopt;
  std::optional<std::string> client_key_path = std::nullopt;
  // CA certificates that alone verify the server; none or empty: the system's trust store.
  std::optional<std::string> ca_cert_path = std::nullopt;
  // Seconds allowed for the whole request, from the call until the last byte of the answer,
  // however steadily it arrives (decoding the answer comes after); none: `api_connect_timeout`
  // + `api_timeout`.
  std::optional<double> api_deadline = std::nullopt;
  // Largest answer body taken, in bytes (64 MiB); a larger one is an invalid response.
  std::size_t max_response_bytes = nubo_http::DEFAULT_MAX_RESPONSE_BYTES;
};

// Calls the service from coroutines through pooled HTTP clients: one per event loop, created on
// that loop's first call and bound to it, since a client works only on the loop that made it.
// The TLS files are read when a client is made, never at construction.
//
// Loops: calls from several loops at once are safe, each loop's calls using its own client, and
// a client is never closed while a call of its loop uses it. A client is let go when its loop no
// longer needs it:
//   - `close` (or `aexit`) closes the awaiting loop's client before it returns, and hands every
//     other loop's client to that loop to be closed there once no call of it is in flight;
//   - a call on one loop hands the idle client of a loop that is stopped (not running) to that
//     loop to be closed when it next runs or is destroyed;
//   - a loop destroyed without `close` takes its client's connections and descriptors with it,
//     and the recognizer forgets that client on its next call.
// So host code closes on each of its loops before the loop ends; a program that makes a loop
// per call and never closes keeps its descriptors flat all the same. Inside TextAnalyzer every
// call runs on the analyzer's one background loop and one client serves them all, also while
// host code awaits the same recognizer on loops of its own:
//
//   VelmoraNerApiRemoteRecognizerAsync ner({.api_url = url, .ca_cert_path = "ca.pem"});
//   auto results = co_await ner.analyze("Budi tinggal di Bandung");
//   co_await ner.close();
class VelmoraNerApiRemoteRecognizerAsync
    : public VelmoraNerApiRemoteRecognizerBase<presidio_analyzer::AsyncEntityRecognizer> {
 public:
  static constexpr const char* DEFAULT_EXPLANATION =
      "Identified as {} by VelmoraNerApiRemoteRecognizerAsync's Named Entity Recognition";
  // Recognizer name used to resolve failures, also for subclasses.
  static constexpr const char* RECOGNIZER_NAME = "VelmoraNerApiRemoteRecognizerAsync";
  // Warning logged when a client left by another loop fails to close.
  static constexpr const char* STALE_CLIENT_CLOSE_WARNING =
      "Failed to close stale async HTTP client";

  // Throws InvalidConfigError (parameter "client_cert_path" or "client_key_path", the one
  // missing) when only one of the certificate and key paths is given. Opens no file.
  explicit VelmoraNerApiRemoteRecognizerAsync(VelmoraNerApiRemoteRecognizerAsyncOptions options)
      : VelmoraNerApiRemoteRecognizerAsync(std::move(options), RECOGNIZER_NAME) {}
  // Hands each client to its own loop to be closed, without waiting; await `close` first to
  // release the connections before the recognizer goes. No call may be in flight.
  ~VelmoraNerApiRemoteRecognizerAsync() override;

  using AsyncEntityRecognizer::analyze;

  // Returns the service's entities in `text` of the types in `entities` (empty: every type it
  // reports), in answer order. Throws RemoteRecognizerTLSError when the TLS files cannot be used,
  // InvalidConfigError when the pool limits allow no connection,
  // the package error resolve_remote_error chooses for any other failure of the exchange or the
  // answer, InvalidInputError for a text that is not UTF-8; nubo_core::CancelledError passes
  // unchanged.
  asio::awaitable<std::vector<presidio_analyzer::RecognizerResult>> analyze(
      std::string text, std::vector<std::string> entities = {});
  // The same for an already decoded text; what the analysis engine awaits.
  asio::awaitable<std::vector<presidio_analyzer::RecognizerResult>> analyze_async(
      nubo_host::Text text, std::vector<std::string> entities,
      const presidio_analyzer::NlpArtifacts* nlp_artifacts) override;

  // Closes the awaiting loop's client, if any, and forgets it even when its close fails (that
  // failure is then rethrown); forgets the clients of other loops too, each handed to its own
  // loop to be closed there once no call of that loop uses it. Without a client does nothing.
  asio::awaitable<void> close();

  // The asynchronous scope: `co_await ner.aenter()` returns the recognizer itself and makes no
  // client; `co_await ner.aexit()` awaits `close`. Errors of the close reach the caller.
  asio::awaitable<VelmoraNerApiRemoteRecognizerAsync*> aenter();
  asio::awaitable<void> aexit();

  // True while a client is cached for some loop.
  bool has_client() const;

  // Client settings, read whenever a client is made: a change applies to the next client.
  double api_timeout;
  double api_connect_timeout;
  int max_connections;
  int max_keepalive_connections;
  double keepalive_expiry;
  std::optional<double> api_deadline;
  std::size_t max_response_bytes;

 protected:
  // For subclasses: `class_name` becomes the recognizer's name and the explanations' recognizer.
  VelmoraNerApiRemoteRecognizerAsync(VelmoraNerApiRemoteRecognizerAsyncOptions options,
                                     std::string class_name);

  std::string default_explanation() const override { return DEFAULT_EXPLANATION; }

  // Returns the client for the awaiting loop: the cached one when that loop made it, else a new
  // one. Throws RemoteRecognizerTLSError when the TLS files cannot be used; nothing is cached
  // then.
  asio::awaitable<std::shared_ptr<nubo_http::AsyncClient>> _get_client();

  // Closes `client` for `close`; the failures of the close reach the caller of `close`.
  virtual asio::awaitable<void> _close_client(nubo_http::AsyncClient& client);

 private:
  // A client with the loop it is bound to; defined with the recognizer's code.
  struct LoopClient;
  // Ends a call's use of its client when the call ends, however it ends.
  class CallLease;

  // Returns the awaiting loop's entry, made (with its client) when missing; counts a call on it
  // when `for_call`.
  asio::awaitable<std::shared_ptr<LoopClient>> _loop_client(bool for_call);
  // Ends one call's use of `entry`; lets the client go when it was forgotten meanwhile.
  void _end_call(const std::shared_ptr<LoopClient>& entry);
  // Lets go of a client no longer cached: closed on its own loop when that loop still exists.
  static void _release(const std::shared_ptr<LoopClient>& entry);
  std::shared_ptr<nubo_http::AsyncClient> _make_client(const asio::any_io_executor& executor) const;

  std::optional<std::string> _client_cert_path;
  std::optional<std::string> _client_key_path;
  std::optional<std::string> _ca_cert_path;

  mutable std::mutex _client_mutex;
  // One entry per event loop that has a client, guarded by `_client_mutex`.
  std::vector<std::shared_ptr<LoopClient>> _clients;
};

}  // namespace nubo_privacy::pii_detector::recognizer
