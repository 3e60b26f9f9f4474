// The final response of an HTTP request: status, headers in wire order, body.
//
//   nubo_http::Response r = nubo_http::post({.url = url, .json = {{"text", text}}});
//   r.raise_for_status();                        // HttpStatusError unless 2xx
//   nlohmann::ordered_json body = r.json();      // InvalidJsonError unless JSON, 512 deep
//   std::optional<std::string> wait = r.header("retry-after");
//
// A plain value; safe to share between threads for reading.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nubo_http {

// Header fields in order, as (name, value) pairs. Request headers are sent in this order.
using Headers = std::vector<std::pair<std::string, std::string>>;

class Response {
 public:
  Response() = default;
  // Builds a response from its parts (the clients do; tests may too).
  Response(int status_code, Headers headers, std::string body)
      : status_code_(status_code), headers_(std::move(headers)), body_(std::move(body)) {}

  // Returns the HTTP status of the final response.
  int status_code() const noexcept { return status_code_; }
  // Returns the final response's header fields in wire order, names as received.
  const Headers& headers() const noexcept { return headers_; }
  // Returns the value of the header `name`, compared without regard to ASCII case; the values
  // of a repeated header are joined with ", ". Returns nullopt when the header is absent.
  std::optional<std::string> header(std::string_view name) const;
  // Returns the body bytes as received (after removing any transfer coding).
  const std::string& text() const noexcept { return body_; }

  // True for a 2xx status.
  bool is_success() const noexcept { return status_code_ >= 200 && status_code_ < 300; }
  // Throws HttpStatusError, holding a copy of this response, unless the status is 2xx.
  void raise_for_status() const;
  // Returns the body decoded as JSON, object members in body order. Throws InvalidJsonError
  // when the body is not one JSON value in UTF-8 or nests deeper than 512 levels
  // (nubo_host::MAX_JSON_DEPTH, told before anything is built). Decoding takes at most 48 bytes per
  // byte of body at its peak and time in proportion to the body.
  nlohmann::ordered_json json() const;

 private:
  int status_code_ = 0;
  Headers headers_;
  std::string body_;
};

}  // namespace nubo_http
