/*
 * Throws an InvalidInputError asking for the `text` input as UTF-8, with debug info that names
 * TEXT as the parameter at fault.
 */
#include "nubo_privacy/pii_detector/utils/detail/text_input.hpp"

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"

namespace nubo_privacy::pii_detector::utils::detail {

void raise_text_not_utf8() {
  throw InvalidInputError(
      "The `text` input must be valid UTF-8. Provide the text as UTF-8, then try again.",
      build_debug_info<InvalidInputError>({.parameter = DiagnosticParameter::TEXT}));
}

}  // namespace nubo_privacy::pii_detector::utils::detail
