// The sunlit ground of the benchmark scene as the real program draws it
// carries the detail of its material: the main sequence's camera held at its
// first pose ("43e57067fd006f6a: true") at the forest's edge, the ray-tracing
// kind at 320×180 with fixed timing, in the shipped preset and defaults
// otherwise, run to frame 12. The lit colour of the lower quarter of the
// frame (grass a few metres in front of the camera) is read before exposure.
//
// Texel variation: each lit texel whose 3×3 neighbourhood is lit (all at or
// above the quarter's median luminance, which leaves out shadows and their
// edges) departs from its neighbourhood's mean by a share of that mean; the
// mean share is independent of exposure and of the light's strength. The
// ground textured once over the whole terrain (a metre a texel) measured
// 0.024 there, the frame's noise included; the ground textured every 16 m
// with clumps and dry patches measures 0.071.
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
#include <string>
#include <utility>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_program::testing {
namespace wooded_ground {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr int kStopFrame = 12;
constexpr double kLeastLocalVariation = 0.045;

// The luminance of each texel of a run's lit colour (half floats, RGBA), top row first.
std::vector<double> lit_luminance(const fs::path& work) {
  fs::path linear;
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    if (entry.path().filename() == "Orsane linear view.buffer") linear = entry.path();
  }
  if (linear.empty()) return {};
  std::ifstream in(linear, std::ios::binary);
  const std::vector<char> bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.size() != std::size_t{kWidth} * kHeight * 8) return {};
  std::vector<double> luminance(std::size_t{kWidth} * kHeight);
  for (std::size_t texel = 0; texel < luminance.size(); ++texel) {
    std::array<float, 3> c{};
    for (std::size_t k = 0; k < 3; ++k) {
      _Float16 half;
      std::memcpy(&half, bytes.data() + texel * 8 + k * 2, 2);
      c[k] = static_cast<float>(half);
    }
    luminance[texel] = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  }
  return luminance;
}

// The mean share by which a lit texel of the lower quarter departs from its
// lit 3×3 neighbourhood's mean, and how many texels were measured.
std::pair<double, std::size_t> local_variation(const std::vector<double>& luminance) {
  const std::uint32_t top = kHeight * 3 / 4;
  std::vector<double> quarter(luminance.begin() + std::ptrdiff_t{top} * kWidth, luminance.end());
  std::ranges::nth_element(quarter, quarter.begin() + std::ptrdiff_t(quarter.size() / 2));
  const double median = quarter[quarter.size() / 2];
  double shares = 0.0;
  std::size_t measured = 0;
  for (std::uint32_t y = top + 1; y + 1 < kHeight; ++y) {
    for (std::uint32_t x = 1; x + 1 < kWidth; ++x) {
      double sum = 0.0, least = luminance[y * kWidth + x];
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const double l = luminance[(y + dy) * kWidth + (x + dx)];
          sum += l;
          least = std::min(least, l);
        }
      }
      if (least < median || sum <= 0.0) continue;
      const double mean = sum / 9.0;
      shares += std::abs(luminance[y * kWidth + x] - mean) / mean;
      ++measured;
    }
  }
  return {measured == 0 ? 0.0 : shares / static_cast<double>(measured), measured};
}

TEST(WoodedGroundGpuTest, TheSunlitGroundShowsItsMaterialsDetail) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const tavik_foundation::testing::TempDir home("orsane-wooded-ground");
  const fs::path work = home.path() / "work";
  fs::create_directories(work);
  fs::create_directories(home.path() / "data" / "Vandrel" / "Tavik");
  std::ofstream(home.path() / "data" / "Vandrel" / "Tavik" / "dev.yaml") << "43e57067fd006f6a: true\n";
  const auto ran = run_stopping_frame(ORSANE_PROGRAM, work, traced_headless_environment(home.path(), "warn"), kWidth,
                                      kHeight, kStopFrame);
  ASSERT_TRUE(ran_to_success(ran));

  const fs::path png =
      fs::current_path() / "wooded-ground" / ("frame-" + std::to_string(kStopFrame) + "-scene-view.png");
  ASSERT_TRUE(save_scene_view(work, kWidth, kHeight, png));
  std::cout << "frame " << kStopFrame << " at the forest's edge: " << png.string() << '\n';

  const std::vector<double> luminance = lit_luminance(work);
  ASSERT_EQ(luminance.size(), std::size_t{kWidth} * kHeight) << "the run saved no lit colour";
  const auto [variation, measured] = local_variation(luminance);
  // Most of the lower quarter is sunlit grass: a share of it is measured.
  ASSERT_GT(measured, std::size_t{kWidth} * kHeight / 4 / 8);
  std::cout << "lit ground's local variation " << variation << " over " << measured << " texels\n";
  EXPECT_GT(variation, kLeastLocalVariation);
}

}  // namespace
}  // namespace wooded_ground
}  // namespace orsane_program::testing
