/*
 * Tests resolve_remote_error and validate_client_certificate_paths. Most cases make real failing
 * calls through the sync and async HTTP clients against local servers held by TestPeers, catch
 * what the call throws, and hand it to the resolver. resolved() then rethrows the returned package
 * error and reads its class name, diagnostics and recovery as JSON, which are compared with
 * expectations built by debug(), kRetryable and kNotRetryable. The other tests build failures
 * directly with failure(), status_failure() or chain() to cover Retry-After parsing, error
 * envelopes, nested causes and failures from outside the transport, fixing the clock near kDate so
 * that date hints give exact seconds.
 */
#include "nubo_privacy/pii_detector/recognizer/remote_error.hpp"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "platform/http/errors.hpp"
#include "testing/https_test_server.hpp"

namespace {

using nubo_privacy::BasePrivacyError;
using nubo_privacy::pii_detector::recognizer::resolve_remote_error;
using nubo_privacy::pii_detector::recognizer::validate_client_certificate_paths;
using nubo_testing::Client;
using nubo_testing::TestCall;
using nubo_testing::TestPeers;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Recognizer names passed to the resolver: the envelope cases below show that kNer and kNerAsync
// get the error envelope read and kProsa does not.
constexpr const char* kNer = "VelmoraNerApiRemoteRecognizer";
constexpr const char* kNerAsync = "VelmoraNerApiRemoteRecognizerAsync";
constexpr const char* kProsa = "ProsaRemoteRecognizer";
// A well-formed UUID; the "id not a UUID" case shows that an envelope request id is taken only in
// this form.
constexpr const char* kUuid = "123e4567-e89b-12d3-a456-426614174000";

// 2065-10-21 07:28:00 UTC.
const auto kDate = std::chrono::system_clock::time_point(std::chrono::seconds(3023335680LL));
// The same instant as kDate in HTTP-date form: with the clock set 90.2 seconds earlier, a hint of
// this value is expected to be 91 seconds.
constexpr const char* kHttpDate = "Wed, 21 Oct 2065 07:28:00 GMT";

// The package error the resolver returns for `failure`, thrown and caught as itself.
struct Resolved {
  std::string class_name;
  std::string code;
  Json debug;
  Json recovery;
};

// When `now` is absent the resolver gets an empty clock, so only cases that set `now` fix the time
// that date hints are read against. Rethrowing the result is the only way to reach the package
// error's fields; a result that is not a package error fails the test and yields an empty
// Resolved.
Resolved resolved(std::exception_ptr failure, std::string_view recognizer,
                  std::optional<std::chrono::system_clock::time_point> now = std::nullopt) {
  nubo_privacy::pii_detector::recognizer::RemoteErrorClock clock;
  // The lambda copies the instant, so every reading of the clock returns the same time.
  if (now) clock = [t = *now] { return t; };
  std::exception_ptr out = resolve_remote_error(failure, recognizer, clock);
  try {
    std::rethrow_exception(out);
  } catch (const BasePrivacyError& e) {
    return {std::string(e.type_name()), std::string(e.code()), e.debug_info().to_json(),
            e.recovery().to_json()};
  } catch (...) {
    ADD_FAILURE() << "not a package error";
  }
  return {};
}

// Wraps a freshly constructed Error in an exception_ptr without throwing it at a call site, for
// failures that need no network.
template <class Error, class... Args>
std::exception_ptr failure(Args&&... args) {
  return std::make_exception_ptr(Error(std::forward<Args>(args)...));
}

// Builds an HttpStatusError whose response has the given status, headers and body, so status,
// Retry-After and envelope handling can be tested without a server.
std::exception_ptr status_failure(int status, nubo_http::Headers headers = {},
                                  std::string body = "") {
  return failure<nubo_http::HttpStatusError>(
      "status",
      std::make_shared<const nubo_http::Response>(status, std::move(headers), std::move(body)));
}

// One failure of a real call, the recognizer that made it, and what the resolver makes of it.
struct RemoteCase {
  const char* name;
  const char* recognizer;
  // Starts the servers the case needs inside `peers` and returns the call to send; the test keeps
  // `peers` alive until the call has failed.
  TestCall (*setup)(TestPeers& peers);
  const char* expected_class;
  Json debug;     // expected diagnostics
  Json recovery;  // expected recovery
  // Fixed clock for the resolver; only the date-valued Retry-After cases set it.
  std::optional<std::chrono::system_clock::time_point> now = std::nullopt;
};

std::string url_of(nubo_testing::HttpsTestServer& server) { return server.url("/"); }

// Recovery without retry_after_seconds, expected whenever no usable hint applies.
const Json kRetryable = {{"retryable", true}};
const Json kNotRetryable = {{"retryable", false}};

// Builds the exact expected diagnostics, adding the optional fields only when given; comparing
// whole objects with EXPECT_EQ therefore also shows that no other field reaches the diagnostics.
Json debug(const char* cls, const char* type, const char* recognizer,
           std::optional<int> status = std::nullopt, const char* code = nullptr,
           const char* request_id = nullptr) {
  Json out = {{"class_name", cls}, {"error_type", type}, {"recognizer", recognizer}};
  if (status) out["status_code"] = *status;
  if (code) out["upstream_error_code"] = code;
  if (request_id) out["upstream_request_id"] = request_id;
  return out;
}

// The envelope carries a "message" part, yet the Unauthorized case expects only the code and
// request id, so the message never reaches the diagnostics.
const std::string kEnvelope =
    std::string(R"({"error": {"code": "INVALID_API_KEY", "request_id": ")") + kUuid +
    R"(", "message": "key abc rejected"}})";

