/*
 * Drives KeepAliveQueue through sequences of update(frame, items) calls and compares what each
 * call returns. A batch added at frame f comes back from the first later call whose frame is above
 * f + latency, so the table lists calls that must return nothing as well as the one that returns
 * the batch. Counted objects then show who owns the items at the end, and a death test covers the
 * order of frames.
 */
#include "tavik_collections/keep_alive_queue.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "counted.hpp"

namespace {

using tavik_collections::KeepAliveQueue;
using tavik_collections::testing::Counted;
using tavik_collections::testing::Ledger;
using tavik_collections::testing::values_of;

struct Call {
  std::uint64_t frame;
  std::vector<std::string> added;
  std::vector<std::string> released;
};

struct TimingCase {
  const char* name;
  std::uint64_t latency;
  std::vector<Call> calls;
};

TEST(KeepAliveQueueTest, ReleasesOnceTheLatencyHasPassed) {
  const TimingCase cases[] = {
      {"latency 3: back at frame 4, not before",
       3,
       {{0, {"a", "b"}, {}}, {1, {}, {}}, {2, {}, {}}, {3, {}, {}}, {4, {}, {"a", "b"}}, {5, {}, {}}}},
      {"same-frame calls make separate batches, released together",
       0,
       {{5, {"a"}, {}}, {5, {"b"}, {}}, {6, {"c"}, {"a", "b"}}, {7, {}, {"c"}}}},
      {"never released by the call that adds them", 0, {{1, {"a"}, {}}, {3, {"b"}, {"a"}}, {4, {}, {"b"}}}},
      {"a skipped frame releases every due batch, oldest first, and no later one",
       2,
       {{0, {"a"}, {}}, {1, {"b"}, {}}, {2, {"c"}, {}}, {4, {}, {"a", "b"}}, {5, {"d"}, {"c"}}, {8, {}, {"d"}}}},
      {"latency 3 over a gap", 3, {{10, {"a"}, {}}, {13, {}, {}}, {20, {"b"}, {"a"}}, {23, {}, {}}, {24, {}, {"b"}}}},
      {"any frame is accepted once everything was released",
       0,
       {{10, {"a"}, {}}, {11, {}, {"a"}}, {3, {"b"}, {}}, {3, {}, {}}, {4, {}, {"b"}}}},
      {"frame + latency beyond 64 bits does not wrap", UINT64_MAX - 2, {{5, {"a"}, {}}, {10, {}, {}}}},
  };
  for (const TimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    KeepAliveQueue<std::string> queue(c.latency);
    std::size_t held = 0;
    for (const Call& call : c.calls) {
      SCOPED_TRACE(testing::Message() << "frame " << call.frame);
      EXPECT_EQ(queue.update(call.frame, call.added), call.released);
      // When a call releases more than it adds, the unsigned difference wraps and the addition
      // wraps it back: with 2 held, 0 added and 2 released, held becomes 0.
      held += call.added.size() - call.released.size();
      EXPECT_EQ(queue.len(), held);
    }
  }
}

TEST(KeepAliveQueueTest, OwnsWhatItHoldsAndDestroysItOldestFirst) {
  Ledger ledger;
  std::vector<Counted> released;
  {
    KeepAliveQueue<Counted> queue(3);
    auto batch = [&](std::initializer_list<int> values) {
      std::vector<Counted> items;
      for (int v : values) items.emplace_back(ledger, v);
      return items;
    };
    EXPECT_TRUE(queue.update(0, batch({1, 2})).empty());
    EXPECT_TRUE(queue.update(1, batch({3})).empty());
    EXPECT_TRUE(queue.update(2, batch({4, 5})).empty());
    // Frame 4 is above 0 + 3 but not above 1 + 3, so the batch of frame 0 is due and the other two
    // stay.
    released = queue.update(4, {});
    EXPECT_EQ(values_of(released), (std::vector<int>{1, 2}));
    EXPECT_TRUE(ledger.destroyed.empty()) << "the queue destroyed objects while alive";
  }
  // Leaving the scope destroyed the queue while it still held the batches of frames 1 and 2.
  EXPECT_EQ(ledger.destroyed, (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(ledger.live, 2);  // the released ones now belong to this test
  released.clear();
}

TEST(KeepAliveQueueDeathTest, FrameIndexMayNotDecrease) {
  KeepAliveQueue<int> queue(3);
  queue.update(10, {1});
  // The statement runs in a child process, so the queue here still holds one item and still has 10
  // as its last frame.
  EXPECT_DEATH(queue.update(9, {}), "Frame index may not decrease between update calls\\.");
  queue.update(10, {2});  // equal is accepted
  EXPECT_EQ(queue.len(), 2u);
}

}  // namespace
