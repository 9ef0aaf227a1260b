// The window icon on an X server of the test's own: SDL puts it on the window
// as the _NET_WM_ICON property, read back with xprop.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_render_backend_vulkan/testing/presentation.hpp>

// After the engine's headers: the window system's headers define `None`.
#include <SDL.h>
#include <SDL_syswm.h>

#include "orsane_integrations/window_icon.hpp"

namespace orsane_integrations {
namespace {

using namespace std::chrono_literals;
using tavik_foundation::testing::run_process;

TEST(WindowIconWindow, IconIsTheWindowsNetWmIcon) {
  tavik_render_backend_vulkan::test_support::XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  SDL_Window* window = SDL_CreateWindow("orsane icon", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  ASSERT_NE(window, nullptr) << SDL_GetError();

  // 2 × 1: an opaque orange pixel, then a half-transparent blue one.
  const WindowIcon icon{2, 1, {0xfd, 0x66, 0x3a, 0xff, 0x00, 0x00, 0xff, 0x80}};
  ASSERT_TRUE(set_window_icon(window, icon)) << SDL_GetError();
  EXPECT_FALSE(set_window_icon(window, WindowIcon{2, 2, {1, 2, 3}})) << "pixels that do not fill the size";

  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info)) << SDL_GetError();
  const std::string id = std::to_string(info.info.x11.window);
  // As 32-bit numbers: width, height, then ARGB pixels.
  std::string property;
  for (int attempt = 0; attempt < 100; ++attempt) {
    property =
        run_process({"xprop", "-display", server.display(), "-id", id, "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"})
            .standard_output;
    if (property.find(" = ") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(property, "_NET_WM_ICON(CARDINAL) = 2, 1, " + std::to_string(0xfffd663aU) + ", " +
                          std::to_string(0x800000ffU) + "\n");
  SDL_DestroyWindow(window);
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace orsane_integrations
