// The real orsane on lavapipe under an Xvfb server of the test's own, with the
// validation layer and its synchronization checks: from a press of RUN
// BENCHMARK until the run's first frame shows, the loading screen's logo
// keeps moving while that frame is drawn, rather than standing still while
// the GPU works through it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "program_environment.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_vulkan/testing/presentation.hpp"
#include "tavik_render_loop/testing/x11_close_request.hpp"
#include "validation_reports.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tavik_foundation::testing::ProcessResult;
using tavik_foundation::testing::run_process;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// The start screen's background and the loading screen's, in the corner at (10, 710).
constexpr std::array<int, 3> kStartBackground{0x0D, 0x36, 0x18};
constexpr std::array<int, 3> kLoadingBackground{0x0F, 0x3F, 0x1D};

// The longest the picture may stand still between the press and the run's
// first frame. The loading screen presents between the pieces of that frame,
// each recorded just before it goes to the queue (its passes, bands of at most
// 2,048 groups of its large dispatches, its raster passes' draw entries and
// runs of at most 8 draws), once a quarter of a second has passed since the
// last loading frame. At 2560 x 1440 on lavapipe (eight threads) the longest
// piece took 0.34 s warm, a run of the opaque pass's draws. Screenshots a
// quarter of a second apart measure in steps of about that: the longest still
// was 0.75 s warm (three runs) and beside eight busy cores, 0.75 to 1.0 s cold
// (three runs); with bands of 4,096 groups, runs of 16 draws and presents half
// a second apart 1.0 to 1.02 s in every case, 3.0 s with no dispatch cut
// into bands and no entry into runs. The bound is one step above the slowest
// run of these pieces, for a loaded machine; the log says the bands and the
// draw entries were cut.
constexpr auto kLongestStill = 1250ms;

// One screenshot: when it was taken after the press, what the corner shows
// and a hash of the whole picture.
struct Shot {
  Clock::duration at;
  std::array<int, 3> corner;
  std::size_t picture;
};

bool near(const std::array<int, 3>& seen, const std::array<int, 3>& expected) {
  for (std::size_t c = 0; c < 3; ++c) {
    if (std::abs(seen[c] - expected[c]) > 1) return false;
  }
  return true;
}

// The longest time from a change of the picture (or the press) to the next
// change: each shot's picture stood from the shot that first showed it.
Clock::duration longest_still(const std::vector<Shot>& shots) {
  Clock::duration longest{};
  Clock::duration changed{};
  for (std::size_t i = 0; i < shots.size(); ++i) {
    if (i > 0 && shots[i].picture == shots[i - 1].picture) continue;
    longest = std::max(longest, shots[i].at - changed);
    changed = shots[i].at;
  }
  return longest;
}

class LoadingAnimationProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    const fs::path values = home_.path() / "data" / "Vandrel" / "Tavik";
    fs::create_directories(values);
    // No chat client runs here (the presence would log its absence as an error).
    std::ofstream(values / "dev.yaml") << "e8c378a1df12793a: false\n";
  }

  // The shipped program on the 1280 x 720 screen, killed after `limit`.
  std::future<ProcessResult> start(std::chrono::seconds limit) const {
    const tavik_foundation::testing::ProcessOptions options{
        .environment = orsane_program::testing::windowed_program_environment(server_.display(), home_.path())};
    const std::string seconds = std::to_string(limit.count());
    return std::async(std::launch::async, [options, seconds] {
      return run_process({"/usr/bin/timeout", "-s", "KILL", seconds, ORSANE_PROGRAM.string(), "--offline", "--size",
                          std::to_string(kWidth), std::to_string(kHeight)},
                         options);
    });
  }

  void xdotool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "xdotool");
    const ProcessResult done = run_process(arguments, {.environment = {{"DISPLAY", server_.display()}}});
    EXPECT_TRUE(done.succeeded()) << "xdotool: " << done.start_error << done.standard_error;
  }

  // The screen as RGB bytes, row by row; empty when the shot failed.
  std::string screen() const {
    const ProcessResult taken =
        run_process({"import", "-display", server_.display(), "-window", "root", "-depth", "8", "rgb:-"});
    if (!taken.succeeded() || taken.standard_output.size() != std::size_t(kWidth * kHeight * 3)) return {};
    return taken.standard_output;
  }

  static std::array<int, 3> corner(const std::string& rgb) {
    const std::size_t at = (std::size_t(kHeight - 10) * kWidth + 10) * 3;
    return {static_cast<unsigned char>(rgb[at]), static_cast<unsigned char>(rgb[at + 1]),
            static_cast<unsigned char>(rgb[at + 2])};
  }

  // Waits until the corner shows `colour`.
  bool wait_for_corner(const std::array<int, 3>& colour, std::chrono::seconds limit) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (const std::string rgb = screen(); !rgb.empty() && near(corner(rgb), colour)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  tavik_render_backend_vulkan::test_support::XvfbServer server_{fmt::format("{}x{}x24", kWidth, kHeight)};
  tavik_foundation::testing::TempDir home_{"orsane-loading-animation"};
};

