// Captures what one named logger writes while the capture lives, at every level.
//
//   nubo_testing::LogCapture log("nubo_privacy.pii_detector.recognizer.pipeline_backends");
//   ... code under test ...
//   EXPECT_EQ(log.count(spdlog::level::warn, "..."), 1);
//
// The logger's level is set to trace for the capture and restored afterwards. Safe to write to
// from several threads.
#pragma once

#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace nubo_testing {

struct LogLine {
  spdlog::level::level_enum level;
  std::string message;
  bool operator==(const LogLine&) const = default;
};

class LogCapture {
 public:
  explicit LogCapture(const std::string& logger_name);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Returns every line written so far, in order.
  std::vector<LogLine> lines() const;
  // Returns the messages written so far, in order, without levels.
  std::vector<std::string> messages() const;
  // Returns how many lines at `level` read exactly `message`.
  int count(spdlog::level::level_enum level, const std::string& message) const;
  // Forgets the lines written so far.
  void clear();

 private:
  class Sink;
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
  spdlog::level::level_enum previous_level_;
};

}  // namespace nubo_testing
