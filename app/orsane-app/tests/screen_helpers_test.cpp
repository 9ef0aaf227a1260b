// Frame-time presence of a run and the click-to-focus marker on a fixed-step clock.
#include <gtest/gtest.h>

#include "orsane_app/screen_helpers.hpp"

namespace orsane_app {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using tavik_global_time::GlobalTime;
using tavik_global_time::GlobalTimeTrackingFlags;

TEST(HasFrameTimes, AnyNonZeroFieldCounts) {
  CategoryDurationTable table{};
  EXPECT_FALSE(has_frame_times(table));
  table[7][26].nanoseconds = 1;
  EXPECT_TRUE(has_frame_times(table));
  table[7][26] = {};
  table[0][0].seconds = 1;
  EXPECT_TRUE(has_frame_times(table));
}

// A clock whose time since start advances by `step` per update, whatever the wall clock does.
struct SteppedClock {
  explicit SteppedClock(nanoseconds step) : time(step, GlobalTimeTrackingFlags{}) { time.update(std::nullopt); }
  GlobalTime time;
  void advance(int frames) {
    for (int i = 0; i < frames; ++i) time.update(std::nullopt);
  }
};

TEST(ClickToFocusMarker, ExpiresAfterMoreThanOneAndAHalfSecondsOfClockTime) {
  struct Case {
    nanoseconds step;
    int frames;
    bool stays;
  };
  const Case cases[] = {
      {milliseconds(500), 3, true},          // exactly 1.5 s
      {milliseconds(750), 2, true},          // exactly 1.5 s in two frames
      {nanoseconds(500'000'001), 3, false},  // 1.5 s plus 3 ns
      {milliseconds(1600), 1, false},
  };
  for (const Case& c : cases) {
    SteppedClock clock(c.step);
    ClickToFocusMarker marker;
    FocusPickState state = FocusPickState::Picked;
    marker.show({1, 2, 3}, clock.time);
    clock.advance(c.frames);
    marker.update(state, clock.time);
    EXPECT_EQ(marker.marker.has_value(), c.stays) << c.step.count() << " x " << c.frames;
    EXPECT_EQ(state, c.stays ? FocusPickState::Picked : FocusPickState::Ready) << c.step.count();
    EXPECT_FALSE(marker.locked_point());  // an unlocked marker never yields its point
  }
}

TEST(ClickToFocusMarker, ALockedMarkerStaysAndCountsAgainFromTheLastLockedUpdate) {
  SteppedClock clock(milliseconds(1000));
  ClickToFocusMarker marker;
  marker.focus_locked = true;
  FocusPickState state = FocusPickState::Picked;
  marker.show({4, 5, 6}, clock.time);
  for (int i = 0; i < 5; ++i) {
    clock.advance(1);
    marker.update(state, clock.time);
    ASSERT_TRUE(marker.locked_point());
    EXPECT_EQ(*marker.locked_point(), (std::array<float, 3>{4, 5, 6}));
  }
  marker.focus_locked = false;
  clock.advance(1);  // 1 s since the last locked update
  marker.update(state, clock.time);
  EXPECT_TRUE(marker.marker);
  clock.advance(1);  // 2 s
  marker.update(state, clock.time);
  EXPECT_FALSE(marker.marker);
  EXPECT_EQ(state, FocusPickState::Ready);
}

}  // namespace
}  // namespace orsane_app

#include "orsane_app/window_icon.hpp"

namespace orsane_app {
namespace {

TEST(WindowIcon, TheBuiltInIconDecodesAndBrokenBytesAreRefused) {
  const WindowIcon icon = window_icon();
  EXPECT_EQ(icon.width, 512u);
  EXPECT_EQ(icon.height, 512u);
  ASSERT_EQ(icon.rgba.size(), 512u * 512u * 4u);
  // The corner is transparent (rounded), the centre's ring is the logo's orange.
  EXPECT_EQ(icon.rgba[3], 0);
  const std::vector<std::byte> truncated(window_icon_png().begin(), window_icon_png().begin() + 100);
  EXPECT_FALSE(orsane_integrations::load_window_icon(truncated));
}

}  // namespace
}  // namespace orsane_app
