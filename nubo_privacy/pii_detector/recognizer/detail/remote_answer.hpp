// Internal to the remote recognizers: reading the JSON answer of a remote NER service, and the
// one resolution of a failed call that all of them share. A fault of the answer is an
// InvalidAnswerError, so that only an answer that cannot be used becomes an invalid response:
// a value or key error raised by the recognizer's own code is reported as the fault it is. Its
// text is fixed, never a value of the answer, so no answer content reaches the diagnostics.
#pragma once

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "platform/nubo_core/exceptions.hpp"

namespace nubo_privacy::pii_detector::recognizer::detail {

// The answer of the service cannot be turned into results. A std::invalid_argument, as the value
// error of a wrong answer is, with a type name of its own.
class InvalidAnswerError final : public std::invalid_argument, public nubo_core::NamedError {
 public:
  explicit InvalidAnswerError(const char* what) : std::invalid_argument(what) {}
  std::string_view type_name() const noexcept override { return "InvalidAnswerError"; }
};

// Throws InvalidAnswerError(what): the answer cannot be turned into results.
[[noreturn]] void invalid_answer(const char* what);

// Returns the member `key` of the answer entity `entity` (an object).
const nlohmann::ordered_json& answer_member(const nlohmann::ordered_json& entity, const char* key);

// Returns the offset `value` when it is a JSON integer in [0, limit].
std::uint64_t answer_offset(const nlohmann::ordered_json& value, std::uint64_t limit);

// Returns the package error that the remote recognizer `recognizer` throws for the failure
// `failure` of its call: what resolve_remote_error chooses, except that a TLS file that cannot be
// used is a RemoteRecognizerTLSError, incoherent TLS settings are an InvalidConfigError, and a
// failure that would be an invalid response although no answer caused it (a value, key, type or
// JSON error of the code itself) is a PrivacyRuntimeError.
std::exception_ptr resolve_call_failure(std::exception_ptr failure, std::string_view recognizer);

}  // namespace nubo_privacy::pii_detector::recognizer::detail
