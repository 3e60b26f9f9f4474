/*
 * Implements the lookups and checks of Response: case-blind header lookup that joins repeats, a
 * status check that throws a copy of the response, and JSON decoding that turns the host parser's
 * failures into InvalidJsonError with a fixed message.
 */
#include "platform/http/response.hpp"

#include <memory>

#include "platform/host/json.hpp"
#include "platform/http/errors.hpp"

namespace nubo_http {

namespace {

// Only ASCII A to Z are folded, so bytes outside ASCII must match exactly; names of different
// lengths never match.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
  std::optional<std::string> value;
  for (const auto& [n, v] : headers_) {
    if (!equals_ignoring_ascii_case(n, name)) continue;
    // Repeats are joined in wire order: "x-a: 1" then "X-A: 2" give "1, 2".
    if (value) {
      value->append(", ").append(v);
    } else {
      value = v;
    }
  }
  return value;
}

void Response::raise_for_status() const {
  if (is_success()) return;
  // The message follows the range: 503 gives "Server error status 503", 404 gives "Client error
  // status 404", and 1xx or 3xx give "Unexpected status".
  const char* kind = status_code_ >= 500   ? "Server error"
                     : status_code_ >= 400 ? "Client error"
                                           : "Unexpected status";
  // The error holds its own copy of the response, so it stays readable after this response is
  // gone.
  throw HttpStatusError(std::string(kind) + " status " + std::to_string(status_code_),
                        std::make_shared<const Response>(*this));
}

nlohmann::ordered_json Response::json() const {
  try {
    return nubo_host::parse_ordered_json(body_);
  } catch (const nubo_host::JsonError& e) {
    // Neither the parser's position nor the body goes into the message: only the kind.
    static_assert(nubo_host::MAX_JSON_DEPTH == 512, "the message names the depth");
    throw InvalidJsonError(e.too_deep() ? "The response body nests deeper than 512 levels"
                                        : "The response body is not valid JSON");
  }
}

}  // namespace nubo_http
