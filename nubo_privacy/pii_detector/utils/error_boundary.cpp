#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"

namespace nubo_privacy::pii_detector::utils::detail {

PrivacyDebugInfo converted_debug_info(std::string_view class_name, const std::exception& error,
                                      const NormalizeOptions& options) {
  try {
    return build_debug_info(class_name, {.error_type = nubo_core::type_name_of(error),
                                         .recognizer = options.recognizer,
                                         .status_code = options.status_code,
                                         .upstream_error_code = options.upstream_error_code,
                                         .upstream_request_id = options.upstream_request_id});
  } catch (const std::exception&) {
    // A converted failure must still come out typed: fall back to the two keys that need no
    // validation.
    PrivacyDebugInfo fallback;
    fallback.class_name = std::string(class_name);
    fallback.error_type = nubo_core::type_name_of(error);
    return fallback;
  }
}

}  // namespace nubo_privacy::pii_detector::utils::detail
