// Copy Link on an X server of the test's own: the challenge link reaches the
// desktop's clipboard selection, read back by another X client (xclip). X11
// hands a selection over only while its owner answers the reader's request,
// and SDL answers in its event pump: the reader runs on its own thread while
// this one pumps, as the program's window thread does every frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <tavik_foundation/testing/subprocess.hpp>
#include <tavik_render_backend_vulkan/testing/presentation.hpp>

// After the engine's headers: the window system's headers define `None`.
#include <SDL.h>

#include "orsane_ui/challenge_dialog.hpp"
#include "widget_window.hpp"

namespace orsane_ui::score_screen_dialogs {
namespace {

using namespace std::chrono_literals;
using tavik_foundation::testing::ProcessResult;
using tavik_foundation::testing::run_process;

// What `xclip -o` reads of the CLIPBOARD selection while SDL pumps its events.
ProcessResult read_clipboard(const std::string& display) {
  std::atomic<bool> done{false};
  ProcessResult result;
  std::thread reader([&] {
    result = run_process({"timeout", "10", "xclip", "-display", display, "-selection", "clipboard", "-o"});
    done = true;
  });
  while (!done) {
    SDL_PumpEvents();
    std::this_thread::sleep_for(2ms);
  }
  reader.join();
  return result;
}

class CopyLinkWindow : public orsane_ui::testing::WidgetWindow {};

TEST_F(CopyLinkWindow, TheLinkIsOnTheDesktopsClipboardForAnotherProgram) {
  tavik_render_backend_vulkan::test_support::XvfbServer server;
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", server.display().c_str(), 1);
  ::setenv("SDL_VIDEODRIVER", "x11", 1);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  const struct {
    const char* link;
  } cases[] = {{"https://example.org/c/1?x=1&y=2"}, {"https://example.org/c/\xC3\xA9t\xC3\xA9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    CreatedChallenge created{"c", c.link, false};
    click(ImVec2(20, 20), [&] { copy_link_row(created); });
    EXPECT_TRUE(created.copied);
    const ProcessResult read = read_clipboard(server.display());
    ASSERT_TRUE(read.started) << read.start_error;
    EXPECT_EQ(read.exit_code, 0) << read.standard_error;
    EXPECT_EQ(read.standard_output, c.link);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace orsane_ui::score_screen_dialogs
