// The per-frame byte budget: resources pass while the frame's total stays
// below the budget, the first of a frame always passes, the rest wait for the
// next frame; 0 counts nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tavik_asset_streamer/streaming_budget.hpp"

namespace tavik_asset_streamer {
namespace {

// Starts `acquire(bytes)` on a thread and returns once it is inside the call.
class PendingAcquire {
 public:
  PendingAcquire(StreamingBudget& budget, std::uint64_t bytes) {
    const std::uint32_t before = budget.waiting();
    thread_ = std::thread([&budget, bytes, this] {
      budget.acquire(bytes);
      done_.store(true);
    });
    while (budget.waiting() == before && !done_.load()) std::this_thread::yield();
  }
  ~PendingAcquire() { thread_.join(); }
  bool done() const { return done_.load(); }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(StreamingBudgetTest, PassesWhileTheFrameStaysBelowTheBudget) {
  struct Case {
    std::uint64_t budget;
    std::vector<std::uint64_t> passing;  // taken in order within one frame
    std::uint64_t used;
  };
  for (const Case& c : std::vector<Case>{
           {1000, {600, 300}, 900}, {1000, {5000}, 5000}, {1000, {1000}, 1000}, {0, {600, 300, 100, 1u << 30}, 0}}) {
    StreamingBudget budget(c.budget);
    for (const std::uint64_t bytes : c.passing) budget.acquire(bytes);
    EXPECT_EQ(budget.used(), c.used) << "budget " << c.budget;
  }
}

TEST(StreamingBudgetTest, ResourceThatReachesTheBudgetWaitsForTheNextFrame) {
  StreamingBudget budget(1000);
  budget.acquire(600);
  budget.acquire(300);
  {
    PendingAcquire third(budget, 100);  // 900 + 100 is not below 1000
    EXPECT_FALSE(third.done());
    EXPECT_EQ(budget.used(), 900u);
    budget.new_frame();
  }
  EXPECT_EQ(budget.used(), 100u);
}

TEST(StreamingBudgetTest, AFirstResourceOverTheBudgetHoldsBackTheRestOfTheFrame) {
  StreamingBudget budget(1000);
  budget.acquire(5000);
  {
    PendingAcquire next(budget, 1);
    EXPECT_FALSE(next.done());
    budget.new_frame();
  }
  EXPECT_EQ(budget.used(), 1u);
}

TEST(StreamingBudgetTest, ABudgetSetLaterCountsFromThenOn) {
  StreamingBudget budget(0);
  budget.acquire(700);
  EXPECT_EQ(budget.used(), 0u);
  budget.set_budget(1000);
  budget.new_frame();
  budget.acquire(700);
  EXPECT_EQ(budget.used(), 700u);
}

}  // namespace
}  // namespace tavik_asset_streamer
