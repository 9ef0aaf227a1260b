// The light of the hybrid frame against the path tracer's, at a still view of
// the benchmark scene as the real program draws it: the main sequence's
// camera held at its first pose ("43e57067fd006f6a: true") at 160×90 with
// fixed timing, in the shipped preset and defaults otherwise.
//
// The inline path-tracing kind keeps its accumulation while nothing moves
// ("3a15a88d622919d8: false") and is read after 16 and after 32 accumulated
// frames (two samples a texel each); the ray-tracing kind's hybrid frame is
// read once its temporal passes have settled. Both are compared by their lit
// colour before exposure and the output transform, by its luminance in the
// working space (ACEScg), over a grid of regions: in each region the mean
// over its lit texels, leaving out the sky and the texels beside it in either
// frame (a texel that shows a gap in the leaves takes as much of the bright
// sky as its antialiasing gives it, which is not light the scene reflects).
//
// The converged frame is shown to be converged: the means of its two halves
// (the first 16 frames, and the last 16 as twice the 32-frame mean less the
// first) lie within 4 % of each other in every region. Measured on lavapipe
// on the scene before its ground streamed, they lie within 2.9 %, and the
// halves of a 64-frame run within 2.2 %, so the converged mean itself is good
// to about 1.5 %.
//
// Each region's hybrid mean lies within kBound of the converged one. In the
// shipped preset (every quality Medium) the hybrid frame measures, rows top
// down, 0.932 0.859 0.743 0.682 / 0.817 0.839 0.896 0.836 / 0.973 0.956
// 0.959 0.931 of the path-traced light (FLIP mean 0.270): the sunless sky
// light alone is 0.81 to 1.0 of the path tracer's, the sun's share (with its
// bounces) 0.54 to 0.96, lowest in the canopy (top right) and on the trunks
// (middle row). The sun-shadow rays of that preset test two leaf-card
// candidates and take every further one as opaque, where the path tracer's
// rays pass the clear texels of up to sixteen cards; with every card opaque
// the canopy loses another 12 % and the ground 8 to 15 %. Until the light the
// canopy passes is carried, the bound is 0.35, the tightest these figures
// allow with a margin for the drift of the scene's content. The bound is
// shown to mean something: a frame of one flat mean colour (0.53 to 1.28)
// and the hybrid frame mirrored left to right (0.24 to 4.9) both fail it, as
// the test checks. The FLIP mean of the displayed frames, under the
// image-quality runs' viewing conditions, is reported beside it.
//
// Since the ground's maps stream as virtual textures, the path tracer's
// accumulation keeps the frames drawn before their pages arrive (the log's
// "virtual texture settled" names frame 16 on one run and frame 36 on
// another, by the machine's load), and the ground grows darker while it
// accumulates: the last 16 frames over the first 16 measure 0.98 0.95 0.97
// 0.93 / 0.77 0.73 0.71 0.70 / 0.65 0.65 0.61 0.66, the last 32 of 64 over
// the first 32 down to 0.75. The halves check refuses such a reference, so
// the test is held back (DISABLED_) until the accumulation starts again when
// pages arrive; run it with --gtest_also_run_disabled_tests. Each run's
// frames go as PNG into "hybrid-light" below the working directory, named in
// the log. The three program runs take about two minutes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "still_view_measures.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_render_backend_vulkan/testing/png_writer.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
constexpr std::size_t kTexels = std::size_t{kWidth} * kHeight;

constexpr const char* kStillCamera = "43e57067fd006f6a: true\n";
constexpr const char* kAccumulating = "3a15a88d622919d8: false\n";

// The run's first frame answers the camera's move from the loading screen
// with a reset, so a run to frame N holds N − 1 accumulated frames.
constexpr std::uint32_t kHalfConvergedFrame = 17;
constexpr std::uint32_t kConvergedFrame = 33;
constexpr std::uint32_t kHybridFrame = 32;

// Four columns by three rows.
constexpr std::uint32_t kColumns = 4;
constexpr std::uint32_t kRows = 3;
constexpr double kBound = 0.35;
// How far the means of the converged frame's two halves may lie apart.
constexpr double kHalvesBound = 0.04;
// A region is compared when at least this share of its texels is lit surface.
constexpr double kLeastLitShare = 0.25;

// A run's lit colour (before exposure and the output transform) and its scene
// view as displayed (RGBA8), top row first.
struct StillFrame {
  std::vector<std::array<float, 3>> lit;
  std::vector<std::uint8_t> shown;
};

