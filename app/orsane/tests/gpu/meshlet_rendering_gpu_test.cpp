// Meshlet rendering in the real program: `orsane`, in its shipped preset with
// meshlet rendering switched on in dev.yaml, runs each ray-tracing kind on
// lavapipe at 320×180 with fixed timing for ten frames. The meshes load their
// cluster pages, the meshlet raster world attaches them, and each frame draws
// them through the cluster passes beside the classical raster of the meshes
// without meshlet data. lavapipe has no cluster acceleration structures, so
// the frames have no TLAS: their ray-traced steps are skipped, warned once.
// The ten-frame runs go under the validation layer and its synchronization
// checks, with the product's parallel encoders and with debug utilities on
// (the product turns them off), so that each report names its pass, the
// resources the pass binds and the resource it is about. The checker takes
// every entry of the bindless arrays as accessed by each dispatch, so a
// dispatch that a parallel encoder runs after another with no barrier in
// between seems to race with it on every buffer of the table; such a report
// on a resource the two do not share is left out (validation_reports.hpp),
// every other report fails, among them a race on what both bind and any
// hazard after a barrier. With the toggle on the shaded frame shows the
// meshes drawn from clusters (culled in two phases, the default), covering the
// view as the classical frame does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "validation_reports.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;

// The share of texels showing a surface. The sky of this view is a light,
// nearly neutral grey; the lit scene (leaves, bark, grass) is coloured or dark.
double surface_share(const std::vector<std::uint8_t>& texels) {
  std::size_t sky = 0;
  for (std::size_t at = 0; at + 3 < texels.size(); at += 4) {
    const auto [low, high] = std::minmax({texels[at], texels[at + 1], texels[at + 2]});
    if (high - low <= 8 && low >= 150) ++sky;
  }
  return 1.0 - static_cast<double>(sky) / static_cast<double>(texels.size() / 4);
}

std::size_t occurrences(const std::string& log, const std::string& text) {
  std::size_t count = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
  return count;
}

struct MeshletKind {
  const char* benchmark;
  const char* name;
};

// A failure names the kind.
void PrintTo(const MeshletKind& kind, std::ostream* out) { *out << kind.benchmark; }

class MeshletRenderingRunGpuTest : public ::testing::TestWithParam<MeshletKind> {};

TEST_P(MeshletRenderingRunGpuTest, TenFramesWithoutATlasRunUnderValidationAndWarnOnce) {
  const MeshletKind& kind = GetParam();
  const tavik_foundation::testing::TempDir home(std::string("orsane-meshlet-rendering-") + kind.name);
  const fs::path work = home.path() / "work";
  const fs::path data = home.path() / "data";
  fs::create_directories(work);
  fs::create_directories(data / "Vandrel" / "Tavik");
  // Meshlet rendering on; debug utilities on; no chat presence, which logs
  // the absence of a chat client as an error.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "8346366783e4de96: true\na4aeedd4d5be773b: false\ne8c378a1df12793a: false\n";
  const auto environment =
      validated_headless_environment(home.path(), data, tavik_foundation::testing::shader_cache_dir());
  const auto ran = run_stopping_frame(ORSANE_PROGRAM, work, environment, 320, 180, 10, kind.benchmark);
  ASSERT_TRUE(ran_to_success(ran));
  const std::string log = ran.standard_output + ran.standard_error;
  expect_silent_program_log(log);
  const std::string tail = log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
  EXPECT_EQ(occurrences(log, "the frame's ray-traced steps are skipped"), 1U) << tail;
  // The cooked meshes carry cluster pages, which load under meshlet rendering.
  EXPECT_EQ(occurrences(log, "has no meshlet data"), 0U) << tail;
  // The cut's counters come back to the cluster world, whose conservation checks hold on the real scene.
  EXPECT_EQ(occurrences(log, "cluster cut conservation VIOLATED"), 0U) << tail;
  const fs::path png = fs::current_path() / "meshlet-rendering" / (std::string("frame-10-") + kind.name + ".png");
  ASSERT_TRUE(save_scene_view(work, 320, 180, png)) << tail;
  std::cout << kind.benchmark << " frame 10 with meshlet rendering on: " << png.string() << '\n';
}

