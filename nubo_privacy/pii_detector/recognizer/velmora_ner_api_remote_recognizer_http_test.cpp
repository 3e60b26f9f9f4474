// The in-house recognizers against a real HTTPS server on 127.0.0.1: the exact request, answers
// through the wire, every failure kind as its typed error, and the asynchronous client's life
// cycle on one and on several event loops.
#include <gtest/gtest.h>
#include <httplib.h>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/recognizer/velmora_ner_api_remote_recognizer.hpp"
#include "nubo_privacy/pii_detector/text_analyzer.hpp"
#include "nubo_privacy/pii_detector/text_anonymizer.hpp"
#include "platform/http/async_client.hpp"
#include "platform/nubo_core/cancellation.hpp"
#include "testing/https_test_server.hpp"
#include "testing/peak_memory.hpp"
#include "testing/run_sync.hpp"
#include "testing/test_certificates.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using presidio_analyzer::RecognizerResult;
using Json = nlohmann::ordered_json;
using nubo_testing::HttpsTestServer;
using nubo_testing::HttpsTestServerOptions;

// The bearer token the tests send. The failure tests search each error's message and debug info
// for it, so a credential that surfaced anywhere would be caught.
constexpr const char* kSecret = "s3cr3t-token-value";
// The text is 28 code points long but 29 bytes. Service offsets count code points, so an end of 28
// is the text's end and 29 is already past it; the past-end and byte-offset answers depend on
// this.
constexpr const char* kText = "Budi Café tinggal di Bandung";  // "é" is two bytes, one code point

// The test CA's certificate file. Both recognizers are pointed at it because the test server's
// certificate is issued by that CA and would not verify against the system's trust store.
const std::string& ca_file() { return nubo_testing::test_certificates().ca.cert_file; }

// The synchronous recognizer, trusting the test CA.
class TrustingSync : public VelmoraNerApiRemoteRecognizer {
 public:
  // class_name defaults to RECOGNIZER_NAME. This lets HostRecognizer pass its own name down while
  // the other tests keep the base name.
  explicit TrustingSync(VelmoraNerApiRemoteRecognizerOptions options,
                        std::string class_name = RECOGNIZER_NAME)
      : VelmoraNerApiRemoteRecognizer(std::move(options), std::move(class_name)) {}

 protected:
  // Each request trusts only the test CA and sends no client certificate.
  nubo_http::TlsOptions _tls_options() const override { return {.ca_file = ca_file()}; }
};

// The asynchronous recognizer with its client getter in reach, and a close that can be made to
// fail after closing.
class ProbedAsync : public VelmoraNerApiRemoteRecognizerAsync {
 public:
  explicit ProbedAsync(VelmoraNerApiRemoteRecognizerAsyncOptions options)
      : VelmoraNerApiRemoteRecognizerAsync(std::move(options)) {}
  using VelmoraNerApiRemoteRecognizerAsync::_get_client;

  // When set, the override throws after a close that did succeed. Tests use it to see the
  // recognizer forget a client whose close reported a failure.
  bool fail_close = false;

 protected:
  // The real close always runs first, so the connections are released whatever fail_close says.
  // The throw that may follow reaches the caller of close or aexit.
  asio::awaitable<void> _close_client(nubo_http::AsyncClient& client) override {
    co_await client.close();
    if (fail_close) throw std::runtime_error("close failed");
  }
};

// Half a second to connect and per wait keeps the timeout cases short. With no deadline given, the
// asynchronous call as a whole is bounded by their sum: 0.5 + 0.5 = 1 s.
VelmoraNerApiRemoteRecognizerAsyncOptions async_options(std::string url) {
  return {.api_url = std::move(url),
          .api_headers = {{"Authorization", std::string("Bearer ") + kSecret}},
          .api_timeout = 0.5,
          .api_connect_timeout = 0.5,
          .ca_cert_path = ca_file()};
}

using nubo_testing::run_on;

// What the server saw of each request.
struct Seen {
  std::string method;
  std::string path;
  std::string target;
  std::string body;
  httplib::Headers headers;
  int remote_port = 0;
};

