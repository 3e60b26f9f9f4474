// Both clients against a real HTTPS server on 127.0.0.1: what goes on the wire, and how every
// kind of failure is reported.
#include "platform/http/client.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/async_client.hpp"
#include "platform/nubo_core/exceptions.hpp"
#include "testing/https_test_server.hpp"
#include "testing/run_sync.hpp"

namespace {

using nubo_testing::Client;
using nubo_testing::HttpsTestServer;
using nubo_testing::HttpsTestServerOptions;
using nubo_testing::ScriptStep;
using nubo_testing::TestCall;
using nubo_testing::TestPeers;
using Certificate = HttpsTestServerOptions::Certificate;
using namespace std::chrono_literals;

// Returns the declared type name of what `fn` throws, or "" when it returns.
std::string failure_name(const std::function<void()>& fn) {
  // Only exceptions derived from std::exception are caught here; any other throw passes through to
  // the test. The name from type_name_of is compared with the `expected` strings of the cases
  // below, so a call that unexpectedly returns yields "" and fails that comparison.
  try {
    fn();
  } catch (const std::exception& e) {
    return nubo_core::type_name_of(e);
  }
  return "";
}

// Returns what `fn` throws, or null when it returns.
std::exception_ptr caught(const std::function<void()>& fn) {
  // Catches everything, not only std::exception, so that an outcome can be carried out of a scope
  // (such as the one holding DescriptorsTaken) and inspected once that scope has ended.
  try {
    fn();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Each TEST_P on this fixture runs twice, once through the synchronous client and once through the
// asynchronous one.
class BothClients : public ::testing::TestWithParam<Client> {};

INSTANTIATE_TEST_SUITE_P(Http, BothClients, ::testing::Values(Client::kSync, Client::kAsync),
                         [](const auto& p) { return nubo_testing::client_name(p.param); });

TEST_P(BothClients, SendsJsonPostWithCallerHeadersAndReadsFinalResponse) {
  // Copied by the handler on the server's thread and read only after send has returned, by which
  // time the handler has finished.
  httplib::Request seen;
  HttpsTestServer server([&](httplib::Server& s) {
    s.Post("/ner", [&](const httplib::Request& req, httplib::Response& res) {
      seen = req;
      res.set_header("X-Request-Id", "abc");
      res.set_content(R"({"z": 1, "a": [true], "m": "é"})", "application/json");
    });
  });
  // Big enough that libcurl would otherwise ask for "100-continue" first.
  const std::string text = "Nama saya Budi, KTP 3171234567890123. " + std::string(4096, 'x');
  // The 4096 extra characters push the body past the size at which the Expect check below would
  // matter.
  const auto body = nubo_testing::send(
      GetParam(), {.url = server.url("/ner"),
                   .json = {{"version", "v2"}, {"text", text}},
                   .headers = {{"x-api-key", "secret"}, {"User-Agent", "NUBO-Privacy"}}});

  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  EXPECT_FALSE(seen.has_header("Expect"));
  EXPECT_EQ(seen.get_header_value("x-api-key"), "secret");
  EXPECT_EQ(seen.get_header_value("User-Agent"), "NUBO-Privacy");
  // The body must be compact JSON with members in the order the caller gave them: "version" before
  // "text".
  EXPECT_EQ(seen.body, R"({"version":"v2","text":")" + text + R"("})");
  // "z" still precedes "a" after the round trip, because the response is parsed into an
  // ordered_json.
  EXPECT_EQ(body.dump(), R"({"z":1,"a":[true],"m":"é"})");  // member order kept
}

TEST_P(BothClients, CallerContentTypeReplacesTheDefault) {
  std::string content_type;
  std::size_t count = 0;
  HttpsTestServer server([&](httplib::Server& s) {
    s.Post("/", [&](const httplib::Request& req, httplib::Response& res) {
      content_type = req.get_header_value("Content-Type");
      // A count of one shows that the caller's header replaced the default rather than being sent
      // beside it. The caller wrote the name in lower case, so the match is made without regard to
      // case.
      count = req.get_header_value_count("Content-Type");
      res.set_content("{}", "application/json");
    });
  });
  nubo_testing::send(
      GetParam(),
      {.url = server.url("/"), .headers = {{"content-type", "application/json; charset=utf-8"}}});
  EXPECT_EQ(content_type, "application/json; charset=utf-8");
  EXPECT_EQ(count, 1u);
}

TEST_P(BothClients, MutualTlsPresentsTheClientCertificate) {
  const auto& pki = nubo_testing::test_certificates();
  HttpsTestServer server(
      [](httplib::Server& s) {
        s.Post("/", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(R"({"ok": true})", "application/json");
        });
      },
      {.require_client_certificate = true});
  const auto body =
      nubo_testing::send(GetParam(), {.url = server.url("/"),
                                      .tls = {.ca_file = pki.ca.cert_file,
                                              .client_cert_file = pki.client.cert_file,
                                              .client_key_file = pki.client.key_file}});
  EXPECT_EQ(body, nlohmann::ordered_json({{"ok", true}}));
}

// The chain stays within one origin: /a sends a relative 307 to /b, and /b sends an absolute 308
// to the same scheme, host and port, read from req.local_port.
TEST_P(BothClients, FollowsRedirectsWithinTheOrigin) {
  std::string final_method;
  std::string final_body;
  std::string final_key;
  HttpsTestServer chain([&](httplib::Server& s) {
    s.Post("/a",
           [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/b", 307); });
    s.Post("/b", [](const httplib::Request& req, httplib::Response& res) {
      res.set_redirect("https://127.0.0.1:" + std::to_string(req.local_port) + "/c", 308);
    });
    s.Post("/c", [&](const httplib::Request& req, httplib::Response& res) {
      final_method = req.method;
      final_body = req.body;
      final_key = req.get_header_value("x-api-key");
      res.set_content(R"({"entities": []})", "application/json");
    });
  });
  const auto body = nubo_testing::send(
      GetParam(),
      {.url = chain.url("/a"), .json = {{"text", "t"}}, .headers = {{"x-api-key", "k"}}});
  EXPECT_EQ(body, nlohmann::ordered_json({{"entities", nlohmann::ordered_json::array()}}));
  EXPECT_EQ(final_method, "POST");  // 307 and 308 keep the method and the body
  EXPECT_EQ(final_body, R"({"text":"t"})");
  // The caller's header reaches the final hop because every hop shares the origin; compare the
  // UnsafeRedirectError cases below.
  EXPECT_EQ(final_key, "k");
}

// One way a call fails, and the failure type both clients report for it.
struct FailureCase {
  // Joined to the client's name to form the test name, so it must use only characters gtest allows
  // there.
  const char* name;
  const char* expected;  // declared type name of the failure
  // Makes the call against peers it starts in `env`.
  TestCall (*setup)(TestPeers& env);
};

// Returns a whole 200 answer with the body {} whose head holds `headers` (lines with CRLF).
std::string answer_with_headers(const std::string& headers) {
  // Content-Length 2 matches the two bytes of "{}". Each line of `headers` must end in CRLF,
  // because the CRLF added after Content-Length is what ends the head.
  return "HTTP/1.1 200 OK\r\n" + headers + "Content-Length: 2\r\n\r\n{}";
}

// Every entry is run once per client by the Failures suite below.
const FailureCase kFailures[] = {
    {"Refused", "ConnectionError",
     [](TestPeers&) -> TestCall {
       // Nothing listens on an unused port, so the connection is refused outright instead of
       // timing out.
       return TestCall{.url = "https://127.0.0.1:" + std::to_string(nubo_testing::unused_port()) +
                              "/"};
     }},
    {"UntrustedIssuer", "TlsError",
     [](TestPeers& env) -> TestCall {
       return TestCall{
           .url = env.answer(200, {}, "{}", {.certificate = Certificate::kRogue}).url("/")};
     }},
    {"GivenCaIsTheOnlyTrustStore", "TlsError",
     [](TestPeers& env) -> TestCall {
       // The server presents its usual certificate, but the only CA given is the rogue one. The
       // failure shows that the given file replaces the default trust store rather than being
       // added to it.
       return TestCall{.url = env.answer(200).url("/"),
                       .tls = {.ca_file = nubo_testing::test_certificates().rogue_ca.cert_file}};
     }},
    {"WrongHost", "TlsError",
     [](TestPeers& env) -> TestCall {
       return TestCall{
           .url = env.answer(200, {}, "{}", {.certificate = Certificate::kWrongHost}).url("/")};
     }},
    {"Expired", "TlsError",
     [](TestPeers& env) -> TestCall {
       return TestCall{
           .url = env.answer(200, {}, "{}", {.certificate = Certificate::kExpired}).url("/")};
     }},
    {"ClientCertificateMissing", "TlsError",
     [](TestPeers& env) -> TestCall {
       // With tls12_only the server's refusal falls inside the handshake. Under TLS 1.3 it comes
       // later; see RefusedClientCertificateIsATlsFailureEveryTime.
       return TestCall{.url = env.answer(200, {}, "{}",
                                         {.require_client_certificate = true, .tls12_only = true})
                                  .url("/")};
     }},
    {"ClientCertificateRejected", "TlsError",
     [](TestPeers& env) -> TestCall {
       const auto& pki = nubo_testing::test_certificates();
       return TestCall{.url = env.answer(200, {}, "{}",
                                         {.require_client_certificate = true, .tls12_only = true})
                                  .url("/"),
                       .tls = {.ca_file = pki.ca.cert_file,
                               .client_cert_file = pki.rogue_client.cert_file,
                               .client_key_file = pki.rogue_client.key_file}};
     }},
    {"ConnectTimeout", "ConnectTimeoutError",
     [](TestPeers& env) -> TestCall {
       // The silent port never answers, so the handshake stalls and the 200 ms limit, which also
       // bounds connecting, ends the call as a connect timeout.
       return TestCall{.url = "https://127.0.0.1:" + std::to_string(env.silent_port()) + "/",
                       .timeout = 200ms};
     }},
    {"ReadTimeout", "ReadTimeoutError",
     [](TestPeers& env) -> TestCall {
       // The handler waits on the gate for up to 5 s before replying, well past the 1 s limit
       // between bytes.
       auto& server = env.serve([&env](httplib::Server& s) {
         s.Post("/", [&env](const httplib::Request&, httplib::Response& res) {
           env.gate.wait(5s);
           res.set_content("{}", "application/json");
         });
       });
       // A second for the limit: it bounds connecting too, and a handshake on a loaded machine
       // under the sanitizers can take a fifth of one.
       return TestCall{.url = server.url("/"), .timeout = 1s};
     }},
    {"SilentServerWithinALongDeadline", "ReadTimeoutError",
     [](TestPeers& env) -> TestCall {
       // The server reads the request and sends nothing: the read limit ends the call long
       // before the deadline does.
       return TestCall{.url = env.silent_server_url(), .timeout = 1s, .deadline = 20s};
     }},
    {"WriteTimeout", "WriteTimeoutError",
     [](TestPeers& env) -> TestCall {
       // Nobody reads: once the socket buffers are full the body cannot be sent.
       return TestCall{.url = "http://127.0.0.1:" + std::to_string(env.silent_port()) + "/",
                       .json = {{"text", std::string(8 << 20, 'a')}},
                       .timeout = 300ms};
     }},
    {"TricklingBodyPastTheDeadline", "DeadlineExceededError",
     [](TestPeers& env) -> TestCall {
       // A byte every 50 ms keeps every read within its limit; only the deadline ends the call.
       auto& server = env.serve([&env](httplib::Server& s) {
         // Each call writes one space, so `offset` grows by one per call. That means 400 calls at
         // 50 ms each, about 20 s, before "{}" is sent. Every gap stays far inside the 2 s read
         // limit, but the whole call is far past the 300 ms deadline.
         s.Post("/", [&env](const httplib::Request&, httplib::Response& res) {
           res.set_chunked_content_provider("application/json",
                                            [&env](std::size_t offset, httplib::DataSink& sink) {
                                              if (offset >= 400) {
                                                sink.write("{}", 2);
                                                sink.done();
                                                return true;
                                              }
                                              env.gate.wait(50ms);
                                              return sink.write(" ", 1);
                                            });
         });
       });
       return TestCall{.url = server.url("/"), .timeout = 2s, .deadline = 300ms};
     }},
    {"ConnectingPastTheDeadline", "DeadlineExceededError",
     [](TestPeers& env) -> TestCall {
       // The same silent port as ConnectTimeout. Here the 5 s limit outlasts the 200 ms deadline,
       // so the deadline fires first and the reported kind differs.
       return TestCall{.url = "https://127.0.0.1:" + std::to_string(env.silent_port()) + "/",
                       .timeout = 5s,
                       .deadline = 200ms};
     }},
    {"AnnouncedBodyOverTheLimit", "ResponseTooLargeError",
     [](TestPeers& env) -> TestCall {
       auto& server = env.serve([](httplib::Server& s) {
         s.Post("/", [](const httplib::Request&, httplib::Response& res) {
           // 4097 spaces plus "{}" is 4099 bytes. set_content announces that length, which exceeds
           // the 4096 limit.
           res.set_content(std::string(4097, ' ') + "{}", "application/json");
         });
       });
       return TestCall{.url = server.url("/"), .max_response_bytes = 4096};
     }},
    {"HeaderLineOf100KiB", "ResponseTooLargeError",
     [](TestPeers& env) -> TestCall {
       // 100 << 10 is 102400 characters, so this one header line exceeds the 100 KiB per-line
       // limit described at LongHeadersWithinTheLimitsAreRead.
       return TestCall{.url = env.script({ScriptStep::write(answer_with_headers(
                                             "X-Big: " + std::string(100 << 10, 'a') + "\r\n"))})
                                  .url("/")};
     }},
    {"StatusLineOf100KiB", "ResponseTooLargeError",
     [](TestPeers& env) -> TestCall {
       // Here the oversized line is the status line itself, with a 100 KiB reason phrase.
       return TestCall{
           .url = env.script({ScriptStep::write("HTTP/1.1 200 " + std::string(100 << 10, 'O') +
                                                "\r\nContent-Length: 2\r\n\r\n{}")})
                      .url("/")};
     }},
    {"HeadersOf400KiB", "ResponseTooLargeError",
     [](TestPeers& env) -> TestCall {
       // 40 lines of 10 KiB each make 400 KiB. No single line comes near 100 KiB, so only the 300
       // KiB limit on the whole head is passed.
       std::string headers;
       for (int i = 0; i < 40; ++i) {
         headers += "X-Part-" + std::to_string(i) + ": " + std::string(10 << 10, 'a') + "\r\n";
       }
       return TestCall{.url =
                           env.script({ScriptStep::write(answer_with_headers(headers))}).url("/")};
     }},
    {"AnswerThatIsNotHttp", "TransportError",
     [](TestPeers& env) -> TestCall {
       // The peer sends a greeting that is not an HTTP status line and then closes the connection.
       // That is reported as the general TransportError.
       return TestCall{
           .url = env.script({ScriptStep::write("SSH-2.0-OpenSSH\r\n\r\n{}"), ScriptStep::close()})
                      .url("/")};
     }},
    {"ErrorStatus", "HttpStatusError",
     [](TestPeers& env) -> TestCall {
       auto& server = env.serve([](httplib::Server& s) {
         // A 503 with no body. The expected HttpStatusError shows that send turns an error status
         // into a failure.
         s.Post("/", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
       });
       return TestCall{.url = server.url("/")};
     }},
    {"InvalidJson", "InvalidJsonError",
     [](TestPeers& env) -> TestCall {
       auto& server = env.serve([](httplib::Server& s) {
         s.Post("/", [](const httplib::Request&, httplib::Response& res) {
           // The body is cut off inside an array, so parsing it fails.
           res.set_content("{\"entities\": [", "application/json");
         });
       });
       return TestCall{.url = server.url("/")};
     }},
    {"TooManyRedirects", "TooManyRedirectsError",
     [](TestPeers& env) -> TestCall {
       auto& server = env.serve([](httplib::Server& s) {
         s.Post("/", [](const httplib::Request&, httplib::Response& res) {
           // Every answer redirects back to the same path, so only the limit of 3 ends the chain.
           res.set_redirect("/", 307);
         });
       });
       return TestCall{.url = server.url("/"), .max_redirects = 3};
     }},
    {"RedirectToAnotherPort", "UnsafeRedirectError",
     [](TestPeers& env) -> TestCall {
       const std::string target = env.answer(200).url("/");
       auto& server = env.serve([target](httplib::Server& s) {
         s.Post("/", [target](const httplib::Request&, httplib::Response& res) {
           res.set_redirect(target, 307);
         });
       });
       return TestCall{.url = server.url("/"), .headers = {{"x-api-key", "secret"}}};
     }},
    {"RedirectToAnotherHost", "UnsafeRedirectError",
     [](TestPeers& env) -> TestCall {
       auto& server = env.serve([](httplib::Server& s) {
         s.Post("/", [](const httplib::Request& req, httplib::Response& res) {
           res.set_redirect("https://localhost:" + std::to_string(req.local_port) + "/", 302);
         });
       });
       return TestCall{.url = server.url("/")};
     }},
    {"RedirectFromHttpsToHttp", "UnsafeRedirectError",
     [](TestPeers& env) -> TestCall {
       // The target speaks plain http, so the scheme changes even though the host stays the same.
       const std::string target = env.answer(200, {}, "{}", {.plain_http = true}).url("/");
       auto& server = env.serve([target](httplib::Server& s) {
         s.Post("/", [target](const httplib::Request&, httplib::Response& res) {
           res.set_redirect(target, 308);
         });
       });
       return TestCall{.url = server.url("/")};
     }},
    {"HeaderValueWithNewline", "InvalidHeaderError",
     [](TestPeers& env) -> TestCall {
       // A CR LF in the value would otherwise start a header of the caller's choosing.
       return TestCall{.url = env.answer(200).url("/"),
                       .headers = {{"x-api-key", "k\r\nX-Injected: 1"}}};
     }},
    {"HeaderValueWithNul", "InvalidHeaderError",
     [](TestPeers& env) -> TestCall {
       // The explicit length of 3 keeps the NUL; built from the literal alone, the string would
       // end at it.
       return TestCall{.url = env.answer(200).url("/"),
                       .headers = {{"x-api-key", std::string("k\0j", 3)}}};
     }},
    {"HeaderNameWithLineFeed", "InvalidHeaderError",
     [](TestPeers& env) -> TestCall {
       return TestCall{.url = env.answer(200).url("/"), .headers = {{"X-A\nB", "v"}}};
     }},
    {"HeaderNameWithColon", "InvalidHeaderError",
     [](TestPeers& env) -> TestCall {
       // A colon is not a token character, so the name is refused even though it holds no CR, LF
       // or NUL.
       return TestCall{.url = env.answer(200).url("/"), .headers = {{"X-A: B", "v"}}};
     }},
    {"BodyNotUtf8", "InvalidBodyError",
     [](TestPeers& env) -> TestCall {
       return TestCall{.url = env.answer(200).url("/"), .json = {{"text", "\xff\xfe"}}};
     }},
    {"UrlWithoutScheme", "InvalidUrlError",
     [](TestPeers&) -> TestCall { return TestCall{.url = "127.0.0.1/ner"}; }},
    {"UrlOfAnotherProtocol", "InvalidUrlError",
     [](TestPeers&) -> TestCall { return TestCall{.url = "ftp://127.0.0.1/ner"}; }},
};

// Every case runs against both clients; each test name is the client's name, "_" and the case's
// name.
class Failures : public ::testing::TestWithParam<std::tuple<Client, FailureCase>> {};

INSTANTIATE_TEST_SUITE_P(Http, Failures,
                         ::testing::Combine(::testing::Values(Client::kSync, Client::kAsync),
                                            ::testing::ValuesIn(kFailures)),
                         [](const auto& p) {
                           return nubo_testing::client_name(std::get<0>(p.param)) + "_" +
                                  std::get<1>(p.param).name;
                         });

TEST_P(Failures, AreReportedAsTheirKind) {
  const auto& [client, failure] = GetParam();
  // `env` owns the peers that setup starts and lives until the test ends, so they outlive the
  // call.
  TestPeers env;
  const TestCall call = failure.setup(env);
  std::string message;
  // The inner catch records what() and rethrows, so failure_name still sees the original type. If
  // send returns, `message` stays empty and failure_name gives "", which fails the comparison.
  EXPECT_EQ(failure_name([&] {
              try {
                nubo_testing::send(client, call);
              } catch (const std::exception& e) {
                message = e.what();
                throw;
              }
            }),
            failure.expected);
  // Messages are the library's own: never the URL, a header or libcurl's error text.
  EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("127.0.0.1")));
  EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("secret")));
  EXPECT_THAT(message, ::testing::Not(::testing::HasSubstr("SSL")));
}

// A body over the limit is refused as soon as that is known, whether its length is announced
// or not: the server's writes stop long before the whole body, so it was never held.
TEST_P(BothClients, BodiesOverTheLimitAreRefusedBeforeTheyAreRead) {
  // A 64 KiB limit against a 64 MiB body written in 64 KiB chunks, which is 1024 chunks in all.
  constexpr std::size_t kLimit = 64 << 10;
  constexpr std::size_t kBody = 64 << 20;
  constexpr std::size_t kChunk = 64 << 10;
  // The announced pass sends a Content-Length; the streamed pass uses chunked encoding and has no
  // length to check up front.
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "announced length" : "streamed");
    // Atomic because the provider adds to it on the server's thread.
    std::atomic<std::size_t> written = 0;
    {
      TestPeers env;
      auto& server = env.serve([&](httplib::Server& s) {
        s.Post("/", [&, announced](const httplib::Request&, httplib::Response& res) {
          const std::string chunk(kChunk, ' ');
          auto provider = [&written, chunk](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= kBody) {
              sink.done();
              return true;
            }
            // Once the client has hung up, the write fails and returning false stops the provider,
            // so `written` counts only chunks that were accepted.
            if (!sink.write(chunk.data(), chunk.size())) return false;
            written += chunk.size();
            return true;
          };
          if (announced) {
            // This announces all 64 MiB in Content-Length, so the client can refuse on the head
            // alone.
            res.set_content_provider(
                kBody, "application/json",
                [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                  return provider(offset, sink);
                });
          } else {
            res.set_chunked_content_provider("application/json", provider);
          }
        });
      });
      EXPECT_EQ(failure_name([&] {
                  nubo_testing::send(GetParam(),
                                     {.url = server.url("/"), .max_response_bytes = kLimit});
                }),
                "ResponseTooLargeError");
    }
    // 16 MiB leaves room for whatever the socket buffers accepted after the client stopped
    // reading, while still being far short of the whole body.
    EXPECT_LT(written.load(), kBody / 4);
  }
}

