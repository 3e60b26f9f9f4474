/*
 * Runs the loopback peers that client tests talk to: an httplib server on a thread pool whose
 * watchdog thread stops it after its lifetime, a listener that only queues connections, and a
 * raw-socket scripted server that reads each request whole and then plays the steps of its current
 * script. The scripted server's acceptor thread starts one detached thread per connection. These
 * threads share mutex_, which guards stopping_, the script pointer, the request and connection
 * counts and the open descriptor list, and the destructor waits until the connection count is
 * zero. send posts with either client, the asynchronous one on a loop made by run_on_loop, and the
 * descriptor helpers let tests check that connections were closed.
 */
#include "testing/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace nubo_testing {

namespace {

// Maps the option to one of the four identities of the test certificates; the return after the
// switch is reached only for a value outside the enumerators, and presents the trusted certificate
// then.
const CertifiedKey& presented(const TestCertificates& pki,
                              HttpsTestServerOptions::Certificate which) {
  switch (which) {
    case HttpsTestServerOptions::Certificate::kTrusted:
      return pki.server;
    case HttpsTestServerOptions::Certificate::kExpired:
      return pki.expired_server;
    case HttpsTestServerOptions::Certificate::kWrongHost:
      return pki.wrong_host_server;
    case HttpsTestServerOptions::Certificate::kRogue:
      return pki.rogue_server;
  }
  return pki.server;
}

std::unique_ptr<httplib::Server> make_server(const HttpsTestServerOptions& options) {
  if (options.plain_http) return std::make_unique<httplib::Server>();
  const TestCertificates& pki = test_certificates();
  const CertifiedKey& identity = presented(pki, options.certificate);
  const bool mutual = options.require_client_certificate;
  const bool tls12_only = options.tls12_only;
  // identity and pki refer into the object test_certificates() returns, not into this function's
  // locals, while mutual and tls12_only are copied into the callback.
  auto server =
      std::make_unique<httplib::SSLServer>([&identity, &pki, mutual, tls12_only](SSL_CTX& ctx) {
        // TLS 1.2 is the floor in every case; with tls12_only it is also the ceiling, so 1.3 is
        // never negotiated.
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        if (tls12_only) SSL_CTX_set_max_proto_version(&ctx, TLS1_2_VERSION);
        // A false return rejects the context, and the is_valid check after construction turns that
        // into an exception.
        if (SSL_CTX_use_certificate(&ctx, identity.cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(&ctx, identity.key.get()) != 1) {
          return false;
        }
        // Client certificates are checked against the test CA only, and a client that presents
        // none fails the handshake.
        if (mutual) {
          X509_STORE* store = SSL_CTX_get_cert_store(&ctx);
          X509_STORE_add_cert(store, pki.ca.cert.get());
          SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        }
        return true;
      });
  if (!server->is_valid()) throw std::runtime_error("test server: TLS setup failed");
  return server;
}

}  // namespace

HttpsTestServer::HttpsTestServer(const Routes& routes, HttpsTestServerOptions options)
    : server_(make_server(options)), plain_(options.plain_http) {
  const int threads = options.threads;
  // httplib calls this factory to build the queue its handlers run on, so options.threads bounds
  // how many requests are handled at once.
  server_->new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<std::size_t>(threads));
  };
  server_->set_tcp_nodelay(true);  // answers are small: no Nagle delay before the body
  // One connection may carry a great many requests, while one idle for 2 s is closed and frees its
  // thread.
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(2);
  // Handlers are registered before binding, so they exist by the time the first connection
  // arrives.
  if (routes) routes(*server_);
  // The kernel picks a free port; a value of zero or less means the bind failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  // listen_after_bind blocks this thread until stop() is called.
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  watchdog_ = std::thread([this, lifetime = options.lifetime] {
    std::unique_lock lock(mutex_);
    // Ends on the destructor's signal or when the lifetime passes, whichever comes first; the
    // predicate catches a signal sent before the wait began. Both paths stop the server.
    stopped_.wait_for(lock, lifetime, [this] { return stopping_; });
    server_->stop();
  });
  // stop() does nothing before the listener runs, so a server stopped early would listen on.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Gives up after 5 s, so the constructor can return before the server runs.
  while (!server_->is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// stopping_ is set under the lock before notifying, so the watchdog cannot miss it. Joining the
// watchdog first guarantees stop() has been called, so listen_after_bind returns and the listener
// join does not hang.
HttpsTestServer::~HttpsTestServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopped_.notify_all();
  watchdog_.join();
  listener_.join();
}

