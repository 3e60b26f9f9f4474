// The Prosa recognizer against a real HTTPS server on 127.0.0.1: the exact request, answers
// through the wire and the failure kinds as typed errors.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/recognizer/prosa_remote_recognizer.hpp"
#include "testing/https_test_server.hpp"
#include "testing/peak_memory.hpp"
#include "testing/test_certificates.hpp"

namespace nubo_privacy::pii_detector::recognizer {
namespace {

using Json = nlohmann::ordered_json;
using nubo_testing::HttpsTestServer;

// Distinct enough that finding it in an error's message or diagnostics, as the failure test
// checks, means the key leaked.
constexpr const char* kKey = "prosa-k3y-secret";
// Offsets in these tests count code points of this text: "Joko" starts at 4, "Kementerian" at 14
// and "Surabaya" at 29, ending at the text's length of 37.
constexpr const char* kText = "Pak Joko dari Kementerian ke Surabaya";

// Trusts the test CA through the hook, because the local HTTPS server's certificate is not in the
// system's trust store.
class TrustingProsa : public ProsaRemoteRecognizer {
 public:
  using ProsaRemoteRecognizer::ProsaRemoteRecognizer;

 protected:
  nubo_http::TlsOptions _tls_options() const override {
    return {.ca_file = nubo_testing::test_certificates().ca.cert_file};
  }
};

// One received request, filled on the server's handler thread under the mutex and read only after
// the calls return.
struct Seen {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
};

TEST(ProsaRemoteRecognizerHttpTest, SendsTheExactRequestAndFiltersTheAnswer) {
  std::mutex mutex;
  std::vector<Seen> seen;
  HttpsTestServer server([&](httplib::Server& s) {
    s.Post("/v2/ner", [&](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        seen.push_back({req.method, req.path, req.body, req.headers});
      }
      // Both members are read: the unknown "XYZ" is skipped despite its null offset, the extra
      // "score" is ignored, and the "EVT" in "events" becomes EVENT, dropped unless it is
      // requested.
      res.set_content(R"({"entities": [
          {"type": "PER", "begin_offset": 4, "length": 4, "score": 0.1},
          {"type": "ORG", "begin_offset": 14, "length": 11},
          {"type": "XYZ", "begin_offset": null},
          {"type": "LOC", "begin_offset": 29, "length": 8}],
        "events": [{"type": "EVT", "begin_offset": 0, "length": 3}]})",
                      "application/json");
    });
  });
  TrustingProsa recognizer({.prosa_api_url = server.url("/v2/ner"), .prosa_api_key = kKey});
  struct Case {
    const char* name;
    std::optional<std::vector<std::string>> entities;
    std::vector<std::string> types;
  };
  // The same answer under three filters: none falls back to the default list, an empty list keeps
  // nothing, and a type outside the default list is kept when asked for.
  const std::vector<Case> cases = {
      {"none", std::nullopt, {"PERSON", "ORGANIZATION", "LOCATION"}},
      {"empty", std::vector<std::string>{}, {}},
      {"event", std::vector<std::string>{"EVENT"}, {"EVENT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> types;
    for (const auto& r : recognizer.analyze(nubo_host::Text(kText), c.entities)) {
      types.push_back(r.entity_type);
      EXPECT_DOUBLE_EQ(r.score, 0.5);
    }
    EXPECT_EQ(types, c.types);
  }
  // The engine's call: no requested types means the supported list.
  const auto results = recognizer.analyze(nubo_host::Text(kText), {}, nullptr);
  // The engine's empty list means the supported list, so PERSON, ORGANIZATION and LOCATION remain
  // and EVENT is dropped.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(nubo_host::Text(kText).slice(results[0].start, results[0].end), "Joko");
  EXPECT_EQ(nubo_host::Text(kText).slice(results[2].start, results[2].end), "Surabaya");

  // The three table cases plus the engine call, since every analyze sends its own request.
  ASSERT_EQ(seen.size(), 4u);
  const Seen& request = seen.front();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v2/ner");
  // Byte for byte: "version" first, no spaces, and the text unchanged.
  EXPECT_EQ(request.body, std::string(R"({"version":"v2","text":")") + kText + "\"}");
  const std::vector<std::pair<const char*, const char*>> headers = {
      {"Content-Type", "application/json"}, {"User-Agent", "NUBO-Privacy"}, {"x-api-key", kKey}};
  for (const auto& [name, value] : headers) {
    // Each header must appear exactly once, so a duplicate or a missing one fails here.
    ASSERT_EQ(request.headers.count(name), 1u) << name;
    EXPECT_EQ(request.headers.find(name)->second, value);
  }
}

TEST(ProsaRemoteRecognizerHttpTest, FailuresReachTheCallerAsTypedErrors) {
  HttpsTestServer server([](httplib::Server& s) {
    // An error body in an envelope shape the recognizer never parses, so the diagnostics must
    // still carry no upstream code or request id.
    const std::string envelope =
        R"({"error": {"code": "INVALID_TOKEN", "request_id": "123e4567e89b12d3a456426614174000"}})";
    s.Post("/401", [envelope](const httplib::Request&, httplib::Response& res) {
      res.status = 401;
      res.set_content(envelope, "application/json");
    });
    s.Post("/429", [](const httplib::Request&, httplib::Response& res) {
      res.status = 429;
      // Expected back as retry_after_seconds 30 in the table below.
      res.set_header("Retry-After", "30");
      res.set_content("{}", "application/json");
    });
    s.Post("/502", [](const httplib::Request&, httplib::Response& res) {
      res.status = 502;
      res.set_content("bad gateway", "text/plain");
    });
    s.Post("/not-json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("not json", "text/plain");
    });
    s.Post("/null-length", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"e": [{"type": "PER", "begin_offset": 0, "length": null}]})",
                      "application/json");
    });
    // Begin 30 plus length 8 reaches 38, past the 37 code points of the text.
    s.Post("/past-end", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"e": [{"type": "PER", "begin_offset": 30, "length": 8}]})",
                      "application/json");
    });
    // A byte every 50 ms: no read waits long, yet the answer would take 20 s.
    s.Post("/trickle", [](const httplib::Request&, httplib::Response& res) {
      nubo_testing::answer_trickling(
          res, [] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    });
    s.Post("/oversized", [](const httplib::Request&, httplib::Response& res) {
      // 8194 bytes against the 4096-byte limit set below, so the body is refused as too large.
      res.set_content(std::string(8192, ' ') + "{}", "application/json");
    });
  });
  struct Case {
    std::string path;
    std::string error;
    bool retryable;
    std::optional<std::int64_t> retry_after;
    std::optional<int> status;
    std::optional<std::string> reason = std::nullopt;
    std::optional<std::string> cause = std::nullopt;
  };
  // Each row gives the error type, retryability, Retry-After, HTTP status, diagnostics reason and
  // underlying error type; "refused" is not a path but a closed port.
  const std::vector<Case> cases = {
      {"/401", "RemoteRecognizerAuthError", false, std::nullopt, 401},
      {"/429", "RemoteRecognizerRateLimitError", true, 30, 429},
      {"/502", "RemoteRecognizerServerError", true, std::nullopt, 502},
      {"/not-json", "RemoteRecognizerInvalidResponseError", false, std::nullopt, std::nullopt},
      {"/null-length", "RemoteRecognizerInvalidResponseError", false, std::nullopt, std::nullopt,
       ProsaRemoteRecognizer::MISSING_OFFSET_REASON},
      {"/past-end", "RemoteRecognizerInvalidResponseError", false, std::nullopt, std::nullopt},
      {"refused", "RemoteRecognizerConnectionError", true, std::nullopt, std::nullopt},
      {"/trickle", "RemoteRecognizerTimeoutError", true, std::nullopt, std::nullopt, std::nullopt,
       "DeadlineExceededError"},
      {"/oversized", "RemoteRecognizerInvalidResponseError", false, std::nullopt, std::nullopt,
       std::nullopt, "ResponseTooLargeError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string url =
        c.path == "refused"
            ? "https://127.0.0.1:" + std::to_string(nubo_testing::unused_port()) + "/v2/ner"
            : server.url(c.path);
    TrustingProsa recognizer(
        {.prosa_api_url = url, .prosa_api_key = kKey, .deadline = 0.3, .max_response_bytes = 4096});
    try {
      // A requested type that filters everything out must not hide a failure.
      recognizer.analyze(nubo_host::Text(kText), std::vector<std::string>{});
      ADD_FAILURE() << "no error";
    } catch (const BasePrivacyError& e) {
      EXPECT_EQ(e.type_name(), c.error);
      EXPECT_EQ(e.recovery().retryable, c.retryable);
      EXPECT_EQ(e.recovery().retry_after_seconds, c.retry_after);
      const auto& info = e.debug_info();
      EXPECT_EQ(info.recognizer, "ProsaRemoteRecognizer");
      EXPECT_EQ(info.status_code, c.status);
      EXPECT_EQ(info.reason, c.reason);
      if (c.cause) {
        EXPECT_EQ(info.error_type, c.cause);
      }
      EXPECT_FALSE(info.upstream_error_code);  // the in-house envelope is never read here
      EXPECT_FALSE(info.upstream_request_id);
      // The message and the serialized diagnostics are searched together for the key.
      const std::string shown = std::string(e.what()) + info.to_json().dump();
      EXPECT_EQ(shown.find(kKey), std::string::npos) << shown;
    }
  }
}