// Luminance of a colour of the working space, ACEScg.
float luminance(const std::array<float, 3>& c) { return 0.2722287F * c[0] + 0.6740818F * c[1] + 0.0536895F * c[2]; }

// The sky through the canopy: bright and blue.
bool sky(const std::array<float, 3>& c) { return luminance(c) > 0.3F && c[2] > 1.1F * c[0]; }

// The texels compared: neither sky in `a` or `b` nor beside sky in either.
std::vector<bool> lit_surface(const StillFrame& a, const StillFrame& b) {
  std::vector<bool> kept(kTexels, true);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::size_t at = std::size_t{y} * kWidth + x;
      if (!sky(a.lit[at]) && !sky(b.lit[at])) continue;
      for (std::uint32_t yy = y > 0 ? y - 1 : 0; yy <= std::min(y + 1, kHeight - 1); ++yy) {
        for (std::uint32_t xx = x > 0 ? x - 1 : 0; xx <= std::min(x + 1, kWidth - 1); ++xx) {
          kept[std::size_t{yy} * kWidth + xx] = false;
        }
      }
    }
  }
  return kept;
}

// Each region's mean luminance over the kept texels; none for a region with
// too few of them.
std::vector<std::optional<double>> region_means(const std::vector<float>& luminances, const std::vector<bool>& kept) {
  std::vector<std::optional<double>> means;
  for (std::uint32_t row = 0; row < kRows; ++row) {
    for (std::uint32_t column = 0; column < kColumns; ++column) {
      double sum = 0.0;
      std::size_t count = 0, all = 0;
      for (std::uint32_t y = row * kHeight / kRows; y < (row + 1) * kHeight / kRows; ++y) {
        for (std::uint32_t x = column * kWidth / kColumns; x < (column + 1) * kWidth / kColumns; ++x) {
          const std::size_t at = std::size_t{y} * kWidth + x;
          ++all;
          if (!kept[at]) continue;
          sum += luminances[at];
          ++count;
        }
      }
      means.push_back(count >= kLeastLitShare * static_cast<double>(all)
                          ? std::optional(sum / static_cast<double>(count))
                          : std::nullopt);
    }
  }
  return means;
}

std::vector<float> luminances(const StillFrame& frame) {
  std::vector<float> values;
  values.reserve(frame.lit.size());
  for (const auto& c : frame.lit) values.push_back(luminance(c));
  return values;
}

// Each region's `measured` mean over its `reference` mean, rows top down.
struct RegionRatios {
  std::vector<std::optional<double>> ratios;
  std::string text() const {
    std::ostringstream out;
    out.precision(3);
    for (std::size_t i = 0; i < ratios.size(); ++i) {
      if (i > 0) out << (i % kColumns == 0 ? " / " : " ");
      if (ratios[i]) {
        out << *ratios[i];
      } else {
        out << "-";
      }
    }
    return out.str();
  }
  // Every compared region within the bound, and most regions compared.
  bool within(double bound) const {
    const auto compared = std::ranges::count_if(ratios, [](const auto& r) { return r.has_value(); });
    return compared * 4 >= static_cast<std::ptrdiff_t>(ratios.size()) * 3 &&
           std::ranges::all_of(ratios, [&](const auto& r) { return !r || std::abs(*r - 1.0) <= bound; });
  }
};

RegionRatios region_ratios(const std::vector<float>& reference, const std::vector<float>& measured,
                           const std::vector<bool>& kept) {
  const auto r = region_means(reference, kept);
  const auto m = region_means(measured, kept);
  RegionRatios ratios;
  for (std::size_t i = 0; i < r.size(); ++i) {
    ratios.ratios.push_back(r[i] && m[i] && *r[i] > 0.0 ? std::optional(*m[i] / *r[i]) : std::nullopt);
  }
  return ratios;
}

class HybridLightGpuTest : public orsane_program::testing::StillViewTest {
 protected:
  HybridLightGpuTest() : StillViewTest("orsane-hybrid-light") {}

