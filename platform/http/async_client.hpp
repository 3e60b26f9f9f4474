// Asynchronous HTTP on the caller's Asio loop: a client with a pool of keep-alive connections,
// driven by one libcurl multi handle whose sockets and timer are the loop's own.
//
//   asio::awaitable<void> run() {
//     nubo_http::AsyncClient client(co_await asio::this_coro::executor,
//                                   {.timeout = {.connect = 10s, .read = 300s},
//                                    .follow_redirects = true,
//                                    .tls = {.ca_file = "ca.pem"}});
//     nubo_http::Response r = co_await client.post(url, {{"text", text}}, headers);
//     r.raise_for_status();
//     co_await client.close();
//   }
//
// A client is bound to the executor it was made with: every request and the close run there, so
// several requests awaited on one loop thread run at once, up to `max_connections`. A client is
// not thread-safe; use it from coroutines of its own loop. Lifecycle: made (TLS files are read
// and checked here), used, then either closed by `close` (or by destruction, on the loop's
// thread or while the loop is not running), or ended with its loop: when the execution context
// goes first, the client gives back its connections, libcurl handles and timers as the context
// is destroyed, and may be destroyed later from any thread (`loop_ended`). After either,
// requests fail with ClientClosedError.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/http/errors.hpp"
#include "platform/http/options.hpp"
#include "platform/http/response.hpp"

namespace nubo_http {

// The time-outs of an asynchronous client, one per phase of a request.
struct Timeouts {
  Timeout connect = std::chrono::seconds(5);  // TCP connect and TLS handshake (5 s)
  Timeout read = std::chrono::seconds(5);     // longest wait for response bytes (5 s)
  Timeout write = std::chrono::seconds(5);    // longest wait to send request bytes (5 s)
  Timeout pool = std::chrono::seconds(5);     // longest wait for a free connection (5 s)
};

// The connection pool of an asynchronous client.
struct Limits {
  std::size_t max_connections = 100;           // most requests and connections at once (100)
  std::size_t max_keepalive_connections = 20;  // most idle connections kept open (20)
  Timeout keepalive_expiry = std::chrono::seconds(5);  // idle time after which a connection is
                                                       // no longer reused; whole seconds (5 s)
};

struct AsyncClientOptions {
  Timeouts timeout = {};          // per-phase time-outs (5 s each)
  Limits limits = {};             // pool limits (100 / 20 / 5 s)
  bool follow_redirects = false;  // follow 301, 302, 303, 307, 308 within the origin (false)
  int max_redirects = 20;         // most redirects followed (20)
  TlsOptions tls = {};            // CA file, client certificate and key (none)
  // Limit on each request as a whole, from `post` (the wait for a connection included) until
  // the last byte of the final response, however steadily bytes arrive (none: no limit beyond
  // the per-phase ones).
  std::optional<Timeout> deadline = std::nullopt;
  std::size_t max_response_bytes = DEFAULT_MAX_RESPONSE_BYTES;  // largest body taken (64 MiB)
};

class AsyncClient {
 public:
  // Makes a client on `executor`, reading and checking the TLS files now. Throws
  // InvalidOptionsError (a certificate without its key or the reverse, no connection allowed,
  // a negative redirect limit), TlsFileError (a file that cannot be read or holds nothing
  // usable) or TooManyOpenFilesError (no descriptor left to read a file).
  AsyncClient(asio::any_io_executor executor, AsyncClientOptions options = {});
  AsyncClient(AsyncClient&&) noexcept;
  AsyncClient& operator=(AsyncClient&&) noexcept;
  AsyncClient(const AsyncClient&) = delete;
  AsyncClient& operator=(const AsyncClient&) = delete;
  // Aborts what is still in flight and releases the connections, like `close` without waiting.
  ~AsyncClient();

  // Returns the executor the client is bound to.
  const asio::any_io_executor& get_executor() const noexcept;

  // Sends a POST of `json` with `headers` to `url` and returns the final response, whatever its
  // status. Throws what nubo_http::post throws before anything is sent, the transport failures
  // of errors.hpp (PoolTimeoutError when no connection frees up in time, DeadlineExceededError
  // past the deadline, ResponseTooLargeError for a body over the limit), ClientClosedError
  // after `close`, and nubo_core::CancelledError when the awaiting coroutine is cancelled
  // through its cancellation slot. A redirect to another origin is refused with
  // UnsafeRedirectError.
  asio::awaitable<Response> post(std::string url, nlohmann::ordered_json json,
                                 Headers headers = {});

  // Aborts the requests in flight or waiting for a connection (they fail with
  // ClientClosedError), closes every connection and releases the multi handle. Closing a closed
  // client does nothing. May be awaited from any executor; the work runs on the client's.
  asio::awaitable<void> close();

  // True once `close` has run, or the loop has ended.
  bool is_closed() const noexcept;
  // True once the client's execution context has been destroyed: the client then holds nothing
  // of it and may be destroyed from any thread.
  bool loop_ended() const noexcept;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace nubo_http
