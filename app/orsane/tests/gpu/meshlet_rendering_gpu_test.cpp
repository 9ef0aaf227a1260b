// Meshlet rendering in the real program: `orsane`, in its shipped preset with
// meshlet rendering switched on in dev.yaml, runs each ray-tracing kind on
// lavapipe at 320×180 with fixed timing. The meshes load their cluster pages,
// the meshlet raster world attaches them, and each frame draws them through
// the cluster passes (task and mesh shaders, culled in two phases, the
// default) beside the classical raster of the meshes without meshlet data.
// lavapipe has no cluster acceleration structures, so the frames have no
// TLAS: their ray-traced steps are skipped, warned once.
//
// Ten recorded frames of each kind go under the validation layer and its
// synchronization checks, with the product's parallel encoders and with debug
// utilities on (the product turns them off), so that each report names its
// pass, the resources the pass binds and the resource it is about. The
// checker takes every entry of the bindless arrays as accessed by each
// dispatch, so a dispatch that a parallel encoder runs after another with no
// barrier in between seems to race with it on every buffer of the table; such
// a report on a resource the two do not share is left out
// (validation_reports.hpp), every other report fails, among them a race on
// what both bind and any hazard after a barrier. The run's result kit shows
// that every frame drew through the two cluster draw passes: their GPU scopes
// are in each frame the kit timed. The benchmark scene's lake is water drawn
// apart (the ray-tracing kinds' preset), so its frames also draw the water's
// clusters into the meshlet water targets.
//
// With the cluster queue cut to 64 entries, far fewer than the scene's
// instances, the frames' queue statistics come back and each is logged, as a
// queue that refused entries is.
//
// Each kind's shaded frame with the toggle on covers the view as its
// classical frame of the same view does, texel by texel. Both are saved as
// PNG below the working directory ("meshlet-rendering").
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_parquet/testing/node_readers.hpp"
#include "validation_reports.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::run_process;

constexpr std::uint32_t kViewWidth = 320, kViewHeight = 180;  // the run's view

// Whether the RGBA8 texel at `at` shows the sky. Above the horizon the sky
// is a light, nearly neutral grey; below it, where no surface covers the
// view, a dim greyish brown (about 100, 85, 75 at the exposure of a frame
// that is mostly sky, a few percent brighter in one that is mostly scene).
// The lit scene (leaves, bark, grass; the test scene's floor and props) is
// coloured, darker or lighter.
bool shows_sky(const std::vector<std::uint8_t>& texels, std::size_t at) {
  const int r = texels[at], g = texels[at + 1], b = texels[at + 2];
  const auto [low, high] = std::minmax({r, g, b});
  const bool above = high - low <= 8 && low >= 150;
  const bool below = r >= g && g >= b && r >= 85 && r <= 130 && r - b >= 15 && r - b <= 45 && g - b <= 16;
  return above || below;
}

// Two frames of one view, texel by texel: the share of texels with a surface
// in each, and the shares where only one of them shows a surface.
struct ViewCoverage {
  double classical = 0.0;  // surface in the classical frame
  double meshlet = 0.0;    // surface in the meshlet frame
  double missing = 0.0;    // surface in the classical frame only
  double extra = 0.0;      // surface in the meshlet frame only
  double disagreeing() const { return missing + extra; }
};