const RemoteCase kRemoteCases[] = {
    {"Refused", kNer,
     [](TestPeers&) {
       // Nothing listens on this port, so the connection is refused: a ConnectionError, which
       // resolves as retryable.
       return TestCall{.url = "https://127.0.0.1:" + std::to_string(nubo_testing::unused_port())};
     },
     "RemoteRecognizerConnectionError",
     debug("RemoteRecognizerConnectionError", "ConnectionError", kNer), kRetryable},
    {"Untrusted", kNer,
     [](TestPeers& p) {
       // The server presents a certificate outside the client's trust, so the handshake fails with
       // a TlsError, which is not retryable.
       return TestCall{
           .url = url_of(p.answer(
               200, {}, "{}",
               {.certificate = nubo_testing::HttpsTestServerOptions::Certificate::kRogue}))};
     },
     "RemoteRecognizerTLSError", debug("RemoteRecognizerTLSError", "TlsError", kNer),
     kNotRetryable},
    {"Expired", kProsa,
     [](TestPeers& p) {
       return TestCall{
           .url = url_of(p.answer(
               200, {}, "{}",
               {.certificate = nubo_testing::HttpsTestServerOptions::Certificate::kExpired}))};
     },
     "RemoteRecognizerTLSError", debug("RemoteRecognizerTLSError", "TlsError", kProsa),
     kNotRetryable},
    {"WrongHost", kNerAsync,
     [](TestPeers& p) {
       return TestCall{
           .url = url_of(p.answer(
               200, {}, "{}",
               {.certificate = nubo_testing::HttpsTestServerOptions::Certificate::kWrongHost}))};
     },
     "RemoteRecognizerTLSError", debug("RemoteRecognizerTLSError", "TlsError", kNerAsync),
     kNotRetryable},
    {"ClientCertificateMissing", kNerAsync,
     [](TestPeers& p) {
       // The server demands a client certificate that the call does not present, and the failure
       // is expected as a TlsError.
       return TestCall{
           .url = url_of(
               p.answer(200, {}, "{}", {.require_client_certificate = true, .tls12_only = true}))};
     },
     "RemoteRecognizerTLSError", debug("RemoteRecognizerTLSError", "TlsError", kNerAsync),
     kNotRetryable},
    {"ConnectTimeout", kNer,
     [](TestPeers& p) {
       // With a 200 ms limit, the call to the silent port is expected to fail while connecting,
       // which the diagnostics record as ConnectTimeoutError.
       return TestCall{.url = "https://127.0.0.1:" + std::to_string(p.silent_port()) + "/",
                       .timeout = 200ms};
     },
     "RemoteRecognizerTimeoutError",
     debug("RemoteRecognizerTimeoutError", "ConnectTimeoutError", kNer), kRetryable},
    {"ReadTimeout", kNer,
     [](TestPeers& p) {
       // The handler waits up to five seconds on the gate before answering, well past the
       // one-second limit below, so the read times out first.
       auto& server = p.serve([&p](httplib::Server& s) {
         s.Post("/", [&p](const httplib::Request&, httplib::Response& res) {
           p.gate.wait(5s);
           res.set_content("{}", "application/json");
         });
       });
       // A second for the limit: it bounds connecting too, and a handshake on a loaded machine
       // under the sanitizers can take a fifth of one.
       return TestCall{.url = url_of(server), .timeout = 1s};
     },
     "RemoteRecognizerTimeoutError",
     debug("RemoteRecognizerTimeoutError", "ReadTimeoutError", kNer), kRetryable},
    {"Unauthorized401WithEnvelope", kNer,
     [](TestPeers& p) { return TestCall{.url = url_of(p.answer(401, {}, kEnvelope))}; },
     "RemoteRecognizerAuthError",
     debug("RemoteRecognizerAuthError", "HttpStatusError", kNer, 401, "INVALID_API_KEY", kUuid),
     kNotRetryable},
    {"Forbidden403EnvelopeCodeInLowerCase", kNerAsync,
     [](TestPeers& p) {
       // A code in lower case is dropped while the request id is kept, so each envelope field is
       // checked on its own.
       return TestCall{.url = url_of(p.answer(
                           403, {},
                           std::string(R"({"error": {"code": "forbidden", "request_id": ")") +
                               kUuid + "\"}}"))};
     },
     "RemoteRecognizerAuthError",
     debug("RemoteRecognizerAuthError", "HttpStatusError", kNerAsync, 403, nullptr, kUuid),
     kNotRetryable},
    {"ProsaEnvelopeIsNeverRead", kProsa,
     [](TestPeers& p) { return TestCall{.url = url_of(p.answer(401, {}, kEnvelope))}; },
     "RemoteRecognizerAuthError",
     debug("RemoteRecognizerAuthError", "HttpStatusError", kProsa, 401), kNotRetryable},
    {"RateLimitRetryAfterSeconds",
     kProsa,
     [](TestPeers& p) {
       // The surrounding spaces are trimmed, giving a hint of 120.
       return TestCall{.url = url_of(p.answer(429, {{"Retry-After", " 120 "}}))};
     },
     "RemoteRecognizerRateLimitError",
     debug("RemoteRecognizerRateLimitError", "HttpStatusError", kProsa, 429),
     {{"retryable", true}, {"retry_after_seconds", 120}}},
    {"RateLimitRetryAfterDate",
     kNer,
     [](TestPeers& p) {
       // The clock is 90.2 seconds before the date, and the expected 91 shows that a fractional
       // wait is rounded up.
       return TestCall{.url = url_of(p.answer(429, {{"Retry-After", kHttpDate}}))};
     },
     "RemoteRecognizerRateLimitError",
     debug("RemoteRecognizerRateLimitError", "HttpStatusError", kNer, 429),
     {{"retryable", true}, {"retry_after_seconds", 91}},
     kDate - std::chrono::milliseconds(90200)},
    {"Unavailable503RetryAfterSeconds",
     kNer,
     [](TestPeers& p) {
       return TestCall{.url = url_of(p.answer(503, {{"Retry-After", "30"}}))};
     },
     "RemoteRecognizerServerError",
     debug("RemoteRecognizerServerError", "HttpStatusError", kNer, 503),
     {{"retryable", true}, {"retry_after_seconds", 30}}},
    {"Unavailable503RetryAfterPastDate",
     kNer,
     [](TestPeers& p) {
       // The date lies an hour before the clock, so the hint is clamped to 0 instead of going
       // negative.
       return TestCall{.url = url_of(p.answer(503, {{"Retry-After", kHttpDate}}))};
     },
     "RemoteRecognizerServerError",
     debug("RemoteRecognizerServerError", "HttpStatusError", kNer, 503),
     {{"retryable", true}, {"retry_after_seconds", 0}},
     kDate + 1h},
    {"ServerError500", kNer, [](TestPeers& p) { return TestCall{.url = url_of(p.answer(500))}; },
     "RemoteRecognizerServerError",
     debug("RemoteRecognizerServerError", "HttpStatusError", kNer, 500), kRetryable},
    {"ServerError599", kProsa, [](TestPeers& p) { return TestCall{.url = url_of(p.answer(599))}; },
     "RemoteRecognizerServerError",
     debug("RemoteRecognizerServerError", "HttpStatusError", kProsa, 599), kRetryable},
    {"NotFound404RetryAfterNotRead", kNer,
     [](TestPeers& p) {
       // Retry-After is read only for rate-limit and server errors; a 404 stays a request error
       // that is not retryable and has no hint.
       return TestCall{.url = url_of(p.answer(404, {{"Retry-After", "5"}}))};
     },
     "RemoteRecognizerRequestError",
     debug("RemoteRecognizerRequestError", "HttpStatusError", kNer, 404), kNotRetryable},
    {"BadRequest400", kNer, [](TestPeers& p) { return TestCall{.url = url_of(p.answer(400))}; },
     "RemoteRecognizerRequestError",
     debug("RemoteRecognizerRequestError", "HttpStatusError", kNer, 400), kNotRetryable},
    {"InvalidJson", kNer,
     [](TestPeers& p) { return TestCall{.url = url_of(p.answer(200, {}, "<html>"))}; },
     "RemoteRecognizerInvalidResponseError",
     debug("RemoteRecognizerInvalidResponseError", "InvalidJsonError", kNer), kNotRetryable},
    {"TooManyRedirects", kNer,
     [](TestPeers& p) {
       // The server redirects every POST back to itself with 307, so the client gives up with
       // TooManyRedirectsError, which resolves as a request error.
       auto& server = p.serve([](httplib::Server& s) {
         s.Post("/", [](const httplib::Request&, httplib::Response& res) {
           res.set_redirect("/", 307);
         });
       });
       return TestCall{.url = url_of(server)};
     },
     "RemoteRecognizerRequestError",
     debug("RemoteRecognizerRequestError", "TooManyRedirectsError", kNer), kNotRetryable},
    {"CrossOriginRedirectRefused", kProsa,
     [](TestPeers& p) {
       // The redirect target is a second server, so it leaves the original origin; with an
       // x-api-key header on the call, the client refuses to follow it with UnsafeRedirectError.
       const std::string elsewhere = url_of(p.answer(200));
       auto& server = p.serve([elsewhere](httplib::Server& s) {
         s.Post("/", [elsewhere](const httplib::Request&, httplib::Response& res) {
           res.set_redirect(elsewhere, 307);
         });
       });
       return TestCall{.url = url_of(server), .headers = {{"x-api-key", "secret"}}};
     },
     "RemoteRecognizerRequestError",
     debug("RemoteRecognizerRequestError", "UnsafeRedirectError", kProsa), kNotRetryable},
    {"HeaderWithLineBreakRefused", kProsa,
     [](TestPeers& p) {
       // A CR LF inside a header value is refused before any answer with InvalidHeaderError, which
       // resolves as a request error.
       return TestCall{.url = url_of(p.answer(200)), .headers = {{"x-api-key", "a\r\nb"}}};
     },
     "RemoteRecognizerRequestError",
     debug("RemoteRecognizerRequestError", "InvalidHeaderError", kProsa), kNotRetryable},
};

