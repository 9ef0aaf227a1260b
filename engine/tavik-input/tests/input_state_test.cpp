/*
 * Feeds InputCollector hand-built SDL events, raw key lists and touch calls, and compares the
 * state it reports with worked values. Input accumulates in the collector: state() shows it as it
 * stands, while take_snapshot() hands it out and restarts the per-frame parts, so what happens
 * before and after each snapshot is what matters. The last test covers adjust_remote_mouse_motion,
 * whose memory between calls is a RemoteMotionState held by the caller.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tavik_input/input_state.hpp"

namespace tavik_input {
namespace {

// Everything but type and scancode stays zero, including SDL's repeat flag. A repeat built here is
// therefore just a second key-down, which can only be told apart by the key already being held.
SDL_Event key_event(SDL_Scancode scancode, bool pressed) {
  SDL_Event event{};
  event.type = pressed ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.keysym.scancode = scancode;
  return event;
}

// Sets the absolute position only; the relative motion fields stay zero.
SDL_Event motion_event(int x, int y) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.x = x;
  event.motion.y = y;
  return event;
}

TEST(InputCollectorTest, CursorPositionsScaleToTheTargetAndAMinimisedWindowKeepsTheLastOne) {
  InputCollector collector;
  // The target is twice the 960 by 540 window on both axes, so 480, 270 must come out as 960, 540.
  collector.set_target_size(std::pair{1920U, 1080U});
  collector.apply_window_event(motion_event(480, 270), {960.0F, 540.0F});
  EXPECT_EQ(collector.state().mouse_position, (std::array<float, 2>{960.0F, 540.0F}));

  // A window size of zero would make the scaling divide by zero, so the event must leave the
  // earlier position alone.
  collector.apply_window_event(motion_event(10, 10), {0.0F, 0.0F});
  EXPECT_FALSE(std::isnan(collector.state().mouse_position[0]));
  EXPECT_EQ(collector.state().mouse_position, (std::array<float, 2>{960.0F, 540.0F}));
  // The touch path scales by a window size too and has to hold the same rule.
  collector.apply_touch(0, TouchPhase::Moved, {5.0, 5.0}, {0.0F, 0.0F});
  EXPECT_EQ(collector.state().mouse_position, (std::array<float, 2>{960.0F, 540.0F}));
}

TEST(InputCollectorTest, KeysStayHeldWhileMotionAndWheelRestartAfterEachSnapshot) {
  InputCollector collector;
  collector.apply_window_event(key_event(SDL_SCANCODE_W, true), {100.0F, 100.0F});
  collector.apply_window_event(key_event(SDL_SCANCODE_KP_PLUS, true), {100.0F, 100.0F});
  // Motion adds up between snapshots: 2.5 + 0.5 = 3 and -1 + 0 = -1. These values are exact in
  // binary, so plain equality works.
  collector.apply_mouse_motion({2.5, -1.0});
  collector.apply_mouse_motion({0.5, 0.0});
  SDL_Event wheel{};
  wheel.type = SDL_MOUSEWHEEL;
  // The integer wheel field stays 0, so the 2.0 expected below can only come from preciseY.
  wheel.wheel.preciseY = 2.0F;
  collector.apply_window_event(wheel, {100.0F, 100.0F});

  const InputState first = collector.take_snapshot({}, {});
  EXPECT_TRUE(first.key('w'));
  EXPECT_TRUE(first.key(kKeypadPlus));
  EXPECT_EQ(first.mouse_delta, (std::array<float, 2>{3.0F, -1.0F}));
  EXPECT_EQ(first.mouse_wheel, 2.0F);

  // Nothing arrives between the two snapshots: W has had no key-up and stays down, while motion
  // and wheel are back at zero.
  const InputState second = collector.take_snapshot({}, {});
  EXPECT_TRUE(second.key('w'));
  EXPECT_EQ(second.mouse_delta, (std::array<float, 2>{0.0F, 0.0F}));
  EXPECT_EQ(second.mouse_wheel, 0.0F);
}

// A key pressed and released between two snapshots is down in the first of
// them and counted; the window's repeats while a key is held are no presses.
TEST(InputCollectorTest, TapsShorterThanAFrameReachTheNextSnapshotAndAreCounted) {
  InputCollector collector;
  const std::array<float, 2> size{100.0F, 100.0F};
  // Each pass is a full press and release, so four passes must count as 4 although the key ends up
  // released.
  for (int tap = 0; tap < 4; ++tap) {
    collector.apply_window_event(key_event(SDL_SCANCODE_ESCAPE, true), size);
    collector.apply_window_event(key_event(SDL_SCANCODE_ESCAPE, false), size);
  }
  collector.apply_window_event(key_event(SDL_SCANCODE_D, true), size);
  collector.apply_window_event(key_event(SDL_SCANCODE_D, false), size);
  collector.apply_window_event(key_event(SDL_SCANCODE_W, true), size);
  collector.apply_window_event(key_event(SDL_SCANCODE_W, true), size);  // a repeat

  const InputState tapped = collector.take_snapshot({}, {});
  EXPECT_TRUE(tapped.key(kKeyEscape));
  EXPECT_EQ(tapped.presses(kKeyEscape), 4U);
  EXPECT_TRUE(tapped.key('d'));
  EXPECT_EQ(tapped.presses('d'), 1U);
  EXPECT_TRUE(tapped.key('w'));
  EXPECT_EQ(tapped.presses('w'), 1U);

  const InputState next = collector.take_snapshot({}, {});
  EXPECT_FALSE(next.key(kKeyEscape)) << "a tap is down in one snapshot only";
  EXPECT_FALSE(next.key('d'));
  EXPECT_TRUE(next.key('w'));
  // The counts are unsigned, so one sum of 0 covers all three keys; W is still held but was not
  // pressed anew.
  EXPECT_EQ(next.presses(kKeyEscape) + next.presses('d') + next.presses('w'), 0U);

  // The native window's key list is counted the same way.
  const std::vector<RawKeyEvent> raw{{'q', true}, {'q', false}, {'q', true}, {'q', false}};
  // The list is applied within this very call, so its two presses show in the snapshot returned,
  // even though its last entry is a release.
  const InputState native = collector.take_snapshot(raw, {});
  EXPECT_TRUE(native.key('q'));
  EXPECT_EQ(native.presses('q'), 2U);
}

TEST(InputCollectorTest, NativeKeysSkipCodeZeroAndAPressedEscapeEndsTheLoop) {
  InputCollector collector;
  int exits = 0;
  // Escape appears released first and then pressed; only the press may call the exit callback,
  // hence exactly one exit.
  const std::vector<RawKeyEvent> keys{{0, true}, {'q', true}, {kKeyEscape, false}, {kKeyEscape, true}};
  const InputState state = collector.take_snapshot(keys, [&] { ++exits; });
  EXPECT_EQ(exits, 1);
  EXPECT_TRUE(state.key('q'));
  EXPECT_TRUE(state.key(kKeyEscape));
  // Code 0 is what the key translation gives for a key without an entry, so it must not mark a
  // slot as held.
  EXPECT_FALSE(state.keys[0]);
}

TEST(InputCollectorTest, TouchEmulatesTheRightButtonAndTheMovementKeys) {
  InputCollector collector;
  const std::array<float, 2> size{100.0F, 100.0F};
  collector.apply_touch(1, TouchPhase::Started, {0, 0}, size);  // right button up: ignored
  EXPECT_FALSE(collector.state().key('w'));
  collector.apply_touch(0, TouchPhase::Started, {10, 10}, size);
  // The drag is the difference from where the finger started: 14 - 10 = 4 and 7 - 10 = -3.
  collector.apply_touch(0, TouchPhase::Moved, {14, 7}, size);
  EXPECT_EQ(collector.state().mouse_delta, (std::array<float, 2>{4.0F, -3.0F}));
  EXPECT_TRUE(collector.state().mouse_buttons[2]);
  collector.apply_touch(1, TouchPhase::Started, {0, 0}, size);
  EXPECT_TRUE(collector.state().key('w'));
  // A further finger turns forward into backward: W has to be let go as S goes down.
  collector.apply_touch(2, TouchPhase::Started, {0, 0}, size);
  EXPECT_TRUE(collector.state().key('s'));
  EXPECT_FALSE(collector.state().key('w'));
  // Lifting finger 1 ends the movement even though finger 2 has not been lifted.
  collector.apply_touch(1, TouchPhase::Ended, {0, 0}, size);
  EXPECT_FALSE(collector.state().key('s'));
  collector.apply_touch(0, TouchPhase::Ended, {14, 7}, size);
  EXPECT_FALSE(collector.state().mouse_buttons[2]);
}

TEST(RemoteMotionTest, PositionsBecomeScaledDifferencesAndLeavingTheSessionForgetsThem) {
  RemoteMotionState state;
  // The first position has nothing to be compared with, so it yields no motion instead of a jump.
  EXPECT_EQ(adjust_remote_mouse_motion({100, 50}, state, true), (std::array<double, 2>{0, 0}));
  // The step of 10, -10 comes out as 1, -1, a tenth of the distance.
  const auto second = adjust_remote_mouse_motion({110, 40}, state, true);
  EXPECT_DOUBLE_EQ(second[0], 1.0);
  EXPECT_DOUBLE_EQ(second[1], -1.0);
  // Outside a session the input passes through unchanged and the stored position is dropped, so a
  // later session cannot measure from a stale one.
  EXPECT_EQ(adjust_remote_mouse_motion({3, 4}, state, false), (std::array<double, 2>{3, 4}));
  EXPECT_FALSE(state.previous.has_value());
}

}  // namespace
}  // namespace tavik_input