// Records each request the server handles. Handlers run on server threads while the test thread
// reads, hence the mutex. seen() returns a copy, so a caller never iterates while a handler
// appends.
class Recorder {
 public:
  void add(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    seen_.push_back({req.method, req.path, req.target, req.body, req.headers, req.remote_port});
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::set<int> ports() {
    std::set<int> ports;
    for (const auto& s : seen()) ports.insert(s.remote_port);
    return ports;
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// "model" and "extra" are fields the recognizer must pass over. Offsets count code points of
// kText: 0–4 and 5–9 are its first two words, 21–28 its last. The second PERSON follows LOCATION,
// so tests can see that answer order is kept rather than sorted.
const Json kAnswer = Json::parse(R"({"model": "x", "entities": [
    {"entity_type": "PERSON", "start": 0, "end": 4, "score": 0.93, "extra": 1},
    {"entity_type": "LOCATION", "start": 21, "end": 28, "score": 0.81},
    {"entity_type": "PERSON", "start": 5, "end": 9, "score": 0.6}]})");

// The extra headers are set first. set_content then stores the body together with the JSON content
// type.
void reply(httplib::Response& res, int status, const std::string& body,
           std::vector<std::pair<std::string, std::string>> headers = {}) {
  res.status = status;
  for (const auto& [name, value] : headers) res.set_header(name, value);
  res.set_content(body, "application/json");
}

// One server for the whole suite: the answer routes and every error route.
class ServiceTest : public ::testing::Test {
 protected:
  // The recorder, gate and server are made once with new and kept in statics, so the captureless
  // handler lambdas can reach them. Because the recorder collects requests across all tests, each
  // test counts from its own starting size.
  static void SetUpTestSuite() {
    recorder_ = new Recorder();
    gate_ = new nubo_testing::Gate();
    server_ = new HttpsTestServer([](httplib::Server& s) {
      s.Post("/v1/ner", [](const httplib::Request& req, httplib::Response& res) {
        recorder_->add(req);
        reply(res, 200, kAnswer.dump());
      });
      // Two error envelopes. The 401 and 403 cases expect the first one's code and request id in
      // the debug info. The second has a lowercase code and a short id, and the test expects
      // neither upstream field to be filled from it.
      const std::string envelope =
          R"({"error": {"code": "INVALID_TOKEN", "request_id": "123e4567-e89b-12d3-a456-426614174000"}})";
      const std::string odd_envelope = R"({"error": {"code": "invalid", "request_id": "abc"}})";
      // Each route is a path, a status, a body and extra response headers. The 200 routes fail
      // only through their bodies. For example, /past-end ends at 29 where kText has 28 code
      // points. In /byte-offsets the first span, 5–10, still fits, but the second ends at 29 and
      // so rejects the whole answer.
      const std::vector<std::tuple<std::string, int, std::string,
                                   std::vector<std::pair<std::string, std::string>>>>
          routes = {
              {"/401", 401, envelope, {}},
              {"/401-odd", 401, odd_envelope, {}},
              {"/403", 403, envelope, {}},
              {"/429", 429, "{}", {{"Retry-After", "30"}}},
              {"/503", 503, "{}", {{"Retry-After", "120"}}},
              {"/500", 500, "oops", {}},
              {"/404", 404, "{}", {}},
              {"/not-json", 200, "<html>", {}},
              {"/array", 200, "[]", {}},
              {"/null-entities", 200, R"({"entities": null})", {}},
              {"/no-score",
               200,
               R"({"entities": [{"entity_type": "PERSON", "start": 0, "end": 4}]})",
               {}},
              {"/past-end",
               200,
               R"({"entities": [{"entity_type": "PERSON", "start": 0, "end": 29, "score": 1}]})",
               {}},
              {"/byte-offsets",
               200,
               R"({"entities": [{"entity_type": "PERSON", "start": 5, "end": 10, "score": 1},
                                {"entity_type": "X", "start": 25, "end": 29, "score": 1}]})",
               {}},
          };
      for (const auto& [path, status, body, headers] : routes) {
        // status, body and headers are captured by value. The structured bindings refer into the
        // routes vector, which is gone once the setup lambda returns, while the handler lives as
        // long as the server.
        s.Post(path, [status, body, headers](const httplib::Request&, httplib::Response& res) {
          reply(res, status, body, headers);
        });
      }
      // Pauses up to three seconds, far past the half-second wait limit of the failure tests, so
      // those calls end with a read time-out. The cancellation test cancels its call here after
      // 200 ms.
      s.Post("/slow", [](const httplib::Request&, httplib::Response& res) {
        gate_->wait(std::chrono::seconds(3));
        reply(res, 200, R"({"entities": []})");
      });
      // Keeps each call in flight a little, so that calls of several loops overlap.
      s.Post("/v1/ner-busy", [](const httplib::Request&, httplib::Response& res) {
        // Five milliseconds is enough for calls from different loops to be in flight together
        // without slowing the 40-call tests much.
        gate_->wait(std::chrono::milliseconds(5));
        reply(res, 200, kAnswer.dump());
      });
      s.Post("/edge-values", [](const httplib::Request&, httplib::Response& res) {
        // All three spans lie inside kText's 28 code points: 0–4, the empty 9–9 and 21–28. So the
        // scores 1.5 and -0.25 and the empty span must come back unchanged.
        reply(res, 200, R"({"entities": [
            {"entity_type": "PERSON", "start": 0, "end": 4, "score": 1.5},
            {"entity_type": "MARK", "start": 9, "end": 9, "score": 0.4},
            {"entity_type": "LOCATION", "start": 21, "end": 28, "score": -0.25}]})");
      });
      // A byte every 50 ms: no read waits long, yet the answer takes 20 s.
      s.Post("/trickle", [](const httplib::Request&, httplib::Response& res) {
        // At 50 ms per byte, the 20-second answer is about 400 bytes. Every single wait is far
        // below a 2-second wait limit, so only the deadline can end the call.
        nubo_testing::answer_trickling(res, [] { gate_->wait(std::chrono::milliseconds(50)); });
      });
      s.Post("/oversized", [](const httplib::Request&, httplib::Response& res) {
        // 8192 leading spaces push the body past the 4096-byte limit the bounds test sets, yet
        // leave it valid JSON. Only the size check can refuse it.
        reply(res, 200, std::string(8192, ' ') + kAnswer.dump());
      });
    });
  }
  static void TearDownTestSuite() {
    // The gate is opened before the server is deleted. Handlers still pausing on it then carry on
    // instead of holding the shutdown for the rest of their wait.
    gate_->open();
    delete server_;
    delete gate_;
    delete recorder_;
  }

  static std::string url(const std::string& path) { return server_->url(path); }

  static Recorder* recorder_;
  static nubo_testing::Gate* gate_;
  static HttpsTestServer* server_;
};

Recorder* ServiceTest::recorder_ = nullptr;
nubo_testing::Gate* ServiceTest::gate_ = nullptr;
HttpsTestServer* ServiceTest::server_ = nullptr;

enum class Kind { kSync, kAsync };

// Used in SCOPED_TRACE, so a failed expectation names the recognizer kind it came from.
std::string kind_name(Kind kind) { return kind == Kind::kSync ? "sync" : "async"; }

// The bounds of one call, as the tests that reach them set them.
struct CallLimits {
  // The defaults match async_options' half-second waits, with the recognizer's own default
  // deadline and answer-size limit. Only the bounds and hostile-answer tests change them.
  double api_timeout = 0.5;
  std::optional<double> api_deadline = std::nullopt;
  std::size_t max_response_bytes = nubo_http::DEFAULT_MAX_RESPONSE_BYTES;
};

// One analysis by a new recognizer of `kind`, as host code makes it.
std::vector<RecognizerResult> analyze_once(Kind kind, const std::string& url,
                                           std::vector<std::string> entities = {},
                                           const std::string& text = kText,
                                           const CallLimits& limits = {}) {
  // Each synchronous call gets a new recognizer with the caller's limits and null NLP artifacts,
  // just as host code would build one.
  if (kind == Kind::kSync) {
    TrustingSync recognizer({.api_url = url,
                             .api_headers = {{"Authorization", std::string("Bearer ") + kSecret}},
                             .api_timeout = limits.api_timeout,
                             .api_deadline = limits.api_deadline,
                             .max_response_bytes = limits.max_response_bytes});
    return recognizer.analyze(nubo_host::Text(text), entities, nullptr);
  }
  // The asynchronous call gets a fresh recognizer and loop. Its failure is held so that close runs
  // on that same loop before the failure is rethrown; no client is left behind whether the call
  // succeeded or not.
  auto options = async_options(url);
  options.api_timeout = limits.api_timeout;
  options.api_deadline = limits.api_deadline;
  options.max_response_bytes = limits.max_response_bytes;
  VelmoraNerApiRemoteRecognizerAsync recognizer(options);
  asio::io_context loop;
  std::exception_ptr failure;
  std::vector<RecognizerResult> results;
  try {
    results = run_on(loop, recognizer.analyze(text, std::move(entities)));
  } catch (...) {
    failure = std::current_exception();
  }
  run_on(loop, recognizer.close());
  if (failure) std::rethrow_exception(failure);
  return results;
}

