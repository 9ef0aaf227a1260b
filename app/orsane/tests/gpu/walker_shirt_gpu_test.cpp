// The benchmark scene's walker's shirt in the real program: `orsane`, in its
// shipped preset and defaults, runs the ray-tracing kind on lavapipe at
// 320×180 with fixed timing and stops at a fixed frame. The shirt's mesh is
// flagged for cloth, so the scene places it as a cloth instance of the world's
// procedural-mesh system, whose cloth pass simulates it from the CPU copy the
// streaming system keeps and uploads it into the shirt's animated copy every
// frame. The cloth target is traced: after each frame's upload the pass logs
// how many vertices it sent, how many of them are finite, their mean and their
// box. The shirt is to move from frame to frame (it hangs from its pinned
// corners and sags under gravity), every vertex finite, within a few metres
// of where it started. The stopping frame's scene view goes as PNG into
// "cloth-shirt" below the working directory; the walker stands at the town
// plaza, which the main sequence reaches some 700 frames in, more than a test
// may draw on lavapipe, so the shirt is followed by its trace. The validation
// layer is not handed on, as for the car's test: with the shipped defaults its
// reports of the bindless arrays name no pass or resource; the cloth pass's
// recording is held silent under it in the scene runtime's cloth test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_vulkan/testing/png_writer.hpp"
#include "tavik_source_root.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kShirtWidth = 320;
constexpr std::uint32_t kShirtHeight = 180;
constexpr int kShirtStopFrame = 8;

// One record of the cloth target's trace.
struct ClothSample {
  std::size_t vertices = 0;
  std::size_t finite = 0;
  float mean[3] = {};
  float low[3] = {};
  float high[3] = {};
};

std::vector<ClothSample> cloth_samples(const std::string& log) {
  std::vector<ClothSample> samples;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("cloth output: ");
    if (line.find("[tavik_scene_runtime::cloth][TRACE]") == std::string::npos || at == std::string::npos) continue;
    ClothSample s;
    if (std::sscanf(line.c_str() + at,
                    "cloth output: %zu vertices, %zu finite, mean (%f, %f, %f), box (%f, %f, %f) to (%f, %f, %f)",
                    &s.vertices, &s.finite, &s.mean[0], &s.mean[1], &s.mean[2], &s.low[0], &s.low[1], &s.low[2],
                    &s.high[0], &s.high[1], &s.high[2]) != 11) {
      ADD_FAILURE() << "unreadable cloth record: " << line;
      continue;
    }
    samples.push_back(s);
  }
  return samples;
}

std::string shirt_log_tail(const std::string& log) {
  return log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
}

TEST(ClothShirtGpuTest, TheWalkersShirtIsSimulatedAndMovesBetweenFrames) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const tavik_foundation::testing::TempDir home("orsane-cloth-shirt");
  const fs::path work = home.path() / "work";
  fs::create_directories(work);
  const auto environment = traced_headless_environment(home.path(), "info,tavik_scene_runtime::cloth=trace");
  const auto ran = run_stopping_frame(ORSANE_PROGRAM, work, environment, kShirtWidth, kShirtHeight, kShirtStopFrame);
  ASSERT_TRUE(ran_to_success(ran));
  const std::string log = ran.standard_output + ran.standard_error;
  const fs::path png =
      fs::current_path() / "cloth-shirt" / ("frame-" + std::to_string(kShirtStopFrame) + "-scene-view.png");
  ASSERT_TRUE(save_scene_view(work, kShirtWidth, kShirtHeight, png)) << shirt_log_tail(log);
  std::cout << "frame " << kShirtStopFrame
            << " of the benchmark scene (the walker stands out of this view): " << png.string() << '\n';

  // One cloth in the scene, uploaded on most frames once the shirt has streamed in.
  const std::vector<ClothSample> samples = cloth_samples(log);
  ASSERT_GE(samples.size(), std::size_t{3}) << "the program traced no simulated shirt\n" << shirt_log_tail(log);
  const ClothSample& first = samples.front();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const ClothSample& s = samples[i];
    std::cout << "upload " << i << ": " << s.vertices << " vertices, mean (" << s.mean[0] << ", " << s.mean[1] << ", "
              << s.mean[2] << ")\n";
    EXPECT_GT(s.vertices, 0U);
    EXPECT_EQ(s.finite, s.vertices) << "upload " << i << " holds vertices that are not finite";
    EXPECT_EQ(s.vertices, first.vertices);
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_TRUE(std::isfinite(s.mean[axis]) && std::isfinite(s.low[axis]) && std::isfinite(s.high[axis]));
      // A shirt hangs where it was; a blown-up simulation leaves its box.
      EXPECT_LT(s.high[axis] - s.low[axis], 5.0f) << "upload " << i << ", axis " << axis;
      EXPECT_LT(std::abs(s.mean[axis] - first.mean[axis]), 2.0f) << "upload " << i << ", axis " << axis;
    }
    if (i > 0) {
      const ClothSample& before = samples[i - 1];
      float moved = 0.0f;
      for (int axis = 0; axis < 3; ++axis) {
        moved += std::abs(s.mean[axis] - before.mean[axis]) + std::abs(s.low[axis] - before.low[axis]);
      }
      EXPECT_GT(moved, 1e-5f) << "the shirt stood still between uploads " << i - 1 << " and " << i;
    }
  }
  // Under gravity the unpinned shirt sags.
  EXPECT_LT(samples.back().mean[1], first.mean[1]);
}

}  // namespace
}  // namespace orsane_program::testing