std::string HttpsTestServer::url(std::string_view path, std::string_view host) const {
  return std::string(plain_ ? "http://" : "https://") + std::string(host) + ":" +
         std::to_string(port_) + std::string(path);
}

// Returns the same way on timeout as on opening, and once opened a gate stays open, so later waits
// return at once.
void Gate::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  opened_.wait_for(lock, limit, [this] { return open_; });
}

void Gate::open() {
  {
    std::lock_guard lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

void answer_trickling(httplib::Response& res, std::function<void()> pause) {
  res.set_chunked_content_provider(
      "application/json", [pause = std::move(pause)](std::size_t offset, httplib::DataSink& sink) {
        // offset counts the bytes already sent, one per call: offsets 0 to 399 each pause and send
        // a space, and at offset 400 "{}" ends the 402-byte body. A false return from write ends
        // the transfer.
        if (offset >= 400) {
          sink.write("{}", 2);
          sink.done();
          return true;
        }
        pause();
        return sink.write(" ", 1);
      });
}

namespace {

// Port 0 lets the kernel choose; getsockname reads the chosen port back. On a failed bind the
// descriptor is closed before throwing.
int bound_socket(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("bind failed");
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

// accept is never called, so connections finish their handshake into the backlog and nothing ever
// reads from them.
SilentListener::SilentListener() {
  fd_ = bound_socket(&port_);
  // Small buffers for the connections waiting in the backlog, so that a sender stalls soon.
  int small = 4096;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Room for 16 waiting connections.
  if (::listen(fd_, 16) != 0) {
    ::close(fd_);
    throw std::runtime_error("listen failed");
  }
}

SilentListener::~SilentListener() { ::close(fd_); }

// The bound socket is closed at once, so nothing listens on the kernel-chosen port and connects
// there are refused.
int unused_port() {
  int port = 0;
  ::close(bound_socket(&port));
  return port;
}

namespace {

// A connection of a ScriptedServer: a socket, with TLS on it unless the server is plain.
struct Peer {
  int fd;
  SSL* ssl = nullptr;

  // Returns the bytes read (0 at the end of the stream or on failure).
  std::size_t read(char* buffer, std::size_t size) const {
    if (ssl != nullptr) {
      // SSL_read takes an int length, so the request is capped at 2^30 bytes.
      const int n = SSL_read(ssl, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 30)));
      return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    ssize_t n = 0;
    do {
      // Retried only on EINTR; any other error, like the end of the stream, returns 0.
      n = ::recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Returns false when the bytes could not all be sent.
  bool write(std::string_view bytes) const {
    while (!bytes.empty()) {
      // Sends at most 1 MiB per call, and remove_prefix drops what was taken so partial writes
      // continue where they stopped.
      const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1 << 20);
      ssize_t n = 0;
      if (ssl != nullptr) {
        n = SSL_write(ssl, bytes.data(), static_cast<int>(chunk));
      } else {
        do {
          // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE; the TLS path relies on the
          // signal mask serve sets.
          n = ::send(fd, bytes.data(), chunk, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
      }
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // True once the client has closed its end (or the socket failed).
  bool client_gone() const {
    // A zero timeout makes the poll a check, not a wait. POLLRDHUP reports a half-closed peer;
    // otherwise a readable socket whose peek returns 0 bytes is at end of stream, and one with
    // unread data still counts as present.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&p, 1, 0) <= 0) return false;
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }
};

// Returns the length the head `head` announces for the request body (0 when none).
std::size_t announced_length(std::string_view head) {
  // Lowercasing makes the header name case-insensitive. The search needs the preceding CRLF, so
  // the request line itself never matches, and 17 is the length of the searched text.
  std::string lower(head);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  std::size_t length = 0;
  for (std::size_t i = at + 17; i < lower.size() && lower[i] != '\r'; ++i) {
    // Only digits count, so spaces are skipped: "Content-Length: 12" gives 12. The head passed in
    // keeps its final CRLF, so the loop stops at the end of the last header line.
    if (lower[i] >= '0' && lower[i] <= '9') length = length * 10 + (lower[i] - '0');
    // A length past 2^40 also exceeds the 64 MiB limit, so read_request refuses the request.
    if (length > (std::size_t{1} << 40)) break;  // past any request read whole, and no wrap
  }
  return length;
}

// Reads one request whole; false when the stream ended first or the request is unreasonably big.
bool read_request(const Peer& peer, std::string& pending) {
  // 64 MiB bounds both the head and the whole request.
  constexpr std::size_t kMostBytes = std::size_t{64} << 20;
  char buffer[16384];
  std::size_t head_end = std::string::npos;
  // pending may already hold a pipelined request left over from the previous call.
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (pending.size() > kMostBytes) return false;
    const std::size_t n = peer.read(buffer, sizeof buffer);
    if (n == 0) return false;
    pending.append(buffer, n);
  }
  // Head plus the 4 bytes of the blank line plus the body: a blank line at 100 and a
  // Content-Length of 12 give 116 bytes.
  const std::size_t total = head_end + 4 + announced_length(pending.substr(0, head_end + 2));
  if (total > kMostBytes) return false;
  while (pending.size() < total) {
    const std::size_t n = peer.read(buffer, sizeof buffer);
    if (n == 0) return false;
    pending.append(buffer, n);
  }
  pending.erase(0, total);  // a pipelined next request stays
  return true;
}

}  // namespace

ScriptedServer::ScriptedServer(Script script, HttpsTestServerOptions options)
    : plain_(options.plain_http),
      ends_(std::chrono::steady_clock::now() + options.lifetime),
      script_(std::make_shared<const Script>(std::move(script))) {
  if (!plain_) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) throw std::runtime_error("scripted server: no TLS context");
    // The context lives in a type-erased pointer whose deleter frees it; a later throw in this
    // constructor still frees it, as the built member is destroyed.
    tls_.reset(ctx, [](void* c) { SSL_CTX_free(static_cast<SSL_CTX*>(c)); });
    const CertifiedKey& identity = presented(test_certificates(), options.certificate);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (options.tls12_only) SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(ctx, identity.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, identity.key.get()) != 1) {
      throw std::runtime_error("scripted server: TLS setup failed");
    }
  }
  listen_fd_ = bound_socket(&port_);
  if (::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("listen failed");
  }
  // Started last, once every member the loop reads is set.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The shutdown calls break blocked reads and writes, and the notify wakes pauses and holds.
// Joining the acceptor stops new connections; the wait for a zero count is needed because the
// detached threads use this object.
ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes the connections blocked in a read or a write; each closes its own descriptor.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  stopped_.notify_all();
  acceptor_.join();
  std::unique_lock lock(mutex_);
  stopped_.wait(lock, [this] { return connections_ == 0; });
  lock.unlock();
  ::close(listen_fd_);
}

void ScriptedServer::set_script(Script script) {
  auto shared = std::make_shared<const Script>(std::move(script));
  std::lock_guard lock(mutex_);
  script_ = std::move(shared);
}

int ScriptedServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string ScriptedServer::url(std::string_view path) const {
  return std::string(plain_ ? "http://" : "https://") + "127.0.0.1:" + std::to_string(port_) +
         std::string(path);
}

void ScriptedServer::accept_loop() {
  while (true) {
    {
      std::lock_guard lock(mutex_);
      // Reaching the lifetime does what the destructor's first step does, then ends the loop.
      if (!stopping_ && std::chrono::steady_clock::now() >= ends_) {
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
        stopped_.notify_all();
      }
      if (stopping_) return;
    }
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms poll bounds how late a stop or the end of the lifetime is noticed.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    open_fds_.push_back(fd);
    ++connections_;
    // Detached; the destructor tracks it through connections_ instead of a join.
    std::thread([this, fd] { serve(fd); }).detach();
  }
}

void ScriptedServer::serve(int fd) {
  // A write to a connection the client has closed fails with EPIPE instead of ending the
  // process: the signal is held back for this thread and dropped when it ends.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  Peer peer{fd};
  // A failed handshake sets kDrop, so no request is read and no close_notify is sent.
  ScriptStep::Kind ending = ScriptStep::Kind::kClose;
  if (tls_) {
    peer.ssl = SSL_new(static_cast<SSL_CTX*>(tls_.get()));
    if (peer.ssl == nullptr || SSL_set_fd(peer.ssl, fd) != 1 || SSL_accept(peer.ssl) != 1) {
      ending = ScriptStep::Kind::kDrop;
    }
  }
  std::string pending;
  bool open = ending == ScriptStep::Kind::kClose;
  // A script that finishes without an ending step keeps the connection open for the next request;
  // a client that closes ends the loop with the default orderly close.
  while (open && read_request(peer, pending)) {
    std::shared_ptr<const Script> script;
    {
      std::lock_guard lock(mutex_);
      ++requests_;
      // The pointer is taken per request, so set_script affects only requests read after it.
      script = script_;
    }
    for (const ScriptStep& step : *script) {
      if (step.kind == ScriptStep::Kind::kWrite) {
        open = peer.write(step.bytes);
      } else if (step.kind == ScriptStep::Kind::kPause) {
        std::unique_lock lock(mutex_);
        // The wait returns true when the server is stopping, which ends the script.
        open = !stopped_.wait_for(lock, step.pause, [this] { return stopping_; });
      } else if (step.kind == ScriptStep::Kind::kHold) {
        std::unique_lock lock(mutex_);
        // Checks every 20 ms whether the client left, since its closing does not signal the
        // condition variable.
        while (!stopping_ && !peer.client_gone()) {
          stopped_.wait_for(lock, std::chrono::milliseconds(20));
        }
        ending = ScriptStep::Kind::kDrop;
        open = false;
      } else {
        ending = step.kind;
        open = false;
      }
      if (!open) break;
    }
  }
  if (ending == ScriptStep::Kind::kReset) {
    // A zero linger time makes the close below send RST instead of FIN.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else if (ending == ScriptStep::Kind::kClose) {
    // close_notify first, then FIN; kDrop skips both and only closes.
    if (peer.ssl != nullptr) SSL_shutdown(peer.ssl);
    ::shutdown(fd, SHUT_WR);
  }
  {
    // Removed before it is closed, so the stopper never shuts down a reused descriptor number.
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
  }
  ::close(fd);
  if (peer.ssl != nullptr) SSL_free(peer.ssl);
  // Empties this thread's OpenSSL error queue before the thread ends.
  ERR_clear_error();
  std::lock_guard lock(mutex_);
  --connections_;
  // Wakes the destructor waiting for the count to reach zero.
  stopped_.notify_all();
}

HttpsTestServer& TestPeers::serve(const HttpsTestServer::Routes& routes,
                                  HttpsTestServerOptions options) {
  // Each server sits behind a unique_ptr, so the returned reference stays valid as more are added,
  // until TestPeers is destroyed.
  servers_.push_back(std::make_unique<HttpsTestServer>(routes, options));
  return *servers_.back();
}

HttpsTestServer& TestPeers::answer(int status, const nubo_http::Headers& headers,
                                   const std::string& body, HttpsTestServerOptions options) {
  // Status, headers and body are copied into the handler, which outlives this call; only POST / is
  // routed.
  return serve(
      [=](httplib::Server& s) {
        s.Post("/", [=](const httplib::Request&, httplib::Response& res) {
          res.status = status;
          for (const auto& [name, value] : headers) res.set_header(name, value);
          res.set_content(body, "application/json");
        });
      },
      options);
}

ScriptedServer& TestPeers::script(Script script, HttpsTestServerOptions options) {
  scripted_.push_back(std::make_unique<ScriptedServer>(std::move(script), options));
  return *scripted_.back();
}

std::string TestPeers::silent_server_url(HttpsTestServerOptions options) {
  // The hold step reads each request and sends nothing until the client leaves or the server
  // stops.
  return script({ScriptStep::hold()}, options).url("/");
}

int TestPeers::silent_port() {
  silent_.push_back(std::make_unique<SilentListener>());
  return silent_.back()->port();
}

std::string client_name(Client client) { return client == Client::kSync ? "sync" : "async"; }

void run_on_loop(const std::function<asio::awaitable<void>()>& body) {
  asio::io_context loop;
  std::exception_ptr failure;
  bool finished = false;
  // The completion handler records how the coroutine ended; locals are captured by reference,
  // which holds as run() blocks until the loop has no work left.
  asio::co_spawn(loop, body(), [&](std::exception_ptr e) {
    failure = e;
    finished = true;
  });
  loop.run();
  if (failure) std::rethrow_exception(failure);
  // Reached when the coroutine waited on something nothing ever completed, leaving the loop
  // without work.
  if (!finished) throw std::logic_error("the loop ran out of work before the coroutine ended");
}

int open_descriptors() {
  int count = 0;
  // Reads the Linux /proc listing of this process.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count - 1;  // the iterator's own descriptor
}

int settle_descriptors(int count, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  int now = open_descriptors();
  // Polls every 10 ms and returns the last count even when it is still above the target.
  while (now > count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = open_descriptors();
  }
  return now;
}

nlohmann::ordered_json send(Client client, TestCall call) {
  // An empty CA file means trusting the test CA.
  if (call.tls.ca_file.empty()) call.tls.ca_file = test_certificates().ca.cert_file;
  if (client == Client::kSync) {
    nubo_http::PostRequest request{.url = call.url,
                                   .json = call.json,
                                   .headers = call.headers,
                                   .timeout = call.timeout,
                                   .follow_redirects = call.follow_redirects,
                                   .tls = call.tls,
                                   .deadline = call.deadline,
                                   .max_response_bytes = call.max_response_bytes};
    // -1 leaves the client's own default in place.
    if (call.max_redirects >= 0) request.max_redirects = call.max_redirects;
    nubo_http::Response response = nubo_http::post(request);
    response.raise_for_status();
    return response.json();
  }
  nlohmann::ordered_json body;
  run_on_loop([&]() -> asio::awaitable<void> {
    // The one timeout applies to each phase: connect, read, write and waiting for a pooled
    // connection.
    nubo_http::AsyncClientOptions options{.timeout = {.connect = call.timeout,
                                                      .read = call.timeout,
                                                      .write = call.timeout,
                                                      .pool = call.timeout},
                                          .limits = {.max_connections = call.max_connections},
                                          .follow_redirects = call.follow_redirects,
                                          .tls = call.tls,
                                          .deadline = call.deadline,
                                          .max_response_bytes = call.max_response_bytes};
    if (call.max_redirects >= 0) options.max_redirects = call.max_redirects;
    nubo_http::AsyncClient http(co_await asio::this_coro::executor, options);
    // The exception is held because co_await is not allowed inside a catch handler, and close must
    // be awaited on both paths.
    std::exception_ptr failure;
    try {
      nubo_http::Response response = co_await http.post(call.url, call.json, call.headers);
      response.raise_for_status();
      body = response.json();
    } catch (...) {
      failure = std::current_exception();
    }
    co_await http.close();
    if (failure) std::rethrow_exception(failure);
  });
  // body was set inside the coroutine; run_on_loop returns only after it finished or has thrown.
  return body;
}

}  // namespace nubo_testing
