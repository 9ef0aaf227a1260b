// The terrain's ground as the program shows it from the build's store: its
// colour is not stored but a virtual texture of the terrain's own, each page
// of which the terrain draws from its tiled inputs (grass, rock and sand
// weighed by a weight map) once a frame's feedback asks for it.
//
// The real program, in its shipped preset and defaults, runs the main
// sequence at 320x180 with fixed timing, stopping at frame 3. A run whose
// scene has virtual textures draws its first view again until the pages it
// asks for are in, and logs when they were; frame 3 shows the ground's
// patches of grass, rock and sand, where a ground of one colour (the
// material's colour alone, or pages read as white) shows none. The patches
// do not tell the drawn colour from the layers stored whole, nor a settled
// view from the coarsest levels the loading made resident (0.070 and 0.074
// against 0.082). The ray-tracing kind runs once more to frame 90, some
// 60 m of the camera's glide on: the ground that came into view asked for
// pages the first view did not show, which the virtual-texture system's
// settled bursts count. The views go as PNG into "terrain-ground/<kind>".
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace orsane_program::testing {
namespace terrain_ground {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
// The run's first frames, right after the first view settled.
constexpr int kFirstFrame = 3;
// 1.5 s into the sequence the ray-tracing kind's camera has glided some 60 m on.
constexpr int kLaterFrame = 90;
// The first view asks for its pages, the terrain draws up to 32 a frame a
// few frames after the feedback that asked for them; the program gives up
// waiting after 48 drawings.
constexpr std::uint32_t kSettledWithin = 32;

struct GroundKind {
  const char* name;
  const char* benchmark;
  bool runs_on;  // whether the later frame is run too
};

// One "virtual texture settled" line: a burst of requests from its first to
// its last active frame and the pages it published. A burst closes once
// the system saw no request for a while.
struct Burst {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t published = 0;
};

std::vector<Burst> settled_bursts(const std::string& log) {
  static const std::regex kSettled(R"(virtual texture settled: f=(\d+)\.\.(\d+) \([^)]*\) published=(\d+))");
  std::vector<Burst> bursts;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), kSettled); it != std::sregex_iterator(); ++it) {
    bursts.push_back({static_cast<std::uint32_t>(std::stoul((*it)[1])),
                      static_cast<std::uint32_t>(std::stoul((*it)[2])),
                      static_cast<std::uint32_t>(std::stoul((*it)[3]))});
  }
  return bursts;
}

// The drawings the run's first view took to settle, or none when it logged
// that it gave up (or never settled a view).
std::optional<std::uint32_t> first_view_settled_in(const std::string& log) {
  static const std::regex kSettled(R"(The first view's texture pages settled in (\d+) frames)");
  std::smatch match;
  if (!std::regex_search(log, match, kSettled)) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(match[1]));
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

// The registration of the ground's colour: the only virtual texture of
// 16,384 texels a side, the one the terrain draws.
bool registers_the_drawn_ground(const std::string& log) {
  static const std::regex kGround(R"(virtual texture \d+ `bench-terrain-color`: 16384x16384 )");
  return std::regex_search(log, kGround);
}

class TerrainGroundGpuTest : public ::testing::TestWithParam<GroundKind> {
 protected:
  // The program beside the build's store, as an installation sits beside
  // its own.
  static void SetUpTestSuite() {
    if (!TAVIK_BENCHMARK_SCENE) return;
    install_ = std::make_unique<tavik_foundation::testing::TempDir>("orsane-terrain-ground");
    const fs::path root = install_->path() / "install";
    fs::create_directories(root);
    fs::copy_file(ORSANE_PROGRAM, program());
    fs::create_directory_symlink(fs::path(ORSANE_PROGRAM).parent_path() / "cooked_data", root / "cooked_data");
  }
  static void TearDownTestSuite() { install_.reset(); }

  static fs::path program() { return install_->path() / "install" / "orsane"; }

