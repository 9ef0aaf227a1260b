// The benchmark scene's trees in the wind, in the real program: `orsane`, in
// its shipped preset and defaults, runs the ray-tracing kind on lavapipe at
// 320×180 with fixed timing and stops at a fixed frame. Tree models are wind
// meshes, so the scene places them as wind instances of the world's
// procedural-mesh system. Each frame the system measures on the GPU which
// tree nodes lie in the wind region around the camera and reads that back
// frames later; the instances it finds near the camera show their animated
// copies, which the wind pass sways. The procedural-mesh target is traced:
// each processed read-back logs how many wind instances it activated, each
// wind pass how many it deformed and at which world time. Trees stand all
// around the main sequence's start, so instances are to activate within the
// run and be deformed on every later frame at a time that moves on (after the
// drawings of a first view whose virtual-texture pages settle, which hold
// it). The stopping frame's scene view goes as PNG into "foliage-wind" below
// the working directory. That the deformation puts each vertex where the CPU
// wind does is held on lavapipe in the scene runtime's wind test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWindWidth = 320;
constexpr std::uint32_t kWindHeight = 180;
constexpr int kWindStopFrame = 8;

struct WindPassRecord {
  std::size_t active = 0;
  std::size_t deformed = 0;
  float time = 0.0f;
};

std::vector<WindPassRecord> wind_pass_records(const std::string& log) {
  std::vector<WindPassRecord> records;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("wind pass: ");
    if (line.find("[tavik_scene_runtime::procedural_mesh][TRACE]") == std::string::npos || at == std::string::npos) {
      continue;
    }
    WindPassRecord r;
    if (std::sscanf(line.c_str() + at, "wind pass: %zu active instances, %zu deformed, time %f s", &r.active,
                    &r.deformed, &r.time) != 3) {
      ADD_FAILURE() << "unreadable wind pass record: " << line;
      continue;
    }
    records.push_back(r);
  }
  return records;
}

TEST(FoliageWindGpuTest, TreesNearTheCameraActivateAndAreSwayedEveryFrame) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const tavik_foundation::testing::TempDir home("orsane-foliage-wind");
  const fs::path work = home.path() / "work";
  fs::create_directories(work);
  const auto environment = traced_headless_environment(home.path(), "info,tavik_scene_runtime::procedural_mesh=trace");
  const auto ran = run_stopping_frame(ORSANE_PROGRAM, work, environment, kWindWidth, kWindHeight, kWindStopFrame);
  ASSERT_TRUE(ran_to_success(ran));
  const std::string log = ran.standard_output + ran.standard_error;
  const std::string tail = log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
  const fs::path png =
      fs::current_path() / "foliage-wind" / ("frame-" + std::to_string(kWindStopFrame) + "-scene-view.png");
  ASSERT_TRUE(save_scene_view(work, kWindWidth, kWindHeight, png)) << tail;
  std::cout << "frame " << kWindStopFrame << " of the benchmark scene among its trees: " << png.string() << '\n';

  // A scene with virtual textures draws its first view again, its clock
  // held, until the view's pages are in: at most that many of the first wind
  // passes keep the first one's time (fewer when the first read-backs come
  // in during those drawings), and from then on every pass moves the wind on.
  const std::vector<WindPassRecord> records = wind_pass_records(log);
  const std::size_t settling = first_view_drawings(log);
  std::size_t held = 0;
  while (held < records.size() && records[held].time == records.front().time) ++held;
  std::cout << "drawings of the first view while its pages settled: " << settling << ", wind passes at its time "
            << held << '\n';
  EXPECT_LE(held, std::max<std::size_t>(settling, 1)) << "the wind stood still in the run's first frames";
  ASSERT_GE(records.size(), held + 2) << "the program's wind pass deformed no tree in the run's frames\n" << tail;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const WindPassRecord& r = records[i];
    std::cout << "wind pass " << i << ": " << r.active << " active, " << r.deformed << " deformed, time " << r.time
              << '\n';
    EXPECT_GT(r.active, 0U) << "wind pass " << i;
    EXPECT_EQ(r.deformed, r.active) << "an active tree of wind pass " << i << " was not deformed";
    if (i >= held) {
      EXPECT_GT(r.time, records[i - 1].time) << "the wind stood still at pass " << i;
    }
  }
}

}  // namespace
}  // namespace orsane_program::testing
