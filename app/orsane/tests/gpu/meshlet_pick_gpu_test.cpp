// Picking with meshlet rendering in the real program: `orsane` with the
// developer interface shown, mesh picking on and the camera sequence held at
// its first key runs the ray-tracing kind at 320 x 180 in a 1280 x 720
// window under an Xvfb server of the test's own, on lavapipe under the
// validation layer and its synchronization checks. A click on the rock in
// the foreground picks its node, and in the next frames the outline's colour
// rings the rock and the manipulator's handles show over it (both are drawn
// for the selection only).
//
// lavapipe builds no cluster acceleration structures, so with meshlet
// rendering on the world has no top level to trace: the pick reads the
// frame's visibility buffer, into which the clusters' texels are decoded with
// their nodes, and the outline marks the buffer's texels of the picked node
// and part. The test runs the program twice, without and with meshlet
// rendering (dev.yaml), clicks the same pixel and expects the same node from
// both. Screenshots go below the working directory ("meshlet-pick").
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_vulkan/testing/presentation.hpp"
#include "tavik_render_loop/testing/x11_close_request.hpp"
#include "tavik_source_root.hpp"
#include "validation_reports.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tavik_foundation::testing::ProcessResult;
using tavik_foundation::testing::run_process;

// The rock the held camera shows in the foreground, on the 1280 x 720 screen,
// and the box around it where its picked outline and handles show.
constexpr std::pair<int, int> kRock{416, 562};
constexpr int kBoxLeft = kRock.first - 120, kBoxTop = kRock.second - 120, kBoxSize = 240;
// The outline's colour (the default) and the manipulator's vertical handle.
constexpr std::array<int, 3> kOutlineColour{0xFF, 0xEE, 0x0B};
constexpr std::array<int, 3> kVerticalHandle{0x00, 0xFF, 0x00};

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// What a run's click picked, as the program logs it.
struct Pick {
  std::string part;
  std::string node;
};

// The first "Picked mesh part P of node N" of `log`, or none.
std::optional<Pick> logged_pick(const std::string& log) {
  constexpr std::string_view kPicked = "Picked mesh part ";
  const std::size_t at = log.find(kPicked);
  if (at == std::string::npos) return std::nullopt;
  std::istringstream words(log.substr(at + kPicked.size(), log.find('\n', at) - at - kPicked.size()));
  Pick pick;
  std::string of, node;
  if (!(words >> pick.part >> of >> node >> pick.node) || of != "of" || node != "node") return std::nullopt;
  return pick;
}