// Compared with the defaulted ==, including exact score equality. This holds because scores are
// parsed from the same decimal literals the expectations are written with.
struct Span {
  std::string type;
  std::size_t start;
  std::size_t end;
  double score;
  bool operator==(const Span&) const = default;
};

std::vector<Span> spans_of(const std::vector<RecognizerResult>& results) {
  std::vector<Span> spans;
  for (const auto& r : results) spans.push_back({r.entity_type, r.start, r.end, r.score});
  return spans;
}

// The body must be exactly {"text":"…"}: compact, with no other field, and with "é" sent as raw
// UTF-8 rather than escaped. Authorization must appear once with the caller's value, next to the
// JSON content type.
TEST_F(ServiceTest, SendsExactlyTheTextAndTheCallersHeaders) {
  for (const Kind kind : {Kind::kSync, Kind::kAsync}) {
    SCOPED_TRACE(kind_name(kind));
    const std::size_t before = recorder_->seen().size();
    analyze_once(kind, url("/v1/ner"));
    const auto seen = recorder_->seen();
    ASSERT_EQ(seen.size(), before + 1);
    const Seen& request = seen.back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/ner");
    EXPECT_EQ(request.body, std::string(R"({"text":")") + kText + "\"}");
    EXPECT_EQ(request.headers.count("Authorization"), 1u);
    EXPECT_EQ(request.headers.find("Authorization")->second, std::string("Bearer ") + kSecret);
    ASSERT_EQ(request.headers.count("Content-Type"), 1u);
    EXPECT_EQ(request.headers.find("Content-Type")->second, "application/json");
    // The recognizer adds neither an API-key header nor an Expect header of its own.
    EXPECT_EQ(request.headers.count("x-api-key"), 0u);
    EXPECT_EQ(request.headers.count("Expect"), 0u);
  }
}

TEST_F(ServiceTest, TheEndpointIsUsedAsGiven) {
  for (const Kind kind : {Kind::kSync, Kind::kAsync}) {
    SCOPED_TRACE(kind_name(kind));
    // The query string stays part of the request target, so api_url is sent as given rather than
    // rebuilt from host and path.
    analyze_once(kind, url("/v1/ner?model=id-large"));
    const Seen request = recorder_->seen().back();
    EXPECT_EQ(request.target, "/v1/ner?model=id-large");
  }
}

// The synchronous recognizer reads api_headers at every call. Replacing the vector between calls
// therefore changes the next request, with no rebuild of the recognizer.
TEST_F(ServiceTest, HeadersChangedBetweenCallsApplyToTheNextCall) {
  TrustingSync recognizer({.api_url = url("/v1/ner"), .api_timeout = 2.0});
  recognizer.analyze(nubo_host::Text(kText), {}, nullptr);
  EXPECT_EQ(recorder_->seen().back().headers.count("X-Trace"), 0u);
  recognizer.api_headers = {{"X-Trace", "abc"}};
  recognizer.analyze(nubo_host::Text(kText), {}, nullptr);
  EXPECT_EQ(recorder_->seen().back().headers.find("X-Trace")->second, "abc");
}

// With no types asked for, all three entities come back in answer order. Asking for PERSON drops
// LOCATION but keeps both people. The explanation names each class's own recognizer and text, and
// the metadata holds the entity type.
TEST_F(ServiceTest, AnswersBecomeResultsOfTheRequestedTypes) {
  for (const Kind kind : {Kind::kSync, Kind::kAsync}) {
    SCOPED_TRACE(kind_name(kind));
    EXPECT_EQ(spans_of(analyze_once(kind, url("/v1/ner"))),
              (std::vector<Span>{
                  {"PERSON", 0, 4, 0.93}, {"LOCATION", 21, 28, 0.81}, {"PERSON", 5, 9, 0.6}}));
    EXPECT_EQ(spans_of(analyze_once(kind, url("/v1/ner"), {"PERSON"})),
              (std::vector<Span>{{"PERSON", 0, 4, 0.93}, {"PERSON", 5, 9, 0.6}}));
    const auto results = analyze_once(kind, url("/v1/ner"), {"LOCATION"});
    ASSERT_EQ(results.size(), 1u);
    const std::string name = kind == Kind::kSync ? "VelmoraNerApiRemoteRecognizer"
                                                 : "VelmoraNerApiRemoteRecognizerAsync";
    EXPECT_EQ(results[0].analysis_explanation->recognizer, name);
    EXPECT_EQ(results[0].analysis_explanation->textual_explanation,
              "Identified as LOCATION by " + name + "'s Named Entity Recognition");
    ASSERT_TRUE(results[0].recognition_metadata);
    EXPECT_EQ(*results[0].recognition_metadata, Json::object({{"name", "LOCATION"}}));
  }
}

// The expected error of a failed call.
struct Failure {
  // One failing route and the typed error it must produce. Unset optionals mean the field must be
  // absent: retry_after comes from a Retry-After header, and the upstream fields come from an
  // error envelope.
  std::string name;
  std::string url;
  std::string error;  // class name
  bool retryable = false;
  std::optional<std::int64_t> retry_after = std::nullopt;
  std::optional<int> status = std::nullopt;
  std::optional<std::string> upstream_code = std::nullopt;
  std::optional<std::string> upstream_id = std::nullopt;
};

