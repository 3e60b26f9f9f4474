// The errors the library raises, each with a stable code "NUBO-PRIV-...", a default message, a
// metadata-only diagnostics record and a retry hint.
//
// Every concrete error also derives from the standard category of the failure it replaces, so
// handlers written against that category keep catching it:
//   value errors          std::invalid_argument  (input, configuration, language, tokenizer,
//                                                 model output)
//   import errors         nubo_privacy::ImportError (missing dependency)
//   runtime errors        std::runtime_error     (model load, inference, internal, all remote)
// `BasePrivacyError` itself is not a std::exception: catch it before std::exception.
//
// Three ways to build an error:
//   throw InvalidInputError("Text must not be blank.", build_debug_info<InvalidInputError>(...));
//   throw InvalidConfigError(build_debug_info<InvalidConfigError>({.parameter = "model_path"}));
//   throw MissingDependencyError();
// The last two carry the class's default message.
#pragma once

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/nubo_core/exceptions.hpp"

namespace nubo_privacy {

using nubo_core::BaseError;
using nubo_core::DebugInfo;
using nubo_core::RecoveryInfo;

// The diagnostics record of a package error: metadata only, never input text, URLs or a caught
// error's message. Keys come in declaration order (the two inherited ones first) and are present
// only when set. Fill it with build_debug_info. A plain value; equality compares keys and values.
struct PrivacyDebugInfo : nubo_core::DebugInfo {
  std::optional<std::string> parameter = std::nullopt;  // input or configuration parameter involved
  std::optional<std::string> language = std::nullopt;   // supported language code involved
  std::optional<std::string> recognizer = std::nullopt;  // recognizer class involved
  std::optional<int> status_code = std::nullopt;         // HTTP status returned by a remote service
  std::optional<std::string> upstream_error_code =
      std::nullopt;  // validated code from a service's envelope
  std::optional<std::string> upstream_request_id =
      std::nullopt;                                  // validated request id from the same envelope
  std::optional<std::string> reason = std::nullopt;  // fixed text written by the library itself

  // Returns the record as a JSON object holding the present keys in order.
  nlohmann::ordered_json to_json() const;

  bool operator==(const PrivacyDebugInfo&) const = default;
};

// The import-error category: failures to provide an optional component. Derives from
// std::exception alone.
class ImportError : public std::exception {
 public:
  explicit ImportError(std::string message)
      : message_(std::make_shared<const std::string>(std::move(message))) {}
  const char* what() const noexcept override { return message_->c_str(); }

 private:
  std::shared_ptr<const std::string> message_;  // shared, so copying never throws
};

// Abstract root of every package error. Never thrown itself; concrete classes are.
//
// Class-level attributes of every class: kName (the class name used in diagnostics), kCode and
// kDefaultMessage (nullptr on the two abstract classes), kRetryable and class_recovery() (the
// class's retry hint). A thrown error is only read, except that the remote-failure mapping may
// replace `recovery` on an instance it has just built.
class BasePrivacyError : public nubo_core::BaseError {
 public:
  static constexpr const char* kName = "BasePrivacyError";
  static constexpr const char* kCode = nullptr;
  static constexpr const char* kDefaultMessage = nullptr;
  static constexpr bool kRetryable = false;

  ~BasePrivacyError() override = default;

  // Returns the diagnostics record.
  const PrivacyDebugInfo& debug_info() const noexcept override { return debug_info_; }

  // Throws this error as its most-derived class.
  [[noreturn]] virtual void raise() const = 0;
  // Returns a copy of this error as its most-derived class.
  virtual std::unique_ptr<BasePrivacyError> clone() const = 0;
  // Returns this error, as its most-derived class, in an exception_ptr.
  virtual std::exception_ptr to_exception_ptr() const = 0;

  // Returns the foreign failure this error replaced, when an error boundary converted one. It is
  // kept for debuggers only: nothing prints it and it is never part of the message or record.
  const std::exception_ptr& suppressed_context() const noexcept { return suppressed_context_; }
  // Records the foreign failure this error replaces (not nested: what() and the record stay
  // free of it).
  void set_suppressed_context(std::exception_ptr context) {
    suppressed_context_ = std::move(context);
  }

