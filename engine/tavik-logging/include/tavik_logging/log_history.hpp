#pragma once
// The records the logger has let through since the program started, for the
// log panel and the error dialog. The logger appends one `LogEntry` per record
// it writes; readers take a `LogHistory::Reader`, which holds the history's
// read lock for as long as it lives.
//
// The history keeps at most `capacity` entries: past that, the oldest entry
// goes for each new one. Entries are numbered by a running index that counts
// every entry ever appended, so an index a reader kept stays the number of the
// same entry; `Reader::base()` is the index of the oldest entry still kept.
//
// Thread safety: append from any thread. The lock is not re-entrant, so an
// entry appended on a thread that holds a `Reader` (a record logged while a
// reader draws, or the panic of a failed `at`) is left out of the history
// instead of waiting for itself; the logger still writes it to its outputs.

#include <cstddef>
#include <deque>
#include <shared_mutex>
#include <string>

#include "tavik_foundation/log.hpp"

namespace tavik_logging {

struct LogEntry {
  std::size_t level = 0;  // 1 error, 2 warning, 3 info, 4 debug, 5 trace
  std::string message;    // line feeds kept
  std::string target;
  std::string time;  // local time, "2026-12-18 07:08:09"
};

class LogHistory {
 public:
  static constexpr std::size_t kDefaultCapacity = 16384;

  explicit LogHistory(std::size_t capacity = kDefaultCapacity);
  LogHistory(const LogHistory&) = delete;
  LogHistory& operator=(const LogHistory&) = delete;

  // Takes the write lock; drops the oldest entry when the history is full.
  // Returns false, keeping nothing, on a thread that holds a `Reader`.
  bool append(LogEntry entry);

  class Reader {
   public:
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader();

    // Index of the oldest entry kept; `end()` when the history is empty.
    std::size_t base() const { return history_->base_; }
    // One past the newest entry: the number of entries ever appended.
    std::size_t end() const { return history_->base_ + history_->entries_.size(); }
    // The entry with running index `index`; an index outside [base, end) stops the program.
    const LogEntry& at(std::size_t index) const;

   private:
    friend class LogHistory;
    explicit Reader(const LogHistory& history);
    const LogHistory* history_;
    std::shared_lock<std::shared_mutex> lock_;
  };
  Reader read() const { return Reader(*this); }

  std::size_t capacity() const { return capacity_; }

 private:
  mutable std::shared_mutex mutex_;
  std::size_t capacity_;
  std::size_t base_ = 0;          // guarded by mutex_
  std::deque<LogEntry> entries_;  // guarded by mutex_
};

// The process's history, which the installed logger fills.
LogHistory& log_history();

// The entry the logger keeps for a record, stamped with `time`.
LogEntry history_entry(const tavik_foundation::log::Record& record, std::string time);

}  // namespace tavik_logging
