#pragma once
// For tests: a logger that keeps every record in memory. `capture_logs()`
// installs it as the process's logger on first use (maximum level trace) and
// returns it; a test clears it first and reads what was logged.

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_foundation::testing {

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;

  bool operator==(const CapturedRecord&) const = default;
};

// "[LEVEL target] message": how a record is echoed and how GoogleTest prints it.
inline std::string record_line(const CapturedRecord& record) {
  return fmt::format("[{} {}] {}", log::level_name(record.level), record.target, record.message);
}

inline void PrintTo(const CapturedRecord& record, std::ostream* out) { *out << record_line(record); }

class CaptureLogger final : public log::Logger {
 public:
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(const log::Record& record) override {
    std::lock_guard lock(mutex_);
    records_.push_back({record.level, std::string(record.target), std::string(record.message)});
    if (echo_to_stderr_.load(std::memory_order_relaxed)) {
      std::fprintf(stderr, "%s\n", record_line(records_.back()).c_str());
    }
  }
  // Also writes each record to stderr as a `record_line`, where a death test,
  // which sees only the dying child's stderr, can match it.
  void set_echo_to_stderr(bool echo) { echo_to_stderr_.store(echo, std::memory_order_relaxed); }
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
  std::atomic<bool> echo_to_stderr_{false};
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
