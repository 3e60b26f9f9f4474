/*
 * Serialises a PrivacyDebugInfo to ordered JSON by appending each set package field after the keys
 * written by the inherited DebugInfo.
 */
#include "nubo_privacy/exceptions.hpp"

namespace nubo_privacy {

nlohmann::ordered_json PrivacyDebugInfo::to_json() const {
  // The inherited keys come first, and an unset optional adds no key at all.
  nlohmann::ordered_json out = DebugInfo::to_json();
  if (parameter) out["parameter"] = *parameter;
  if (language) out["language"] = *language;
  if (recognizer) out["recognizer"] = *recognizer;
  if (status_code) out["status_code"] = *status_code;
  if (upstream_error_code) out["upstream_error_code"] = *upstream_error_code;
  if (upstream_request_id) out["upstream_request_id"] = *upstream_request_id;
  if (reason) out["reason"] = *reason;
  return out;
}

}  // namespace nubo_privacy
