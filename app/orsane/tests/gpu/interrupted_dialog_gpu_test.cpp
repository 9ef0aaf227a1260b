// The run probe started from its start screen under an Xvfb server of the
// test's own, on lavapipe with the validation layer and its synchronization
// checks. A run draws the frame-rate counter in the scene's top-left corner
// and the hardware overlay in its bottom-right one. With its display driver
// reporting vertical synchronisation forced on,
// the run stops at its first frame with that reason and shows the interrupted
// dialog, a 600 × 400 card at the screen's centre; "Return to start screen"
// puts the window back into the user's mode (the window it started in), then
// shows the start screen.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orsane_app/app_flow.hpp"
#include "orsane_program/testing/small_runs.hpp"
#include "program_environment.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_vulkan/testing/presentation.hpp"
#include "tavik_render_loop/testing/x11_close_request.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavik_foundation::testing::ProcessResult;
using tavik_foundation::testing::run_process;

// "#RRGGBB" as its three codes.
std::array<int, 3> codes(const std::string& hex) {
  return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
          std::stoi(hex.substr(5, 2), nullptr, 16)};
}

// The white card, through whatever display transform the stopped run leaves
// on the interface.
bool light(const std::string& hex) {
  const auto c = codes(hex);
  return c[0] > 150 && c[1] > 150 && c[2] > 150;
}

// The start screen's dark-green background; the probe's scene is blue.
bool background_green(const std::string& hex) {
  const auto c = codes(hex);
  return c[1] > c[0] && c[1] > c[2] && c[1] < 80;
}

class InterruptedDialogProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    const fs::path values = home_.path() / "data" / "Vandrel" / "Tavik";
    fs::create_directories(values);
    // No chat client runs here (the presence would log its absence as an
    // error); each dispatch waits for the one before, as in the other runs.
    std::ofstream(values / "dev.yaml") << "e8c378a1df12793a: false\naa0d9eb913470cb8: false\n";
  }

  // The probe on the 1280 × 720 screen, until it ends or 120 s have passed.
  std::future<ProcessResult> start(bool forced_vsync = true) const {
    tavik_foundation::testing::ProcessOptions options{
        .environment = orsane_program::testing::windowed_program_environment(server_.display(), home_.path())};
    options.environment["ORSANE_PROBE_FORCED_VSYNC"] = forced_vsync ? "1" : "0";
    options.environment["ORSANE_PROBE_SCREEN_EVENTS"] = "1";
    // Its run's frame at a small size (small_runs.hpp).
    options.environment[std::string(orsane_program::testing::kRenderResolutionVariable)] = "320x180";
    return std::async(std::launch::async, [options] {
      return run_process(
          {"/usr/bin/timeout", "-s", "KILL", "120", ORSANE_RUN_PROBE.string(), "--offline", "--size", "1280", "720"},
          options);
    });
  }

  ProcessResult xdotool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "xdotool");
    ProcessResult done = run_process(arguments, {.environment = {{"DISPLAY", server_.display()}}});
    EXPECT_TRUE(done.succeeded()) << "xdotool: " << done.start_error << done.standard_error;
    return done;
  }

  // The colours of `points` in one screenshot, as "#RRGGBB".
  std::vector<std::string> pixels(const std::vector<std::pair<int, int>>& points) const {
    const std::string shot = (home_.path() / "screen.png").string();
    if (!run_process({"import", "-display", server_.display(), "-window", "root", shot}).succeeded()) return {};
    std::string format;
    for (const auto& [x, y] : points) format += fmt::format("%[hex:p{{{},{}}}] ", x, y);
    std::istringstream words(run_process({"convert", shot, "-depth", "8", "-format", format, "info:"}).standard_output);
    std::vector<std::string> colours;
    for (std::string hex; colours.size() < points.size() && words >> hex;) colours.push_back("#" + hex.substr(0, 6));
    return colours.size() == points.size() ? colours : std::vector<std::string>{};
  }

  // Whether `shown` holds for a screenshot within `limit`.
  static bool eventually(const std::function<bool()>& shown, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!shown()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  tavik_render_backend_vulkan::test_support::XvfbServer server_{"1280x720x24"};
  tavik_foundation::testing::TempDir home_{"orsane-interrupted-dialog"};
};

