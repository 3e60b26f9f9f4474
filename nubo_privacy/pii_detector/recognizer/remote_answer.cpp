/*
 * Reads members and offsets from a remote NER service's JSON answer, throwing InvalidAnswerError
 * for any shape it cannot use. It also turns the failure of a remote call into the library's error
 * types. In resolve_call_failure, TLS file problems and bad HTTP client options become TLS or
 * configuration errors. Everything else goes through resolve_remote_error, except that a generic
 * std::exception which would be classed as an invalid response becomes a PrivacyRuntimeError
 * instead.
 */
#include "nubo_privacy/pii_detector/recognizer/detail/remote_answer.hpp"

#include <string>

#include "nubo_privacy/exceptions.hpp"
#include "nubo_privacy/pii_detector/recognizer/remote_error.hpp"
#include "nubo_privacy/pii_detector/utils/debug_info.hpp"
#include "nubo_privacy/pii_detector/utils/error_boundary.hpp"
#include "platform/http/errors.hpp"

namespace nubo_privacy::pii_detector::recognizer::detail {

// Every answer fault passes through here, so the exception type and its fixed text are chosen in
// one place.
void invalid_answer(const char* what) { throw InvalidAnswerError(what); }

const nlohmann::ordered_json& answer_member(const nlohmann::ordered_json& entity, const char* key) {
  // find on a non-object also returns end(), so a non-object entity is reported as lacking the
  // member instead of raising a type error.
  auto it = entity.find(key);
  if (it == entity.end()) invalid_answer("an answer entity lacks a member");
  return *it;
}

// There are two branches because nlohmann stores non-negative integers as unsigned and negative
// ones as signed; floats and non-numbers are rejected. With limit 10, the value 10 is accepted,
// while 11 and -1 reach the out-of-range throw.
std::uint64_t answer_offset(const nlohmann::ordered_json& value, std::uint64_t limit) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= limit) return v;
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= limit) return static_cast<std::uint64_t>(v);
  } else {
    invalid_answer("an answer offset is not an integer");
  }
  // Reached only for an integer outside [0, limit]; invalid_answer never returns, so control never
  // falls off the end.
  invalid_answer("an answer offset lies outside the text");
}

namespace {

bool is_invalid_response(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const RemoteRecognizerInvalidResponseError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::exception_ptr resolve_call_failure(std::exception_ptr failure, std::string_view recognizer) {
  const std::string name(recognizer);
  try {
    std::rethrow_exception(failure);
  } catch (const nubo_http::TlsFileError& e) {
    return std::make_exception_ptr(RemoteRecognizerTLSError(
        utils::build_debug_info<RemoteRecognizerTLSError>(e, {.recognizer = name})));
  } catch (const nubo_http::InvalidOptionsError& e) {
    return std::make_exception_ptr(
        InvalidConfigError(utils::build_debug_info<InvalidConfigError>(e, {.recognizer = name})));
  } catch (const InvalidAnswerError&) {    // what the answer's own faults are
  } catch (const nubo_http::HttpError&) {  // what the exchange and the decoding raise
  } catch (const BasePrivacyError&) {
  } catch (const std::exception& e) {
    // The invalid-response class is thereby kept for faults of the answer and of the HTTP
    // exchange; other standard exceptions that would land there are reported as runtime errors.
    std::exception_ptr resolved = resolve_remote_error(failure, recognizer);
    if (is_invalid_response(resolved)) {
      return std::make_exception_ptr(
          utils::convert_error<PrivacyRuntimeError>(e, {.recognizer = name}));
    }
    return resolved;
  } catch (...) {
  }
  // InvalidAnswerError, HttpError, library errors and non-standard exceptions all end up here and
  // go through the normal classification.
  return resolve_remote_error(failure, recognizer);
}

}  // namespace nubo_privacy::pii_detector::recognizer::detail
