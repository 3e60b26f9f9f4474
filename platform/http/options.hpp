// The settings shared by the synchronous and the asynchronous client: TLS files, time-outs and
// the size limit of an answer.
//
// What both clients always do, whatever the settings: verify the server's certificate and host
// name, speak HTTP/1.1 over TLS 1.2 or later (or plain HTTP for http:// URLs), send the body as
// UTF-8 JSON with "Content-Type: application/json" unless the caller's headers name a content
// type, never send "Expect: 100-continue", and refuse a response body larger than the request's
// limit as soon as its size is known (from its Content-Length, else when the limit is passed),
// so no more of it is read or held, and refuse response headers past libcurl's limits (a line
// of 100 KiB, a head of 300 KiB) the same way (ResponseTooLargeError).
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace nubo_http {

// A time-out. Zero or negative values expire at once.
using Timeout = std::chrono::milliseconds;

// Returns `seconds` as a Timeout, rounded up to whole milliseconds; NaN and values <= 0 give
// zero, values beyond about 24 days saturate there.
Timeout to_timeout(double seconds) noexcept;

// The default limit on a response body: 64 MiB.
inline constexpr std::size_t DEFAULT_MAX_RESPONSE_BYTES = std::size_t{64} << 20;

// TLS files, each a PEM file path; an empty path means "not given".
struct TlsOptions {
  std::string ca_file = "";  // CA certificates that alone are trusted; empty: the system store
  std::string client_cert_file = "";  // client certificate for mutual TLS (with the key)
  std::string client_key_file = "";   // unencrypted private key of client_cert_file
};

}  // namespace nubo_http