TEST_F(InterruptedDialogProgramTest, AForcedVsyncRunShowsTheCentredDialogAndItsButtonReturnsToTheStartScreen) {
  const auto began = std::chrono::steady_clock::now();
  std::future<ProcessResult> program = start();
  const auto start_screen = [&] {
    const auto seen = pixels({{10, 710}, {640, 360}});
    return !seen.empty() && background_green(seen[0]) && light(seen[1]);
  };
  ASSERT_TRUE(eventually(start_screen, 90s)) << "the start screen";

  // Tab reaches RUN BENCHMARK, Return starts the official run of kind 0.
  xdotool({"mousemove", "1270", "710"});
  xdotool({"key", "Tab"});
  std::this_thread::sleep_for(300ms);
  xdotool({"key", "Return"});

  // The card spans (340, 160) to (940, 560): each edge probed 5 pixels
  // inside and 5 outside, past the card's rounded corners.
  const std::vector<std::pair<int, int>> inside{{345, 360}, {935, 360}, {640, 165}, {640, 555}};
  const std::vector<std::pair<int, int>> outside{{335, 360}, {945, 360}, {640, 155}, {640, 565}};
  std::vector<std::pair<int, int>> probes = inside;
  probes.insert(probes.end(), outside.begin(), outside.end());
  std::vector<std::string> seen;
  const auto dialog = [&] {
    seen = pixels(probes);
    if (seen.empty()) return false;
    for (std::size_t i = 0; i < probes.size(); ++i) {
      if (light(seen[i]) != (i < inside.size())) return false;
    }
    return true;
  };
  EXPECT_TRUE(eventually(dialog, 60s)) << ::testing::PrintToString(seen);

  // "Return to start screen", 280 × 50 on the card's bottom margin of 25.
  // The interface takes a press and its release within one frame from the
  // window's events, so the click needs no frame of its own.
  xdotool({"mousemove", "640", "510"});
  std::this_thread::sleep_for(100ms);
  xdotool({"mousedown", "1"});
  std::this_thread::sleep_for(100ms);
  xdotool({"mouseup", "1"});
  EXPECT_TRUE(eventually(start_screen, 30s)) << "the start screen after the dialog";

  const std::string window = xdotool({"search", "--name", "^Orsane$"}).standard_output;
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), std::stoul(window)));
  const ProcessResult result = program.get();
  EXPECT_EQ(result.exit_code, 0) << result.standard_error;
  const std::string& out = result.standard_output;
  EXPECT_NE(out.find("V-Sync is enabled"), std::string::npos) << out;
  EXPECT_NE(out.find("Render Resolution: 320x180\n"), std::string::npos) << out;
  // The window request with the user's mode, then the start screen, each
  // once. The probe started in a 1280 × 720 window (`--size`), so it asks for
  // a window whatever mode the run's settings name.
  const std::string request = "Screens posted SetFullscreen(false)\n";
  const std::string shown =
      fmt::format("Screens posted event {}\n", static_cast<int>(orsane_app::AppEventKind::ShowStartScreen));
  const std::size_t at = out.find(request);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find(request, at + 1), std::string::npos) << out;
  EXPECT_EQ(out.find(shown), at + request.size()) << out;
  EXPECT_EQ(out.find(shown, at + request.size() + 1), std::string::npos) << out;
  for (const std::string& text : {out, result.standard_error}) {
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("VUID"), std::string::npos) << text;
  }
  std::cout << "The probe's run took "
            << std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count() << " s\n";
}

// The probe's scene is one blue; the counter's digits, in any colour of the
// frame-rate scale, are warmer or greener than it.
bool counter_colour(const std::string& hex) {
  const auto c = codes(hex);
  return std::max(c[0], c[1]) > 100 && (c[0] > c[2] + 40 || c[1] > c[2] + 40);
}

TEST_F(InterruptedDialogProgramTest, ARunShowsTheCounterTopLeftAndTheHardwareOverlayBottomRightOfItsScene) {
  // A run that outlasts the test, which closes the window.
  std::ofstream(home_.path() / "data" / "Vandrel" / "Tavik" / "dev.yaml", std::ios::app)
      << "7afb86677d38d451:\n  recorded-frames: 100000\n";
  std::future<ProcessResult> program = start(false);
  const auto start_screen = [&] {
    const auto seen = pixels({{10, 710}, {640, 360}});
    return !seen.empty() && background_green(seen[0]) && light(seen[1]);
  };
  ASSERT_TRUE(eventually(start_screen, 90s)) << "the start screen";
  xdotool({"mousemove", "1270", "710"});
  xdotool({"key", "Tab"});
  std::this_thread::sleep_for(300ms);
  xdotool({"key", "Return"});

  // The counter: its 50-point frame rate inside (12, 12)..(112, 62); nothing
  // of it at the top right or the middle of the scene, which stay blue.
  std::vector<std::pair<int, int>> counter_area;
  for (int y = 14; y < 62; y += 3) {
    for (int x = 14; x < 112; x += 3) counter_area.emplace_back(x, y);
  }
  std::vector<std::pair<int, int>> probes = counter_area;
  // The hardware overlay's white card, 10 points in from the bottom-right
  // corner (probed 8 pixels inside its own); the scene at the top right and in the middle.
  probes.insert(probes.end(), {{1262, 702}, {1275, 5}, {640, 300}});
  std::vector<std::string> seen;
  const auto overlays = [&] {
    seen = pixels(probes);
    if (seen.empty()) return false;
    const auto counter_end = seen.begin() + static_cast<std::ptrdiff_t>(counter_area.size());
    return std::any_of(seen.begin(), counter_end, counter_colour) && light(seen[counter_area.size()]) &&
           !counter_colour(seen[counter_area.size() + 1]) && !light(seen[counter_area.size() + 1]) &&
           !counter_colour(seen[counter_area.size() + 2]);
  };
  EXPECT_TRUE(eventually(overlays, 60s)) << ::testing::PrintToString(seen);

  const std::string window = xdotool({"search", "--name", "^Orsane$"}).standard_output;
  ASSERT_FALSE(window.empty());
  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), std::stoul(window)));
  const ProcessResult result = program.get();
  EXPECT_GE(result.exit_code, 0) << "the probe did not end on the close request";
  for (const std::string& text : {result.standard_output, result.standard_error}) {
    EXPECT_EQ(text.find("VUID"), std::string::npos) << text;
  }
}

}  // namespace
