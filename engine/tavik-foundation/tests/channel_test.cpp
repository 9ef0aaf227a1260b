/*
 * Exercises the channel through its public ends: order of delivery, disconnection from either
 * side, timeouts, draining and many producers at once. Lifetimes drive most of these tests: an end
 * is moved into an inner scope so that the closing brace destroys it, and the next call must see
 * the change.
 */
#include "tavik_foundation/channel.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using tavik_foundation::channel;
using tavik_foundation::RecvError;

TEST(ChannelTest, DeliversInOrderThenDisconnectsWhenLastSenderGoes) {
  auto [sender, receiver] = channel<std::string>();
  {
    // A copy counts as a sender of its own, and its end must not disconnect the channel.
    auto second = sender;
    ASSERT_TRUE(sender.send("a"));
    ASSERT_TRUE(second.send("b"));
  }
  EXPECT_EQ(receiver.try_recv().value(), "a");
  EXPECT_EQ(receiver.recv().value(), "b");
  EXPECT_EQ(receiver.try_recv().error(), RecvError::Empty);  // `sender` is still alive
  {
    // The moved-from `sender` stays in scope but must no longer count as a sender.
    auto last = std::move(sender);
  }
  EXPECT_EQ(receiver.try_recv().error(), RecvError::Disconnected);
  EXPECT_EQ(receiver.recv().error(), RecvError::Disconnected);
}

TEST(ChannelTest, QueuedValuesOutliveTheSenders) {
  auto channel_ends = channel<int>();
  auto receiver = std::move(channel_ends.receiver);
  {
    auto sender = std::move(channel_ends.sender);
    ASSERT_TRUE(sender.send(7));
  }
  // A queued value comes before the disconnection, even with no sender left.
  EXPECT_EQ(receiver.recv().value(), 7);
  EXPECT_EQ(receiver.recv().error(), RecvError::Disconnected);
}

TEST(ChannelTest, SendAfterReceiverGoneReturnsTheValue) {
  auto channel_ends = channel<std::unique_ptr<int>>();
  auto sender = std::move(channel_ends.sender);
  {
    auto receiver = std::move(channel_ends.receiver);
  }
  auto result = sender.send(std::make_unique<int>(5));
  ASSERT_FALSE(result);
  // A failed send must hand the move-only value back in its error, not destroy it.
  ASSERT_NE(result.error().value, nullptr);
  EXPECT_EQ(*result.error().value, 5);
}

TEST(ChannelTest, RecvForTimesOutWhileSendersRemain) {
  auto [sender, receiver] = channel<int>();
  // Timeout, not Disconnected, because `sender` is still alive.
  EXPECT_EQ(receiver.recv_for(std::chrono::milliseconds(1)).error(), RecvError::Timeout);
  ASSERT_TRUE(sender.send(1));
  EXPECT_EQ(receiver.recv_for(std::chrono::milliseconds(1)).value(), 1);
}

TEST(ChannelTest, DrainTakesEverythingQueued) {
  auto [sender, receiver] = channel<int>();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(sender.send(int{i}));
  EXPECT_EQ(receiver.drain(), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(receiver.drain().empty());
}

TEST(ChannelTest, ManyProducersOneBlockingConsumer) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 5000;
  auto [sender, receiver] = channel<int>();
  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns a copy of the sender, destroyed when the thread finishes. Its values form a
    // range of their own: thread 2 sends 10000 to 14999.
    producers.emplace_back([t, s = sender] {
      for (int i = 0; i < kPerThread; ++i) ASSERT_TRUE(s.send(t * kPerThread + i));
    });
  }
  {
    // Without this the original would keep the channel connected, and the `recv` loop below would
    // block for good once the queue is empty.
    auto dropped = std::move(sender);
  }
  // Starts at -1 so that thread 0's first value, 0, counts as greater.
  std::vector<int> last_seen(kThreads, -1);
  std::set<int> seen;
  while (auto value = receiver.recv()) {
    // 12345 / 5000 gives 2, the producer that sent it.
    const int thread = *value / kPerThread;
    EXPECT_GT(*value, last_seen[thread]) << "values of one producer arrive in order";
    last_seen[thread] = *value;
    seen.insert(*value);
  }
  for (auto& producer : producers) producer.join();
  // Shows that no value was lost; a repeated one would already fail the strict order check above.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