// Heads just inside libcurl's limits (a line under 100 KiB, 300 KiB in all) are answers like any
// other: only what passes them is refused.
TEST_P(BothClients, LongHeadersWithinTheLimitsAreRead) {
  TestPeers env;
  std::string headers;
  // Three lines of 90 KiB each: every line is under 100 KiB and the 270 KiB total is under 300
  // KiB.
  for (int i = 0; i < 3; ++i) {
    headers += "X-Long-" + std::to_string(i) + ": " + std::string(90 << 10, 'a') + "\r\n";
  }
  const std::string url = env.script({ScriptStep::write(answer_with_headers(headers))}).url("/");
  EXPECT_EQ(nubo_testing::send(GetParam(), {.url = url}), nlohmann::ordered_json::object());
}

TEST_P(BothClients, StatusErrorHoldsTheFinalResponse) {
  HttpsTestServer server([](httplib::Server& s) {
    s.Post("/", [](const httplib::Request&, httplib::Response& res) {
      // A 303 turns the POST into a GET, which is why /limited is served by a Get handler.
      res.set_redirect("/limited", 303);
    });
    s.Get("/limited", [](const httplib::Request&, httplib::Response& res) {
      res.status = 429;
      res.set_header("Retry-After", "120");
      res.set_content(R"({"error": {"code": "RATE_LIMITED"}})", "application/json");
    });
  });
  try {
    nubo_testing::send(GetParam(), {.url = server.url("/")});
    // Reached only if send returned instead of throwing.
    FAIL() << "no status error";
  } catch (const nubo_http::HttpStatusError& e) {
    ASSERT_NE(e.response(), nullptr);
    EXPECT_EQ(e.response()->status_code(), 429);
    // Looked up in lower case although it was sent as "Retry-After", so header lookup ignores
    // case.
    EXPECT_EQ(e.response()->header("retry-after"), "120");
    EXPECT_EQ(e.response()->header("Location"), std::nullopt);  // the redirect's headers are gone
    EXPECT_EQ(e.response()->json()["error"]["code"], "RATE_LIMITED");
  }
}