// Each parameter pairs a client kind with a case, so every failure is checked through both the
// sync and the async transport.
class ThroughTransport : public ::testing::TestWithParam<std::tuple<Client, RemoteCase>> {};

// Test names join the client name and the case name with an underscore, keeping every combination
// distinct.
INSTANTIATE_TEST_SUITE_P(RemoteError, ThroughTransport,
                         ::testing::Combine(::testing::Values(Client::kSync, Client::kAsync),
                                            ::testing::ValuesIn(kRemoteCases)),
                         [](const auto& p) {
                           return nubo_testing::client_name(std::get<0>(p.param)) + "_" +
                                  std::get<1>(p.param).name;
                         });

TEST_P(ThroughTransport, ResolvesToTheKindsErrorWithMetadataOnly) {
  const auto& [client, c] = GetParam();
  TestPeers peers;
  // The servers are started before the call, and `peers` outlives both the call and the check.
  const TestCall call = c.setup(peers);
  std::exception_ptr caught;
  // Only std::exceptions are caught, which is what the resolver classifies; ASSERT_TRUE then stops
  // the test if the call unexpectedly succeeded.
  try {
    nubo_testing::send(client, call);
  } catch (const std::exception&) {
    caught = std::current_exception();
  }
  ASSERT_TRUE(caught);
  const Resolved r = resolved(caught, c.recognizer, c.now);
  EXPECT_EQ(r.class_name, c.expected_class);
  EXPECT_EQ(r.debug, c.debug);
  EXPECT_EQ(r.recovery, c.recovery);
}