// The message must be the error type's default message, so no server text, HTTP library text or
// request content reaches it. The debug info must name the recognizer and carry only the status
// and upstream fields the case expects.
void expect_failure(Kind kind, const Failure& f, const std::string& recognizer) {
  try {
    analyze_once(kind, f.url);
    ADD_FAILURE() << "no error";
  } catch (const BasePrivacyError& e) {
    EXPECT_EQ(e.type_name(), f.error);
    EXPECT_EQ(e.message(), e.default_message());
    EXPECT_EQ(e.recovery().retryable, f.retryable);
    EXPECT_EQ(e.recovery().retry_after_seconds, f.retry_after);
    const auto& info = e.debug_info();
    EXPECT_EQ(info.recognizer, recognizer);
    EXPECT_EQ(info.status_code, f.status);
    EXPECT_EQ(info.upstream_error_code, f.upstream_code);
    EXPECT_EQ(info.upstream_request_id, f.upstream_id);
    // Joins the message and the debug info's JSON so that one search covers both. Neither may hold
    // the token, the server's address or any word of the sent text.
    const std::string shown = std::string(e.what()) + info.to_json().dump();
    EXPECT_EQ(shown.find(kSecret), std::string::npos) << shown;
    EXPECT_EQ(shown.find("127.0.0.1"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Budi"), std::string::npos) << shown;
  }
}

TEST_F(ServiceTest, EveryFailureReachesTheCallerAsItsTypedError) {
  const std::string id = "123e4567-e89b-12d3-a456-426614174000";
  // This server presents a certificate from outside the test CA, so verification fails and the
  // call ends as a TLS error.
  HttpsTestServer rogue(
      [](httplib::Server& s) {
        s.Post("/v1/ner",
               [](const httplib::Request&, httplib::Response& res) { reply(res, 200, "{}"); });
      },
      {.certificate = HttpsTestServerOptions::Certificate::kRogue});
  // Retryable failures are the rate limit and server errors, the read time-out and the refused
  // connection. 429 and 503 also carry their Retry-After seconds (30 and 120), while 500 has none.
  // Answers that cannot be used are invalid responses with no status, because the exchange itself
  // succeeded.
  const std::vector<Failure> failures = {
      {"401 with envelope", url("/401"), "RemoteRecognizerAuthError", false, std::nullopt, 401,
       "INVALID_TOKEN", id},
      {"401 with malformed envelope", url("/401-odd"), "RemoteRecognizerAuthError", false,
       std::nullopt, 401},
      {"403", url("/403"), "RemoteRecognizerAuthError", false, std::nullopt, 403, "INVALID_TOKEN",
       id},
      {"429", url("/429"), "RemoteRecognizerRateLimitError", true, 30, 429},
      {"503", url("/503"), "RemoteRecognizerServerError", true, 120, 503},
      {"500", url("/500"), "RemoteRecognizerServerError", true, std::nullopt, 500},
      {"404", url("/404"), "RemoteRecognizerRequestError", false, std::nullopt, 404},
      {"not JSON", url("/not-json"), "RemoteRecognizerInvalidResponseError"},
      {"array body", url("/array"), "RemoteRecognizerInvalidResponseError"},
      {"null entities", url("/null-entities"), "RemoteRecognizerInvalidResponseError"},
      {"entity without score", url("/no-score"), "RemoteRecognizerInvalidResponseError"},
      {"end past the text", url("/past-end"), "RemoteRecognizerInvalidResponseError"},
      {"offsets counted in bytes", url("/byte-offsets"), "RemoteRecognizerInvalidResponseError"},
      {"read time-out", url("/slow"), "RemoteRecognizerTimeoutError", true},
      {"refused", "https://127.0.0.1:" + std::to_string(nubo_testing::unused_port()) + "/v1/ner",
       "RemoteRecognizerConnectionError", true},
      {"untrusted server", rogue.url("/v1/ner"), "RemoteRecognizerTLSError"},
  };
  // Both kinds run the same table, so the two recognizers must resolve every failure identically
  // apart from the recognizer name.
  for (const Kind kind : {Kind::kSync, Kind::kAsync}) {
    const std::string recognizer = kind == Kind::kSync ? "VelmoraNerApiRemoteRecognizer"
                                                       : "VelmoraNerApiRemoteRecognizerAsync";
    for (const auto& f : failures) {
      SCOPED_TRACE(kind_name(kind) + ": " + f.name);
      expect_failure(kind, f, recognizer);
    }
  }
}

// The recognizer does not clamp scores to zero-to-one and does not drop an empty span.
TEST_F(ServiceTest, EmptySpansAndScoresOutsideZeroToOneAreKept) {
  for (const Kind kind : {Kind::kSync, Kind::kAsync}) {
    SCOPED_TRACE(kind_name(kind));
    EXPECT_EQ(spans_of(analyze_once(kind, url("/edge-values"))),
              (std::vector<Span>{
                  {"PERSON", 0, 4, 1.5}, {"MARK", 9, 9, 0.4}, {"LOCATION", 21, 28, -0.25}}));
  }
}

// The deadline ends an answer that trickles in within every read limit, and an answer larger
// than the limit is refused as an invalid response.
TEST_F(ServiceTest, EachCallIsBoundedInTimeAndAnswerSize) {
  // The trickling case ends as a retryable time-out whose cause is the deadline. The oversized
  // case is a non-retryable invalid response whose cause is the size limit.
  struct Case {
    const char* name;
    std::string path;
    std::string error;
    std::string cause;
    bool retryable;
  };
  const std::vector<Case> cases = {
      {"trickling answer", "/trickle", "RemoteRecognizerTimeoutError", "DeadlineExceededError",
       true},
      {"oversized answer", "/oversized", "RemoteRecognizerInvalidResponseError",
       "ResponseTooLargeError", false},
  };
  for (const Kind kind : {Kind::kSync, Kind::kAsync}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(kind_name(kind) + ": " + c.name);
      try {
        analyze_once(kind, url(c.path), {}, kText,
                     {.api_timeout = 2.0, .api_deadline = 0.3, .max_response_bytes = 4096});
        ADD_FAILURE() << "no error";
      } catch (const BasePrivacyError& e) {
        EXPECT_EQ(e.type_name(), c.error);
        EXPECT_EQ(e.debug_info().error_type, c.cause);
        EXPECT_EQ(e.recovery().retryable, c.retryable);
      }
    }
  }
}

// No answer ever comes from the silent listener's port, so the connection attempt runs past its
// half-second limit. Both kinds must report that as a retryable time-out, not as a connection
// error.
TEST_F(ServiceTest, ConnectTimeOutIsATimeout) {
  nubo_testing::SilentListener silent;
  const Failure f{"connect time-out",
                  "https://127.0.0.1:" + std::to_string(silent.port()) + "/v1/ner",
                  "RemoteRecognizerTimeoutError", true};
  for (const Kind kind : {Kind::kSync, Kind::kAsync}) {
    SCOPED_TRACE(kind_name(kind));
    expect_failure(kind, f,
                   kind == Kind::kSync ? "VelmoraNerApiRemoteRecognizer"
                                       : "VelmoraNerApiRemoteRecognizerAsync");
  }
}

// Returns a whole 200 answer with `headers` (lines with CRLF) and `body`.
std::string raw_answer(const std::string& headers, const std::string& body) {
  // Content-Length is taken from the body, so the head is well-formed however large it is. Each
  // extra header line must already end in CRLF.
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + headers +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Answers no well-kept server sends, written byte for byte by a scripted peer: each is the typed
// error of its kind, never a PrivacyRuntimeError, and ends the call by its own limit: a silent
// server by `api_timeout` long before `api_deadline`. 60 MB of "[" (inside the default size
// limit) is refused once read: the call takes less than 3 bytes per byte of it (the body the
// client holds, about twice while it grows; twice that under the sanitizer's allocator), where
// decoding it whole once took 77.
TEST(VelmoraNerApiRemoteRecognizerHostileTest, HostileAnswersAreTheErrorsOfTheirKind) {
  using nubo_testing::ScriptStep;
  // Forty lines of 10 KiB each give about 400 KiB of head, with no single line as long as the 100
  // KiB one of the first case.
  std::string big_head;
  for (int i = 0; i < 40; ++i) {
    big_head += "X-Part-" + std::to_string(i) + ": " + std::string(10 << 10, 'a') + "\r\n";
  }
  const struct {
    const char* name;
    nubo_testing::Script script;
    const char* error;
    const char* cause;
  } cases[] = {
      {"header line of 100 KiB",
       {ScriptStep::write(raw_answer("X-Big: " + std::string(100 << 10, 'a') + "\r\n", "{}"))},
       "RemoteRecognizerInvalidResponseError",
       "ResponseTooLargeError"},
      {"head of 400 KiB",
       {ScriptStep::write(raw_answer(big_head, "{}"))},
       "RemoteRecognizerInvalidResponseError",
       "ResponseTooLargeError"},
      {"60 MB of [",
       {ScriptStep::write(raw_answer("", std::string(60'000'000, '[')))},
       "RemoteRecognizerInvalidResponseError",
       "InvalidJsonError"},
      {"silent server", {ScriptStep::hold()}, "RemoteRecognizerTimeoutError", "ReadTimeoutError"},
  };
  for (const Kind kind : {Kind::kSync, Kind::kAsync}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(kind_name(kind) + ": " + c.name);
      nubo_testing::ScriptedServer peer(c.script);
      std::size_t answer_bytes = 0;
      // The bound below scales with the bytes the peer writes. For the 60 MB case that is 3 ×
      // 60,000,000 bytes plus 32 MiB of slack, and six bytes per byte under the sanitizer's
      // allocator.
      for (const auto& step : c.script) answer_bytes += step.bytes.size();
      const auto growth = nubo_testing::peak_growth([&] {
        try {
          analyze_once(kind, peer.url("/v1/ner"), {}, kText,
                       {.api_timeout = 0.3, .api_deadline = 20.0});
          ADD_FAILURE() << "no error";
        } catch (const BasePrivacyError& e) {
          EXPECT_EQ(e.type_name(), c.error);
          EXPECT_EQ(e.debug_info().error_type, c.cause);
        }
      });
      // The memory bound is checked only when peak_growth yields a measurement; otherwise only the
      // error type is checked.
      if (growth) {
        const std::int64_t bytes_per_byte = nubo_testing::kSanitizedAllocator ? 2 * 3 : 3;
        EXPECT_LT(*growth, bytes_per_byte * static_cast<std::int64_t>(answer_bytes) + (32 << 20));
      }
    }
  }
}

class HostRecognizer : public TrustingSync {
 public:
  explicit HostRecognizer(VelmoraNerApiRemoteRecognizerOptions options)
      : TrustingSync(std::move(options), "HostRecognizer") {}
};

// The subclass's name becomes the recognizer's name and the explanation's recognizer. The
// explanation text stays the base one, since this class does not override default_explanation.
// Failures are still resolved under RECOGNIZER_NAME.
TEST_F(ServiceTest, HostSubclassKeepsTheBaseTextAndFailureName) {
  HostRecognizer recognizer({.api_url = url("/v1/ner"), .api_timeout = 2.0});
  EXPECT_EQ(recognizer.name, "HostRecognizer");
  const auto results = recognizer.analyze(nubo_host::Text(kText), {"PERSON"}, nullptr);
  ASSERT_FALSE(results.empty());
  EXPECT_EQ(results[0].analysis_explanation->recognizer, "HostRecognizer");
  EXPECT_EQ(results[0].analysis_explanation->textual_explanation,
            "Identified as PERSON by VelmoraNerApiRemoteRecognizer's Named Entity Recognition");
  // api_endpoint is a public field read at every call, so pointing it at the 500 route makes the
  // next call fail.
  recognizer.api_endpoint = url("/500");
  try {
    recognizer.analyze(nubo_host::Text(kText), {}, nullptr);
    ADD_FAILURE() << "no error";
  } catch (const RemoteRecognizerServerError& e) {
    EXPECT_EQ(e.debug_info().recognizer, "VelmoraNerApiRemoteRecognizer");
  }
}

// Two _get_client calls on one loop return the same pointer. The two analyses arrive from the same
// client port, showing that one kept-alive connection served both.
TEST_F(ServiceTest, OneClientPerLoopReusedAcrossCalls) {
  ProbedAsync recognizer(async_options(url("/v1/ner")));
  asio::io_context loop;
  const auto first = run_on(loop, recognizer._get_client());
  const auto again = run_on(loop, recognizer._get_client());
  EXPECT_EQ(first, again);
  const std::size_t before = recorder_->seen().size();
  run_on(loop, recognizer.analyze(kText));
  run_on(loop, recognizer.analyze(kText));
  const auto seen = recorder_->seen();
  ASSERT_EQ(seen.size(), before + 2);
  EXPECT_EQ(seen[before].remote_port, seen[before + 1].remote_port);  // one kept-alive connection
  EXPECT_EQ(run_on(loop, recognizer._get_client()), first);

  // Closing forgets the client; closing again does nothing; the next call makes a new client.
  run_on(loop, recognizer.close());
  // close has closed the client itself, not only dropped the recognizer's reference to it.
  EXPECT_TRUE(first->is_closed());
  EXPECT_FALSE(recognizer.has_client());
  run_on(loop, recognizer.close());
  EXPECT_EQ(run_on(loop, recognizer.analyze(kText)).size(), 3u);
  EXPECT_TRUE(recognizer.has_client());
  EXPECT_NE(run_on(loop, recognizer._get_client()), first);
  run_on(loop, recognizer.close());
}

// run_on finishes with loop a stopped. A call on b therefore finds a's client idle on a loop that
// is not running and hands its close to a. restart is needed before a can run again after run
// returned.
TEST_F(ServiceTest, AnotherLoopReplacesTheClientAndTheStaleOneIsClosedOnItsOwnLoop) {
  ProbedAsync recognizer(async_options(url("/v1/ner")));
  asio::io_context a;
  asio::io_context b;
  const auto on_a = run_on(a, recognizer._get_client());
  EXPECT_EQ(run_on(b, recognizer.analyze(kText)).size(), 3u);  // a is not running meanwhile
  const auto on_b = run_on(b, recognizer._get_client());
  EXPECT_NE(on_a, on_b);
  EXPECT_EQ(on_b->get_executor(), asio::any_io_executor(b.get_executor()));
  EXPECT_FALSE(on_a->is_closed());
  a.restart();
  a.run();  // the stale client's close was handed to its own loop
  EXPECT_TRUE(on_a->is_closed());

  // Closing on a loop other than the client's returns at once and hands the close over too.
  run_on(a, recognizer.close());
  EXPECT_FALSE(recognizer.has_client());
  EXPECT_FALSE(on_b->is_closed());
  b.restart();
  b.run();
  EXPECT_TRUE(on_b->is_closed());
}

// Each inner loop is destroyed with its client's entry still cached. The next call on another
// loop, or a close, must forget that entry without touching the dead loop.
TEST_F(ServiceTest, AClientWhoseLoopIsGoneIsNeverTouchedAgain) {
  ProbedAsync recognizer(async_options(url("/v1/ner")));
  {
    asio::io_context gone;
    run_on(gone, recognizer.analyze(kText));
  }
  asio::io_context next;
  EXPECT_EQ(run_on(next, recognizer.analyze(kText)).size(), 3u);
  run_on(next, recognizer.close());
  {
    asio::io_context gone;
    run_on(gone, recognizer.analyze(kText));
  }
  asio::io_context last;
  run_on(last, recognizer.close());  // nothing to close on a loop that no longer exists
  EXPECT_FALSE(recognizer.has_client());
}

// close forgets the client even when the close throws, and a later call makes a new one. aexit
// behaves as close does, throw included.
TEST_F(ServiceTest, AFailedCloseStillForgetsTheClient) {
  ProbedAsync recognizer(async_options(url("/v1/ner")));
  asio::io_context loop;
  run_on(loop, recognizer.analyze(kText));
  recognizer.fail_close = true;
  EXPECT_THROW(run_on(loop, recognizer.close()), std::runtime_error);
  EXPECT_FALSE(recognizer.has_client());
  recognizer.fail_close = false;
  EXPECT_EQ(run_on(loop, recognizer.analyze(kText)).size(), 3u);
  // The scope's exit is the close, failures included.
  recognizer.fail_close = true;
  EXPECT_EQ(run_on(loop, recognizer.aenter()), &recognizer);
  EXPECT_THROW(run_on(loop, recognizer.aexit()), std::runtime_error);
  EXPECT_FALSE(recognizer.has_client());
}

// api_timeout is raised to 3 s, so no wait limit fires during the 200 ms before the terminal
// cancellation. The future must then rethrow CancelledError rather than a recognizer error.
TEST_F(ServiceTest, CancellationReachesTheCallerUnchanged) {
  VelmoraNerApiRemoteRecognizerAsync recognizer(async_options(url("/slow")));
  recognizer.api_timeout = 3.0;
  asio::io_context loop;
  asio::cancellation_signal cancel;
  auto future = asio::co_spawn(loop, recognizer.analyze(kText),
                               asio::bind_cancellation_slot(cancel.slot(), asio::use_future));
  asio::steady_timer soon(loop, std::chrono::milliseconds(200));
  soon.async_wait([&](const std::error_code&) { cancel.emit(asio::cancellation_type::terminal); });
  loop.run();
  EXPECT_THROW(future.get(), nubo_core::CancelledError);
  // The cancelled call's client is still cached for this loop, so it is closed here.
  run_on(loop, recognizer.close());
}

// The lone 0xff byte makes the text invalid UTF-8. The call fails before any client is made, so
// port 1 is never contacted and nothing is cached.
TEST(VelmoraNerApiRemoteRecognizerAsyncInputTest, TextThatIsNotUtf8IsInvalidInput) {
  VelmoraNerApiRemoteRecognizerAsync recognizer({.api_url = "https://127.0.0.1:1/v1/ner"});
  asio::io_context loop;
  EXPECT_THROW(run_on(loop, recognizer.analyze("Budi \xff")), InvalidInputError);
  EXPECT_FALSE(recognizer.has_client());
}

// The file is missing, not PEM, or a directory. Two attempts per file show that a failed client is
// not cached, so each call reads the TLS files again and fails the same way.
TEST(VelmoraNerApiRemoteRecognizerAsyncTlsTest, UnusableCaFileFailsEachCallAndCachesNothing) {
  const auto& pki = nubo_testing::test_certificates();
  for (const std::string& file : {pki.missing_file, pki.not_pem_file, pki.dir}) {
    SCOPED_TRACE(file);
    VelmoraNerApiRemoteRecognizerAsync recognizer(
        {.api_url = "https://127.0.0.1:1/v1/ner", .ca_cert_path = file});
    asio::io_context loop;
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        run_on(loop, recognizer.analyze(kText));
        ADD_FAILURE() << "no error";
      } catch (const RemoteRecognizerTLSError& e) {
        const Json info = e.debug_info().to_json();
        EXPECT_EQ(info["class_name"], "RemoteRecognizerTLSError");
        EXPECT_EQ(info["recognizer"], "VelmoraNerApiRemoteRecognizerAsync");
        EXPECT_TRUE(info.contains("error_type"));
        // The debug info holds exactly class_name, recognizer and error_type: no path and no TLS
        // library text.
        EXPECT_EQ(info.size(), 3u);
        EXPECT_EQ(std::string(e.what()).find(file), std::string::npos);
      }
      EXPECT_FALSE(recognizer.has_client());
    }
  }
}

