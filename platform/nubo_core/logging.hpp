// Named loggers for the library's modules, one per dotted module name, writing to stderr.
//
//   auto logger = nubo_core::LoggerManager().get_logger("nubo_privacy.pii_detector.recognizer");
//   logger->info("Loaded {} recognizers", n);
//   nubo_core::LoggerManager::set_level("presidio-analyzer", spdlog::level::critical);
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <string>

namespace nubo_core {

// The logger factory. Stateless itself: loggers live in spdlog's process-wide registry, so every
// LoggerManager hands out the same logger for the same name. Safe to use from any thread.
class LoggerManager {
 public:
  LoggerManager() = default;

  // Returns the logger named `name`, creating it (stderr, the registry's level and format) on
  // first request. Loggers registered directly with spdlog under that name are returned as is.
  std::shared_ptr<spdlog::logger> get_logger(const std::string& name) const;

  // Sets the level of the logger named `name`, creating it first when it does not exist yet.
  static void set_level(const std::string& name, spdlog::level::level_enum level);
};

}  // namespace nubo_core
