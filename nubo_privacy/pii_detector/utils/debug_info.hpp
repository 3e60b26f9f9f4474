// Builds the diagnostics record (PrivacyDebugInfo) that every package error carries: the one way
// the library fills one. The record holds metadata only; values that fail validation are left
// out silently, never recorded.
//
//   throw InvalidInputError("Text must not be blank.",
//                           build_debug_info<InvalidInputError>({.parameter = "text"}));
//   catch (const std::exception& e) {
//     throw ModelOutputError(build_debug_info<ModelOutputError>(e, {.reason = "..."}));
//   }
//
// Pure functions; safe to call from any thread.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "nubo_privacy/exceptions.hpp"
#include "platform/nubo_core/exceptions.hpp"

namespace nubo_privacy::pii_detector::utils {

// The library-defined names that may stand in the record's `parameter`.
struct DiagnosticParameter {
  static constexpr const char* TEXT = "text";
  static constexpr const char* LANGUAGE = "language";
  static constexpr const char* ENTITIES = "entities";
  static constexpr const char* MODEL_PATH = "model_path";
  static constexpr const char* CHUNK_BATCH_SIZE = "CHUNK_BATCH_SIZE";
  static constexpr const char* MAX_TOKENS = "max_tokens";
  static constexpr const char* CLIENT_CERT_PATH = "client_cert_path";
  static constexpr const char* CLIENT_KEY_PATH = "client_key_path";

  DiagnosticParameter() = delete;
};

// The library-defined names that may stand in the record's `recognizer`: the class names of the
// remote recognizers.
struct RecognizerName {
  static constexpr const char* PROSA = "ProsaRemoteRecognizer";
  static constexpr const char* VELMORA_NER_API = "VelmoraNerApiRemoteRecognizer";
  static constexpr const char* VELMORA_NER_API_ASYNC = "VelmoraNerApiRemoteRecognizerAsync";

  RecognizerName() = delete;
};

// The optional keys of build_debug_info; each defaults to absent.
struct DebugInfoFields {
  std::optional<std::string> error_type = std::nullopt;  // type name of the caught error (absent)
  std::optional<std::string> parameter = std::nullopt;   // a DiagnosticParameter value (absent)
  std::optional<std::string> language = std::nullopt;    // kept only when "en" or "id" (absent)
  std::optional<std::string> recognizer = std::nullopt;  // a RecognizerName value (absent)
  std::optional<int> status_code = std::nullopt;         // HTTP status, kept unchanged (absent)
  std::optional<std::string> upstream_error_code =
      std::nullopt;  // kept only when a valid code (absent)
  std::optional<std::string> upstream_request_id =
      std::nullopt;                                  // kept only when a valid UUID (absent)
  std::optional<std::string> reason = std::nullopt;  // fixed library text, never input (absent)
};

// Returns the record for an error class named `class_name`, filled in key order: class_name,
// then error_type, parameter, language, recognizer, status_code, upstream_error_code,
// upstream_request_id and reason, each only when given and valid.
PrivacyDebugInfo build_debug_info(std::string_view class_name, const DebugInfoFields& fields = {});

// Returns the record for ErrorClass.
template <class ErrorClass>
PrivacyDebugInfo build_debug_info(const DebugInfoFields& fields = {}) {
  static_assert(std::is_base_of_v<BasePrivacyError, ErrorClass>);
  return build_debug_info(ErrorClass::kName, fields);
}

// Returns the record for ErrorClass replacing the caught `error`: its error_type is the type
// name of `error` (nothing else of `error` is read) and overrides fields.error_type.
template <class ErrorClass>
PrivacyDebugInfo build_debug_info(const std::exception& error, DebugInfoFields fields = {}) {
  static_assert(std::is_base_of_v<BasePrivacyError, ErrorClass>);
  fields.error_type = nubo_core::type_name_of(error);
  return build_debug_info(ErrorClass::kName, fields);
}

// True when `code` is an acceptable upstream error code: one ASCII capital, then up to 63 ASCII
// capitals, digits or underscores.
bool is_valid_upstream_error_code(std::string_view code) noexcept;
// True when `id` is a UUID as 32 hexadecimal digits or in the 8-4-4-4-12 form, either case.
bool is_valid_upstream_request_id(std::string_view id) noexcept;

}  // namespace nubo_privacy::pii_detector::utils