// A TLS file that cannot be used fails before anything is sent.
struct TlsFileCase {
  const char* name;
  const char* expected;
  nubo_http::TlsOptions tls;
};

class TlsFiles : public ::testing::TestWithParam<std::tuple<Client, TlsFileCase>> {};

// The cases need paths from test_certificates() at run time, so they are built here. Making the
// array static keeps the pointers given to ValuesIn valid for the whole run.
const TlsFileCase* tls_file_cases() {
  const auto& pki = nubo_testing::test_certificates();
  static const TlsFileCase cases[] = {
      {"MissingCaFile", "TlsFileReadError", {.ca_file = pki.missing_file}},
      {"CaFileWithoutCertificate", "TlsFileContentError", {.ca_file = pki.not_pem_file}},
      {"CaPathIsADirectory", "TlsFileReadError", {.ca_file = pki.dir}},
      {"CertificateWithoutKey",
       "InvalidOptionsError",
       {.ca_file = pki.ca.cert_file, .client_cert_file = pki.client.cert_file}},
      {"KeyWithoutCertificate",
       "InvalidOptionsError",
       {.ca_file = pki.ca.cert_file, .client_key_file = pki.client.key_file}},
      {"MissingCertificateFile",
       "TlsFileReadError",
       {.ca_file = pki.ca.cert_file,
        .client_cert_file = pki.missing_file,
        .client_key_file = pki.client.key_file}},
      {"KeyOfAnotherCertificate",
       "TlsFileContentError",
       {.ca_file = pki.ca.cert_file,
        .client_cert_file = pki.client.cert_file,
        .client_key_file = pki.rogue_client.key_file}},
      {"KeyFileWithoutKey",
       "TlsFileContentError",
       {.ca_file = pki.ca.cert_file,
        .client_cert_file = pki.client.cert_file,
        .client_key_file = pki.client.cert_file}},
  };
  return cases;
}

