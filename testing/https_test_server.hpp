// A real HTTPS (or plain HTTP) server on 127.0.0.1 for client tests, on cpp-httplib, with the
// certificates of test_certificates.hpp, plus the odd peers that time-out and hostile-answer
// tests need (a listener that never answers, a scripted peer that writes what it is told, byte
// for byte) and one call helper per client that does what a remote recognizer does: post, check
// the status, decode the body.
//
//   nubo_testing::HttpsTestServer server([](httplib::Server& s) {
//     s.Post("/ner", [](const httplib::Request&, httplib::Response& res) {
//       res.set_content(R"({"entities": []})", "application/json");
//     });
//   });
//   auto body = nubo_testing::send(nubo_testing::Client::kAsync, {.url = server.url("/ner")});
//
// The server listens on a port of its own from construction on and stops when destroyed, or by
// itself once its lifetime has passed, so a hung test cannot keep it alive. Handlers run on the
// server's threads.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/http/async_client.hpp"
#include "platform/http/client.hpp"
#include "testing/test_certificates.hpp"

namespace nubo_testing {

struct HttpsTestServerOptions {
  enum class Certificate { kTrusted, kExpired, kWrongHost, kRogue };
  Certificate certificate = Certificate::kTrusted;  // what the server presents (kTrusted)
  bool require_client_certificate = false;  // mutual TLS: demand a client certificate from the
                                            // test CA (false)
  bool plain_http = false;                  // no TLS at all (false)
  // Speak TLS 1.2 only (false). Under TLS 1.3 a refused client certificate is told after the
  // client's handshake has ended, racing the client's first write; under 1.2 it fails the
  // handshake itself.
  bool tls12_only = false;
  std::chrono::seconds lifetime{60};  // stops by itself after this (60 s)
  int threads = 16;                   // request threads (16)
};

class HttpsTestServer {
 public:
  using Routes = std::function<void(httplib::Server&)>;

  // Starts a server whose handlers `routes` registers.
  explicit HttpsTestServer(const Routes& routes, HttpsTestServerOptions options = {});
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  int port() const noexcept { return port_; }
  // Returns "https://127.0.0.1:<port><path>" ("http://" for a plain server).
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::thread watchdog_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  int port_ = 0;
  bool plain_ = false;
};

// A latch a handler waits on, bounded in time, so a test can hold a response back and release it.
class Gate {
 public:
  // Waits until opened or `limit` has passed.
  void wait(std::chrono::milliseconds limit = std::chrono::seconds(5));
  void open();

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// Answers with a JSON body that arrives a byte at a time: 400 spaces, each after `pause`, then
// "{}". No read waits long, yet the whole answer takes 400 pauses: for the deadlines that bound a
// whole exchange.
void answer_trickling(httplib::Response& res, std::function<void()> pause);

// A TCP port on 127.0.0.1 that accepts connections into its backlog but never answers: TLS
// handshakes and requests sent there stall.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const noexcept { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Returns a port on 127.0.0.1 on which nothing listens (connections are refused).
int unused_port();

// One thing a ScriptedServer does once it has read a request.
struct ScriptStep {
  enum class Kind {
    kWrite,  // send `bytes` as they are
    kPause,  // wait `pause`
    kHold,   // send nothing more, reading nothing, until the server stops: a silent peer
    kClose,  // end the connection in order (TLS close_notify, then FIN)
    kDrop,   // close the socket without a TLS close_notify: the stream is cut short
    kReset,  // reset the connection (RST)
  };
  Kind kind = Kind::kWrite;
  std::string bytes = "";
  std::chrono::milliseconds pause{0};

