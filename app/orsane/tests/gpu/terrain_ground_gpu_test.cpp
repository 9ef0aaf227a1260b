// The terrain's ground as the program shows it: its colour is not stored but
// a virtual texture of the terrain's own, each page of which the terrain
// draws from its tiled inputs (grass, rock and sand weighed by a weight map)
// once a frame's feedback asks for it. The real program, in its shipped
// preset and defaults, runs the benchmark scene's main sequence at 320x180
// with fixed timing twice: stopping at frame 3, drawn before any page was
// resident, and at a later frame, by which the ground has turned from the
// material's colour alone to the drawn colour's patches of grass, rock and
// sand. The ray-tracing kind asks for exactly the pages its pixels show: its
// first view's pages become resident within a few frames and the gliding
// camera then streams more, as the run's own log of the virtual-texture
// system's settled bursts says. The path tracer's scattered paths keep
// finding pages for some 80 frames, which this run does not wait for. Each
// kind's two runs take two to four minutes on lavapipe, most of it the later
// frame's sequence; the views go as PNG into "terrain-ground/<kind>".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_program::testing {
namespace terrain_ground {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
// The first frames of the main sequence, before any feedback came back.
constexpr int kUntexturedFrame = 3;
// The first burst of requests starts with the first frames' feedback and
// settles once the view's pages were drawn: the terrain draws up to 32 pages
// a frame, a handful of frames after the feedback that asked for them.
constexpr std::uint32_t kFirstRequestBy = 8;
constexpr std::uint32_t kSettledWithin = 12;

struct GroundKind {
  const char* name;
  const char* benchmark;
  int later_frame;
  bool streams_by_view;  // whether the settled bursts are checked
};

// One "virtual texture settled" line: a burst of requests from its first to
// its last active frame and the pages it published.
struct Burst {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t published = 0;
};

std::vector<Burst> settled_bursts(const std::string& log) {
  static const std::regex kSettled(R"(virtual texture settled: f=(\d+)\.\.(\d+) \(\d+ frames[^)]*\) published=(\d+))");
  std::vector<Burst> bursts;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kSettled); it != std::sregex_iterator(); ++it) {
    bursts.push_back({static_cast<std::uint32_t>(std::stoul((*it)[1])),
                      static_cast<std::uint32_t>(std::stoul((*it)[2])),
                      static_cast<std::uint32_t>(std::stoul((*it)[3]))});
  }
  return bursts;
}

// How the ground in the lower quarter of the view is coloured, from its lit
// texels (shadowed ones carry the sky's tint rather than the ground's): the
// spread of their green share g / (r + g + b), which patches of green grass,
// yellow sand and grey rock widen, and which one colour under the same light
// keeps narrow.
struct GroundColour {
  std::size_t lit = 0;
  double green_share_spread = 0.0;
};

GroundColour ground_colour(const std::vector<std::uint8_t>& texels) {
  constexpr std::uint32_t kLowerStart = kHeight * 3 / 4;
  constexpr double kLitSum = 60.0;  // r + g + b of a lit texel, in display codes
  std::vector<double> shares;
  for (std::uint32_t y = kLowerStart; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::uint8_t* t = &texels[(std::size_t{y} * kWidth + x) * 4];
      const double sum = static_cast<double>(t[0]) + t[1] + t[2];
      if (sum >= kLitSum) shares.push_back(static_cast<double>(t[1]) / sum);
    }
  }
  GroundColour colour;
  colour.lit = shares.size();
  if (shares.empty()) return colour;
  double mean = 0.0;
  for (const double s : shares) mean += s;
  mean /= static_cast<double>(shares.size());
  double squares = 0.0;
  for (const double s : shares) squares += (s - mean) * (s - mean);
  colour.green_share_spread = std::sqrt(squares / static_cast<double>(shares.size()));
  return colour;
}

class TerrainGroundGpuTest : public ::testing::TestWithParam<GroundKind> {
 protected:
  TerrainGroundGpuTest() : home_("orsane-terrain-ground") {}