// Pool exhaustion must resolve as a time-out, with PoolTimeoutError as the recorded type.
TEST(RemoteError, PoolTimeoutIsATimeout) {
  TestPeers peers;
  auto& server = peers.serve([&peers](httplib::Server& s) {
    s.Post("/", [&peers](const httplib::Request&, httplib::Response& res) {
      peers.gate.wait(3s);
      res.set_content("{}", "application/json");
    });
  });
  std::exception_ptr caught;
  nubo_testing::run_on_loop([&]() -> asio::awaitable<void> {
    // No temporaries beside a co_await in one expression: g++ 12 destroys them twice.
    const auto executor = co_await asio::this_coro::executor;
    // A single connection and a 100 ms pool wait, against 5 s for every other phase, make the pool
    // wait the only limit that can run out.
    const nubo_http::AsyncClientOptions options{
        .timeout = {.connect = 5s, .read = 5s, .write = 5s, .pool = 100ms},
        .limits = {.max_connections = 1},
        .tls = {.ca_file = nubo_testing::test_certificates().ca.cert_file}};
    nubo_http::AsyncClient client(executor, options);
    const std::string url = server.url("/");
    Json body = {{"text", "x"}};
    // This first post takes the only connection and holds it while the handler waits on the gate;
    // its result is ignored.
    asio::co_spawn(executor, client.post(url, body),
                   [](std::exception_ptr, nubo_http::Response) {});
    try {
      // The second post cannot get a connection within 100 ms and fails with a pool time-out.
      co_await client.post(url, body);
    } catch (const std::exception&) {
      caught = std::current_exception();
    }
    // Opening the gate lets the held request finish, so closing the client does not wait out the
    // handler's three seconds.
    peers.gate.open();
    co_await client.close();
  });
  const Resolved r = resolved(caught, kNerAsync);
  EXPECT_EQ(r.class_name, "RemoteRecognizerTimeoutError");
  EXPECT_EQ(r.debug, debug("RemoteRecognizerTimeoutError", "PoolTimeoutError", kNerAsync));
}

