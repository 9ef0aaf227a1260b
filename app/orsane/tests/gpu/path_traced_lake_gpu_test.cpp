// The lake as the wavefront path tracer draws it in the real program: kind
// "path-tracing-inline" at the lake's view (lake_view.hpp).
//
// The water reflects and refracts by Fresnel's law about its wave normals:
// the open water is no flat sheet of one lit colour but the sky's light
// mirrored in its waves over the darker lake seen through them, so its
// texels spread widely and it shows darker than the sky it mirrors. A matte
// lake, lit by the sun as the ground is, is one pale colour brighter than the
// sky. The lake is deep and its water takes its colour over the length light
// travels in it, down to the bed and back, so the water shows mostly the
// sky's reflection and some fifth of the sky's brightness. Measured on
// lavapipe: the open water's texels about a mean of 45.8 display codes under
// a sky of 208.5 (53.8 while the sun's way down through the water was not
// dimmed, 108 while the bed showed through a fixed layer); the matte lake's
// spread by 2 codes about 220.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <vector>

#include "headless_run.hpp"
#include "lake_view.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = kLakeWidth;
constexpr std::uint32_t kHeight = kLakeHeight;

struct Patch {
  double mean = 0;
  double spread = 0;  // standard deviation
};

// The Rec. 709 luma of the rows [top, bottom) of an RGBA8 view, in display
// codes, over the columns 20 to 300 (the frame's edges left out).
Patch measure(const std::vector<std::uint8_t>& texels, std::uint32_t top, std::uint32_t bottom) {
  double sum = 0, squares = 0, count = 0;
  for (std::uint32_t y = top; y < bottom; ++y) {
    for (std::uint32_t x = 20; x < kWidth - 20; ++x) {
      const std::size_t at = (std::size_t{y} * kWidth + x) * 4;
      const double luma = 0.2126 * texels[at] + 0.7152 * texels[at + 1] + 0.0722 * texels[at + 2];
      sum += luma;
      squares += luma * luma;
      count += 1;
    }
  }
  const double mean = sum / count;
  return {mean, std::sqrt(std::max(squares / count - mean * mean, 0.0))};
}

TEST(PathTracedLakeGpuTest, TheOpenWaterMirrorsTheSkyInItsWavesAndShowsDarkerThanIt) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const tavik_foundation::testing::TempDir home("orsane-path-traced-lake");
  fs::create_directories(home.path() / "data" / "Vandrel" / "Tavik");
  const auto ran = run_to_lake_view(ORSANE_PROGRAM, home.path(), "path-tracing-inline",
                                    traced_headless_environment(home.path(), "info"));
  ASSERT_TRUE(ran_to_success(ran));
  std::vector<std::uint8_t> texels;
  const fs::path png = fs::current_path() / "path-traced-lake" / "lake-scene-view.png";
  ASSERT_TRUE(save_scene_view(home.path(), kWidth, kHeight, png, &texels));
  std::cout << "the lake at 24 s: " << png.string() << '\n';

  const Patch sky = measure(texels, 0, 15);
  const Patch water = measure(texels, 100, 176);
  std::cout << "sky " << sky.mean << " (spread " << sky.spread << "), open water " << water.mean << " (spread "
            << water.spread << ")\n";
  // The view: an even bright sky over the far shore.
  ASSERT_GT(sky.mean, 150.0);
  ASSERT_LT(sky.spread, 10.0);
  EXPECT_GT(water.spread, 25.0) << "the open water is one flat colour";
  EXPECT_LT(water.mean, 0.9 * sky.mean) << "the water is brighter than the sky it mirrors";
  EXPECT_GT(water.mean, 0.18 * sky.mean) << "the water shows little of the sky";
}

}  // namespace
}  // namespace orsane_program::testing