// Answers no well-kept server sends, written byte for byte by a scripted peer: each is an
// invalid response, never a PrivacyRuntimeError; 60 MB of "[" (inside the default size limit)
// is refused once read, in less than 3 bytes per byte of it (twice that under the sanitizer's
// allocator).
TEST(ProsaRemoteRecognizerHttpTest, HostileAnswersAreInvalidResponses) {
  using nubo_testing::ScriptStep;
  // Builds a raw 200 answer with a correct Content-Length, so only the header line or the body is
  // hostile.
  auto answer = [](const std::string& headers, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const struct {
    const char* name;
    std::string answer;
    const char* cause;
  } cases[] = {
      {"header line of 100 KiB", answer("X-Big: " + std::string(100 << 10, 'a') + "\r\n", "{}"),
       "ResponseTooLargeError"},
      {"60 MB of [", answer("", std::string(60'000'000, '[')), "InvalidJsonError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    nubo_testing::ScriptedServer peer({ScriptStep::write(c.answer)});
    TrustingProsa recognizer({.prosa_api_url = peer.url("/v2/ner"), .prosa_api_key = kKey});
    // Measures peak memory growth across the call, to hold reading and decoding to a bounded cost
    // per byte of the answer.
    const auto growth = nubo_testing::peak_growth([&] {
      try {
        recognizer.analyze(nubo_host::Text(kText), std::nullopt);
        ADD_FAILURE() << "no error";
      } catch (const BasePrivacyError& e) {
        EXPECT_EQ(e.type_name(), "RemoteRecognizerInvalidResponseError");
        EXPECT_EQ(e.debug_info().error_type, c.cause);
        EXPECT_EQ(e.debug_info().recognizer, "ProsaRemoteRecognizer");
      }
    });
    // Without a measurement the bound is not checked; for the 60 MB case the limit is 3 ×
    // 60,000,000 bytes plus 32 MiB of slack, with the per-byte factor doubled under the sanitizer.
    if (growth) {
      const std::int64_t bytes_per_byte = nubo_testing::kSanitizedAllocator ? 2 * 3 : 3;
      EXPECT_LT(*growth, bytes_per_byte * static_cast<std::int64_t>(c.answer.size()) + (32 << 20));
    }
  }
}

// The recognizer with the CA file that a host subclass's hook names.
class ProsaWithCa : public ProsaRemoteRecognizer {
 public:
  // Keeps the given CA file path for the hook to return on each request.
  ProsaWithCa(ProsaRemoteRecognizerOptions options, std::string ca_file)
      : ProsaRemoteRecognizer(std::move(options)), ca_file_(std::move(ca_file)) {}

 protected:
  nubo_http::TlsOptions _tls_options() const override { return {.ca_file = ca_file_}; }

 private:
  std::string ca_file_;
};

TEST(ProsaRemoteRecognizerHttpTest, UnusableCaFilesOfTheHookAreTlsErrors) {
  const auto& pki = nubo_testing::test_certificates();
  // A file that does not exist, one that is not PEM, and a directory.
  for (const std::string& file : {pki.missing_file, pki.not_pem_file, pki.dir}) {
    SCOPED_TRACE(file);
    // Port 1 on loopback: the test expects a TLS error from the unusable CA file, not a connection
    // error.
    ProsaWithCa recognizer({.prosa_api_url = "https://127.0.0.1:1/v2/ner", .prosa_api_key = kKey},
                           file);
    try {
      recognizer.analyze(nubo_host::Text(kText), std::nullopt);
      ADD_FAILURE() << "no error";
    } catch (const RemoteRecognizerTLSError& e) {
      EXPECT_EQ(e.debug_info().recognizer, "ProsaRemoteRecognizer");
    }
  }
}

TEST(ProsaRemoteRecognizerHttpTest, ALengthOfZeroIsKeptBesideTheOtherEntities) {
  HttpsTestServer server([](httplib::Server& s) {
    s.Post("/v2/ner", [](const httplib::Request&, httplib::Response& res) {
      // The zero-length LOC at 8 sits right after "Joko" (4 to 8) and must come back as the span
      // (8, 8) between the other two.
      res.set_content(R"({"entities": [{"type": "PER", "begin_offset": 4, "length": 4},
                                       {"type": "LOC", "begin_offset": 8, "length": 0},
                                       {"type": "LOC", "begin_offset": 29, "length": 8}]})",
                      "application/json");
    });
  });
  TrustingProsa recognizer({.prosa_api_url = server.url("/v2/ner"), .prosa_api_key = kKey});
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (const auto& r : recognizer.analyze(nubo_host::Text(kText), std::nullopt)) {
    spans.emplace_back(r.start, r.end);
  }
  EXPECT_EQ(spans, (std::vector<std::pair<std::size_t, std::size_t>>{{4, 8}, {8, 8}, {29, 37}}));
}

}  // namespace
}  // namespace nubo_privacy::pii_detector::recognizer