TEST(RemoteError, WrongShapeOfTheAnswerIsAnInvalidResponse) {
  TestPeers peers;
  // The answer is valid JSON but its entity lacks "start", so the at() lookup below throws a JSON
  // exception that resolves as an invalid response.
  auto& server = peers.answer(200, {}, R"({"entities": [{"entity_type": "PERSON"}]})");
  for (Client client : {Client::kSync, Client::kAsync}) {
    std::exception_ptr caught;
    try {
      const Json body = nubo_testing::send(client, {.url = server.url("/")});
      (void)body.at("entities").at(0).at("start").get<int>();
    } catch (const std::exception&) {
      caught = std::current_exception();
    }
    EXPECT_EQ(resolved(caught, kNer).class_name, "RemoteRecognizerInvalidResponseError");
  }
}

TEST(RemoteError, PackageErrorsAndForeignThrowsComeBackUnchanged) {
  const std::exception_ptr tls = failure<nubo_privacy::RemoteRecognizerTLSError>();
  // Equal exception_ptrs refer to the same exception object, so a package error is returned as the
  // object itself, not rebuilt.
  EXPECT_EQ(resolve_remote_error(tls, kNerAsync), tls);
  // A thrown int is not a std::exception and comes back as the same pointer.
  const std::exception_ptr odd = std::make_exception_ptr(42);
  EXPECT_EQ(resolve_remote_error(odd, kNer), odd);
  // A null failure gives a PrivacyRuntimeError.
  EXPECT_EQ(resolved(nullptr, kNer).class_name, "PrivacyRuntimeError");
}

