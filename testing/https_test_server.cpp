#include "testing/https_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/this_coro.hpp>
#include <filesystem>
#include <stdexcept>

namespace nubo_testing {

namespace {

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
  auto server =
      std::make_unique<httplib::SSLServer>([&identity, &pki, mutual, tls12_only](SSL_CTX& ctx) {
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        if (tls12_only) SSL_CTX_set_max_proto_version(&ctx, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate(&ctx, identity.cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(&ctx, identity.key.get()) != 1) {
          return false;
        }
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
  server_->new_task_queue = [threads] {
    return new httplib::ThreadPool(static_cast<std::size_t>(threads));
  };
  server_->set_tcp_nodelay(true);  // answers are small: no Nagle delay before the body
  server_->set_keep_alive_max_count(100000);
  server_->set_keep_alive_timeout(2);
  if (routes) routes(*server_);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: cannot bind 127.0.0.1");
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  watchdog_ = std::thread([this, lifetime = options.lifetime] {
    std::unique_lock lock(mutex_);
    stopped_.wait_for(lock, lifetime, [this] { return stopping_; });
    server_->stop();
  });
  // stop() does nothing before the listener runs, so a server stopped early would listen on.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!server_->is_running() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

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

namespace {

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

SilentListener::SilentListener() {
  fd_ = bound_socket(&port_);
  // Small buffers for the connections waiting in the backlog, so that a sender stalls soon.
  int small = 4096;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  if (::listen(fd_, 16) != 0) {
    ::close(fd_);
    throw std::runtime_error("listen failed");
  }
}

SilentListener::~SilentListener() { ::close(fd_); }

int unused_port() {
  int port = 0;
  ::close(bound_socket(&port));
  return port;
}

HttpsTestServer& TestPeers::serve(const HttpsTestServer::Routes& routes,
                                  HttpsTestServerOptions options) {
  servers_.push_back(std::make_unique<HttpsTestServer>(routes, options));
  return *servers_.back();
}

HttpsTestServer& TestPeers::answer(int status, const nubo_http::Headers& headers,
                                   const std::string& body, HttpsTestServerOptions options) {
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

int TestPeers::silent_port() {
  silent_.push_back(std::make_unique<SilentListener>());
  return silent_.back()->port();
}

std::string client_name(Client client) { return client == Client::kSync ? "sync" : "async"; }

void run_on_loop(const std::function<asio::awaitable<void>()>& body) {
  asio::io_context loop;
  std::exception_ptr failure;
  bool finished = false;
  asio::co_spawn(loop, body(), [&](std::exception_ptr e) {
    failure = e;
    finished = true;
  });
  loop.run();
  if (failure) std::rethrow_exception(failure);
  if (!finished) throw std::logic_error("the loop ran out of work before the coroutine ended");
}

int open_descriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count - 1;  // the iterator's own descriptor
}

int settle_descriptors(int count, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  int now = open_descriptors();
  while (now > count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = open_descriptors();
  }
  return now;
}

nlohmann::ordered_json send(Client client, TestCall call) {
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
    if (call.max_redirects >= 0) request.max_redirects = call.max_redirects;
    nubo_http::Response response = nubo_http::post(request);
    response.raise_for_status();
    return response.json();
  }
  nlohmann::ordered_json body;
  run_on_loop([&]() -> asio::awaitable<void> {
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
  return body;
}

}  // namespace nubo_testing