class MeshletPickProgramTest : public ::testing::Test {
 protected:
  void xdotool(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "xdotool");
    const ProcessResult done = run_process(arguments, {.environment = {{"DISPLAY", server_.display()}}});
    EXPECT_TRUE(done.succeeded()) << "xdotool: " << done.start_error << done.standard_error;
  }

  // The program's main window, once it shows within `limit`.
  std::optional<unsigned long> wait_for_window(std::chrono::seconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      const ProcessResult found =
          run_process({"xdotool", "search", "--name", "^Orsane$"}, {.environment = {{"DISPLAY", server_.display()}}});
      if (found.succeeded() && !found.standard_output.empty()) return std::stoul(found.standard_output);
      std::this_thread::sleep_for(250ms);
    }
    return std::nullopt;
  }

  // The screen now, kept as `name` below the working directory.
  std::string keep(const std::string& name) const {
    fs::create_directories(kept_);
    const std::string shot = (kept_ / name).string();
    const ProcessResult taken = run_process({"import", "-display", server_.display(), "-window", "root", shot});
    EXPECT_TRUE(taken.succeeded()) << "import (imagemagick): " << taken.standard_error;
    return shot;
  }

  // The RGB bytes of the box around the rock in a screenshot, row by row.
  static std::string box_rgb(const std::string& shot) {
    const ProcessResult read =
        run_process({"convert", shot, "-crop", fmt::format("{0}x{0}+{1}+{2}", kBoxSize, kBoxLeft, kBoxTop), "+repage",
                     "-depth", "8", "rgb:-"});
    EXPECT_TRUE(read.succeeded()) << read.standard_error;
    return read.standard_output;
  }
  // How many colours the box shows: a few on the loading screen, hundreds on the scene.
  static std::size_t colour_count(const std::string& shot) {
    const std::string bytes = box_rgb(shot);
    std::set<std::string> colours;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) colours.insert(bytes.substr(i, 3));
    return colours.size();
  }
  // How many of the box's pixels show `colour`, within two codes a channel.
  static std::size_t pixels_coloured(const std::string& shot, const std::array<int, 3>& colour) {
    const std::string bytes = box_rgb(shot);
    std::size_t count = 0;
    for (std::size_t i = 0; i + 2 < bytes.size(); i += 3) {
      bool matches = true;
      for (std::size_t c = 0; c < 3; ++c) {
        matches = matches && std::abs(static_cast<unsigned char>(bytes[i + c]) - colour[c]) <= 2;
      }
      count += matches ? 1 : 0;
    }
    return count;
  }

  // Runs the program (with meshlet rendering when `meshlet`), clicks the
  // rock once the scene shows and returns what the click picked once the
  // outline and the manipulator show over it; the run then closes (which
  // ends the benchmark run unfinished) and logs no validation error.
  std::optional<Pick> pick_the_rock(const std::string& name, bool meshlet) {
    const fs::path home = home_.path() / name;
    const fs::path data = home / "data";
    fs::create_directories(data / "Vandrel" / "Tavik");
    // No chat presence (it logs the absent client as an error); the developer
    // interface shown; picking and the outline on; the sequence held; debug
    // utilities on, so that a validation report names its pass.
    std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
        << "e8c378a1df12793a: false\n0071e4c97af4b944: Show\n34f408a8d37acd47: true\nd41baba51b1fd151: true\n"
           "43e57067fd006f6a: true\na4aeedd4d5be773b: false\n"
        << (meshlet ? "8346366783e4de96: true\n" : "");
    auto environment = validated_headless_environment(home, data, tavik_foundation::testing::shader_cache_dir());
    environment["DISPLAY"] = server_.display();
    const fs::path out = home / "orsane.out";
    // Bounded: a run that hangs is killed and fails.
    std::future<ProcessResult> run = std::async(std::launch::async, [&] {
      return run_process({"timeout", "-k", "10", "900", ORSANE_PROGRAM, "--offline", "--size", "1280", "720",
                          "run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "320", "180"},
                         {.environment = environment, .standard_output_file = out.string()});
    });
    std::optional<Pick> pick;
    if (const std::optional<unsigned long> window = wait_for_window(180s)) {
      pick = click_the_rock(name, out);
      EXPECT_TRUE(tavik_render_loop::test_support::send_close_request(server_.display(), *window));
    } else {
      ADD_FAILURE() << name << ": no window";
    }
    const ProcessResult ran = run.get();
    const std::string log = read_text(out) + ran.standard_error;
    EXPECT_EQ(ran.exit_code, 1) << name << ": " << end_of_log(log);
    EXPECT_NE(log.find("The benchmark run ended before its results: the window was closed"), std::string::npos)
        << name << ": " << end_of_log(log);
    expect_silent_program_log(log);
    if (meshlet) {
      EXPECT_NE(log.find("the frame's ray-traced steps are skipped"), std::string::npos) << "no meshlet frame";
    }
    if (!pick) ADD_FAILURE() << name << ": " << end_of_log(log);
    return pick;
  }

  std::optional<Pick> click_the_rock(const std::string& name, const fs::path& out) {
    // The scene shows once its first frame was traced; a few frames more settle the streamed textures.
    const auto drawn_by = std::chrono::steady_clock::now() + 400s;
    std::string shot = keep(name + "-before-pick.png");
    while (colour_count(shot) < 300 && std::chrono::steady_clock::now() < drawn_by) {
      std::this_thread::sleep_for(1s);
      shot = keep(name + "-before-pick.png");
    }
    EXPECT_GE(colour_count(shot), 300u) << "no scene: " << shot;
    std::this_thread::sleep_for(10s);
    shot = keep(name + "-before-pick.png");
    EXPECT_LT(pixels_coloured(shot, kVerticalHandle), 10u) << "a manipulator before the pick: " << shot;
    EXPECT_LT(pixels_coloured(shot, kOutlineColour), 10u) << "an outline before the pick: " << shot;

    // A frame takes seconds here; a click whose answer never comes is clicked again.
    std::optional<Pick> pick;
    for (int attempt = 0; attempt < 3 && !pick; ++attempt) {
      xdotool({"mousemove", std::to_string(kRock.first), std::to_string(kRock.second)});
      std::this_thread::sleep_for(1s);
      xdotool({"click", "1"});
      const auto answer_by = std::chrono::steady_clock::now() + 60s;
      while (!pick && std::chrono::steady_clock::now() < answer_by) {
        std::this_thread::sleep_for(500ms);
        pick = logged_pick(read_text(out));
      }
    }
    if (!pick) return std::nullopt;
    EXPECT_EQ(read_text(out).find("Picked nothing"), std::string::npos) << name;

    // The selection reaches the world editor: the outline and the
    // manipulator's handles show over the picked rock. The pointer leaves
    // the handles, which it would light up in one colour.
    xdotool({"mousemove", "1270", "710"});
    std::size_t outline = 0, handle = 0;
    const auto shown_by = std::chrono::steady_clock::now() + 60s;
    while ((outline < 100 || handle < 40) && std::chrono::steady_clock::now() < shown_by) {
      shot = keep(name + "-picked.png");
      outline = pixels_coloured(shot, kOutlineColour);
      handle = pixels_coloured(shot, kVerticalHandle);
    }
    EXPECT_GE(outline, 100u) << name << ": no outline around the picked rock: " << shot;
    EXPECT_GE(handle, 40u) << name << ": no manipulator over the picked rock: " << shot;
    return pick;
  }

  tavik_render_backend_vulkan::test_support::XvfbServer server_{"1280x720x24"};
  tavik_foundation::testing::TempDir home_{"orsane-meshlet-pick"};
  const fs::path kept_ = fs::current_path() / "meshlet-pick";
};

// The classical frame traces the world's top level under the pixel; the
// meshlet frame has none and reads its visibility buffer: both name the
// rock's node, and both outline it.
TEST_F(MeshletPickProgramTest, AClickPicksTheSameNodeWithMeshletRenderingAsWithout) {
  // The rock stands in the benchmark scene only.
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
  const std::optional<Pick> classical = pick_the_rock("classical", false);
  ASSERT_TRUE(classical.has_value());
  const std::optional<Pick> meshlet = pick_the_rock("meshlet", true);
  ASSERT_TRUE(meshlet.has_value());
  EXPECT_EQ(meshlet->node, classical->node);
  // The part is not compared: the meshlet run was seen to name another of the
  // rock's parts from one run to the next (275, 248) while the node held.
}

}  // namespace
}  // namespace orsane_program::testing