  struct Run {
    std::string log;
    std::vector<std::uint8_t> texels;
  };
  // The program stopping at `frame`, its log and the scene view it saved
  // (empty, the test failed, when the run did not end well).
  Run run(int frame) {
    const GroundKind& kind = GetParam();
    const fs::path work = home_.path() / ("frame-" + std::to_string(frame));
    fs::create_directories(work);
    const auto ran = run_stopping_frame(ORSANE_PROGRAM, work, traced_headless_environment(home_.path(), "info"), kWidth,
                                        kHeight, frame, kind.benchmark);
    Run result{ran.standard_output + ran.standard_error, {}};
    EXPECT_TRUE(ran_to_success(ran)) << "frame " << frame;
    const fs::path png =
        fs::current_path() / "terrain-ground" / kind.name / ("frame-" + std::to_string(frame) + ".png");
    EXPECT_TRUE(save_scene_view(work, kWidth, kHeight, png, &result.texels)) << "frame " << frame;
    std::cout << "frame " << frame << " of " << kind.benchmark << ": " << png.string() << '\n';
    return result;
  }

 private:
  tavik_foundation::testing::TempDir home_;
};

TEST_P(TerrainGroundGpuTest, TheGroundTakesItsDrawnColourWithinAFewFramesAndTheMovingViewStreamsMorePages) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const GroundKind& kind = GetParam();
  const Run first = run(kUntexturedFrame);
  const Run later = run(kind.later_frame);
  ASSERT_FALSE(first.texels.empty());
  ASSERT_FALSE(later.texels.empty());

  if (kind.streams_by_view) {
    const std::vector<Burst> bursts = settled_bursts(later.log);
    for (const Burst& b : bursts) {
      std::cout << kind.name << ": pages requested in frames " << b.first << " to " << b.last << ", " << b.published
                << " published\n";
    }
    ASSERT_FALSE(bursts.empty()) << "no page became resident\n" << end_of_log(later.log);
    EXPECT_LE(bursts[0].first, kFirstRequestBy);
    EXPECT_LE(bursts[0].last - bursts[0].first, kSettledWithin);
    EXPECT_GT(bursts[0].published, 0U);
    // After the first view settled, the camera's glide brought ground of
    // pages not yet drawn into view.
    ASSERT_GE(bursts.size(), 2U) << "the moving view streamed no further page\n" << end_of_log(later.log);
    EXPECT_GT(bursts[1].published, 0U);
  }

  const GroundColour untextured = ground_colour(first.texels);
  const GroundColour drawn = ground_colour(later.texels);
  std::cout << kind.name << ": green share spread over " << untextured.lit << " lit ground texels at frame "
            << kUntexturedFrame << " " << untextured.green_share_spread << ", over " << drawn.lit << " at frame "
            << kind.later_frame << " " << drawn.green_share_spread << '\n';
  // Both views show lit ground.
  constexpr std::size_t kLitGround = kWidth * kHeight / 4 / 5;
  ASSERT_GE(untextured.lit, kLitGround);
  ASSERT_GE(drawn.lit, kLitGround);
  // The bound lies between the spread of the colour alone (under 0.001 here,
  // 0.021 with the drawn colour read as white at frame 90) and that of the
  // drawn patches (about 0.08).
  constexpr double kDrawnSpread = 0.045;
  EXPECT_LT(untextured.green_share_spread, kDrawnSpread) << "frame " << kUntexturedFrame << " already drawn";
  EXPECT_GE(drawn.green_share_spread, kDrawnSpread);
}

// 1.5 s into the sequence the ray-tracing kind's camera has glided some 60 m on.
INSTANTIATE_TEST_SUITE_P(Kinds, TerrainGroundGpuTest,
                         ::testing::Values(GroundKind{"RayTracingInline", "ray-tracing-inline", 90, true},
                                           GroundKind{"PathTracingInline", "path-tracing-inline", 30, false}),
                         [](const ::testing::TestParamInfo<GroundKind>& info) { return info.param.name; });

}  // namespace
}  // namespace terrain_ground
}  // namespace orsane_program::testing