// The synchronous recognizer with the TLS files, or the failure, that a host subclass's hook
// gives.
class HookedSync : public VelmoraNerApiRemoteRecognizer {
 public:
  using Hook = std::function<nubo_http::TlsOptions()>;
  // Uses the default name and a 2-second wait limit. Each call asks the hook for its TLS files.
  HookedSync(std::string url, Hook hook)
      : VelmoraNerApiRemoteRecognizer({.api_url = std::move(url), .api_timeout = 2.0}),
        hook_(std::move(hook)) {}

 protected:
  nubo_http::TlsOptions _tls_options() const override { return hook_(); }

 private:
  Hook hook_;
};

TEST(VelmoraNerApiRemoteRecognizerTlsTest, UnusableTlsFilesOfTheHookAreTlsErrors) {
  const auto& pki = nubo_testing::test_certificates();
  for (const std::string& file : {pki.missing_file, pki.not_pem_file, pki.dir}) {
    SCOPED_TRACE(file);
    HookedSync recognizer("https://127.0.0.1:1/v1/ner",
                          [file] { return nubo_http::TlsOptions{.ca_file = file}; });
    try {
      recognizer.analyze(nubo_host::Text(kText), {}, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const RemoteRecognizerTLSError& e) {
      EXPECT_EQ(e.debug_info().recognizer, "VelmoraNerApiRemoteRecognizer");
      EXPECT_EQ(std::string(e.what()).find(file), std::string::npos);
    }
  }
}

// A value or key error of the recognizer's own code (here a host subclass's TLS hook) is not an
// answer of the service: only an answer that cannot be used is an invalid response.
TEST(VelmoraNerApiRemoteRecognizerTlsTest, LocalFaultsAreNotInvalidAnswers) {
  const auto& pki = nubo_testing::test_certificates();
  const struct {
    const char* name;
    HookedSync::Hook hook;
    const char* error;
  } cases[] = {
      {"value error", []() -> nubo_http::TlsOptions { throw std::invalid_argument("hook"); },
       "PrivacyRuntimeError"},
      {"key error", []() -> nubo_http::TlsOptions { throw std::out_of_range("hook"); },
       "PrivacyRuntimeError"},
      {"certificate without key",
       [&pki] {
         return nubo_http::TlsOptions{.ca_file = pki.ca.cert_file,
                                      .client_cert_file = pki.client.cert_file};
       },
       "InvalidConfigError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HookedSync recognizer("https://127.0.0.1:1/v1/ner", c.hook);
    try {
      recognizer.analyze(nubo_host::Text(kText), {}, nullptr);
      ADD_FAILURE() << "no error";
    } catch (const BasePrivacyError& e) {
      EXPECT_EQ(e.type_name(), c.error);
    }
  }
}

TEST(VelmoraNerApiRemoteRecognizerAsyncInputTest, APoolWithoutConnectionsIsInvalidConfig) {
  VelmoraNerApiRemoteRecognizerAsync recognizer({.api_url = "https://127.0.0.1:1/v1/ner"});
  // Zero connections allow no request, which is reported as InvalidConfigError when the client is
  // made; nothing is cached.
  recognizer.max_connections = 0;
  asio::io_context loop;
  EXPECT_THROW(run_on(loop, recognizer.analyze(kText)), InvalidConfigError);
  EXPECT_FALSE(recognizer.has_client());
}

// The server demands a client certificate signed by the test CA. Only the trusted pair succeeds.
// Empty paths count as no certificate, and a certificate from another CA is refused.
TEST(VelmoraNerApiRemoteRecognizerAsyncTlsTest, MutualTlsWithAClientCertificate) {
  const auto& pki = nubo_testing::test_certificates();
  HttpsTestServer server(
      [](httplib::Server& s) {
        s.Post("/v1/ner", [](const httplib::Request&, httplib::Response& res) {
          reply(res, 200, kAnswer.dump());
        });
      },
      {.require_client_certificate = true});
  struct Case {
    const char* name;
    std::optional<std::string> cert;
    std::optional<std::string> key;
    bool succeeds;
  };
  const std::vector<Case> cases = {
      {"trusted client certificate", pki.client.cert_file, pki.client.key_file, true},
      {"no client certificate", std::nullopt, std::nullopt, false},
      {"empty paths", "", "", false},
      {"client certificate of a rogue CA", pki.rogue_client.cert_file, pki.rogue_client.key_file,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VelmoraNerApiRemoteRecognizerAsync recognizer({.api_url = server.url("/v1/ner"),
                                                   .api_timeout = 2.0,
                                                   .api_connect_timeout = 2.0,
                                                   .client_cert_path = c.cert,
                                                   .client_key_path = c.key,
                                                   .ca_cert_path = pki.ca.cert_file});
    asio::io_context loop;
    if (c.succeeds) {
      EXPECT_EQ(run_on(loop, recognizer.analyze(kText)).size(), 3u);
    } else {
      // Under TLS 1.3 the refusal arrives after the client's handshake, racing the server's
      // reset: every run must still be a TLS failure, never a retryable connection failure.
      constexpr int kRuns = 20;
      int tls_failures = 0;
      for (int run = 0; run < kRuns; ++run) {
        try {
          // The same recognizer and loop serve all twenty runs, so the classification is tested
          // repeatedly against the race, not once.
          run_on(loop, recognizer.analyze(kText));
          ADD_FAILURE() << "no error";
        } catch (const BaseRemoteRecognizerError& e) {
          if (e.type_name() == "RemoteRecognizerTLSError") {
            ++tls_failures;
          } else {
            ADD_FAILURE() << e.type_name();
          }
        }
      }
      EXPECT_EQ(tls_failures, kRuns);
    }
    run_on(loop, recognizer.close());
  }
}

// Four threads make five calls each through the analyzer, and every call must find the first
// PERSON exactly once. The client stays cached on the analyzer's background loop afterwards.
TEST_F(ServiceTest, AnalyzerThreadsShareTheAsyncRecognizerOnItsBackgroundLoop) {
  auto recognizer = std::make_shared<ProbedAsync>(async_options(url("/v1/ner")));
  recognizer->api_timeout = 5.0;
  TextAnalyzer analyzer({recognizer});
  const std::size_t before = recorder_->seen().size();
  constexpr int kThreads = 4;
  constexpr int kCalls = 5;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) {
        const auto results = analyzer.analyze({.text = kText, .language = "en"});
        int people = 0;
        for (const auto& r : results) {
          if (r.entity_type == "PERSON" && r.start == 0 && r.end == 4) ++people;
        }
        if (people == 1) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), kThreads * kCalls);
  const auto seen = recorder_->seen();
  EXPECT_EQ(seen.size(), before + kThreads * kCalls);
  // One pooled client served every call: never more connections than its pool allows.
  std::set<int> ports;
  for (std::size_t i = before; i < seen.size(); ++i) ports.insert(seen[i].remote_port);
  // The distinct client ports of these 20 requests can be no more than max_connections, 10 by
  // default.
  EXPECT_LE(ports.size(), static_cast<std::size_t>(recognizer->max_connections));
  EXPECT_TRUE(recognizer->has_client());
}

// What the calls of one test gave: how many brought the three entities, and the type of every
// failure.
struct Tally {
  // good is atomic because calls finish on several threads. failures is guarded by the mutex and
  // holds each error's type name, so a failed test shows what went wrong.
  std::atomic<int> good{0};
  std::mutex mutex;
  std::vector<std::string> failures;

  void fail(std::string what) {
    std::lock_guard lock(mutex);
    failures.push_back(std::move(what));
  }
};

// Any failure is recorded by type name rather than thrown, since the call runs detached and a
// throw would otherwise escape the loop.
asio::awaitable<void> counted_call(VelmoraNerApiRemoteRecognizerAsync* recognizer, Tally* tally) {
  try {
    auto analysis = recognizer->analyze(kText);
    // The awaitable is moved because co_await takes an asio::awaitable only as an rvalue.
    const auto results = co_await std::move(analysis);
    if (results.size() == 3) ++tally->good;
  } catch (const std::exception& e) {
    tally->fail(nubo_core::type_name_of(e));
  }
}

// Host code's own loop on a thread of its own: `calls` concurrent calls, then the close that ends
// the loop's use of the recognizer.
void calls_on_own_loop(VelmoraNerApiRemoteRecognizerAsync* recognizer, Tally* tally, int calls) {
  // All calls are spawned first, so they overlap on the loop's one client. The close runs on the
  // same loop after they finish, and a failed close is recorded in the tally.
  asio::io_context loop;
  for (int i = 0; i < calls; ++i)
    asio::co_spawn(loop, counted_call(recognizer, tally), asio::detached);
  loop.run();
  try {
    run_on(loop, recognizer->close());
  } catch (const std::exception& e) {
    tally->fail(std::string("close: ") + nubo_core::type_name_of(e));
  }
}

// Each side makes 40 calls, so 80 must succeed with no failure: first the analyzer's background
// loop beside a host loop, then two host loops. Both share one recognizer.
TEST_F(ServiceTest, TwoEventLoopsSharingOneRecognizerCompleteEveryCall) {
  constexpr int kCalls = 40;
  for (const bool with_analyzer : {true, false}) {
    SCOPED_TRACE(with_analyzer ? "the analyzer's loop and a host loop" : "two host loops");
    auto recognizer =
        std::make_shared<VelmoraNerApiRemoteRecognizerAsync>(async_options(url("/v1/ner-busy")));
    recognizer->api_timeout = 5.0;
    recognizer->api_connect_timeout = 5.0;
    // Both loops' pools together stay within the server's threads, which keep connections
    // open, and within its listen backlog, beyond which a connect waits for a SYN retry.
    recognizer->max_connections = 2;
    Tally tally;
    std::thread host([&] { calls_on_own_loop(recognizer.get(), &tally, kCalls); });
    if (with_analyzer) {
      TextAnalyzer analyzer({recognizer});
      std::vector<std::thread> callers;
      for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
          for (int i = 0; i < kCalls / 4; ++i) {
            try {
              int people = 0;
              for (const auto& r : analyzer.analyze({.text = kText, .language = "en"})) {
                if (r.entity_type == "PERSON" && r.start == 0 && r.end == 4) ++people;
              }
              if (people == 1) ++tally.good;
            } catch (const std::exception& e) {
              tally.fail(nubo_core::type_name_of(e));
            }
          }
        });
      }
      for (auto& t : callers) t.join();
    } else {
      calls_on_own_loop(recognizer.get(), &tally, kCalls);
    }
    host.join();
    EXPECT_EQ(tally.good.load(), 2 * kCalls);
    EXPECT_EQ(tally.failures, std::vector<std::string>{});
  }
}