// Must equal the number of entries in `cases` above; it is not derived from the array.
constexpr std::size_t kTlsFileCaseCount = 8;

INSTANTIATE_TEST_SUITE_P(
    Http, TlsFiles,
    ::testing::Combine(::testing::Values(Client::kSync, Client::kAsync),
                       ::testing::ValuesIn(tls_file_cases(), tls_file_cases() + kTlsFileCaseCount)),
    [](const auto& p) {
      return nubo_testing::client_name(std::get<0>(p.param)) + "_" + std::get<1>(p.param).name;
    });

TEST_P(TlsFiles, AreCheckedBeforeAnythingIsSent) {
  const auto& [client, file_case] = GetParam();
  // Atomic because the handler increments it on the server's thread.
  std::atomic<int> requests = 0;
  HttpsTestServer server([&](httplib::Server& s) {
    s.Post("/", [&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      res.set_content("{}", "application/json");
    });
  });
  EXPECT_EQ(failure_name([&] {
              nubo_testing::send(client, {.url = server.url("/"), .tls = file_case.tls});
            }),
            file_case.expected);
  // Zero requests means no request reached the handler, so the files were checked before anything
  // was sent.
  EXPECT_EQ(requests, 0);
}

// Under TLS 1.3 the server refuses a client certificate (or its absence) only after the client's
// handshake has ended, so its alert races the client's first write against the reset that follows
// it. Every run must still be a TLS failure, never a dropped connection.
TEST_P(BothClients, RefusedClientCertificateIsATlsFailureEveryTime) {
  const auto& pki = nubo_testing::test_certificates();
  HttpsTestServer server(
      [](httplib::Server& s) {
        s.Post("/", [](const httplib::Request&, httplib::Response& res) {
          res.set_content("{}", "application/json");
        });
      },
      {.require_client_certificate = true});
  const struct {
    const char* name;
    nubo_http::TlsOptions tls;
  } cases[] = {
      {"no client certificate", {.ca_file = pki.ca.cert_file}},
      {"client certificate of another CA",
       {.ca_file = pki.ca.cert_file,
        .client_cert_file = pki.rogue_client.cert_file,
        .client_key_file = pki.rogue_client.key_file}},
  };
  // The race can go either way on any single run, so each case is repeated to catch an outcome
  // that shows up only rarely.
  constexpr int kRuns = 20;
  for (const auto& c : cases) {
    int tls_failures = 0;
    std::string other;
    for (int run = 0; run < kRuns; ++run) {
      // A call that unexpectedly succeeds gives "" here, which is also recorded in `other`.
      const std::string name = failure_name(
          [&] { nubo_testing::send(GetParam(), {.url = server.url("/"), .tls = c.tls}); });
      if (name == "TlsError") {
        ++tls_failures;
      } else {
        other = name;
      }
    }
    // `other` holds the last outcome that was not a TLS failure, so the failure message names it.
    EXPECT_EQ(tls_failures, kRuns) << c.name << ": also " << other;
  }
}

