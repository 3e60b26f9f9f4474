#include "platform/nubo_core/logging.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>

#include <mutex>

namespace nubo_core {

namespace {

// spdlog's registry is thread-safe per call, but "look up, else create" is two calls; this lock
// makes the pair atomic among LoggerManager users.
std::mutex& creation_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::shared_ptr<spdlog::logger> LoggerManager::get_logger(const std::string& name) const {
  if (auto existing = spdlog::get(name)) return existing;
  std::lock_guard<std::mutex> lock(creation_mutex());
  if (auto existing = spdlog::get(name)) return existing;
  try {
    return spdlog::stderr_color_mt(name);
  } catch (const spdlog::spdlog_ex&) {
    // Registered meanwhile by code that talks to spdlog directly.
    if (auto existing = spdlog::get(name)) return existing;
    throw;
  }
}

void LoggerManager::set_level(const std::string& name, spdlog::level::level_enum level) {
  LoggerManager().get_logger(name)->set_level(level);
}

}  // namespace nubo_core
