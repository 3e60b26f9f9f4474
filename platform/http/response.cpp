#include "platform/http/response.hpp"

#include <memory>

#include "platform/http/errors.hpp"

namespace nubo_http {

namespace {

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
  const char* kind = status_code_ >= 500   ? "Server error"
                     : status_code_ >= 400 ? "Client error"
                                           : "Unexpected status";
  throw HttpStatusError(std::string(kind) + " status " + std::to_string(status_code_),
                        std::make_shared<const Response>(*this));
}

nlohmann::ordered_json Response::json() const {
  try {
    return nlohmann::ordered_json::parse(body_);
  } catch (const nlohmann::json::exception&) {
    // The parser's message quotes the body; the failure says only what kind it is.
    throw InvalidJsonError("The response body is not valid JSON");
  }
}

}  // namespace nubo_http
