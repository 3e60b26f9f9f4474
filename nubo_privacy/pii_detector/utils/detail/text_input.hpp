// The refusal of a `text` input that is not valid UTF-8, the same from every entry point of the
// analyzer and the anonymiser, whatever the analyzer behind the anonymiser:
//
//   if (!nubo_host::is_valid_utf8(text)) detail::raise_text_not_utf8();
//
// No public header includes this one.
#pragma once

namespace nubo_privacy::pii_detector::utils::detail {

// Throws the InvalidInputError that names the parameter "text" and says it must be UTF-8.
[[noreturn]] void raise_text_not_utf8();

}  // namespace nubo_privacy::pii_detector::utils::detail