INSTANTIATE_TEST_SUITE_P(Kinds, MeshletRenderingRunGpuTest,
                         ::testing::Values(MeshletKind{"ray-tracing-inline", "inline"},
                                           MeshletKind{"ray-tracing-pipeline", "pipeline"}),
                         [](const ::testing::TestParamInfo<MeshletKind>& info) {
                           return std::string(info.param.name) == "inline" ? "Inline" : "Pipeline";
                         });

// Kind 0 at 320x180, classical and with meshlet rendering on: where the
// meshes with cluster pages were missing from the shaded frame, the sky
// showed through most of it (0.497 of the benchmark scene's view against
// 0.966 at frame 3). The cluster pages load beside the frames, and on a
// loaded machine the benchmark scene's frame 3 came before many of them
// (0.857): its frame 10 gives them time. The test scene (in builds that cook
// it) has few pages, loaded by its frame 3, whose view is compared; by its
// frame 10 the camera looks at more of its coarse silhouettes.
TEST(MeshletRenderingGpuTest, TheShadedFrameCoversTheViewAsTheClassicalFrameDoes) {
  constexpr std::uint32_t kWidth = 320, kHeight = 180, kFrame = TAVIK_BENCHMARK_SCENE ? 10 : 3;
  struct Run {
    const char* name;
    bool meshlet;
    double share = 0.0;
  };
  Run runs[] = {{"classical", false}, {"meshlet", true}};
  for (Run& run : runs) {
    SCOPED_TRACE(run.name);
    const tavik_foundation::testing::TempDir home(std::string("orsane-meshlet-coverage-") + run.name);
    const fs::path work = home.path() / "work";
    fs::create_directories(work);
    fs::create_directories(home.path() / "data" / "Vandrel" / "Tavik");
    // Both frames without GI: the meshlet frame has no top level, so it skips
    // every ray-traced step, and GI lifts the test scene's white floor
    // squares into the light neutral grey that counts as sky here.
    std::ofstream(home.path() / "data" / "Vandrel" / "Tavik" / "dev.yaml")
        << "fac26b12b3723019: false\n"
        << (run.meshlet ? "8346366783e4de96: true\n" : "");
    const auto ran = run_stopping_frame(ORSANE_PROGRAM, work, traced_headless_environment(home.path(), "warn"), kWidth,
                                        kHeight, kFrame);
    ASSERT_TRUE(ran_to_success(ran));
    std::vector<std::uint8_t> texels;
    ASSERT_TRUE(read_scene_view(work, kWidth, kHeight, texels));
    const fs::path png =
        fs::current_path() / "meshlet-rendering" / ("frame-" + std::to_string(kFrame) + "-" + run.name + ".png");
    ASSERT_TRUE(save_scene_view(work, kWidth, kHeight, png));
    run.share = surface_share(texels);
    std::cout << run.name << " frame " << kFrame << ": " << run.share << " of the texels show a surface, "
              << png.string() << '\n';
  }
  // The benchmark scene's view is mostly forest; the test scene's (in builds
  // that cook it) shows its ground and props below the sky.
  EXPECT_GE(runs[0].share, TAVIK_BENCHMARK_SCENE ? 0.9 : 0.6) << "the view shows too little surface to compare";
  // The cluster pages stream in beside the frames, so how many have arrived
  // by the compared frame varies from run to run (0.921 to 0.946 of the
  // benchmark scene's view against 0.966, idle): the meshlet frame may show
  // up to 0.1 less surface than the classical one, far above the half of it
  // that a frame without its cluster meshes showed; coarser levels far away
  // may cover a little more.
  EXPECT_GE(runs[1].share, runs[0].share - 0.1);
  EXPECT_LE(runs[1].share, runs[0].share + 0.05);
}

}  // namespace
}  // namespace orsane_program::testing
