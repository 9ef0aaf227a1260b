// What display timing keeps between presents: one-shot desired times, growing
// present ids, bounded rings, and completed presents only where a clock
// offset was recorded for that present.

#include <gtest/gtest.h>

#include <vector>

#include "swapchain.hpp"

namespace tavik_render_backend_vulkan {
namespace {

// Feeds hand-built driver records to PresentationTimings and checks what comes back out. Clock
// offsets are stored per present id and must be in place before the report that uses them, since
// record_past_presentations joins the two and returns the completed presents. The past
// presentations it keeps are read separately, and taking them empties the store. The helper puts
// the earliest time one below the actual time, so swapped fields would show.
VkPastPresentationTimingGOOGLE record(std::uint32_t id, std::uint64_t actual) {
  return {.presentID = id,
          .desiredPresentTime = 0,
          .actualPresentTime = actual,
          .earliestPresentTime = actual - 1,
          .presentMargin = 5};
}

TEST(PresentationTimingsTest, TheDesiredTimeAppliesToOnePresentAndIdsGrowFromOne) {
  PresentationTimings timings;
  EXPECT_EQ(timings.take_present_id(), 1u);
  EXPECT_EQ(timings.take_present_id(), 2u);
  EXPECT_EQ(timings.next_present_id(), 3u);
  timings.set_desired_present_time(1000);
  EXPECT_EQ(timings.take_desired_present_time(), 1000u);
  EXPECT_EQ(timings.take_desired_present_time(), 0u);
}

// With 300 records and a ring of 256, ids 1 to 44 are pushed out and 45 becomes the oldest left.
TEST(PresentationTimingsTest, OnlyTheNewest256PastPresentationsRemain) {
  PresentationTimings timings;
  std::vector<VkPastPresentationTimingGOOGLE> records;
  for (std::uint32_t id = 1; id <= 300; ++id) records.push_back(record(id, 1000 + id));
  timings.record_past_presentations(records);
  const auto taken = timings.take_past_presentations();
  ASSERT_EQ(taken.size(), kPresentationTimingRing);
  EXPECT_EQ(taken.front().present_id, 45u);
  EXPECT_EQ(taken.back().present_id, 300u);
  EXPECT_EQ(taken.back().actual_present_time, 1300u);
  EXPECT_EQ(taken.back().earliest_present_time, 1299u);
  EXPECT_EQ(taken.back().present_margin, 5u);
  EXPECT_TRUE(timings.take_past_presentations().empty());
}

TEST(PresentationTimingsTest, APresentWithoutAClockOffsetIsRecordedButNotCompleted) {
  PresentationTimings timings;
  timings.record_clock_offset(100, 1);
  // The offset is unsigned, so -50 is passed as its wrapped value and 3000 plus it wraps round to
  // 2950.
  timings.record_clock_offset(static_cast<std::uint64_t>(-50), 3);  // the profiler clock behind the GPU's
  const std::vector records{record(1, 1000), record(2, 2000), record(3, 3000)};
  const auto completed = timings.record_past_presentations(records);
  ASSERT_EQ(completed.size(), 2u);
  EXPECT_EQ(completed[0].present_id, 1u);
  EXPECT_EQ(completed[0].present_time_ns, 1100);
  EXPECT_EQ(completed[1].present_id, 3u);
  EXPECT_EQ(completed[1].present_time_ns, 2950);
  // Id 2 had no offset, so it is missing from the completed list but still counted here.
  EXPECT_EQ(timings.take_past_presentations().size(), 3u);
  // Offsets older than a reported present are dropped with it.
  timings.record_clock_offset(7, 4);
  timings.record_clock_offset(9, 5);
  const std::vector later{record(5, 4000)};
  const auto completed_later = timings.record_past_presentations(later);
  ASSERT_EQ(completed_later.size(), 1u);
  // 4000 plus the 9 stored for id 5; the 7 stored for the unreported id 4 must not be used.
  EXPECT_EQ(completed_later[0].present_time_ns, 4009);
}

}  // namespace
}  // namespace tavik_render_backend_vulkan