// A synchronous program that runs each call on a loop of its own and never closes: the clients
// of ended loops give back their connections and descriptors.
TEST_F(ServiceTest, CallsOnFreshLoopsLeaveTheDescriptorCountFlat) {
  // This test mimics a synchronous program: each call runs on a loop that is destroyed right after
  // it, and close is never called.
  VelmoraNerApiRemoteRecognizerAsync recognizer(async_options(url("/v1/ner")));
  recognizer.api_timeout = 5.0;
  std::vector<std::string> failures;
  auto call_on_a_new_loop = [&] {
    try {
      asio::io_context loop;
      return run_on(loop, recognizer.analyze(kText)).size() == 3u;
    } catch (const std::exception& e) {
      failures.push_back(nubo_core::type_name_of(e));
      return false;
    }
  };
  // The first call happens before the count is taken, so setup done once by that call is not
  // counted as growth.
  ASSERT_TRUE(call_on_a_new_loop());
  const int before = nubo_testing::open_descriptors();
  int good = 0;
  // A thousand loops, each destroyed with its client still cached. The recognizer must forget each
  // stale client, and the descriptor count must settle back to its starting value.
  for (int i = 0; i < 1000; ++i) good += call_on_a_new_loop() ? 1 : 0;
  EXPECT_EQ(good, 1000) << ::testing::PrintToString(failures);
  EXPECT_LE(nubo_testing::settle_descriptors(before), before);
}

