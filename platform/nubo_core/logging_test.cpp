/*
 * Checks that separate LoggerManager objects hand out one spdlog logger per name and a different
 * one for another name. Also checks that set_level creates a logger on first use.
 */
#include "platform/nubo_core/logging.hpp"

#include <gtest/gtest.h>

namespace nubo_core {
namespace {

TEST(LoggerManagerTest, OneLoggerPerDottedName) {
  auto a = LoggerManager().get_logger("nubo_privacy.pii_detector.recognizer");
  auto b = LoggerManager().get_logger("nubo_privacy.pii_detector.recognizer");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->name(), "nubo_privacy.pii_detector.recognizer");
  EXPECT_NE(LoggerManager().get_logger("nubo_privacy.other"), a);

  LoggerManager::set_level("presidio-analyzer", spdlog::level::critical);
  EXPECT_EQ(LoggerManager().get_logger("presidio-analyzer")->level(), spdlog::level::critical);
}

}  // namespace
}  // namespace nubo_core
