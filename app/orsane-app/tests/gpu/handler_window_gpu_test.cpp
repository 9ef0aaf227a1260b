// Window requests carried out on an SDL window of an Xvfb server of the
// test's own, read back with xwininfo and xprop (x11-utils); the application's
// handler puts the icon on the window and opens the pages asked for.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <thread>

#include "orsane_app/handler_window.hpp"
#include "orsane_frame/window_state.hpp"
#include "orsane_integrations/web_view.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_render_backend_vulkan/testing/presentation.hpp"

namespace orsane_app {
namespace {

namespace rl = tavik_render_loop;
using tavik_foundation::testing::run_process;

// The suite shares one Xvfb server, while each test gets its own window in slot_ and its own
// control_. A request goes through handle(), and tool() then reads the outcome from the X server
// instead of asking SDL, so a test sees what really reached the display. The window title is the
// key tool() searches by, so the two must stay the same.
class HandlerWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server comes first because its display name goes into DISPLAY. Both variables must be
    // set before SetUp() initialises SDL video, which is when SDL picks its driver and connects.
    server_ = new tavik_render_backend_vulkan::test_support::XvfbServer("1920x1080x24");
    ::setenv("DISPLAY", server_->display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
  }
  static void TearDownTestSuite() {
    // SDL closes its X connection while the server still runs. Xlib by default ends the process
    // when a server disappears under a live connection.
    SDL_Quit();
    delete server_;
  }

