// Synchronous HTTP: one stand-alone POST of a JSON body per call, on a libcurl easy handle of its
// own, so no connection is kept or reused between calls.
//
//   nubo_http::Response r = nubo_http::post({
//       .url = "https://ner.example/v1/analyze",
//       .json = {{"text", text}},
//       .headers = {{"x-api-key", key}},
//       .timeout = nubo_http::to_timeout(100.0),
//   });
//   r.raise_for_status();
//   auto body = r.json();
//
// Thread-safe: calls from several threads are independent requests.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/http/errors.hpp"
#include "platform/http/options.hpp"
#include "platform/http/response.hpp"

namespace nubo_http {

// One POST request.
struct PostRequest {
  std::string url = "";                         // absolute http:// or https:// URL
  nlohmann::ordered_json json = nullptr;        // the body, sent as UTF-8 JSON
  Headers headers = {};                         // sent in order after the defaults (none)
  Timeout timeout = std::chrono::seconds(300);  // connect limit, and limit between bytes read
                                                // or written (each, not in total)
  bool follow_redirects = true;                 // follow 301, 302, 303, 307, 308 (true)
  int max_redirects = 30;                       // most redirects followed (30)
  TlsOptions tls = {};                          // CA file, client certificate (none)
  // Limit on the whole request, from the call until the last byte of the final response,
  // however steadily bytes arrive (none: no limit beyond `timeout`'s).
  std::optional<Timeout> deadline = std::nullopt;
  std::size_t max_response_bytes = DEFAULT_MAX_RESPONSE_BYTES;  // largest body taken (64 MiB)
};

// Sends `request` and returns the final response, whatever its status.
// Throws InvalidUrlError, InvalidHeaderError (a name that is not a token, or a name or value
// holding CR, LF or NUL), InvalidBodyError or TlsFileError before anything is sent;
// InvalidOptionsError for a client certificate without its key or the reverse; and the
// transport failures of errors.hpp: DeadlineExceededError past the deadline,
// ResponseTooLargeError for a body over the limit, TooManyOpenFilesError when no descriptor is
// left for a TLS file or the connection. A redirect to another origin (scheme, host and port) is
// refused with UnsafeRedirectError, so the caller's headers never reach another server.
Response post(const PostRequest& request);

}  // namespace nubo_http