 protected:
  BasePrivacyError(std::string message, PrivacyDebugInfo debug_info,
                   nubo_core::RecoveryInfo recovery)
      : BaseError(std::move(message), recovery), debug_info_(std::move(debug_info)) {}
  BasePrivacyError(const BasePrivacyError&) = default;
  BasePrivacyError& operator=(const BasePrivacyError&) = default;

 private:
  PrivacyDebugInfo debug_info_;
  std::exception_ptr suppressed_context_;
};

// Abstract common base of the eight remote-service errors; a runtime error. Catch it to handle
// every failure of a remote recognizer.
class BaseRemoteRecognizerError : public BasePrivacyError, public std::runtime_error {
 public:
  static constexpr const char* kName = "BaseRemoteRecognizerError";
  static constexpr const char* kCode = nullptr;
  static constexpr const char* kDefaultMessage = nullptr;

  const char* what() const noexcept override { return message().c_str(); }

 protected:
  BaseRemoteRecognizerError(std::string message, PrivacyDebugInfo debug_info,
                            nubo_core::RecoveryInfo recovery)
      : BasePrivacyError(message, std::move(debug_info), recovery), std::runtime_error(message) {}
};

namespace detail {

// A package error that adds one standard category beside BasePrivacyError.
template <class Category>
class CategorizedError : public BasePrivacyError, public Category {
 public:
  const char* what() const noexcept override { return message().c_str(); }

 protected:
  CategorizedError(std::string message, PrivacyDebugInfo debug_info,
                   nubo_core::RecoveryInfo recovery)
      : BasePrivacyError(message, std::move(debug_info), recovery), Category(message) {}
};

// Implements the per-class members of a concrete error from the constants Derived declares,
// and its three constructors.
template <class Derived, class Parent>
class ConcreteError : public Parent {
 public:
  // Returns the class's own retry hint.
  static nubo_core::RecoveryInfo class_recovery() { return {.retryable = Derived::kRetryable}; }

  // Builds the error with the raise site's own message and a record.
  ConcreteError(std::string message, PrivacyDebugInfo debug_info = {})
      : Parent(std::move(message), std::move(debug_info), class_recovery()) {
    // A concrete class that forgot one of its constants would inherit the abstract base's: a
    // null code or message, or the base's name in every diagnostics record.
    static_assert(Derived::kCode != nullptr && Derived::kDefaultMessage != nullptr,
                  "a concrete error declares kCode and kDefaultMessage");
    static_assert(std::string_view(Derived::kName) != std::string_view(Parent::kName),
                  "a concrete error declares its own kName");
  }
  // Builds the error with the class's default message and a record.
  explicit ConcreteError(PrivacyDebugInfo debug_info)
      : ConcreteError(std::string(Derived::kDefaultMessage), std::move(debug_info)) {}
  // Builds the error with the class's default message and an empty record.
  ConcreteError() : ConcreteError(PrivacyDebugInfo{}) {}

  std::string_view type_name() const noexcept override { return Derived::kName; }
  std::string_view code() const noexcept override { return Derived::kCode; }
  std::string_view default_message() const noexcept override { return Derived::kDefaultMessage; }

