/*
 * Checks LogHistory directly: each test builds a history of its own, appends through `entry` and
 * looks at the result through a Reader. Indices count kept appends from 0 and are not reused, so
 * base() moves up as old entries go while end() stays one past the newest. An open Reader holds
 * off appends from other threads, so it has to be gone before such a thread is joined.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tavik_logging/log_history.hpp"

namespace {

using tavik_logging::LogEntry;
using tavik_logging::LogHistory;

LogEntry entry(std::string message) { return LogEntry{3, std::move(message), "t", "2026-01-01 00:00:00"}; }

// Starts at base(), not 0, because a history that has dropped entries no longer holds index 0.
std::vector<std::string> kept(const LogHistory& history) {
  const LogHistory::Reader reader = history.read();
  std::vector<std::string> messages;
  for (std::size_t i = reader.base(); i < reader.end(); ++i) messages.push_back(reader.at(i).message);
  return messages;
}

// Full: the oldest goes, the running indices of the rest stay theirs.
TEST(LogHistoryTest, BoundedWithRunningIndices) {
  LogHistory history(3);
  EXPECT_EQ(history.read().base(), 0u);
  EXPECT_EQ(history.read().end(), 0u);
  for (const char* m : {"a", "b", "c", "d", "e"}) EXPECT_TRUE(history.append(entry(m)));
  const LogHistory::Reader reader = history.read();
  // Five appends into three places drop "a" and "b": base is 5 - 3 = 2, and "c" still has index 2.
  EXPECT_EQ(reader.base(), 2u);
  EXPECT_EQ(reader.end(), 5u);
  EXPECT_EQ(reader.at(2).message, "c");
  EXPECT_EQ(reader.at(4).message, "e");
}

TEST(LogHistoryTest, IndexOutsideTheKeptEntriesStops) {
  LogHistory history(2);
  for (const char* m : {"a", "b", "c"}) history.append(entry(m));
  // The range is half-open: 1 and 2 are kept, 3 is already outside.
  EXPECT_DEATH(history.read().at(0), "log history index 0 outside the kept entries 1..3");
  EXPECT_DEATH(history.read().at(3), "log history index 3 outside the kept entries 1..3");
}

// A record logged on the thread that reads would wait for itself; it is left
// out instead, while other threads append as soon as the reader is gone.
TEST(LogHistoryTest, AppendWhileReadingOnTheSameThreadIsLeftOut) {
  LogHistory history(8);
  history.append(entry("before"));
  std::atomic<bool> appended{false};
  std::thread other;
  {
    const LogHistory::Reader reader = history.read();
    EXPECT_FALSE(history.append(entry("same thread")));
    other = std::thread([&] { appended = history.append(entry("other thread")); });
    EXPECT_EQ(reader.end(), 1u);
  }
  // Joining inside the block would hang: the append waits for `reader`.
  other.join();
  EXPECT_TRUE(appended);
  EXPECT_TRUE(history.append(entry("after")));
  EXPECT_EQ(kept(history), (std::vector<std::string>{"before", "other thread", "after"}));
}

TEST(LogHistoryTest, ConcurrentAppendsAreAllKeptInSomeOrder) {
  // Room for more than the 4 * 100 appends, so a short count means a lost append and not a dropped
  // old entry.
  LogHistory history(1000);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&history, t] {
      for (int n = 0; n < 100; ++n) history.append(entry(std::to_string(t)));
    });
  }
  for (auto& w : writers) w.join();
  const std::vector<std::string> messages = kept(history);
  ASSERT_EQ(messages.size(), 400u);
  for (const char* t : {"0", "1", "2", "3"}) EXPECT_EQ(std::count(messages.begin(), messages.end(), t), 100) << t;
}

}  // namespace
