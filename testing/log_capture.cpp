/*
 * Attaches a recording spdlog sink to one named logger for as long as a LogCapture lives. It
 * raises the logger to trace so every level reaches the sink, and on destruction it detaches the
 * sink and restores the old level. Each query takes a locked copy of the recorded lines and reads
 * that copy.
 */
#include "testing/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>

#include <algorithm>

#include "platform/nubo_core/logging.hpp"

namespace nubo_testing {

class LogCapture::Sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<LogLine> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy taken under the base sink's mutex, so the caller reads it without holding the
    // lock while logging goes on.
    return lines_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 protected:
  // base_sink::log calls this with mutex_ already held, so it takes no lock. The payload is only a
  // view, so it is copied into an owned string.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
  }
  void flush_() override {}

 private:
  std::vector<LogLine> lines_;
};

LogCapture::LogCapture(const std::string& logger_name)
    : logger_(nubo_core::LoggerManager().get_logger(logger_name)),
      sink_(std::make_shared<Sink>()),
      previous_level_(logger_->level()) {
  logger_->sinks().push_back(sink_);
  logger_->set_level(spdlog::level::trace);
}

LogCapture::~LogCapture() {
  auto& sinks = logger_->sinks();
  sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  logger_->set_level(previous_level_);
}

std::vector<LogLine> LogCapture::lines() const { return sink_->lines(); }

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& line : sink_->lines()) out.push_back(line.message);
  return out;
}

int LogCapture::count(spdlog::level::level_enum level, const std::string& message) const {
  int n = 0;
  for (const auto& line : sink_->lines()) n += (line.level == level && line.message == message);
  return n;
}

void LogCapture::clear() { sink_->clear(); }

}  // namespace nubo_testing