// A chain of `depth` connection errors, each nesting the next, ending in `innermost`.
template <class Innermost>
std::exception_ptr chain(int depth) {
  // Depth 0 is the innermost failure alone; each further level wraps the previous chain in a
  // ConnectionError through throw_with_nested.
  if (depth == 0) return std::make_exception_ptr(Innermost("innermost"));
  try {
    std::rethrow_exception(chain<Innermost>(depth - 1));
  } catch (...) {
    try {
      std::throw_with_nested(nubo_http::ConnectionError("wrapper"));
    } catch (...) {
      return std::current_exception();
    }
  }
  return nullptr;
}

TEST(RemoteError, TlsFailureIsFoundUpToNineCausesDown) {
  // At most ten failures are examined, the caught one first, and a chain of depth d puts the TLS
  // failure at position d + 1. It is therefore found up to depth 9, and at depths 10 and 11 the
  // outer ConnectionError decides the class.
  for (int depth = 0; depth <= 11; ++depth) {
    EXPECT_EQ(resolved(chain<nubo_http::TlsError>(depth), kNerAsync).class_name,
              depth <= 9 ? "RemoteRecognizerTLSError" : "RemoteRecognizerConnectionError")
        << depth;
  }
  // A time-out caused by a TLS failure is a time-out.
  std::exception_ptr timeout;
  try {
    try {
      throw nubo_http::TlsError("handshake");
    } catch (...) {
      // The outer kind wins over a nested cause: a connect time-out that wraps a TlsError stays a
      // time-out.
      std::throw_with_nested(nubo_http::ConnectTimeoutError("connect"));
    }
  } catch (...) {
    timeout = std::current_exception();
  }
  EXPECT_EQ(resolved(timeout, kNer).class_name, "RemoteRecognizerTimeoutError");
}