// Takes every descriptor the process may still open (under a lowered limit), and gives them
// back when it goes.
class DescriptorsTaken {
 public:
  // The soft limit is lowered to at most 64 above the descriptors already open, so the loop below
  // exhausts it quickly. std::min keeps the limit from rising above the saved soft limit.
  DescriptorsTaken() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur,
                                        static_cast<rlim_t>(nubo_testing::open_descriptors() + 64));
    setrlimit(RLIMIT_NOFILE, &lowered);
    // Opens until open fails, so that no descriptor under the lowered limit is left free.
    while (true) {
      const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      taken_.push_back(fd);
    }
  }
  // Closes every taken descriptor, then restores the saved soft and hard limits.
  ~DescriptorsTaken() {
    for (int fd : taken_) ::close(fd);
    setrlimit(RLIMIT_NOFILE, &saved_);
  }
  DescriptorsTaken(const DescriptorsTaken&) = delete;
  DescriptorsTaken& operator=(const DescriptorsTaken&) = delete;

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// A process without descriptors left is told so, whether it needed one for a TLS file or for the
// connection: not a TLS file fault, nor a server that cannot be reached (which a caller retries).
TEST_P(BothClients, RunningOutOfDescriptorsIsSaidSo) {
#if defined(__SANITIZE_ADDRESS__)
  // The undefined-behaviour checker opens a pipe to check a vtable it has not seen yet, so with
  // no descriptor left it reports every such virtual call as invalid.
  GTEST_SKIP() << "the sanitizers' own checks need descriptors";
#endif
  // With a CA file, the first descriptor needed is for reading that file. With no TLS options, it
  // is the socket.
  const auto& pki = nubo_testing::test_certificates();
  const struct {
    const char* name;
    nubo_http::TlsOptions tls;
  } cases[] = {
      {"reading the CA file", {.ca_file = pki.ca.cert_file}},
      {"opening the connection", {}},
  };
  // Nothing listens on this port. A descriptor failure must therefore not be reported as the
  // ConnectionError that a refused connection would give.
  const std::string url = "http://127.0.0.1:" + std::to_string(nubo_testing::unused_port()) + "/";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop and its reactor exist before the descriptors run out, as in a running program.
    asio::io_context loop;
    // Running one short wait makes the loop set up its reactor now. restart() then lets run_on
    // drive the same loop again.
    asio::steady_timer warm(loop, 1ms);
    warm.async_wait([](const asio::error_code&) {});
    loop.run();
    loop.restart();
    std::exception_ptr outcome;
    {
      // Kept to this block so the descriptors and the limit are restored before the result is
      // checked.
      DescriptorsTaken taken;
      outcome = caught([&] {
        if (GetParam() == Client::kSync) {
          // Calls post directly instead of through send, so nothing else runs while no descriptors
          // are left.
          nubo_http::post({.url = url, .timeout = 2s, .tls = c.tls});
          return;
        }
        // Built outside the coroutine, where g++ 12 mishandles braced initializer lists.
        const nubo_http::AsyncClientOptions options{.tls = c.tls};
        const nlohmann::ordered_json body = {{"text", "x"}};
        nubo_testing::run_on(loop, [&]() -> asio::awaitable<void> {
          nubo_http::AsyncClient client(co_await asio::this_coro::executor, options);
          // The failure is held and rethrown after close because co_await cannot appear inside a
          // catch handler.
          std::exception_ptr failure;
          try {
            co_await client.post(url, body);
          } catch (...) {
            failure = std::current_exception();
          }
          co_await client.close();
          if (failure) std::rethrow_exception(failure);
        }());
      });
    }
    // If the call succeeded, `outcome` is null and failure_name gives "", which fails the
    // comparison.
    EXPECT_EQ(failure_name([&] {
                if (outcome) std::rethrow_exception(outcome);
              }),
              "TooManyOpenFilesError");
  }
}

// Only the synchronous client is checked here. A different client port on consecutive calls shows
// that a new TCP connection was opened each time.
TEST(SyncClient, OpensAConnectionPerCall) {
  std::vector<int> client_ports;
  std::mutex mutex;
  HttpsTestServer server([&](httplib::Server& s) {
    s.Post("/", [&](const httplib::Request& req, httplib::Response& res) {
      // Guards `client_ports` against handlers that may run on several server threads.
      std::lock_guard lock(mutex);
      client_ports.push_back(req.remote_port);
      res.set_content("{}", "application/json");
    });
  });
  for (int i = 0; i < 3; ++i) nubo_testing::send(Client::kSync, {.url = server.url("/")});
  ASSERT_EQ(client_ports.size(), 3u);
  EXPECT_NE(client_ports[0], client_ports[1]);
  EXPECT_NE(client_ports[1], client_ports[2]);
}

}  // namespace
