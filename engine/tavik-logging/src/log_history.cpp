/*
 * Stores log entries in a bounded queue whose running indices survive the removal of old entries.
 * Appending takes the lock exclusively and readers share it, while a per-thread count of live
 * readers makes append refuse where it would otherwise wait for its own thread.
 */
#include "tavik_logging/log_history.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "tavik_foundation/panic.hpp"

namespace tavik_logging {

LogHistory::LogHistory(std::size_t capacity) : capacity_(capacity) {
  TAVIK_ASSERT(capacity > 0, "a log history keeps at least one entry");
}

namespace {
// Readers alive on this thread, of any history.
thread_local std::size_t t_readers_held = 0;
}  // namespace

bool LogHistory::append(LogEntry entry) {
  // Must come before the lock: this thread would wait forever for a reader it holds itself.
  if (t_readers_held > 0) return false;
  std::unique_lock lock(mutex_);
  if (entries_.size() == capacity_) {
    entries_.pop_front();
    // Raising base_ with each removal keeps indices stable: with capacity 2, the third append
    // leaves base 1 and end 3, and index 1 still names the second entry.
    ++base_;
  }
  entries_.push_back(std::move(entry));
  return true;
}

// The count rises only once the shared lock is held.
LogHistory::Reader::Reader(const LogHistory& history) : history_(&history), lock_(history.mutex_) { ++t_readers_held; }

LogHistory::Reader::~Reader() { --t_readers_held; }

const LogEntry& LogHistory::Reader::at(std::size_t index) const {
  // The lower bound is tested before the subtraction below, which would wrap around for a smaller
  // index.
  if (index < base() || index >= end()) {
    tavik_panic(fmt::format("log history index {} outside the kept entries {}..{}", index, base(), end()));
  }
  return history_->entries_[index - history_->base_];
}

LogHistory& log_history() {
  static LogHistory history;
  return history;
}

LogEntry history_entry(const tavik_foundation::log::Record& record, std::string time) {
  return LogEntry{static_cast<std::size_t>(record.level), std::string(record.message), std::string(record.target),
                  std::move(time)};
}

}  // namespace tavik_logging
