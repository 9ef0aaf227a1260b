// Admission of streaming work against the bytes in flight.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tavik_asset_streamer/byte_budget.hpp"

namespace tavik_asset_streamer {
namespace {

TEST(StreamingByteBudgetTest, AdmissionRule) {
  const struct {
    std::uint64_t capacity;
    std::uint64_t in_flight;
    std::uint64_t bytes;
    bool admitted;
  } cases[] = {
      {100, 60, 40, false},  // 60 + 40 is not below 100
      {100, 60, 39, true},
      {100, 0, 100, true},  // nothing in flight: runs whatever its size
      {100, 0, 500, true},
      {100, 500, 1, false},  // while the large job is in flight every other job waits
      {100, 99, ~std::uint64_t{0}, false},
      {0, 0, 500, true},  // capacity 0 never blocks
      {0, 0, ~std::uint64_t{0}, true},
  };
  for (const auto& row : cases) {
    StreamingByteBudget budget(row.capacity);
    if (row.in_flight != 0) {
      ASSERT_TRUE(budget.try_admit(row.in_flight));
    }
    EXPECT_EQ(budget.try_admit(row.bytes), row.admitted)
        << row.capacity << " capacity, " << row.in_flight << " in flight, " << row.bytes << " bytes";
  }
}

TEST(StreamingByteBudgetTest, WaitingJobRunsOnceBytesComeBack) {
  StreamingByteBudget budget(100);
  budget.admit(60, [] {});
  std::atomic<bool> ran{false};
  std::thread waiter([&] { budget.admit(40, [&] { ran = true; }); });
  budget.give_back(60);
  waiter.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(budget.in_flight(), 40u);
}

TEST(StreamingByteBudgetTest, UnlimitedBudgetCountsNothing) {
  StreamingByteBudget budget(0);
  EXPECT_EQ(budget.admit(1000, [] { return 7; }), 7);
  EXPECT_EQ(budget.in_flight(), 0u);
}

}  // namespace
}  // namespace tavik_asset_streamer