// None of these failures carries a response, so no status_code may appear in the diagnostics,
// whatever class results.
TEST(RemoteError, FailuresOutsideTheTransportResolveByKind) {
  const struct {
    const char* name;
    std::exception_ptr failure;
    const char* expected;
  } cases[] = {
      {"json key",
       [] {
         try {
           (void)Json::object().at("start");
         } catch (...) {
           return std::current_exception();
         }
         return std::exception_ptr();
       }(),
       "RemoteRecognizerInvalidResponseError"},
      {"json type",
       [] {
         try {
           (void)Json("x").get<int>();
         } catch (...) {
           return std::current_exception();
         }
         return std::exception_ptr();
       }(),
       "RemoteRecognizerInvalidResponseError"},
      {"value", failure<std::invalid_argument>("v"), "RemoteRecognizerInvalidResponseError"},
      {"key", failure<std::out_of_range>("k"), "RemoteRecognizerInvalidResponseError"},
      {"optional", failure<std::bad_optional_access>(), "RemoteRecognizerInvalidResponseError"},
      {"runtime", failure<std::runtime_error>("r"), "PrivacyRuntimeError"},
      {"os", failure<std::system_error>(std::make_error_code(std::errc::io_error)),
       "PrivacyRuntimeError"},
      {"closed client", failure<nubo_http::ClientClosedError>("c"), "PrivacyRuntimeError"},
      {"unreadable TLS file", failure<nubo_http::TlsFileReadError>("f"), "PrivacyRuntimeError"},
      {"unusable TLS file", failure<nubo_http::TlsFileContentError>("f"),
       "RemoteRecognizerTLSError"},
      {"other transport", failure<nubo_http::TransportError>("t"), "RemoteRecognizerRequestError"},
      {"status without response", failure<nubo_http::HttpStatusError>("s", nullptr),
       "RemoteRecognizerRequestError"},
  };
  for (const auto& c : cases) {
    const Resolved r = resolved(c.failure, kNer);
    EXPECT_EQ(r.class_name, c.expected) << c.name;
    // Even an HttpStatusError whose response is null yields no status_code.
    EXPECT_FALSE(r.debug.contains("status_code")) << c.name;
  }
}

// The same hint parsing must hold for 429 and 503, and no hint may be read for other statuses.
TEST(RemoteError, RetryAfterInSecondsOrAsHttpDate) {
  const struct {
    const char* value;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"120", 120},
      {"  120\t", 120},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // beyond a 64-bit integer: no hint
      {"99999999999999999999999", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"\xd9\xa1\xd9\xa2", std::nullopt},  // Arabic-Indic digits
      {"soon", std::nullopt},
      {kHttpDate, 91},
      {"Wed, 21 Oct 2065 07:28:00", 91},                // no zone: UTC
      {"Wed, 21 Oct 2065 07:28:00 -0000", 91},          // unknown zone: UTC
      {"21 Oct 2065 08:28:00 +0100", 91},               // numeric zone
      {"Wednesday, 21-Oct-65 07:28:00 GMT", 91},        // RFC 850
      {"Wed Oct 21 07:28:00 2065", 91},                 // asctime
      {"Wed, 21 Oct 2065 07:28 EST", 91 + 5 * 3600},    // named zone, no seconds
      {"Wed, 30 Feb 2065 07:28:00 GMT", std::nullopt},  // no such day
      {"Wed, 21 Oct 2065 24:00:00 GMT", std::nullopt},  // no such hour
      {"21 Oct 2065 07:28:00 +9999", std::nullopt},     // zone of a day or more
      {"Wed, 21 Oct 1999 07:28:00 GMT", 0},             // past
  };
  // Dates equal to kDate therefore give 91 seconds, as in the RateLimitRetryAfterDate case;
  // "+0100" at 08:28 and the two-digit year 65 both land on that instant, and EST puts 07:28 five
  // hours later in UTC.
  const auto now = kDate - std::chrono::milliseconds(90200);
  for (int status : {429, 503}) {
    for (const auto& c : cases) {
      // A value that yields no hint still leaves the error retryable; only retry_after_seconds is
      // omitted.
      const Resolved r = resolved(status_failure(status, {{"Retry-After", c.value}}), kProsa, now);
      Json expected = {{"retryable", true}};
      if (c.seconds) expected["retry_after_seconds"] = *c.seconds;
      EXPECT_EQ(r.recovery, expected) << status << " " << c.value;
    }
  }
  // No clock is passed here: these statuses never read Retry-After, so the time does not matter.
  for (int status : {401, 404}) {
    EXPECT_EQ(resolved(status_failure(status, {{"Retry-After", "120"}}), kProsa).recovery,
              kNotRetryable);
  }
}

