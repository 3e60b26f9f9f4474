// Turns a failed call to a remote NER service into one typed package error: the kind of failure
// by class and code, metadata-only diagnostics, and for retryable kinds the wait the server
// asked for.
//
//   try {
//     nubo_http::Response r = nubo_http::post({...});
//     r.raise_for_status();
//     return convert(r.json());
//   } catch (const nubo_core::CancelledError&) {
//     throw;
//   } catch (const std::exception&) {
//     std::rethrow_exception(
//         resolve_remote_error(std::current_exception(), RecognizerName::PROSA));
//   }
//
// The caught failures are the HTTP layer's typed failures (platform/http/errors.hpp); the
// failure families of the described Python clients map onto them one to one:
//
//   requests.RequestException, httpx.HTTPError       nubo_http::HttpError (every transport
//                                                    failure)
//   requests.Timeout, httpx.TimeoutException         nubo_http::TimeoutError (connect, read,
//                                                    write, pool, the whole request's deadline)
//   requests.ConnectionError, httpx.NetworkError     nubo_http::ConnectionError
//   requests.exceptions.SSLError, ssl.SSLError       nubo_http::TlsError (a handshake or peer
//                                                    failure), nubo_http::TlsFileContentError
//                                                    (a TLS file with nothing usable)
//   requests.HTTPError, httpx.HTTPStatusError        nubo_http::HttpStatusError, whose
//                                                    response() gives status_code(), header()
//                                                    and json()
//   requests.exceptions.InvalidJSONError             nubo_http::InvalidJsonError (not JSON, or
//                                                    nested too deep), and
//                                                    nubo_http::ResponseTooLargeError (an answer
//                                                    refused for the size of its body or head)
//   ValueError, KeyError, TypeError, AttributeError  nlohmann::json::exception (parse, type,
//   (an answer of the wrong shape)                   key and iterator errors),
//                                                    std::invalid_argument, std::out_of_range,
//                                                    std::bad_optional_access,
//                                                    std::bad_variant_access
//   an explicit cause (__cause__)                    a std::nested_exception's nested failure
//   any other Exception                              any other std::exception
//
// Exceptions that are not std::exceptions are outside the ordinary family and come back
// unchanged, as package errors do.
//
// Pure functions: no logging, no state, no I/O beyond reading the failure's response and the
// clock. Safe to call from any thread.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nubo_privacy/exceptions.hpp"

namespace nubo_privacy::pii_detector::recognizer {

// Returns the current time; resolve_remote_error reads it to turn a "Retry-After" HTTP date
// into seconds.
using RemoteErrorClock = std::function<std::chrono::system_clock::time_point()>;

namespace detail {

// How many failures of a nested-exception chain, the caught one first, are examined for a TLS
// failure.
inline constexpr int MAX_CAUSE_DEPTH = 10;

}  // namespace detail

// Returns the package error to throw for the caught failure `error` of a call made by the
// remote recognizer named `recognizer` (a RecognizerName value; other names reach the
// diagnostics unchanged). A package error comes back as the very same exception_ptr, as does an
// exception that is not a std::exception. Otherwise the result is a new error of the class the
// failure's kind selects (time-out, TLS, connection, auth (401, 403), rate limit (429), server
// (>= 500), request (any other status or transport failure), invalid response, else
// PrivacyRuntimeError) with the default message and diagnostics of class, the failure's type
// name, the recognizer, the HTTP status and, for the in-house service's recognizers, the code
// and request id of its error envelope when well formed. A rate-limit or server error whose
// response has a usable "Retry-After" (whole seconds, or an HTTP date read against `now`) carries
// {retryable: true, retry_after_seconds: n} as its own recovery. A null `error` gives a
// PrivacyRuntimeError. Throws nothing of its own apart from allocation failures; never nests or
// keeps `error`.
std::exception_ptr resolve_remote_error(std::exception_ptr error, std::string_view recognizer,
                                        const RemoteErrorClock& now = {});

// Checks the client certificate and key paths of a remote recognizer: an empty path counts as
// absent, and one given without the other throws InvalidConfigError with the default message
// and diagnostics {class_name, parameter}, the parameter naming the absent one
// ("client_key_path" when the key is absent, else "client_cert_path").
void validate_client_certificate_paths(const std::optional<std::string>& client_cert_path,
                                       const std::optional<std::string>& client_key_path);

}  // namespace nubo_privacy::pii_detector::recognizer
