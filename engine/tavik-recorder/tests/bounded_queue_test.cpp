/*
 * Checks that a full queue blocks its sender until a receive makes room, and that a blocked send
 * fails once the last receiver leaves.
 */
#include "bounded_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "tavik_recorder/recorder.hpp"

namespace tavik_recorder {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, TheTwentyFirstSendWaitsForARoom) {
  detail::BoundedQueue<int> queue(kRecorderQueueCapacity);
  // Without a receiver, the first send would be refused at once.
  queue.enter();
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(queue.send(i).has_value());
  auto blocked = std::async(std::launch::async, [&] { return queue.send(20).has_value(); });
  // The timeout shows the send is still waiting; receiving the oldest value, 0, then lets it
  // finish.
  EXPECT_EQ(blocked.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(queue.receive(), 0);
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(queue.size(), 20u);
  // With the last receiver gone a waiting sender gets its value back.
  auto refused = std::async(std::launch::async, [&] { return queue.send(21); });
  EXPECT_EQ(refused.wait_for(100ms), std::future_status::timeout);
  queue.leave();
  const auto result = refused.get();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), 21);
}

}  // namespace
}  // namespace tavik_recorder
