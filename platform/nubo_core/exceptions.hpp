// The root of the error model: the base error with its stable code, message, diagnostics record
// and retry hint, and the helpers that name an error's type at run time.
//
// Errors of this model do not derive from std::exception themselves; each concrete error adds
// exactly one standard category beside its model base, so that `catch (const std::exception&)`
// still sees it. Code that needs a type name for any caught exception calls `type_name_of`.
//
//   try { ... } catch (const std::exception& e) {
//     std::string name = nubo_core::type_name_of(e);  // "invalid_argument", "InvalidInputError"
//   }
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>

namespace nubo_core {

// The diagnostics keys every error record has; richer records derive from it and append their
// own keys after these two. A key is present when its optional is set. A plain value.
struct DebugInfo {
  std::optional<std::string> class_name = std::nullopt;  // name of the error class
  std::optional<std::string> error_type =
      std::nullopt;  // type name of the caught error this one replaces

  // Returns the record as a JSON object holding the present keys in declaration order.
  nlohmann::ordered_json to_json() const;

  bool operator==(const DebugInfo&) const = default;
};

// The retry hint of an error. A plain value.
struct RecoveryInfo {
  bool retryable = false;  // whether trying again can succeed
  std::optional<std::int64_t> retry_after_seconds =
      std::nullopt;  // whole seconds to wait first, when known

  // Returns {"retryable": ..., "retry_after_seconds": ...}; the second key only when set.
  nlohmann::ordered_json to_json() const;

  bool operator==(const RecoveryInfo&) const = default;
};

// An error type that declares its own name, used instead of the demangled C++ type name
// wherever diagnostics name an error's type. Platform errors (transport errors, for instance)
// implement it too.
class NamedError {
 public:
  virtual ~NamedError() = default;

  // Returns the declared, unqualified name of the most-derived error class.
  virtual std::string_view type_name() const noexcept = 0;

 protected:
  NamedError() = default;
  NamedError(const NamedError&) = default;
  NamedError& operator=(const NamedError&) = default;
};

// Abstract root of the errors of libraries built on this core. Carries the message (the given
// one, else the class's default message, chosen by the concrete class) and a retry hint that
// starts as the class's hint and may be replaced per instance before the error is thrown.
//
// Not thread-safe for mutation; a thrown error is normally only read.
class BaseError : public NamedError {
 public:
  ~BaseError() override = default;

  // Returns the stable code of the concrete class.
  virtual std::string_view code() const noexcept = 0;
  // Returns the message used when the error is built without one.
  virtual std::string_view default_message() const noexcept = 0;
  // Returns the diagnostics record (empty when the error was built without one).
  virtual const DebugInfo& debug_info() const noexcept = 0;
  // Returns the message.
  virtual const char* what() const noexcept { return message_.c_str(); }

  // Returns the given message, or the default message when none was given.
  const std::string& message() const noexcept { return message_; }
  // Returns the retry hint of this instance.
  const RecoveryInfo& recovery() const noexcept { return recovery_; }
  // Replaces the retry hint of this instance only.
  void set_recovery(RecoveryInfo recovery) { recovery_ = recovery; }

 protected:
  BaseError(std::string message, RecoveryInfo recovery)
      : message_(std::move(message)), recovery_(recovery) {}
  BaseError(const BaseError&) = default;
  BaseError& operator=(const BaseError&) = default;

 private:
  std::string message_;
  RecoveryInfo recovery_;
};

// Returns the unqualified name of a C++ type ("invalid_argument" for std::invalid_argument,
// "Widget<int>" for a::Widget<int>), demangled and without ABI tags.
std::string demangled_type_name(const std::type_info& type);

// Returns the declared name of `error` when its type is a NamedError, else its demangled
// unqualified dynamic type name.
std::string type_name_of(const std::exception& error);

}  // namespace nubo_core