  // Runs `benchmark` to `frame` with `dev_values` in a working folder of its
  // own and returns that frame; a run that fails or leaves either view out
  // fails the test.
  std::optional<StillFrame> run_to(const std::string& benchmark, std::uint32_t frame, const std::string& dev_values) {
    write_dev_values(dev_values);
    const fs::path work = home_.path() / (benchmark + "-" + std::to_string(frame));
    fs::create_directories(work);
    // The passes are held silent under the validation layer in their
    // libraries' tests; the program runs without it.
    const auto ran = orsane_program::testing::run_stopping_frame(
        program().string(), work, orsane_program::testing::traced_headless_environment(home_.path(), "info"), kWidth,
        kHeight, static_cast<int>(frame), benchmark);
    EXPECT_TRUE(orsane_program::testing::ran_to_success(ran));
    if (!ran.started || ran.exit_code != 0) return std::nullopt;
    StillFrame still;
    if (!orsane_program::testing::read_scene_view(work, kWidth, kHeight, still.shown)) {
      ADD_FAILURE() << "no scene view of " << benchmark;
      return std::nullopt;
    }
    const std::vector<char> linear = orsane_program::testing::file_written(work, "Orsane linear view.buffer");
    EXPECT_EQ(linear.size(), kTexels * 8) << "the lit colour of " << benchmark;
    if (linear.size() != kTexels * 8) return std::nullopt;
    for (std::size_t texel = 0; texel < kTexels; ++texel) {
      std::array<_Float16, 3> rgb;
      std::memcpy(rgb.data(), linear.data() + texel * 8, sizeof(rgb));
      still.lit.push_back({static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2])});
    }
    const fs::path png = fs::current_path() / "hybrid-light" / (benchmark + "-frame-" + std::to_string(frame) + ".png");
    fs::create_directories(png.parent_path());
    EXPECT_TRUE(tavik_render_backend_vulkan::test_support::write_png(png, kWidth, kHeight, still.shown)) << png;
    std::cout << "frame " << frame << " of " << benchmark << ": " << png.string() << '\n';
    return still;
  }
};

TEST_F(HybridLightGpuTest, DISABLED_TheHybridFrameOfAStillViewCarriesThePathTracedLightInEveryRegion) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const std::string traced = std::string(kStillCamera) + kAccumulating;
  const std::optional<StillFrame> half = run_to("path-tracing-inline", kHalfConvergedFrame, traced);
  const std::optional<StillFrame> converged = run_to("path-tracing-inline", kConvergedFrame, traced);
  const std::optional<StillFrame> hybrid = run_to("ray-tracing-inline", kHybridFrame, kStillCamera);
  ASSERT_TRUE(half && converged && hybrid);

  const std::vector<bool> kept = lit_surface(*converged, *hybrid);
  const std::vector<float> reference = luminances(*converged);
  const std::vector<float> drawn = luminances(*hybrid);

  // The converged frame's two halves agree: the first 16 frames, and the
  // last 16 as twice the 32-frame mean less the first.
  const std::vector<float> first = luminances(*half);
  std::vector<float> second(kTexels);
  for (std::size_t i = 0; i < kTexels; ++i) second[i] = 2.0F * reference[i] - first[i];
  const RegionRatios halves = region_ratios(first, second, kept);
  std::cout << "the last 16 accumulated frames over the first 16 per region: " << halves.text() << '\n';
  EXPECT_TRUE(halves.within(kHalvesBound)) << halves.text();

  // A flat frame of the hybrid frame's mean colour over the compared texels,
  // and the hybrid frame mirrored left to right, are not the converged light.
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < kTexels; ++i) {
    if (!kept[i]) continue;
    sum += drawn[i];
    ++count;
  }
  ASSERT_GT(count, kTexels / 2) << "texels of lit surface";
  const std::vector<float> flat(kTexels, static_cast<float>(sum / static_cast<double>(count)));
  std::vector<float> mirrored(kTexels);
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) mirrored[y * kWidth + x] = drawn[y * kWidth + (kWidth - 1 - x)];
  }
  const RegionRatios flat_ratios = region_ratios(reference, flat, kept);
  const RegionRatios mirrored_ratios = region_ratios(reference, mirrored, kept);
  std::cout << "flat frame per region: " << flat_ratios.text()
            << "\nmirrored frame per region: " << mirrored_ratios.text() << '\n';
  EXPECT_FALSE(flat_ratios.within(kBound)) << flat_ratios.text();
  EXPECT_FALSE(mirrored_ratios.within(kBound)) << mirrored_ratios.text();

  const std::optional<float> flip = flip_mean(converged->shown, hybrid->shown, kWidth, kHeight);
  ASSERT_TRUE(flip.has_value());
  const RegionRatios light = region_ratios(reference, drawn, kept);
  std::cout << "hybrid frame against the converged path-traced frame: FLIP mean " << *flip
            << ", mean lit luminance per region " << light.text() << '\n';
  EXPECT_TRUE(light.within(kBound)) << light.text();
}

}  // namespace
