// The window state sample of an SDL window on an X server of the test's own,
// managed by openbox (which marks a minimised window hidden, as desktop window
// managers do).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <tavik_foundation/testing/subprocess.hpp>

#include <SDL.h>
#include <tavik_render_backend_vulkan/testing/presentation.hpp>

#include "orsane_frame/window_state.hpp"

namespace orsane_frame {
namespace {

namespace support = tavik_render_backend_vulkan::test_support;

class WindowStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new support::XvfbServer();
    if (server_->display().empty()) return;
    ::setenv("DISPLAY", server_->display().c_str(), 1);
  }
  static void TearDownTestSuite() {
    if (window_manager_ > 0) {
      ::kill(window_manager_, SIGTERM);
      ::waitpid(window_manager_, nullptr, 0);
      window_manager_ = -1;
    }
    delete server_;
    server_ = nullptr;
  }
  // The window is mapped before openbox starts: SDL waits without a time
  // limit for a shown window to be mapped, and a window manager still starting
  // up can leave that request unanswered. Openbox adopts the mapped window, and
  // lists it among its clients once it manages it.
  void SetUp() override {
    ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("window state", 10, 10, 320, 200, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window_, nullptr) << SDL_GetError();
    SDL_ShowWindow(window_);
    if (window_manager_ <= 0) {
      std::string program = "openbox";
      std::string option = "--sm-disable";
      char* argv[] = {program.data(), option.data(), nullptr};
      if (posix_spawnp(&window_manager_, "openbox", nullptr, nullptr, argv, environ) != 0) window_manager_ = -1;
    }
    ASSERT_GT(window_manager_, 0) << "openbox is needed by this test (scripts/setup installs it)";
    ASSERT_TRUE(wait_for([] {
      return tavik_foundation::testing::run_process({"xprop", "-root", "_NET_CLIENT_LIST"})
                 .standard_output.find("window id") != std::string::npos;
    })) << "openbox did not start managing the window";
  }
  void TearDown() override {
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  // Polls `done` for up to five seconds.
  static bool wait_for(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
  }
  // Until the X server's answers have reached SDL's window flags.
  bool settle(const std::function<bool(const WindowStateSample&)>& reached) {
    return wait_for([&] {
      SDL_PumpEvents();
      return reached(sample_window_state(window_));
    });
  }

  static inline support::XvfbServer* server_ = nullptr;
  static inline pid_t window_manager_ = -1;
  SDL_Window* window_ = nullptr;
};

TEST_F(WindowStateTest, MonitorSizeAndFlags) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  SDL_ShowWindow(window_);
  // The test server's one screen is 640 x 480.
  const WindowStateSample shown{Size{640, 480}, false, false, false};
  EXPECT_TRUE(settle([&](const WindowStateSample& s) { return s == shown; })) << "a plain shown window";

  ASSERT_EQ(SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP), 0) << SDL_GetError();
  const WindowStateSample fullscreen{Size{640, 480}, true, false, false};
  EXPECT_TRUE(settle([&](const WindowStateSample& s) { return s.fullscreen; }));
  EXPECT_EQ(sample_window_state(window_), fullscreen);

  ASSERT_EQ(SDL_SetWindowFullscreen(window_, 0), 0) << SDL_GetError();
  EXPECT_TRUE(settle([&](const WindowStateSample& s) { return !s.fullscreen; }));

  SDL_MinimizeWindow(window_);
  EXPECT_TRUE(settle([&](const WindowStateSample& s) { return s.minimized; })) << "minimised";
  EXPECT_EQ(sample_window_state(window_).monitor_size, (Size{640, 480}));  // still its monitor's size
}

TEST(WindowState, TargetsWithoutAnEngineWindow) {
  EXPECT_EQ(sample_window_state(NoPlacementTarget{}), (WindowStateSample{std::nullopt, true, false, true}));
  EXPECT_EQ(sample_window_state(ForeignTarget{}), WindowStateSample{});
  EXPECT_EQ(sample_window_state(static_cast<SDL_Window*>(nullptr)), WindowStateSample{});
}

}  // namespace
}  // namespace orsane_frame
