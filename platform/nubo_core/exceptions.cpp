/*
 * Implements the JSON forms of the diagnostics and retry records, and names an exception's type: a
 * declared NamedError name comes first, else the dynamic type is demangled, stripped of ABI tags
 * and of its outer qualification.
 */
#include "platform/nubo_core/exceptions.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace nubo_core {

nlohmann::ordered_json DebugInfo::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (class_name) out["class_name"] = *class_name;
  if (error_type) out["error_type"] = *error_type;
  return out;
}

nlohmann::ordered_json RecoveryInfo::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["retryable"] = retryable;
  if (retry_after_seconds) out["retry_after_seconds"] = *retry_after_seconds;
  return out;
}

std::string demangled_type_name(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'd buffer, so it is released with std::free; when status is not
  // 0, the raw mangled name is used.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  std::string full = (status == 0 && demangled) ? std::string(demangled.get()) : type.name();
  // ABI tags ("failure[abi:cxx11]") are linker detail, not part of the type's name.
  for (std::size_t tag = full.find("[abi:"); tag != std::string::npos; tag = full.find("[abi:")) {
    const std::size_t close = full.find(']', tag);
    full.erase(tag, close == std::string::npos ? std::string::npos : close - tag + 1);
  }
  // Drop the qualification of the outermost name only; template arguments keep theirs.
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    const char c = full[i];
    if (c == '<' || c == '(') {
      ++depth;
    } else if (c == '>' || c == ')') {
      --depth;
    } else if (depth == 0 && c == ':' && i + 1 < full.size() && full[i + 1] == ':') {
      start = i + 2;
      ++i;
    }
  }
  return full.substr(start);
}

std::string type_name_of(const std::exception& error) {
  // The cross-cast reaches NamedError because declared errors inherit it beside their
  // std::exception base.
  if (const auto* named = dynamic_cast<const NamedError*>(&error)) {
    return std::string(named->type_name());
  }
  return demangled_type_name(typeid(error));
}

}  // namespace nubo_core
