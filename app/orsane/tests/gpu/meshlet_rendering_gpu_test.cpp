// Meshlet rendering in the real program: `orsane`, in its shipped preset with
// meshlet rendering switched on in dev.yaml, runs the ray-tracing kind on
// lavapipe at 320×180 with fixed timing for ten frames. The meshes load their
// cluster pages, the meshlet raster world attaches them, and each frame draws
// them through the cluster passes beside the classical raster of the meshes
// without meshlet data. lavapipe has no cluster acceleration structures, so
// the frames have no TLAS: their ray-traced steps are skipped, warned once.
// The validation layer is not handed on, as for the other program tests: with
// the shipped defaults its reports of the bindless arrays name no pass or
// resource; the cluster passes are held silent under it in the virtualized
// geometry's single-phase test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

#include "headless_run.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;

std::size_t occurrences(const std::string& log, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

TEST(MeshletRenderingGpuTest, TenFramesWithoutATlasRunAndWarnOnce) {
  const tavik_foundation::testing::TempDir home("orsane-meshlet-rendering");
  const fs::path work = home.path() / "work";
  fs::create_directories(work);
  fs::create_directories(home.path() / "data" / "Vandrel" / "Tavik");
  std::ofstream(home.path() / "data" / "Vandrel" / "Tavik" / "dev.yaml") << "8346366783e4de96: true\n";
  const auto environment = traced_headless_environment(home.path(), "info");
  const auto ran = run_stopping_frame(ORSANE_PROGRAM, work, environment, 320, 180, 10);
  ASSERT_TRUE(ran_to_success(ran));
  const std::string log = ran.standard_output + ran.standard_error;
  const std::string tail = log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
  EXPECT_EQ(occurrences(log, "the frame's ray-traced steps are skipped"), 1U) << tail;
  // The cooked meshes carry cluster pages, which load under meshlet rendering.
  EXPECT_EQ(occurrences(log, "has no meshlet data"), 0U) << tail;
  const fs::path png = fs::current_path() / "meshlet-rendering" / "frame-10-scene-view.png";
  ASSERT_TRUE(save_scene_view(work, 320, 180, png)) << tail;
  std::cout << "frame 10 with meshlet rendering on: " << png.string() << '\n';
}

}  // namespace
}  // namespace orsane_program::testing