  struct Run {
    std::string log;
    std::vector<std::uint8_t> texels;
  };
  // The program stopping at `frame`, its log and the scene view it saved
  // (empty, the test failed, when the run did not end well).
  Run run(int frame) {
    const GroundKind& kind = GetParam();
    const fs::path home = install_->path() / kind.name;
    const fs::path work = home / ("frame-" + std::to_string(frame));
    fs::create_directories(work);
    const auto ran = run_stopping_frame(program().string(), work,
                                        traced_headless_environment(home, "info,tavik_virtual_texture=debug"), kWidth,
                                        kHeight, frame, kind.benchmark);
    Run result{ran.standard_output + ran.standard_error, {}};
    EXPECT_TRUE(ran_to_success(ran)) << "frame " << frame;
    const fs::path png =
        fs::current_path() / "terrain-ground" / kind.name / ("frame-" + std::to_string(frame) + ".png");
    EXPECT_TRUE(save_scene_view(work, kWidth, kHeight, png, &result.texels)) << "frame " << frame;
    std::cout << "frame " << frame << " of " << kind.benchmark << ": " << png.string() << '\n';
    return result;
  }

  static inline std::unique_ptr<tavik_foundation::testing::TempDir> install_;
};

TEST_P(TerrainGroundGpuTest, TheFirstFramesGroundShowsItsDrawnColourAndTheMovingViewStreamsMorePages) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const GroundKind& kind = GetParam();
  const Run first = run(kFirstFrame);
  ASSERT_FALSE(first.texels.empty());
  ASSERT_TRUE(registers_the_drawn_ground(first.log)) << "the store holds no ground colour the terrain draws\n"
                                                     << end_of_log(first.log);

  const std::optional<std::uint32_t> settled = first_view_settled_in(first.log);
  EXPECT_TRUE(settled.has_value()) << "the first view did not settle\n" << end_of_log(first.log);
  if (settled) {
    std::cout << kind.name << ": the first view settled in " << *settled << " drawings\n";
    EXPECT_LE(*settled, kSettledWithin);
  }

  const GroundColour drawn = ground_colour(first.texels);
  std::cout << kind.name << ": green share spread over " << drawn.lit << " lit ground texels at frame " << kFirstFrame
            << " " << drawn.green_share_spread << '\n';
  // The view shows lit ground.
  constexpr std::size_t kLitGround = kWidth * kHeight / 4 / 5;
  ASSERT_GE(drawn.lit, kLitGround);
  // The bound lies between the spread of the colour alone (under 0.001, 0.021
  // with the drawn colour read as white) and that of the drawn patches
  // (about 0.08).
  constexpr double kDrawnSpread = 0.045;
  EXPECT_GE(drawn.green_share_spread, kDrawnSpread) << "the ground of frame " << kFirstFrame << " is not drawn";

  if (!kind.runs_on) return;
  // The same run up to the later frame: the loading's and the first view's
  // requests, then those of the ground the glide brought into view.
  const Run later = run(kLaterFrame);
  ASSERT_FALSE(later.texels.empty());
  const std::vector<Burst> bursts = settled_bursts(later.log);
  for (const Burst& b : bursts) {
    std::cout << kind.name << ": pages requested in frames " << b.first << " to " << b.last << ", " << b.published
              << " published\n";
  }
  ASSERT_GE(bursts.size(), 2U) << "the moving view streamed no further page\n" << end_of_log(later.log);
  EXPECT_GT(bursts.back().published, 0U);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TerrainGroundGpuTest,
                         ::testing::Values(GroundKind{"RayTracingInline", "ray-tracing-inline", true},
                                           GroundKind{"PathTracingInline", "path-tracing-inline", false}),
                         [](const ::testing::TestParamInfo<GroundKind>& info) { return info.param.name; });

}  // namespace
}  // namespace terrain_ground
}  // namespace orsane_program::testing
