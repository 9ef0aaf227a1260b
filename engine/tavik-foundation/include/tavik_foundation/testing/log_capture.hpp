#pragma once
// For tests: a logger that keeps every record in memory. `capture_logs()`
// installs it as the process's logger on first use (maximum level trace) and
// returns it; a test clears it first and reads what was logged.

#include <mutex>
#include <string>
#include <vector>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_foundation::testing {

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;
};

class CaptureLogger final : public log::Logger {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(const log::Record& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back({record.level, std::string(record.target), std::string(record.message)});
  }
  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

inline CaptureLogger& capture_logs() {
  static CaptureLogger* const logger = [] {
    auto owned = std::make_unique<CaptureLogger>();
    CaptureLogger* raw = owned.get();
    TAVIK_ASSERT(log::set_logger(std::move(owned)), "another logger is already installed");
    log::set_max_level(log::LevelFilter::Trace);
    return raw;
  }();
  return *logger;
}

}  // namespace tavik_foundation::testing
