// The end of the main sequence as the real program draws it: the camera high
// over the hills, looking down across the forest to the world's edge. Both
// ray-tracing-inline (the hybrid frame) and path-tracing-inline run in their
// shipped preset and defaults at 320×180 with fixed timing, the sequence
// sized to 24 frames over its whole length, the scene view kept at the last
// of them (28.75 s into the sequence). Each frame steps the sequence 1.25 s,
// so every frame is drawn after a cut and both renderers show one sample of
// each pixel: the canopy, whose leaves are smaller than a pixel at this
// distance, is a fine mottle of leaves, twigs and gaps in both.
//
// The canopy (the lower half of the frame) is the same forest in the two
// frames: its mean brightness, its green and its mottle over 4 × 4 blocks
// agree with the path tracer's. Measured on lavapipe: luma 41.8 to 42.8
// against 40.7, green's share 0.507 against 0.504, mottle 18.2 to 18.5
// against 16.2. With the raster's cut-out test reading a coarse level of the
// leaf maps the green's share is 0.516.
//
// Right of the crowns the land runs out before the horizon: past the
// terrain's edge the sky image's below-horizon half shows, under some 65
// columns' skyline. It must read as land fading into the horizon's haze, no
// band of a colour that is neither the land's nor the sky's: there the rows
// under the skyline are greener than the grey sky (G − R at least 13 codes
// in both frames). The old flat brown below the horizon (0.2, 0.18, 0.15 of
// the horizon's light) shows there as a band 8 to 13 codes redder than green.
//
// Each run takes one to three minutes on lavapipe, most of it the scene
// streaming in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
// The frame after the last of 24 over the whole sequence (three frames of
// set-up, then one every 1.25 s): the view kept is the 28.75 s one.
constexpr const char* kFrames = "24";
constexpr const char* kKeptFrame = "27";
// Columns at the frame's sides are left out.
constexpr std::uint32_t kLeft = 8;
constexpr std::uint32_t kRight = kWidth - 8;
// Rows under a column's skyline taken as the band where land meets the horizon.
constexpr std::uint32_t kBandRows = 6;
// How far the hybrid canopy may stray from the path tracer's (measured as
// above).
constexpr double kLumaBound = 0.12;    // of the path tracer's mean luma
constexpr double kGreenBound = 0.008;  // of the green's share
constexpr double kMottleBound = 0.2;   // of the path tracer's block spread

struct View {
  std::vector<std::uint8_t> texels;  // RGBA8, top row first
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const { return &texels[(std::size_t{y} * kWidth + x) * 4]; }
  double luma(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* c = at(x, y);
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  }
  // The sky: bright and grey.
  bool sky(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* c = at(x, y);
    return luma(x, y) > 170.0 && std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}) < 12;
  }
  // The first row of column `x` from the top that is not sky.
  std::uint32_t skyline(std::uint32_t x) const {
    std::uint32_t y = 0;
    while (y < kHeight && sky(x, y)) ++y;
    return y;
  }
};

View draw(const fs::path& home, const std::string& kind) {
  std::vector<std::string> command = fixed_timing_run(ORSANE_PROGRAM, home, kind, kWidth, kHeight);
  command.insert(command.end(), {"--frames", kFrames, "--frame-sampling", "whole-sequence", "--determinism-frame",
                                 kKeptFrame, "--determinism-run", "0", "--determinism-save-image"});
  const auto ran =
      tavik_foundation::testing::run_process(command, {.environment = traced_headless_environment(home, "info")});
  View view;
  EXPECT_TRUE(ran_to_success(ran));
  const fs::path png = fs::current_path() / "view-from-above" / (kind + ".png");
  EXPECT_TRUE(save_scene_view(home, kWidth, kHeight, png, &view.texels));
  std::cout << kind << " at 28.75 s: " << png.string() << '\n';
  return view;
}

// The canopy: the rows of the lower half of the frame, which the crowns fill.
constexpr std::uint32_t kCanopyTop = kHeight / 2;
constexpr std::uint32_t kCanopyBottom = kHeight - 4;
// The side of the blocks whose mean luma the canopy's mottle is measured on:
// over 4 × 4 texels the path tracer's one-sample noise averages out (its
// texels spread about their block's mean by as much as the blocks do), the
// crowns, their shade and the gaps between them do not.
constexpr std::uint32_t kBlock = 4;

struct Canopy {
  double luma = 0;    // mean Rec. 709 luma, display codes
  double green = 0;   // the mean green's share of the mean red, green and blue
  double mottle = 0;  // standard deviation of the kBlock × kBlock blocks' mean luma
};

