// The forest floor as the real program draws it at 18 s into the main
// sequence: the ray-tracing kind in its shipped preset and defaults at
// 320×180 with fixed timing, the sequence sized to five frames over its whole
// length (0, 6, 12, 18 and 24 s), stopped after the fourth (frame 7). The
// view has just moved there, a hundred metres from the last, so the ground's
// virtual colour texture has few of the pages this view asks for: the ground
// shows the coarser levels it falls back to (about 2 to 4 m a texel), until
// its own pages are drawn a few frames later.
//
// A fallback shown texel by texel, each the colour of the coarse texel under
// it, covers the ground in flat squares a few metres wide with hard edges;
// filtered, the coarse level shows blurred. Square-edge energy, from the lit
// colour before exposure: of the lower half of the frame, the ground's lit
// texels (green the largest channel, luminance at or above the median of
// those); for each pair of neighbouring lit texels (across or down) with
// two more lit texels on either side along that line, the jump in green
// share (green over the channels' sum, which the light's strength does not
// move) between them counts when it is above 0.004 and three times every
// step among the texels on either side: an edge between two flat stretches.
// The energy is the sum of the counted jumps squared per pair, times 10⁶.
// Measured on lavapipe: 33.7 with the fallback shown texel by texel, 1.8
// filtered; the same view once its pages have come (the sequence sized to 50
// frames, stopped at 18 s) measures 8.1, the edges of the grass's own detail,
// which the bound leaves room for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace orsane_program::testing {
namespace ground_patches {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr std::uint32_t kFrames = 5;
// Three frames of set-up, then 0, 6, 12 and 18 s.
constexpr int kStopFrame = 7;
constexpr double kMostSquareEdgeEnergy = 16.0;

// A run's lit colour (half floats, RGBA) as red, green, blue per texel, top row first; empty when missing.
std::vector<std::array<float, 3>> lit_colour(const fs::path& work) {
  fs::path linear;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    if (entry.path().filename() == "Orsane linear view.buffer") linear = entry.path();
  }
  if (linear.empty()) return {};
  std::ifstream in(linear, std::ios::binary);
  const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.size() != std::size_t{kWidth} * kHeight * 8) return {};
  std::vector<std::array<float, 3>> colour(std::size_t{kWidth} * kHeight);
  for (std::size_t texel = 0; texel < colour.size(); ++texel) {
    for (std::size_t k = 0; k < 3; ++k) {
      _Float16 half;
      std::memcpy(&half, bytes.data() + texel * 8 + k * 2, 2);
      colour[texel][k] = static_cast<float>(half);
    }
  }
  return colour;
}

struct SquareEdges {
  double energy = 0;
  std::size_t pairs = 0;  // the pairs measured
};

SquareEdges square_edge_energy(const std::vector<std::array<float, 3>>& colour) {
  constexpr std::uint32_t kTop = kHeight / 2;
  constexpr int kSide = 3;  // texels on either side of the edge, its own included
  constexpr double kLeastJump = 0.004;
  constexpr double kJumpOverSteps = 3.0;
  const auto luminance = [](const std::array<float, 3>& c) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; };
  std::vector<double> ground;
  for (std::size_t i = std::size_t{kTop} * kWidth; i < colour.size(); ++i) {
    const auto& c = colour[i];
    if (c[1] > c[0] && c[1] > c[2] && luminance(c) > 0) ground.push_back(luminance(c));
  }
  if (ground.empty()) return {};
  std::ranges::nth_element(ground, ground.begin() + static_cast<std::ptrdiff_t>(ground.size() / 2));
  const double median = ground[ground.size() / 2];
  std::vector<bool> lit(colour.size(), false);
  std::vector<double> share(colour.size(), 0.0);
  for (std::size_t i = std::size_t{kTop} * kWidth; i < colour.size(); ++i) {
    const auto& c = colour[i];
    lit[i] = c[1] > c[0] && c[1] > c[2] && luminance(c) >= median;
    share[i] = c[1] / std::max(1e-6, double{c[0]} + c[1] + c[2]);
  }
  SquareEdges edges;
  double sum = 0;
  for (int y = kTop; y < static_cast<int>(kHeight); ++y) {
    for (int x = 0; x < static_cast<int>(kWidth); ++x) {
      for (const auto& [dx, dy] : {std::array{1, 0}, std::array{0, 1}}) {
        // The texels -kSide+1 .. kSide along the line; the edge lies between 0 and 1.
        std::array<double, 2 * kSide> line{};
        bool whole = true;
        for (int k = -kSide + 1; k <= kSide && whole; ++k) {
          const int px = x + k * dx;
          const int py = y + k * dy;
          whole = px >= 0 && px < static_cast<int>(kWidth) && py >= static_cast<int>(kTop) &&
                  py < static_cast<int>(kHeight) && lit[static_cast<std::size_t>(py) * kWidth + px];
          if (whole) line[static_cast<std::size_t>(k + kSide - 1)] = share[static_cast<std::size_t>(py) * kWidth + px];
        }
        if (!whole) continue;
        ++edges.pairs;
        const double jump = std::abs(line[kSide] - line[kSide - 1]);
        double steps = 0;
        for (int k = 0; k + 1 < 2 * kSide; ++k) {
          if (k != kSide - 1) steps = std::max(steps, std::abs(line[k + 1] - line[k]));
        }
        if (jump > kLeastJump && jump > kJumpOverSteps * steps) sum += jump * jump;
      }
    }
  }
  if (edges.pairs > 0) edges.energy = sum / static_cast<double>(edges.pairs) * 1e6;
  return edges;
}

TEST(GroundPatchesGpuTest, TheForestFloorAt18SecondsShowsNoFlatSquaresWhileItsPagesStreamIn) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const tavik_foundation::testing::TempDir home("orsane-ground-patches");
  fs::create_directories(home.path() / "data" / "Vandrel" / "Tavik");
  std::vector<std::string> command =
      fixed_timing_run(ORSANE_PROGRAM, home.path(), "ray-tracing-inline", kWidth, kHeight);
  command.insert(command.end(),
                 {"--frames", std::to_string(kFrames), "--frame-sampling", "whole-sequence", "--determinism-frame",
                  std::to_string(kStopFrame), "--determinism-run", "0", "--determinism-save-image"});
  const auto ran = tavik_foundation::testing::run_process(
      command, {.environment = traced_headless_environment(home.path(), "info")});
  ASSERT_TRUE(ran_to_success(ran));
  const fs::path png = fs::current_path() / "ground-patches" / "forest-floor-18s.png";
  ASSERT_TRUE(save_scene_view(home.path(), kWidth, kHeight, png));
  std::cout << "the forest floor at 18 s: " << png.string() << '\n';
  const std::vector<std::array<float, 3>> colour = lit_colour(home.path());
  ASSERT_EQ(colour.size(), std::size_t{kWidth} * kHeight) << "the run saved no lit colour";

  const SquareEdges edges = square_edge_energy(colour);
  std::cout << "square-edge energy " << edges.energy << " over " << edges.pairs << " pairs of lit ground texels\n";
  // The view: lit ground fills much of the frame's lower half.
  ASSERT_GT(edges.pairs, 5000u);
  EXPECT_LT(edges.energy, kMostSquareEdgeEnergy) << "the ground shows flat squares with hard edges";
}

}  // namespace
}  // namespace ground_patches
}  // namespace orsane_program::testing
