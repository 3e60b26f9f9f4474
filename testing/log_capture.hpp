// Captures what one named logger writes while the capture lives, at every level.
//
//   nubo_testing::LogCapture log("nubo_privacy.pii_detector.recognizer.pipeline_backends");
//   ... code under test ...
//   EXPECT_EQ(log.count(spdlog::level::warn, "..."), 1);
//
// The logger's level is set to trace for the capture and restored afterwards. Safe to write to
// from several threads.
#pragma once

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/nubo_core/logging.hpp"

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

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

inline LogCapture::LogCapture(const std::string& logger_name)
    : logger_(nubo_core::LoggerManager().get_logger(logger_name)),
      sink_(std::make_shared<Sink>()),
      previous_level_(logger_->level()) {
  logger_->sinks().push_back(sink_);
  logger_->set_level(spdlog::level::trace);
}

inline LogCapture::~LogCapture() {
  auto& sinks = logger_->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  logger_->set_level(previous_level_);
}

inline std::vector<LogLine> LogCapture::lines() const { return sink_->lines(); }

inline std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& line : sink_->lines()) out.push_back(line.message);
  return out;
}

inline int LogCapture::count(spdlog::level::level_enum level, const std::string& message) const {
  int n = 0;
  for (const auto& line : sink_->lines()) n += (line.level == level && line.message == message);
  return n;
}

inline void LogCapture::clear() { sink_->clear(); }

}  // namespace nubo_testing