Canopy measure_canopy(const View& view) {
  Canopy c;
  double sum[3] = {0, 0, 0};
  std::vector<double> blocks;
  for (std::uint32_t by = kCanopyTop; by + kBlock <= kCanopyBottom; by += kBlock) {
    for (std::uint32_t bx = kLeft; bx + kBlock <= kRight; bx += kBlock) {
      double block = 0;
      for (std::uint32_t y = by; y < by + kBlock; ++y) {
        for (std::uint32_t x = bx; x < bx + kBlock; ++x) {
          block += view.luma(x, y);
          for (std::uint32_t k = 0; k < 3; ++k) sum[k] += view.at(x, y)[k];
        }
      }
      blocks.push_back(block / (kBlock * kBlock));
    }
  }
  double squares = 0;
  for (const double b : blocks) {
    c.luma += b;
    squares += b * b;
  }
  c.luma /= static_cast<double>(blocks.size());
  c.mottle = std::sqrt(std::max(squares / static_cast<double>(blocks.size()) - c.luma * c.luma, 0.0));
  c.green = sum[1] / std::max(sum[0] + sum[1] + sum[2], 1.0);
  return c;
}

// Where the land meets the sky: in each column the kBandRows rows under its
// skyline. Over the crowns they are leaves and twigs against the sky, a
// rough run of texels; past the terrain's edge they are the sky image's
// below-horizon half, smooth from column to column (mean step in luma
// under 4 codes, where the crowns' is 15 to 85). The columns of the second
// kind, and the least of their mean G − R: land fading into a grey horizon
// is greener than the sky or as grey, a band of a colour of its own (the old
// flat brown below the horizon) is redder.
struct Edge {
  std::uint32_t columns = 0;
  double least_green_over_red = 1e9;
};

Edge measure_edge(const View& view) {
  Edge e;
  for (std::uint32_t x = kLeft; x < kRight; ++x) {
    const std::uint32_t top = view.skyline(x);
    if (top == 0 || top + kBandRows > kHeight) continue;
    double step = 0, green_over_red = 0;
    for (std::uint32_t y = top; y < top + kBandRows; ++y) {
      step += std::fabs(view.luma(x + 1, y) - view.luma(x, y));
      green_over_red += static_cast<double>(view.at(x, y)[1]) - view.at(x, y)[0];
    }
    if (step / kBandRows >= 4.0) continue;
    ++e.columns;
    e.least_green_over_red = std::min(e.least_green_over_red, green_over_red / kBandRows);
  }
  return e;
}

TEST(ViewFromAboveGpuTest, TheCanopyMatchesThePathTracersAndNoBandLiesWhereTheLandMeetsTheHorizon) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const tavik_foundation::testing::TempDir hybrid_home("orsane-view-from-above-hybrid");
  const tavik_foundation::testing::TempDir traced_home("orsane-view-from-above-traced");
  for (const auto* home : {&hybrid_home, &traced_home}) {
    fs::create_directories(home->path() / "data" / "Vandrel" / "Tavik");
  }
  const View hybrid = draw(hybrid_home.path(), "ray-tracing-inline");
  const View traced = draw(traced_home.path(), "path-tracing-inline");
  ASSERT_EQ(hybrid.texels.size(), std::size_t{kWidth} * kHeight * 4);
  ASSERT_EQ(traced.texels.size(), std::size_t{kWidth} * kHeight * 4);

  // The view: sky over the crowns, the canopy below them from the middle of the frame down.
  std::uint32_t lowest_skyline = 0;
  for (std::uint32_t x = kLeft; x < kRight; ++x) lowest_skyline = std::max(lowest_skyline, traced.skyline(x));
  ASSERT_GT(traced.skyline(kWidth / 2), 10u) << "no sky over the crowns";
  ASSERT_LT(lowest_skyline, kHeight / 2) << "the crowns do not fill the lower half";

  const Canopy h = measure_canopy(hybrid);
  const Canopy t = measure_canopy(traced);
  std::cout << "canopy: hybrid luma " << h.luma << ", green " << h.green << ", mottle " << h.mottle
            << "; path tracer luma " << t.luma << ", green " << t.green << ", mottle " << t.mottle << '\n';
  EXPECT_NEAR(h.luma / t.luma, 1.0, kLumaBound) << "the canopy's brightness";
  EXPECT_NEAR(h.green, t.green, kGreenBound) << "the canopy's green";
  EXPECT_NEAR(h.mottle / t.mottle, 1.0, kMottleBound) << "the canopy's crowns, shade and gaps";

  for (const auto& [name, view] : {std::pair{"hybrid", &hybrid}, std::pair{"path tracer", &traced}}) {
    const Edge edge = measure_edge(*view);
    std::cout << name << ": the sky below the horizon shows under " << edge.columns
              << " columns' skyline, their least G - R " << edge.least_green_over_red << '\n';
    EXPECT_GE(edge.columns, 30u) << name << ": the world's edge is not in view";
    EXPECT_GE(edge.least_green_over_red, 0.0)
        << name << ": a band neither land nor sky where the land meets the horizon";
  }
}

}  // namespace
}  // namespace orsane_program::testing