  [[noreturn]] void raise() const override { throw static_cast<const Derived&>(*this); }
  std::unique_ptr<BasePrivacyError> clone() const override {
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
  std::exception_ptr to_exception_ptr() const override {
    return std::make_exception_ptr(static_cast<const Derived&>(*this));
  }
};

template <class Derived, class Category>
using CategoryError = ConcreteError<Derived, CategorizedError<Category>>;
template <class Derived>
using RemoteError = ConcreteError<Derived, BaseRemoteRecognizerError>;

}  // namespace detail

// The input of an analyzer or anonymizer is missing or invalid.
class InvalidInputError : public detail::CategoryError<InvalidInputError, std::invalid_argument> {
 public:
  static constexpr const char* kName = "InvalidInputError";
  static constexpr const char* kCode = "NUBO-PRIV-INVALID-INPUT";
  static constexpr const char* kDefaultMessage =
      "The input is missing or invalid. Provide a non-empty text input, then try again.";
  using ConcreteError::ConcreteError;
};

// A recognizer, chunker or other component is given an invalid configuration.
class InvalidConfigError : public detail::CategoryError<InvalidConfigError, std::invalid_argument> {
 public:
  static constexpr const char* kName = "InvalidConfigError";
  static constexpr const char* kCode = "NUBO-PRIV-INVALID-CONFIG";
  static constexpr const char* kDefaultMessage =
      "The PII detection settings are not valid. Contact support to correct the settings.";
  using ConcreteError::ConcreteError;
};

// A component is asked to process a language it does not support.
class UnsupportedLanguageError
    : public detail::CategoryError<UnsupportedLanguageError, std::invalid_argument> {
 public:
  static constexpr const char* kName = "UnsupportedLanguageError";
  static constexpr const char* kCode = "NUBO-PRIV-UNSUPPORTED-LANGUAGE";
  static constexpr const char* kDefaultMessage =
      "The requested language is not supported. Use a supported language, then try again.";
  using ConcreteError::ConcreteError;
};

// A tokenizer cannot provide the character offsets needed to chunk text.
class UnsupportedTokenizerError
    : public detail::CategoryError<UnsupportedTokenizerError, std::invalid_argument> {
 public:
  static constexpr const char* kName = "UnsupportedTokenizerError";
  static constexpr const char* kCode = "NUBO-PRIV-UNSUPPORTED-TOKENIZER";
  static constexpr const char* kDefaultMessage =
      "The PII detection model is not set up correctly. Contact support to correct the setup.";
  using ConcreteError::ConcreteError;
};

// An optional library needed by a component is not part of the build.
class MissingDependencyError : public detail::CategoryError<MissingDependencyError, ImportError> {
 public:
  static constexpr const char* kName = "MissingDependencyError";
  static constexpr const char* kCode = "NUBO-PRIV-MISSING-DEPENDENCY";
  static constexpr const char* kDefaultMessage =
      "A component needed for PII detection is not installed. Contact support to install the "
      "component.";
  using ConcreteError::ConcreteError;
};

// The NER model, tokenizer or pipeline cannot be loaded.
class ModelLoadError : public detail::CategoryError<ModelLoadError, std::runtime_error> {
 public:
  static constexpr const char* kName = "ModelLoadError";
  static constexpr const char* kCode = "NUBO-PRIV-MODEL-LOAD";
  static constexpr const char* kDefaultMessage =
      "The PII detection model could not be loaded. Contact support to check the model setup.";
  using ConcreteError::ConcreteError;
};

// The NER model returns a result that does not match its input.
class ModelOutputError : public detail::CategoryError<ModelOutputError, std::invalid_argument> {
 public:
  static constexpr const char* kName = "ModelOutputError";
  static constexpr const char* kCode = "NUBO-PRIV-MODEL-OUTPUT";
  static constexpr const char* kDefaultMessage =
      "The PII detection model returned an unexpected result. Contact support to check the model "
      "setup.";
  using ConcreteError::ConcreteError;
};

// The NER model fails while predicting entities.
class ModelInferenceError : public detail::CategoryError<ModelInferenceError, std::runtime_error> {
 public:
  static constexpr const char* kName = "ModelInferenceError";
  static constexpr const char* kCode = "NUBO-PRIV-MODEL-INFERENCE";
  static constexpr const char* kDefaultMessage =
      "The PII detection could not be completed. Contact support to check the model setup.";
  using ConcreteError::ConcreteError;
};

// An internal step fails unexpectedly.
class PrivacyRuntimeError : public detail::CategoryError<PrivacyRuntimeError, std::runtime_error> {
 public:
  static constexpr const char* kName = "PrivacyRuntimeError";
  static constexpr const char* kCode = "NUBO-PRIV-RUNTIME";
  static constexpr const char* kDefaultMessage =
      "The PII detection could not be completed because of an internal error. Contact support to "
      "report the problem.";
  using ConcreteError::ConcreteError;
};

// The remote NER service does not respond within the time-out. Retryable.
class RemoteRecognizerTimeoutError : public detail::RemoteError<RemoteRecognizerTimeoutError> {
 public:
  static constexpr const char* kName = "RemoteRecognizerTimeoutError";
  static constexpr const char* kCode = "NUBO-PRIV-REMOTE-TIMEOUT";
  static constexpr bool kRetryable = true;
  static constexpr const char* kDefaultMessage =
      "The PII detection service did not respond in time. Please try again later.";
  using ConcreteError::ConcreteError;
};

// The remote NER service cannot be reached. Retryable.
class RemoteRecognizerConnectionError
    : public detail::RemoteError<RemoteRecognizerConnectionError> {
 public:
  static constexpr const char* kName = "RemoteRecognizerConnectionError";
  static constexpr const char* kCode = "NUBO-PRIV-REMOTE-CONNECTION";
  static constexpr bool kRetryable = true;
  static constexpr const char* kDefaultMessage =
      "The PII detection service could not be reached. Please try again later. If it keeps "
      "failing, contact support.";
  using ConcreteError::ConcreteError;
};

// The TLS handshake fails, or the TLS files cannot be used to build a client.
class RemoteRecognizerTLSError : public detail::RemoteError<RemoteRecognizerTLSError> {
 public:
  static constexpr const char* kName = "RemoteRecognizerTLSError";
  static constexpr const char* kCode = "NUBO-PRIV-REMOTE-TLS";
  static constexpr const char* kDefaultMessage =
      "A secure connection to the PII detection service could not be established. Contact "
      "support to check the connection settings.";
  using ConcreteError::ConcreteError;
};

// The service rejects the credentials (HTTP 401 or 403).
class RemoteRecognizerAuthError : public detail::RemoteError<RemoteRecognizerAuthError> {
 public:
  static constexpr const char* kName = "RemoteRecognizerAuthError";
  static constexpr const char* kCode = "NUBO-PRIV-REMOTE-AUTH";
  static constexpr const char* kDefaultMessage =
      "The PII detection service did not accept the access credentials. Contact support to check "
      "the credentials.";
  using ConcreteError::ConcreteError;
};

// The service throttles the request (HTTP 429). Retryable, possibly after a given delay.
class RemoteRecognizerRateLimitError : public detail::RemoteError<RemoteRecognizerRateLimitError> {
 public:
  static constexpr const char* kName = "RemoteRecognizerRateLimitError";
  static constexpr const char* kCode = "NUBO-PRIV-REMOTE-RATE-LIMIT";
  static constexpr bool kRetryable = true;
  static constexpr const char* kDefaultMessage =
      "The PII detection service is receiving too many requests. Please wait, then try again.";
  using ConcreteError::ConcreteError;
};

// The service fails on its side (HTTP 5xx). Retryable, possibly after a given delay.
class RemoteRecognizerServerError : public detail::RemoteError<RemoteRecognizerServerError> {
 public:
  static constexpr const char* kName = "RemoteRecognizerServerError";
  static constexpr const char* kCode = "NUBO-PRIV-REMOTE-SERVER";
  static constexpr bool kRetryable = true;
  static constexpr const char* kDefaultMessage =
      "The PII detection service failed to process the request. Please try again later. If it "
      "keeps failing, contact support.";
  using ConcreteError::ConcreteError;
};

// The request fails for any other reason, such as another HTTP 4xx status.
class RemoteRecognizerRequestError : public detail::RemoteError<RemoteRecognizerRequestError> {
 public:
  static constexpr const char* kName = "RemoteRecognizerRequestError";
  static constexpr const char* kCode = "NUBO-PRIV-REMOTE-REQUEST";
  static constexpr const char* kDefaultMessage =
      "The PII detection service could not complete the request. Contact support to check the "
      "service settings.";
  using ConcreteError::ConcreteError;
};

// The service returns a response in an unexpected format.
class RemoteRecognizerInvalidResponseError
    : public detail::RemoteError<RemoteRecognizerInvalidResponseError> {
 public:
  static constexpr const char* kName = "RemoteRecognizerInvalidResponseError";
  static constexpr const char* kCode = "NUBO-PRIV-REMOTE-INVALID-RESPONSE";
  static constexpr const char* kDefaultMessage =
      "The PII detection service returned an unexpected response. Contact support to check the "
      "service settings.";
  using ConcreteError::ConcreteError;
};

}  // namespace nubo_privacy
