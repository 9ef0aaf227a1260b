/*
 * Tests the window thread's side of the loop without a GPU: choosing a loop, sizing a window,
 * running a runner against a handler, and collecting input. Loop creation depends on environment
 * variables and on the global kUseNativeLoop, so tests that change the flag put it back. The
 * headless tests pass a platform override, which spares them a display. Log checks share one
 * capture, cleared before the part under test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_loop/render_loop.hpp"
#include "tavik_render_loop/window.hpp"
#include "tavik_render_loop/window_handler.hpp"

namespace tavik_render_loop {
namespace {

// The default 2560 × 1440 window on smaller screens keeps its shape and fits.
TEST(EventLoopTest, ADefaultWindowFitsTheDisplaysUsableArea) {
  struct Case {
    std::uint32_t width, height, usable_width, usable_height;
    std::pair<std::uint32_t, std::uint32_t> fitted;
  };
  // One scale serves both sides and fractions are cut off: 1920×1040 gives 1040 / 1440 = 0.722,
  // and 2560 × 0.722 is 1848.9, so 1848. For 1000×2000 the width limits: 1440 × 0.390625 = 562.5,
  // so 562. In the last row the height would be 0.02 and is held at 1.
  const Case cases[] = {
      {2560, 1440, 1920, 1080, {1920, 1080}},  // the whole usable area
      {2560, 1440, 1920, 1040, {1848, 1040}},  // a panel takes 40 rows
      {2560, 1440, 3840, 2160, {2560, 1440}},  // fits: unchanged
      {2560, 1440, 2560, 1440, {2560, 1440}}, {2560, 1440, 1000, 2000, {1000, 562}},
      {2560, 1440, 0, 0, {2560, 1440}},  // no display size known
      {5000, 1, 100, 100, {100, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_window_size(c.width, c.height, c.usable_width, c.usable_height), c.fitted)
        << c.usable_width << "x" << c.usable_height;
  }
}

TEST(EventLoopTest, OnlyAnExactTrueSelectsTheNativeLoop) {
  EXPECT_TRUE(native_loop_requested("true"));
  // Whitespace around the word is ignored, but a space inside it is not, and case matters.
  EXPECT_TRUE(native_loop_requested("  true\n"));
  EXPECT_FALSE(native_loop_requested("TRUE"));
  EXPECT_FALSE(native_loop_requested("1"));
  EXPECT_FALSE(native_loop_requested("tru e"));
  EXPECT_FALSE(native_loop_requested(std::nullopt));
}

TEST(EventLoopTest, TheNativeLoopIsUnavailableHereUnlessAnOverrideMakesItHeadless) {
  ::setenv("TAVIK_USE_V3_BACKEND", " true ", 1);
  // The padded value still selects the native loop, which then fails with an error instead of
  // falling back to another kind.
  auto native = create_event_loop(std::nullopt);
  ASSERT_FALSE(native.has_value());
  EXPECT_EQ(native.error(), EventLoopError::NativeLoopUnavailable);

  // The variable is still set here, so this shows that an explicit platform wins over the request
  // for the native loop.
  auto headless = create_event_loop(PresentPlatform::VulkanExtHeadlessSurface);
  ::unsetenv("TAVIK_USE_V3_BACKEND");
  ASSERT_TRUE(headless.has_value());
  EXPECT_EQ(headless->kind(), EventLoopKind::Kind::Headless);
  EXPECT_EQ(headless->present_target(), PresentTarget::VulkanExtHeadlessSurface);

  // The variable is gone by now, so the failure comes from this flag alone. It is global and must
  // be reset, or later tests in the same process would fail to create a loop.
  kUseNativeLoop.set(true);
  EXPECT_FALSE(create_event_loop(std::nullopt).has_value());
  kUseNativeLoop.set(false);
}

TEST(EventLoopTest, WithoutADisplayTheWindowLoopFallsBackToHeadless) {
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  // Two attempts show that the warning is given on each fallback and not just once per process.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto loop = create_event_loop(std::nullopt);
    ASSERT_TRUE(loop.has_value());
    EXPECT_EQ(loop->kind(), EventLoopKind::Kind::Headless);
    EXPECT_EQ(loop->present_target(), PresentTarget::None);
  }
  int warnings = 0;
  // Other targets may log during start-up, so only records of the event loop's own target are
  // counted.
  for (const auto& record : logs.records()) warnings += record.target == kEventLoopLogTarget ? 1 : 0;
  EXPECT_EQ(warnings, 2);
}

TEST(WindowArgsTest, TheOptionsDecideTheWindowMode) {
  const WindowDesc sized = WindowArgs{std::nullopt, std::pair{1280U, 720U}}.window_desc("t", 1, true, false);
  EXPECT_EQ(sized.mode, WindowMode::Sized);
  EXPECT_EQ(sized.width, 1280U);
  // The same arguments give Fullscreen with no option set and Default with an explicit false
  // below, so a given option wins over the caller's defaults.
  EXPECT_EQ(WindowArgs{}.window_desc("t", 1, true, true).mode, WindowMode::Fullscreen);
  const WindowArgs windowed{false, std::nullopt};
  EXPECT_EQ(windowed.window_desc("t", 1, true, true).mode, WindowMode::Default);
  const WindowArgs full{true, std::nullopt};
  EXPECT_FALSE(full.window_desc("t", 2, false, false).transparent);
}

// A headless loop needs no device until a swapchain is asked for.
class HeadlessLoopTest : public ::testing::Test {
 protected:
  EventLoopKind make_loop() {
    auto loop = create_event_loop(PresentPlatform::None);
    // EXPECT is used because ASSERT returns without a value and so compiles only in functions
    // returning void.
    EXPECT_TRUE(loop.has_value());
    return std::move(*loop);
  }
};

TEST_F(HeadlessLoopTest, ARunnerThatReturnsAtOnceEndsTheLoopWithItsResult) {
  auto loop = make_loop();
  InputWindowHandler handler;
  // The runner's return type becomes the value type of the result, so 42 comes back through the
  // expected.
  auto result = RenderLoop::start(loop, WindowDesc{}, handler, [](EventReceiver, WindowCommandSender) { return 42; });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, 42);
}

TEST_F(HeadlessLoopTest, TheRunnersExceptionIsThrownOnTheWindowThread) {
  auto loop = make_loop();
  InputWindowHandler handler;
  // The exception leaves start itself; it is not turned into an error value.
  EXPECT_THROW(RenderLoop::start(loop, WindowDesc{}, handler,
                                 [](EventReceiver, WindowCommandSender) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
}

// Records what reaches the handler; fails on the command "fail".
class RecordingHandler final : public InputWindowHandler {
 public:
  // Text commands are recorded before the base class sees the event. "fail" returns early, so it
  // is neither recorded nor passed on.
  std::expected<void, std::string> handle_event(WindowSlot& slot, const Event& event, LoopControl& control) override {
    if (const auto* command = std::get_if<CommandEvent>(&event)) {
      if (const auto* text = std::any_cast<std::string>(&command->command)) {
        if (*text == "fail") return std::unexpected(std::string("refused"));
        commands.push_back(*text);
      }
    }
    if (const auto* loop_event = std::get_if<LoopEvent>(&event)) loop_events.push_back(*loop_event);
    return InputWindowHandler::handle_event(slot, event, control);
  }
  std::vector<std::string> commands;
  std::vector<LoopEvent> loop_events;
};

TEST_F(HeadlessLoopTest, CommandsReachTheHandlerInOrderAndItsErrorEndsTheLoop) {
  {
    auto loop = make_loop();
    RecordingHandler handler;
    auto result = RenderLoop::start(loop, WindowDesc{}, handler, [](EventReceiver, WindowCommandSender commands) {
      // "b" is sent only if "a" was accepted, so a true result means both were. The runner ends
      // right after, yet both must still reach the handler.
      return commands.send(std::string("a")) && commands.send(std::string("b"));
    });
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_EQ(handler.commands, (std::vector<std::string>{"a", "b"}));
    // Nothing suspends the window here; Suspended and LoopExiting come from the loop's own
    // shutdown, in that order.
    EXPECT_EQ(handler.loop_events, (std::vector<LoopEvent>{LoopEvent::NewEvents, LoopEvent::Resumed,
                                                           LoopEvent::Suspended, LoopEvent::LoopExiting}));
  }
  {
    auto loop = make_loop();
    RecordingHandler handler;
    auto result = RenderLoop::start(loop, WindowDesc{}, handler, [](EventReceiver, WindowCommandSender commands) {
      // The send result is ignored because the handler's refusal is expected in the loop's result,
      // where it replaces the runner's 0.
      commands.send(std::string("fail"));
      return 0;
    });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, RenderLoopError::Kind::Handler);
    EXPECT_EQ(result.error().detail, "refused");
  }
}

TEST_F(HeadlessLoopTest, AFixedSizeOnADisplayIsIgnoredWithAWarning) {
  auto loop = create_event_loop(PresentPlatform::VulkanKhrDisplay);
  ASSERT_TRUE(loop.has_value());
  auto& logs = tavik_foundation::testing::capture_logs();
  // Cleared after the loop is created, so the single record expected below can come only from
  // ensure_window.
  logs.clear();
  WindowSlot slot;
  slot.desc = WindowDesc{.title = "t", .mode = WindowMode::Sized, .width = 1280, .height = 720};
  ASSERT_TRUE(ensure_window(slot, *loop).has_value());
  // The requested 1280×720 is dropped, not stored: the window reports 0×0.
  EXPECT_EQ(slot.window->inner_size(), (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  const auto records = logs.records();
  ASSERT_EQ(records.size(), 1U);
  EXPECT_EQ(records[0].message, "Fixed window size is ignored, as it's determined by the display");

  auto plain = create_event_loop(PresentPlatform::None);
  WindowSlot fullscreen;
  fullscreen.desc = WindowDesc{.title = "t", .mode = WindowMode::Fullscreen};
  ASSERT_TRUE(ensure_window(fullscreen, *plain).has_value());
  EXPECT_EQ(fullscreen.window->inner_size(), (std::pair<std::uint32_t, std::uint32_t>{2560, 1440}));
  // The log was not cleared since the first warning, so the newest record is the one to check.
  EXPECT_EQ(logs.records().back().message, "Fullscreen is not available, defaulting to 2560\u00d71440");
}

TEST(InputWindowHandlerTest, NotesAndRawKeysTravelInTheNextSnapshotOnly) {
  InputWindowHandler handler;
  WindowSlot slot;
  LoopControl control;
  ASSERT_TRUE(handler.handle_event(slot, Event{LoopEvent::Suspended}, control).has_value());
  // Width and height are left at their defaults; the Minimized note expected below relies on these
  // being 0×0.
  ASSERT_TRUE(handler.handle_event(slot, Event{WindowEvent{.kind = WindowEvent::Kind::Resized}}, control));
  ASSERT_TRUE(handler.handle_event(slot, Event{WindowEvent{.kind = WindowEvent::Kind::CloseRequested}}, control));
  // 1025 native key records: the oldest ('a' pressed) is dropped.
  handler.push_raw_key({'a', true});
  // Even i presses and odd i releases, so i = 1023 leaves the key up. The last push finds 1024
  // entries and drops the 'a'.
  for (int i = 0; i < 1024; ++i) handler.push_raw_key({'b', (i % 2) == 0});
  const WindowSnapshot first = handler.snapshot(slot, control);
  EXPECT_EQ(first.lifecycle_notes, (std::vector<LifecycleNote>{LifecycleNote::Suspended, LifecycleNote::Minimized}));
  EXPECT_TRUE(first.close_requested);
  EXPECT_FALSE(first.input.key('a'));
  // 'b' went down 512 times and ended up: its taps count in this snapshot only.
  EXPECT_TRUE(first.input.key('b'));
  EXPECT_EQ(first.input.presses('b'), 255U) << "the count stops at 255";
  // Taking the snapshot did not run the exit callback, as no key here asks to leave.
  EXPECT_FALSE(control.exiting());
  // No event arrives between the two calls, so whatever still shows here would have leaked from
  // the first snapshot.
  const WindowSnapshot second = handler.snapshot(slot, control);
  EXPECT_TRUE(second.lifecycle_notes.empty());
  EXPECT_FALSE(second.close_requested);
  EXPECT_FALSE(second.input.key('b'));
  EXPECT_EQ(second.input.presses('b'), 0U);
}

}  // namespace
}  // namespace tavik_render_loop