ViewCoverage coverage_of(const std::vector<std::uint8_t>& classical, const std::vector<std::uint8_t>& meshlet) {
  std::size_t counts[2][2] = {};  // [classical shows a surface][meshlet shows a surface]
  for (std::size_t at = 0; at + 3 < classical.size(); at += 4)
    ++counts[!shows_sky(classical, at)][!shows_sky(meshlet, at)];
  const double texels = static_cast<double>(classical.size() / 4);
  return {.classical = static_cast<double>(counts[1][0] + counts[1][1]) / texels,
          .meshlet = static_cast<double>(counts[0][1] + counts[1][1]) / texels,
          .missing = static_cast<double>(counts[1][0]) / texels,
          .extra = static_cast<double>(counts[0][1]) / texels};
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

const auto kMeshletKinds =
    ::testing::Values(MeshletKind{"ray-tracing-inline", "inline"}, MeshletKind{"ray-tracing-pipeline", "pipeline"});

std::string meshlet_kind_name(const ::testing::TestParamInfo<MeshletKind>& info) {
  return std::string(info.param.name) == "inline" ? "Inline" : "Pipeline";
}

// The two cluster draw passes of two-phase culling, each a task and mesh
// shader dispatch of "meshlet-raster-cluster-draw"; the classical path has
// neither.
constexpr const char* kClusterDrawPasses[] = {"meshlet cluster p1 draw", "meshlet cluster p2 draw"};

class MeshletRenderingRunGpuTest : public ::testing::TestWithParam<MeshletKind> {};

TEST_P(MeshletRenderingRunGpuTest, TenFramesWithoutATlasRunUnderValidationThroughTheClusterPasses) {
  const MeshletKind& kind = GetParam();
  const auto ready = tavik_parquet::testing::set_up_readers(ORSANE_NPM_READERS);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const tavik_foundation::testing::TempDir home(std::string("orsane-meshlet-rendering-") + kind.name);
  const fs::path work = home.path() / "work";
  const fs::path data = home.path() / "data";
  const fs::path out = home.path() / "results";
  fs::create_directories(work);
  fs::create_directories(out);
  fs::create_directories(data / "Vandrel" / "Tavik");
  // Ten recorded frames; meshlet rendering on; debug utilities on; no chat
  // presence, which logs the absence of a chat client as an error.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "7afb86677d38d451: {recorded-frames: 10}\n8346366783e4de96: true\na4aeedd4d5be773b: false\n"
         "e8c378a1df12793a: false\n";
  const std::string result = (out / "result.orsane").string();
  const std::string width = std::to_string(kViewWidth), height = std::to_string(kViewHeight);
  // Bounded: a run that hangs is killed and fails.
  std::vector<std::string> command{"env", "-C", work.string(), "timeout", "-k", "10", "900", ORSANE_PROGRAM};
  command.insert(command.end(), {"run-custom", "--benchmark", kind.benchmark, "--render-resolution", width, height});
  command.insert(command.end(), {"--size", width, height, "--fixed-timing", "--result", result});
  const auto ran = run_process(command, {.environment = validated_headless_environment(
                                             home.path(), data, tavik_foundation::testing::shader_cache_dir())});
  ASSERT_TRUE(ran_to_success(ran));
  const std::string log = ran.standard_output + ran.standard_error;
  expect_silent_program_log(log);
  const std::string tail = log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
  EXPECT_EQ(occurrences(log, "the frame's ray-traced steps are skipped"), 1U) << tail;
  // The cooked meshes carry cluster pages, which load under meshlet rendering.
  EXPECT_EQ(occurrences(log, "has no meshlet data"), 0U) << tail;
  // The cut's counters come back to the cluster world, whose conservation checks hold on the real scene.
  EXPECT_EQ(occurrences(log, "cluster cut conservation VIOLATED"), 0U) << tail;

  // Each frame the kit timed ran both cluster draw passes.
  ASSERT_TRUE(unpack_result(result, home.path() / "kit"));
  const auto frames =
      tavik_parquet::testing::run_reader(ORSANE_NPM_READERS, "duckdb",
                                         "SELECT name, count(DISTINCT frame)::VARCHAR AS frames FROM read_parquet('" +
                                             (home.path() / "kit" / "tables" / "gpu_scopes.parquet").string() +
                                             "') GROUP BY GROUPING SETS ((name), ()) ORDER BY name NULLS FIRST");
  ASSERT_TRUE(frames.has_value()) << frames.error();
  std::map<std::string, std::string> frames_of;  // by scope name; "" for the frames with any scope
  for (const auto& row : nlohmann::json::parse(*frames)) {
    frames_of[row.at("name").is_null() ? "" : row.at("name").get<std::string>()] = row.at("frames").get<std::string>();
  }
  const auto timed = frames_of.find("");
  ASSERT_TRUE(timed != frames_of.end() && timed->second != "0") << *frames;
  std::cout << kind.benchmark << ": " << timed->second << " frames timed\n";
  for (const char* pass : kClusterDrawPasses) EXPECT_EQ(frames_of[pass], timed->second) << pass;
  if (TAVIK_BENCHMARK_SCENE) {
    EXPECT_EQ(frames_of["meshlet water cluster draw"], timed->second);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MeshletRenderingRunGpuTest, kMeshletKinds, meshlet_kind_name);

TEST(MeshletClusterQueueGpuTest, AnUndersizedQueuesStatisticsAreReadBackAndLogged) {
  const tavik_foundation::testing::TempDir home("orsane-meshlet-cluster-queue");
  const fs::path work = home.path() / "work";
  const fs::path data = home.path() / "data";
  fs::create_directories(work);
  fs::create_directories(data / "Vandrel" / "Tavik");
  constexpr std::uint32_t kCapacity = 64;
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "7afb86677d38d451: {recorded-frames: 6}\n8346366783e4de96: true\na4aeedd4d5be773b: false\n"
         "e8c378a1df12793a: false\n5779c609f7199522: "
      << kCapacity << "\n";
  const std::string width = std::to_string(kViewWidth), height = std::to_string(kViewHeight);
  std::vector<std::string> command{"env", "-C", work.string(), "timeout", "-k", "10", "900", ORSANE_PROGRAM};
  command.insert(command.end(),
                 {"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", width, height, "--size",
                  width, height, "--fixed-timing", "--result", (home.path() / "result.orsane").string()});
  const auto ran = run_process(command, {.environment = validated_headless_environment(
                                             home.path(), data, tavik_foundation::testing::shader_cache_dir())});
  ASSERT_TRUE(ran_to_success(ran));
  const std::string log = ran.standard_output + ran.standard_error;
  expect_silent_program_log(log);
  const std::regex line(R"(\[tavik_scene_runtime::meshlet_raster_world\]\[INFO\] meshlet cluster queue: cap=(\d+) )"
                        R"(peak seed/descend/surviving=(\d+)/(\d+)/(\d+) refused (\d+)/(\d+)/(\d+))");
  std::size_t lines = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it, ++lines) {
    const auto value = [&](int group) { return std::stoul((*it)[group].str()); };
    SCOPED_TRACE(it->str());
    EXPECT_EQ(value(1), kCapacity);
    // Which list overflows depends on the scene (the benchmark scene seeds
    // more instances than the queue holds, the test scene overflows while
    // descending), but some list is refused entries, a list that refused
    // entries was full, and no list holds more than the queue.
    EXPECT_GT(value(5) + value(6) + value(7), 0U) << "the undersized queue refused nothing";
    for (int list = 0; list < 3; ++list) {
      SCOPED_TRACE(list);
      EXPECT_LE(value(2 + list), kCapacity);
      if (value(5 + list) > 0) {
        EXPECT_EQ(value(2 + list), kCapacity) << "a list refused entries before it was full";
      }
    }
    EXPECT_GT(value(4), 0U) << "the frame drew no cluster";
  }
  std::cout << lines << " cluster queue statistics logged\n";
  EXPECT_GE(lines, 1U) << log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
}

// Each kind at 320x180, classical and with meshlet rendering on, at the same
// frame of fixed timing: the same view. The meshes with cluster pages stream
// their pages in beside the frames, first their coarse levels; the ground's
// pages come late, and until they are in the sky shows through the ground
// (at frame 10 of the benchmark scene 0.18 of the view shows a surface in the
// classical frame only, at frame 30 0.05). The test scene (in builds that
// cook it) has few pages, loaded by its frame 3, whose view is compared; by
// its frame 10 the camera looks at more of its coarse silhouettes.
class MeshletRenderingGpuTest : public ::testing::TestWithParam<MeshletKind> {};

TEST_P(MeshletRenderingGpuTest, TheShadedFrameCoversTheViewAsTheClassicalFrameDoes) {
  const MeshletKind& kind = GetParam();
  constexpr std::uint32_t kFrame = TAVIK_BENCHMARK_SCENE ? 30 : 3;
  struct Run {
    const char* name;
    bool meshlet;
    std::vector<std::uint8_t> texels;
  };
  Run runs[] = {{"classical", false, {}}, {"meshlet", true, {}}};
  for (Run& run : runs) {
    SCOPED_TRACE(run.name);
    const tavik_foundation::testing::TempDir home(std::string("orsane-meshlet-coverage-") + run.name + "-" + kind.name);
    const fs::path work = home.path() / "work";
    fs::create_directories(work);
    fs::create_directories(home.path() / "data" / "Vandrel" / "Tavik");
    // Both frames without GI: the meshlet frame has no top level, so it skips
    // every ray-traced step, and GI lifts the test scene's white floor
    // squares into the light neutral grey that counts as sky here.
    std::ofstream(home.path() / "data" / "Vandrel" / "Tavik" / "dev.yaml")
        << "fac26b12b3723019: false\n"
        << (run.meshlet ? "8346366783e4de96: true\n" : "");
    const auto ran = run_stopping_frame(ORSANE_PROGRAM, work, traced_headless_environment(home.path(), "warn"),
                                        kViewWidth, kViewHeight, kFrame, kind.benchmark);
    ASSERT_TRUE(ran_to_success(ran));
    const fs::path png = fs::current_path() / "meshlet-rendering" /
                         ("frame-" + std::to_string(kFrame) + "-" + run.name + "-" + kind.name + ".png");
    ASSERT_TRUE(save_scene_view(work, kViewWidth, kViewHeight, png, &run.texels));
    std::cout << kind.benchmark << " " << run.name << " frame " << kFrame << ": " << png.string() << '\n';
  }
  const ViewCoverage coverage = coverage_of(runs[0].texels, runs[1].texels);
  std::cout << kind.benchmark << " frame " << kFrame << ": a surface in " << coverage.classical
            << " of the classical frame's texels and " << coverage.meshlet << " of the meshlet frame's; "
            << coverage.missing << " only in the classical frame, " << coverage.extra << " only in the meshlet frame\n";
  // The benchmark scene's view is mostly forest; the test scene's (in builds
  // that cook it) shows its ground and props below the sky.
  EXPECT_GE(coverage.classical, TAVIK_BENCHMARK_SCENE ? 0.9 : 0.6) << "the view shows too little surface to compare";
  // Both frames are the same from run to run, idle or beside five other
  // such runs: at frame 30 of the benchmark scene 0.053 of the view shows a
  // surface in the classical frame only (the ground still streaming, coarse
  // silhouettes) and 0.029 in the meshlet frame only (coarse silhouettes, and
  // the classical frame's ray-traced shadows, which turn some bark and rock
  // into the dim brown that counts as sky), 0.003 of the test scene's frame 3
  // in all. A frame without its cluster meshes disagrees on 0.73 of the
  // benchmark scene's frame 30 (0.93 of its frame 10) and on 0.67 of the test
  // scene's frame 3; counting the sky below the horizon as a surface, on 0.47
  // of the benchmark scene's frame 10 and 0.03 of the test scene's.
  EXPECT_LE(coverage.disagreeing(), 0.15);
  EXPECT_LE(coverage.extra, 0.06);
}

INSTANTIATE_TEST_SUITE_P(Kinds, MeshletRenderingGpuTest, kMeshletKinds, meshlet_kind_name);

}  // namespace
}  // namespace orsane_program::testing