// All bodies come with a 429 and no Retry-After, so only the diagnostics differ between cases.
TEST(RemoteError, EnvelopeFieldsAreTakenOnlyWhenWellFormed) {
  const std::string id = kUuid;
  const struct {
    const char* name;
    std::string body;
    const char* recognizer;
    const char* code;
    const char* request_id;
  } cases[] = {
      {"both", R"({"error": {"code": "RATE_LIMITED", "request_id": ")" + id + "\"}}", kNer,
       "RATE_LIMITED", kUuid},
      {"numeric code", R"({"error": {"code": 7, "request_id": ")" + id + "\"}}", kNerAsync, nullptr,
       kUuid},
      {"id not a UUID", R"({"error": {"code": "RATE_LIMITED", "request_id": "req-1"}})", kNer,
       "RATE_LIMITED", nullptr},
      {"list body", "[1, 2]", kNer, nullptr, nullptr},
      {"plain text", "rate limited", kNer, nullptr, nullptr},
      {"no error member", R"({"detail": "x"})", kNer, nullptr, nullptr},
      {"error not an object", R"({"error": "RATE_LIMITED"})", kNer, nullptr, nullptr},
      {"prosa", R"({"error": {"code": "RATE_LIMITED", "request_id": ")" + id + "\"}}", kProsa,
       nullptr, nullptr},
      {"another recognizer's name, recorded as given",
       R"({"error": {"code": "RATE_LIMITED", "request_id": ")" + id + "\"}}", "HostRecognizer",
       nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // An unknown recognizer name is still recorded as given in "recognizer", but its envelope is
    // not read, as with kProsa.
    const Resolved r = resolved(status_failure(429, {}, c.body), c.recognizer);
    EXPECT_EQ(r.debug, debug("RemoteRecognizerRateLimitError", "HttpStatusError", c.recognizer, 429,
                             c.code, c.request_id))
        << c.name;
  }
}

// The hint from resolving a 429 must not leak into the class: a fresh error and the class recovery
// both still lack retry_after_seconds.
TEST(RemoteError, HintIsSetOnTheReturnedErrorOnly) {
  resolved(status_failure(429, {{"Retry-After", "30"}}), kNer);
  EXPECT_EQ(nubo_privacy::RemoteRecognizerRateLimitError().recovery().retry_after_seconds,
            std::nullopt);
  EXPECT_EQ(nubo_privacy::RemoteRecognizerRateLimitError::class_recovery().retry_after_seconds,
            std::nullopt);
}

// An empty string counts as absent, so two empty paths are accepted, and a path given without its
// partner is refused, naming the absent one.
TEST(ClientCertificatePaths, EmptyCountsAsAbsentAndOneNeedsTheOther) {
  const struct {
    std::optional<std::string> cert;
    std::optional<std::string> key;
    const char* missing;  // null: accepted
  } cases[] = {
      {std::nullopt, std::nullopt, nullptr},
      {"", "", nullptr},
      {"", std::nullopt, nullptr},
      {"c.pem", "k.pem", nullptr},
      {"c.pem", std::nullopt, "client_key_path"},
      {"c.pem", "", "client_key_path"},
      {std::nullopt, "k.pem", "client_cert_path"},
      {"", "k.pem", "client_cert_path"},
  };
  for (const auto& c : cases) {
    if (c.missing == nullptr) {
      EXPECT_NO_THROW(validate_client_certificate_paths(c.cert, c.key));
      continue;
    }
    try {
      validate_client_certificate_paths(c.cert, c.key);
      ADD_FAILURE() << "accepted a lone " << (c.cert ? "certificate" : "key");
    } catch (const nubo_privacy::InvalidConfigError& e) {
      // The error must carry the default message, and its diagnostics exactly class_name and
      // parameter, with no path in them.
      EXPECT_EQ(e.message(), nubo_privacy::InvalidConfigError::kDefaultMessage);
      EXPECT_EQ(e.debug_info().to_json(),
                Json({{"class_name", "InvalidConfigError"}, {"parameter", c.missing}}));
    }
  }
}

}  // namespace