  void SetUp() override {
    // A failed ASSERT in SetUp() skips the test body, but TearDown() still runs, possibly with no
    // window in the slot.
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window =
        SDL_CreateWindow("handler-window-test", 0, 0, 320, 240, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    slot_.window = rl::RenderLoopWindow::cross_platform(window, 0, false);
    settle();
  }
  // The window goes after each test, and so before TearDownTestSuite() shuts SDL down.
  void TearDown() override { slot_.window.reset(); }

  // Lets the X server and SDL catch up with what was asked.
  static void settle() {
    // Ten rounds of at least 10 ms make a fixed wait of 100 ms or more. Pumping in each round
    // matters because SDL updates its window flags from X events only when they are pumped; the
    // focus checks read those flags.
    for (int i = 0; i < 10; ++i) {
      SDL_PumpEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  std::string tool(const char* program) {
    // EXPECT is used since ASSERT cannot return from a function with a result. After a failure the
    // test goes on with whatever text came back.
    const auto result = run_process({program, "-display", server_->display(), "-name", "handler-window-test"});
    EXPECT_TRUE(result.succeeded()) << program << " (x11-utils, scripts/setup): " << result.start_error
                                    << result.standard_error;
    return result.standard_output;
  }

  void handle(const WindowRequest& request) {
    HandlerWindow::handle_message(slot_, request, control_);
    settle();
  }

  static inline tavik_render_backend_vulkan::test_support::XvfbServer* server_ = nullptr;
  rl::WindowSlot slot_;
  rl::LoopControl control_;
};

TEST_F(HandlerWindowTest, RequestsChangeTheWindowAsTheXServerSeesIt) {
  using namespace window_request;
  // The steps build on each other, so their order matters: 400 x 300 lies below the minimum of 500
  // x 350 on both axes and grows to it, and lowering the minimum to 100 x 80 must not shrink it
  // back. SetSize{500, 350} asks for the size already reached, which leaves the size hint as the
  // thing tested.
  const struct {
    const char* what;
    WindowRequest request;
    const char* program;
    std::vector<std::string> expected;
  } steps[] = {
      {"size", SetSize{400, 300}, "xwininfo", {"Width: 400", "Height: 300"}},
      {"larger minimum grows the window", SetMinSize{500, 350}, "xwininfo", {"Width: 500", "Height: 350"}},
      {"the minimum as a size hint", SetSize{500, 350}, "xprop", {"program specified minimum size: 500 by 350"}},
      {"smaller minimum leaves the size", SetMinSize{100, 80}, "xwininfo", {"Width: 500", "Height: 350"}},
      {"fullscreen off while windowed changes nothing",
       SetFullscreen{false},
       "xwininfo",
       {"Width: 500", "Height: 350"}},
  };
  for (const auto& step : steps) {
    handle(step.request);
    const std::string seen = tool(step.program);
    for (const std::string& expected : step.expected) {
      EXPECT_NE(seen.find(expected), std::string::npos) << step.what << ": " << expected << " in\n" << seen;
    }
  }
  // None of the steps above may end the loop, so this is checked before the one request that
  // should.
  EXPECT_FALSE(control_.exiting());
  handle(Exit{});
  EXPECT_TRUE(control_.exiting());
}

TEST_F(HandlerWindowTest, AWindowLargerThanTheDisplayIsFittedToItAndStaysResizable) {
  using namespace window_request;
  // As the settings screen asks when "Windowed" is chosen at a render
  // resolution larger than the 1920 x 1080 display.
  handle(SetFullscreen{false});
  // Both axes need the same factor, 1920 / 2560 = 1080 / 1440 = 0.75, so the result fills the
  // display exactly.
  handle(SetSize{2560, 1440});
  const std::string size = tool("xwininfo");
  EXPECT_NE(size.find("Width: 1920"), std::string::npos) << size;
  EXPECT_NE(size.find("Height: 1080"), std::string::npos) << size;
  const std::string hints = tool("xprop");
  // xprop prints size hints as "W by H", so one search covers a minimum as well as a maximum left
  // at the requested size.
  EXPECT_EQ(hints.find("2560 by 1440"), std::string::npos) << "no size hint keeps the requested size\n" << hints;
  // The fitted size keeps the request's shape; one that fits is kept as asked.
  handle(SetSize{3000, 1000});
  // The tighter axis decides: 1920 / 3000 = 0.64 against 1080 / 1000 = 1.08, giving 1920 x 640.
  // Cutting each axis separately would give 1920 x 1000.
  const std::string wide = tool("xwininfo");
  EXPECT_NE(wide.find("Width: 1920"), std::string::npos) << wide;
  EXPECT_NE(wide.find("Height: 640"), std::string::npos) << wide;
  // Fitting only shrinks: this size could grow by 1.5 and still fit, yet it must stay as it is.
  handle(SetSize{1280, 720});
  const std::string fits = tool("xwininfo");
  EXPECT_NE(fits.find("Width: 1280"), std::string::npos) << fits;
  EXPECT_NE(fits.find("Height: 720"), std::string::npos) << fits;
}

TEST_F(HandlerWindowTest, AttentionIsAskedOnlyOfAWindowWithoutFocus) {
  using namespace window_request;
  constexpr std::string_view kUrgent = "urgency hint bit is set";
  SDL_Window* window = slot_.window->sdl_window();
  SDL_SetWindowInputFocus(window);
  settle();
  // Without this precondition, the check for a missing hint would not be testing a focused window.
  ASSERT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS, 0u);
  handle(RequestAttention{AttentionLevel::Critical});
  EXPECT_EQ(tool("xprop").find(kUrgent), std::string::npos);

  // A second window takes the focus away. Its different title keeps tool() reading the window
  // under test.
  SDL_Window* other = SDL_CreateWindow("other", 0, 0, 50, 50, SDL_WINDOW_SHOWN);
  ASSERT_NE(other, nullptr) << SDL_GetError();
  SDL_SetWindowInputFocus(other);
  settle();
  ASSERT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS, 0u);
  // None stands between the two urgent levels to show that it clears the hint, and that
  // Informational sets it again from the cleared state.
  const struct {
    AttentionLevel level;
    bool urgent;
  } steps[] = {{AttentionLevel::Critical, true}, {AttentionLevel::None, false}, {AttentionLevel::Informational, true}};
  for (const auto& step : steps) {
    handle(RequestAttention{step.level});
    EXPECT_EQ(tool("xprop").find(kUrgent) != std::string::npos, step.urgent) << static_cast<int>(step.level);
  }
  SDL_DestroyWindow(other);
}

TEST_F(HandlerWindowTest, WithoutWindowOrReceiverRequestsAreDropped) {
  rl::WindowSlot empty;
  rl::LoopControl control;
  HandlerWindow::handle_message(empty, window_request::SetSize{10, 10}, control);
  EXPECT_FALSE(control.exiting());
  // The fixture's window keeps its width, so the request for the empty slot did not land there.
  EXPECT_NE(tool("xwininfo").find("Width: 320"), std::string::npos);

  auto commands = tavik_foundation::channel<rl::WindowCommand>();
  auto messages = tavik_foundation::channel<rl::RenderLoopMessage>();
  const rl::WindowCommandSender sender(std::move(commands.sender), rl::WindowThreadProxy(messages.sender, 0));
  EXPECT_TRUE(HandlerWindow::post(sender, window_request::SetMaximized{true}));
  {
    // Moving the receiver into a local of this short scope destroys it at the closing brace. The
    // same post that succeeded with an unread receiver must now return false.
    auto gone = std::move(commands.receiver);
  }
  EXPECT_FALSE(HandlerWindow::post(sender, window_request::SetMaximized{true}));
}

TEST_F(HandlerWindowTest, TheAppHandlerSetsTheIconAndOpensWaitingPagesWithEachEvent) {
  std::vector<std::string> opened;
  // The callback records addresses in place of opening a browser, so order and repeats can be
  // compared.
  orsane_integrations::WebViewParts web =
      orsane_integrations::create_web_view([&](const std::string& url) { opened.push_back(url); });
  AppWindowHandler handler(window_icon());
  handler.set_web_view(std::move(web.view));
  web.controller.open("https://login.example/authorize?a=1&b=2");
  web.login_host->open_url("https://login.example/second");
  EXPECT_TRUE(opened.empty()) << "pages open on the window thread only";

  rl::LoopControl control;
  // The event carries a resize of its own, which shows that opening pages does not displace the
  // request.
  const rl::Event event = rl::CommandEvent{WindowRequest{window_request::SetSize{400, 300}}};
  ASSERT_TRUE(handler.handle_event(slot_, event, control));
  settle();
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://login.example/authorize?a=1&b=2", "https://login.example/second"}));
  ASSERT_TRUE(handler.handle_event(slot_, event, control));
  EXPECT_EQ(opened.size(), 2u) << "each page once";
  EXPECT_NE(tool("xwininfo").find("Width: 400"), std::string::npos);
  // The limit of 8 bytes covers the two 32-bit values at the head of _NET_WM_ICON, its width and
  // height, and keeps about a megabyte of pixels out of the output.
  const auto icon = run_process(
      {"xprop", "-display", server_->display(), "-len", "8", "-name", "handler-window-test", "_NET_WM_ICON"});
  EXPECT_NE(icon.standard_output.find("Icon (512 x 512)"), std::string::npos)
      << icon.standard_output.substr(0, 200) << icon.standard_error;
}

TEST_F(HandlerWindowTest, ThePointerCursorHidesWhileTheInterfaceAsksForNone) {
  AppWindowHandler handler;
  rl::LoopControl control;
  tavik_ui_platform::UiFocusState focus;
  // Hidden appears twice in a row to show that a repeated state holds and that the cursor can
  // still come back afterwards.
  const struct {
    bool hidden;
    int expected;
  } steps[] = {{false, SDL_ENABLE}, {true, SDL_DISABLE}, {true, SDL_DISABLE}, {false, SDL_ENABLE}};
  for (const auto& step : steps) {
    focus.pointer_hidden = step.hidden;
    handler.interface_focus()->publish(focus);
    (void)handler.snapshot(slot_, control);
    // SDL_QUERY returns the cursor state without changing it.
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), step.expected) << step.hidden;
  }
}

