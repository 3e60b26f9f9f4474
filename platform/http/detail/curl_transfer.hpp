// Internal to the HTTP clients: what the synchronous and the asynchronous client share on top of
// libcurl: the checked TLS material, the request checks, the one option builder of an easy
// handle, the tracking of a transfer's phase and activity, and the one failure classifier.
// Not included by any public header.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/errors.hpp"
#include "platform/http/options.hpp"
#include "platform/http/response.hpp"

namespace nubo_http::detail {

// Initialises libcurl once per process.
void ensure_curl_initialised();

// The contents of the TLS files, read and checked with the TLS library. Empty strings are files
// not given. A plain value.
struct TlsMaterial {
  std::string ca_pem;
  std::string client_cert_pem;
  std::string client_key_pem;
};

// Reads and checks the files of `options`. Throws InvalidOptionsError for a certificate without
// its key (or the reverse), TlsFileReadError and TlsFileContentError.
TlsMaterial load_tls_material(const TlsOptions& options);

// The scheme, host and port of a URL; two URLs share an origin when all three are equal (the
// host without regard to ASCII case).
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin& other) const noexcept;
};

// Returns the origin of an absolute http or https URL; throws InvalidUrlError otherwise.
Origin origin_of(const std::string& url);

// What one request sends and how, once checked.
struct RequestPlan {
  std::string url;
  Origin origin;
  std::string body;  // UTF-8 JSON
  std::shared_ptr<curl_slist> headers;
  Timeout connect_timeout{0};
  Timeout read_timeout{0};
  Timeout write_timeout{0};
  bool follow_redirects = false;
  long max_redirects = 0;
  long keepalive_seconds = 0;  // longest idle time of a reused connection; 0: libcurl's default
  bool forbid_reuse = false;   // close the connection after the transfer
  const TlsMaterial* tls = nullptr;  // outlives the transfer
  // When the whole request must have ended; none: no overall limit.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::size_t max_response_bytes = DEFAULT_MAX_RESPONSE_BYTES;  // largest body of any response
};

// Checks and encodes a request: the URL (InvalidUrlError), the headers (InvalidHeaderError),
// the body (InvalidBodyError) and the redirect limit (InvalidOptionsError).
RequestPlan plan_request(const std::string& url, const nlohmann::ordered_json& json,
                         const Headers& headers);

// One request on its own easy handle: sets every option from the plan, collects the final
// response, tracks the phase and the last byte moved for the read and write time-outs and the
// request's deadline, refuses redirects that leave the origin and bodies over the size limit,
// and classifies how it ended. Not thread-safe; owned by one driver (a multi handle) at a time.
class Transfer {
 public:
  enum class Phase { kConnecting, kSending, kReceiving };
  using Clock = std::chrono::steady_clock;

  // Builds the easy handle for `plan`, which must outlive the transfer.
  explicit Transfer(const RequestPlan& plan);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const noexcept { return easy_; }

  // Returns the next moment a limit can run out: the request's deadline, or sooner the read or
  // write limit of the current phase (none while the connection is being made: libcurl's
  // connect time-out covers that phase). Nullopt when no limit is pending.
  std::optional<Clock::time_point> next_deadline() const noexcept;
  // Records a deadline, read or write time-out when one has run out at `now`; returns true then.
  bool check_deadlines(Clock::time_point now);
  // Records `failure` as how the transfer ended, whatever libcurl reports afterwards.
  void fail(std::exception_ptr failure) noexcept;

  // Returns the failure for libcurl's `result`, or null when the transfer succeeded.
  std::exception_ptr failure_for(CURLcode result) const;
  // Returns the final response; call once the transfer succeeded.
  Response take_response();

 private:
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                         curl_off_t ulnow);
  static int on_connected(void* self, char*, char*, int, int);
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose,
                                      struct curl_sockaddr* address);
  static CURLcode on_tls_context(CURL*, void* ssl_ctx, void*);
  std::optional<Clock::time_point> inactivity_deadline() const noexcept;
  bool redirect_allowed() const;
  // True when the body announced by the headers just ended would pass the size limit.
  bool announced_body_too_large() const;
  // True when the server asked for a client certificate on this transfer's new connection and
  // then dropped it before any byte of an answer: its refusal of the certificate.
  bool client_certificate_refused() const noexcept;
  // True while the head of the final response is being read: the request is out and the blank
  // line that ends a head has not come.
  bool receiving_head() const noexcept { return phase_ == Phase::kReceiving && !head_ended_; }
  void touch() noexcept { last_activity_ = Clock::now(); }

  const RequestPlan& plan_;
  CURL* easy_ = nullptr;
  Phase phase_ = Phase::kConnecting;
  Clock::time_point last_activity_ = Clock::now();
  curl_off_t last_up_ = 0;
  curl_off_t last_down_ = 0;
  int status_ = 0;
  bool answered_ = false;    // some byte of a response has arrived
  bool head_ended_ = false;  // the blank line after the latest status line has arrived
  bool client_certificate_requested_ = false;
  Headers headers_;
  std::string body_;
  std::exception_ptr failure_;
  // libcurl's own description of a failure. Read only to tell a TLS alert from a dropped
  // connection; it holds the URL and is never copied into a message.
  char error_buffer_[CURL_ERROR_SIZE] = {};
};

}  // namespace nubo_http::detail
