#include "nubo_privacy/pii_detector/utils/debug_info.hpp"

namespace nubo_privacy::pii_detector::utils {

namespace {

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Both checks are hand-written full matches of fixed ASCII shapes: cheaper than a regex and with
// nothing to compile at start-up. Hexadecimal digits have no case-insensitive equivalents outside
// ASCII, so accepting exactly [0-9A-Fa-f] is the caseless match of [0-9a-f].
bool is_valid_upstream_error_code(std::string_view code) noexcept {
  if (code.empty() || code.size() > 64 || !is_ascii_upper(code.front())) return false;
  for (char c : code.substr(1)) {
    if (!is_ascii_upper(c) && !is_ascii_digit(c) && c != '_') return false;
  }
  return true;
}

bool is_valid_upstream_request_id(std::string_view id) noexcept {
  if (id.size() == 32) {
    for (char c : id) {
      if (!is_hex_digit(c)) return false;
    }
    return true;
  }
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_position ? id[i] != '-' : !is_hex_digit(id[i])) return false;
  }
  return true;
}

PrivacyDebugInfo build_debug_info(std::string_view class_name, const DebugInfoFields& fields) {
  PrivacyDebugInfo info;
  info.class_name = std::string(class_name);
  if (fields.error_type) info.error_type = fields.error_type;
  if (fields.parameter) info.parameter = fields.parameter;
  if (fields.language && (*fields.language == "en" || *fields.language == "id")) {
    info.language = fields.language;
  }
  if (fields.recognizer) info.recognizer = fields.recognizer;
  if (fields.status_code) info.status_code = fields.status_code;
  if (fields.upstream_error_code && is_valid_upstream_error_code(*fields.upstream_error_code)) {
    info.upstream_error_code = fields.upstream_error_code;
  }
  if (fields.upstream_request_id && is_valid_upstream_request_id(*fields.upstream_request_id)) {
    info.upstream_request_id = fields.upstream_request_id;
  }
  if (fields.reason) info.reason = fields.reason;
  return info;
}

}  // namespace nubo_privacy::pii_detector::utils