TEST_F(ServiceTest, AServiceFoundNameIsAnonymisedAndRestored) {
  HttpsTestServer service([](httplib::Server& s) {
    s.Post("/v1/ner", [](const httplib::Request& req, httplib::Response& res) {
      const Json body = Json::parse(req.body);
      // body["text"] must be a string, or the handler's conversion throws.
      const std::string text = body["text"];
      Json entities = Json::array();
      // "Sari" at code point 0, "Wulandari" after "Ibu Siti dan " — the service counts code
      // points, as the recognizer sends them.
      if (text.rfind("Sari", 0) == 0) {
        entities.push_back({{"entity_type", "PERSON"}, {"start", 0}, {"end", 4}, {"score", 0.95}});
      }
      reply(res, 200, Json::object({{"entities", entities}}).dump());
    });
  });
  auto ner = std::make_shared<TrustingSync>(VelmoraNerApiRemoteRecognizerOptions{
      .api_url = service.url("/v1/ner"), .api_timeout = 5.0, .supported_language = "id"});
  auto analyzer = std::make_shared<TextAnalyzer>(
      std::vector<std::shared_ptr<presidio_analyzer::EntityRecognizer>>{ner});
  TextAnonymizer anonymizer(analyzer);
  const std::string text = "Sari menulis ke kantor pusat di pagi hari.";
  // The name found by the service becomes <PERSON_1>, and deanonymize must give back the exact
  // original text.
  const std::string anonymized = anonymizer.anonymize({.text = text});
  EXPECT_EQ(anonymized, "<PERSON_1> menulis ke kantor pusat di pagi hari.");
  EXPECT_EQ(anonymizer.deanonymize(anonymized), text);
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
