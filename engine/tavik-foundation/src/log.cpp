/*
 * Keeps the process-wide logger and level limit in two atomics, so any thread can read them
 * without a lock. `logger()` gives null until one is installed, and the limit starts at Off.
 */
#include "tavik_foundation/log.hpp"

#include <atomic>

namespace tavik_foundation::log {
namespace {
std::atomic<Logger*> g_logger{nullptr};
std::atomic<std::uint8_t> g_max_level{static_cast<std::uint8_t>(LevelFilter::Off)};
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "UNKNOWN";
}

bool set_logger(std::unique_ptr<Logger> logger) {
  Logger* expected = nullptr;
  // Only a null slot is filled; a logger that comes later is destroyed with its `unique_ptr`. The
  // release half publishes the logger's construction to the acquire load in `logger()`.
  if (!g_logger.compare_exchange_strong(expected, logger.get(), std::memory_order_acq_rel)) return false;
  logger.release();  // lives for the rest of the process
  return true;
}

Logger* logger() { return g_logger.load(std::memory_order_acquire); }

void set_max_level(LevelFilter filter) {
  g_max_level.store(static_cast<std::uint8_t>(filter), std::memory_order_relaxed);
}

LevelFilter max_level() { return static_cast<LevelFilter>(g_max_level.load(std::memory_order_relaxed)); }

}  // namespace tavik_foundation::log