// RUN BENCHMARK starts the default run, whose first frame at 2560 x 1440 takes
// lavapipe tens of seconds: screenshots a quarter of a second apart from the
// press until that frame shows never stand still longer than `kLongestStill`.
TEST_F(LoadingAnimationProgramTest, TheLogoMovesFromThePressUntilTheRunsFirstFrame) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  std::future<ProcessResult> program = start(900s);  // loading and the first frame are slow under the sanitizers
  ASSERT_TRUE(wait_for_corner(kStartBackground, 400s)) << "no start screen";
  const std::vector<unsigned long> main_windows = [&] {
    std::vector<unsigned long> found;
    const ProcessResult tree =
        run_process({"xdotool", "search", "--name", "^Orsane$"}, {.environment = {{"DISPLAY", server_.display()}}});
    for (std::size_t at = 0; at < tree.standard_output.size();) {
      const std::size_t end = tree.standard_output.find('\n', at);
      if (end == std::string::npos) break;
      if (end > at) found.push_back(std::stoul(tree.standard_output.substr(at, end - at)));
      at = end + 1;
    }
    return found;
  }();
  ASSERT_EQ(main_windows.size(), 1u);

  // RUN BENCHMARK, the start screen's first control, by the keyboard.
  xdotool({"mousemove", std::to_string(kWidth - 10), std::to_string(kHeight - 10)});
  xdotool({"key", "Tab"});
  std::this_thread::sleep_for(300ms);
  xdotool({"key", "Return"});
  const auto pressed = Clock::now();
  std::vector<Shot> shots;
  bool run_shown = false;
  while (!run_shown && Clock::now() < pressed + 400s) {
    const auto taken = Clock::now();
    const std::string rgb = screen();
    if (rgb.empty()) continue;
    const Shot shot{taken - pressed, corner(rgb), std::hash<std::string>{}(rgb)};
    shots.push_back(shot);
    run_shown = !near(shot.corner, kStartBackground) && !near(shot.corner, kLoadingBackground);
    std::this_thread::sleep_until(taken + 250ms);
  }
  ASSERT_TRUE(run_shown) << "the run's first frame did not show within 400 s of the press";
  const std::size_t loading_shots =
      std::count_if(shots.begin(), shots.end(), [](const Shot& shot) { return near(shot.corner, kLoadingBackground); });
  EXPECT_GE(loading_shots, 4u) << "the loading screen hardly showed between the press and the run";
  const auto longest = std::chrono::duration_cast<std::chrono::milliseconds>(longest_still(shots));
  const auto first_frame = std::chrono::duration_cast<std::chrono::milliseconds>(shots.back().at);
  std::cout << "The run's first frame showed " << first_frame.count() << " ms after the press; the longest still "
            << "interval before it was " << longest.count() << " ms over " << shots.size() << " screenshots\n";
  RecordProperty("longest_still_ms", static_cast<int>(longest.count()));
  EXPECT_LE(longest, kLongestStill) << "over " << shots.size() << " screenshots, the run's first frame at "
                                    << first_frame.count() << " ms";

  EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), main_windows[0]));
  const ProcessResult ended = program.get();
  EXPECT_EQ(ended.exit_code, 0) << ended.standard_error;
  const std::string log = ended.standard_output + ended.standard_error;
  // lavapipe compiles a shader at its first dispatch, on the queue the loading
  // frames wait on, so the program compiles the first frame's pipelines ahead
  // off that queue (all of them, or those done within its bound).
  EXPECT_NE(log.find(" compiled ahead "), std::string::npos) << "the run's first frame compiled no pipelines ahead";
  // Its large dispatches go to the queue in bands and its raster passes of
  // several draw entries a piece per entry, each piece recorded as it goes.
  const std::regex pieces(
      R"(The frame went to the queue in (\d+) pieces, (\d+) of them bands of its large dispatches and (\d+) draw entries)");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(log, found, pieces)) << "the run's first frame did not go to the queue in pieces";
  EXPECT_GT(std::stoul(found[2].str()), 0u) << "the run's first frame cut none of its dispatches into bands";
  EXPECT_GT(std::stoul(found[3].str()), 0u) << "the run's first frame drew each raster pass in one piece";
  orsane_program::testing::expect_silent_program_log(log);
}

}  // namespace
