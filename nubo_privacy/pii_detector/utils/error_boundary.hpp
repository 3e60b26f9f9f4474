// The error boundary: where operational failures would leave the library, foreign exceptions
// become package errors with metadata-only diagnostics, while package errors and cancellation
// pass through unchanged.
//
//   auto results = privacy_errors([&] { return engine.analyze(text); });
//   privacy_errors<ModelLoadError>([&] { model = load(path); });
//
//   catch (...) {  // a remote call failed
//     std::exception_ptr e = normalize_error<RemoteRecognizerServerError>(
//         std::current_exception(), {.recognizer = RecognizerName::PROSA, .status_code = 503});
//     std::rethrow_exception(e);
//   }
//
// Stateless; safe to use from any number of threads at once.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "platform/nubo_core/cancellation.hpp"
#include "platform/nubo_core/exceptions.hpp"

namespace nubo_privacy::pii_detector::utils {

// The cancellation error of a future (lives in platform/nubo_core/cancellation.hpp). Boundaries
// let it through unchanged.
using CancelledError = nubo_core::CancelledError;

// The optional diagnostics of a converted failure; each defaults to absent. The upstream values
// are taken unvalidated from a service's error envelope; the record builder validates them.
struct NormalizeOptions {
  std::optional<std::string> recognizer = std::nullopt;  // a RecognizerName value (absent)
  std::optional<int> status_code = std::nullopt;         // HTTP status from the transport (absent)
  std::optional<std::string> upstream_error_code = std::nullopt;  // envelope's code (absent)
  std::optional<std::string> upstream_request_id = std::nullopt;  // envelope's request id (absent)
};

namespace detail {

// Returns the record of a converted failure; on an ordinary failure while building it, the
// minimal record of class_name and error_type alone.
PrivacyDebugInfo converted_debug_info(std::string_view class_name, const std::exception& error,
                                      const NormalizeOptions& options);

}  // namespace detail

// Returns a new, unthrown ErrorClass replacing the foreign `error`: the class's default message
// (never one derived from `error`) and a record of class_name, error_type and the given options.
// Nothing of `error` but its type name reaches the new error.
template <class ErrorClass = PrivacyRuntimeError>
ErrorClass convert_error(const std::exception& error, const NormalizeOptions& options = {}) {
  static_assert(std::is_base_of_v<BasePrivacyError, ErrorClass>);
  return ErrorClass(detail::converted_debug_info(ErrorClass::kName, error, options));
}

// Returns the error to throw for the caught `error`: `error` itself when it is a package error
// (options and ErrorClass ignored) or not a std::exception at all, else a new ErrorClass built by
// convert_error. Throws nothing itself apart from allocation failures.
template <class ErrorClass = PrivacyRuntimeError>
std::exception_ptr normalize_error(std::exception_ptr error, const NormalizeOptions& options = {}) {
  static_assert(std::is_base_of_v<BasePrivacyError, ErrorClass>);
  if (!error) return error;
  try {
    std::rethrow_exception(error);
  } catch (const BasePrivacyError&) {
    return error;
  } catch (const std::exception& e) {
    return std::make_exception_ptr(convert_error<ErrorClass>(e, options));
  } catch (...) {
    return error;
  }
}

// Runs `fn` and returns its result. A package error or CancelledError leaving `fn` is rethrown
// unchanged; any other std::exception is replaced by a new ErrorClass (default message, record
// of class_name and error_type) with the caught failure suppressed: not nested, kept only as the
// new error's suppressed_context(). Exceptions of no std::exception type pass untouched.
template <class ErrorClass = PrivacyRuntimeError, class F>
decltype(auto) privacy_errors(F&& fn) {
  static_assert(std::is_base_of_v<BasePrivacyError, ErrorClass>);
  try {
    return std::invoke(std::forward<F>(fn));
  } catch (const BasePrivacyError&) {
    throw;
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    ErrorClass converted = convert_error<ErrorClass>(e);
    converted.set_suppressed_context(std::current_exception());
    throw converted;
  }
}

}  // namespace nubo_privacy::pii_detector::utils
