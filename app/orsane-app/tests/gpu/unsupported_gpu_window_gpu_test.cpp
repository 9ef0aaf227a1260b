// The unsupported-GPU picture window on an Xvfb server of the test's own: it
// opens titled "Whoops!" with the icon, shows the picture, and returns once closed.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "orsane_app/entry.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_render_backend_vulkan/testing/presentation.hpp"
#include "tavik_render_loop/testing/x11_close_request.hpp"

namespace orsane_app {
namespace {

using namespace std::chrono_literals;
using tavik_foundation::testing::run_process;

TEST(UnsupportedGpuWindow, ShowsThePictureUntilClosed) {
  tavik_render_backend_vulkan::test_support::XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);

  // The window blocks this thread; a helper looks at it and closes it.
  auto seen = std::async(std::launch::async, [&] {
    std::string tree, pixel, icon;
    for (int attempt = 0; attempt < 300; ++attempt) {
      tree = run_process({"xwininfo", "-display", server.display(), "-root", "-tree"}).standard_output;
      if (tree.find("\"Whoops!\"") != std::string::npos) break;
      std::this_thread::sleep_for(100ms);
    }
    if (tree.find("\"Whoops!\"") == std::string::npos) return std::tuple(tree, pixel, icon);
    // The window may be made again once (when its renderer needs another kind
    // of window): the id is read after the window has settled.
    std::this_thread::sleep_for(500ms);
    tree = run_process({"xwininfo", "-display", server.display(), "-root", "-tree"}).standard_output;
    const auto at = tree.find("\"Whoops!\"");
    if (at == std::string::npos) return std::tuple(tree, pixel, icon);
    const std::string id =
        tree.substr(tree.rfind("0x", at), tree.find(' ', tree.rfind("0x", at)) - tree.rfind("0x", at));
    icon = run_process({"xprop", "-display", server.display(), "-len", "8", "-id", id, "_NET_WM_ICON"}).standard_output;
    // The picture is drawn some time after the window appears (slower in
    // sanitizer builds): the screen is read until it shows, for ten seconds at most.
    const std::string shot = std::filesystem::temp_directory_path() / ("whoops-" + std::to_string(::getpid()) + ".png");
    for (int attempt = 0; attempt < 50; ++attempt) {
      run_process({"import", "-display", server.display(), "-window", "root", shot});
      pixel = run_process({"convert", shot, "-crop", "1x1+5+5", "-depth", "8", "txt:-"}).standard_output;
      if (pixel.find("#0F3F1D") != std::string::npos) break;
      std::this_thread::sleep_for(200ms);
    }
    std::filesystem::remove(shot);
    tavik_render_loop::test_support::send_close_request(server.display(), std::stoul(id, nullptr, 16));
    return std::tuple(tree, pixel, icon);
  });
  const auto shown = show_unsupported_gpu_window();
  EXPECT_TRUE(shown) << (shown ? "" : shown.error());
  const auto [tree, pixel, icon] = seen.get();
  EXPECT_NE(tree.find("\"Whoops!\""), std::string::npos) << tree;
  EXPECT_NE(icon.find("Icon (512 x 512)"), std::string::npos) << icon;
  // The picture's dark green background fills the screen (the window is larger than it).
  EXPECT_NE(pixel.find("#0F3F1D"), std::string::npos) << pixel;
}

}  // namespace
}  // namespace orsane_app