// Each snapshot the handler takes on the window thread carries the window's
// monitor and state: Xvfb's one 1920x1080 screen, fullscreen once asked; a
// headless window fills a display of its own; without a window nothing is known.
TEST_F(HandlerWindowTest, EachSnapshotCarriesTheWindowsMonitorAndState) {
  using orsane_frame::WindowStateSample;
  AppWindowHandler handler;
  rl::LoopControl control;
  const auto sample = [&]() -> std::optional<WindowStateSample> {
    const rl::WindowSnapshot snapshot = handler.snapshot(slot_, control);
    // The pointer form of any_cast gives null for an empty or different content instead of
    // throwing, so such a snapshot fails the comparison as nullopt.
    const auto* state = std::any_cast<WindowStateSample>(&snapshot.window_state);
    return state != nullptr ? std::optional(*state) : std::nullopt;
  };
  const std::pair<std::uint32_t, std::uint32_t> screen{1920, 1080};
  EXPECT_EQ(sample(), (WindowStateSample{screen, false, false, false}));
  // The request bypasses this handler, so its next snapshot has to learn of fullscreen from the
  // slot's window.
  handle(window_request::SetFullscreen{true});
  EXPECT_EQ(sample(), (WindowStateSample{screen, true, false, false}));
  handle(window_request::SetFullscreen{false});
  EXPECT_EQ(sample(), (WindowStateSample{screen, false, false, false}));
  slot_.window = rl::RenderLoopWindow::headless(64, 64, 0, rl::PresentPlatform::VulkanExtHeadlessSurface);
  EXPECT_EQ(sample(), (WindowStateSample{std::nullopt, true, false, true}));
  slot_.window.reset();
  // The same handler took the earlier samples, so this also shows that no monitor or state lingers
  // from them.
  EXPECT_EQ(sample(), (WindowStateSample{std::nullopt, false, false, false}));
}

}  // namespace
}  // namespace orsane_app