  static ScriptStep write(std::string bytes) { return {Kind::kWrite, std::move(bytes)}; }
  static ScriptStep wait(std::chrono::milliseconds pause) { return {Kind::kPause, "", pause}; }
  static ScriptStep hold() { return {Kind::kHold}; }
  static ScriptStep close() { return {Kind::kClose}; }
  static ScriptStep drop() { return {Kind::kDrop}; }
  static ScriptStep reset() { return {Kind::kReset}; }
};

// What a ScriptedServer answers to each request: its steps in order. A script that ends without
// ending the connection leaves it open for the next request.
using Script = std::vector<ScriptStep>;

// An HTTPS (or plain HTTP) peer on 127.0.0.1 that answers byte for byte as told, with the faults
// no well-kept server library sends: a silent server, header lines of any length, a body cut
// short, a reset, bytes that are no HTTP at all. Each request is read whole (its head up to the
// blank line, then as many bytes as its Content-Length says) before the script runs.
//
//   nubo_testing::ScriptedServer silent({nubo_testing::ScriptStep::hold()});
//   nubo_testing::send(Client::kAsync, {.url = silent.url("/"), .timeout = 200ms});  // times out
//
// Of the options it takes the certificate, plain_http, tls12_only and lifetime. One thread per
// connection; stops when destroyed, or by itself once its lifetime has passed.
class ScriptedServer {
 public:
  explicit ScriptedServer(Script script, HttpsTestServerOptions options = {});
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  // Replaces the script of the requests read from now on.
  void set_script(Script script);
  // Returns how many requests have been read whole.
  int requests() const;
  int port() const noexcept { return port_; }
  // Returns "https://127.0.0.1:<port><path>" ("http://" for a plain server).
  std::string url(std::string_view path) const;

 private:
  void accept_loop();
  void serve(int fd);

  std::shared_ptr<void> tls_;  // the server's SSL_CTX, none for plain HTTP
  int listen_fd_ = -1;
  int port_ = 0;
  bool plain_ = false;
  std::chrono::steady_clock::time_point ends_;
  mutable std::mutex mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::shared_ptr<const Script> script_;  // shared, not copied, by the connections using it
  int requests_ = 0;
  int connections_ = 0;  // connection threads still running
  std::vector<int> open_fds_;
  std::thread acceptor_;
};

// The peers of one test, kept alive together: servers, silent listeners and a gate that their
// handlers may wait on (opened before anything is torn down).
class TestPeers {
 public:
  TestPeers() = default;
  ~TestPeers() { gate.open(); }
  TestPeers(const TestPeers&) = delete;
  TestPeers& operator=(const TestPeers&) = delete;

  // Starts a server with `routes`.
  HttpsTestServer& serve(const HttpsTestServer::Routes& routes,
                         HttpsTestServerOptions options = {});
  // Starts a server whose POST / answers `status` with `headers` and a JSON `body`.
  HttpsTestServer& answer(int status, const nubo_http::Headers& headers = {},
                          const std::string& body = "{}", HttpsTestServerOptions options = {});
  // Returns the port of a new SilentListener.
  int silent_port();
  // Starts a ScriptedServer with `script`.
  ScriptedServer& script(Script script, HttpsTestServerOptions options = {});
  // Returns the URL of a server that reads each request and then sends nothing.
  std::string silent_server_url(HttpsTestServerOptions options = {});

  Gate gate;

 private:
  std::vector<std::unique_ptr<SilentListener>> silent_;
  std::vector<std::unique_ptr<HttpsTestServer>> servers_;
  std::vector<std::unique_ptr<ScriptedServer>> scripted_;
};

enum class Client { kSync, kAsync };

// Returns "sync" or "async", for test names.
std::string client_name(Client client);

// One call as a remote recognizer makes it.
struct TestCall {
  std::string url = "";
  nlohmann::ordered_json json = {{"text", "Budi tinggal di Jakarta"}};
  nubo_http::Headers headers = {};
  nubo_http::Timeout timeout = std::chrono::seconds(5);  // sync: the one limit; async: each
  nubo_http::TlsOptions tls = {};                        // defaults to trusting the test CA
  bool follow_redirects = true;
  int max_redirects = -1;  // -1: the client's default
  std::size_t max_connections = 10;
  std::optional<nubo_http::Timeout> deadline = std::nullopt;  // whole request (none)
  std::size_t max_response_bytes = nubo_http::DEFAULT_MAX_RESPONSE_BYTES;
};

// Sends `call` with the given client, runs raise_for_status and returns the decoded body;
// throws what the client, the status check or the decoding throws. The asynchronous client runs
// on an io_context of its own, made for the call.
nlohmann::ordered_json send(Client client, TestCall call);

// Runs `body` on a fresh io_context until it completes, rethrowing what it throws.
void run_on_loop(const std::function<asio::awaitable<void>()>& body);

// Returns how many file descriptors the process holds open (the entries of /proc/self/fd).
int open_descriptors();

// Waits, up to `limit`, until the process holds at most `count` descriptors (the test servers
// close their ends of finished connections on their own threads); returns the count then.
int settle_descriptors(int count, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace nubo_testing
