// The hybrid frame of a moving camera as the real program draws it: `orsane`,
// in its shipped preset and defaults, runs the ray-tracing kind along the
// benchmark scene's main sequence at 160×90 with fixed timing, and three
// consecutive frames' scene views are kept, with TAA (the default) and
// without it ("b8d5031b78c1433c: false", which also stops the jitter).
//
// Flicker is what a frame does that its neighbours in time do not: on each
// texel, |L(n+1) − 2 L(n) + L(n−1)| of the displayed luminance, which is zero
// where a surface's shade moves on at an even pace and large where an
// aliased edge jumps a texel from one frame to the next. Over the texels on a
// high-contrast edge it is to be smaller with TAA than without. Measured on
// lavapipe over 4,869 edge texels: 5.48 without TAA, 4.80 with it. A TAA
// that leaves the camera's jitter in its output flickers more than the frame
// without TAA (6.34 with the jitter handed over in clip units and read the
// wrong way in x), and so does one that drops its history on every moving
// frame (51.9: the other reprojecting passes drop theirs with it). Each
// frame goes as PNG into "moving-view" below the working directory, named in
// the log. The six program runs take about five minutes on lavapipe, most of
// it the scene streaming in.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
constexpr std::size_t kTexels = std::size_t{kWidth} * kHeight;
// Consecutive frames of the fixed 60 Hz timing, once TAA's history has
// gathered a few frames and while the sequence's camera moves.
constexpr std::array<int, 3> kFrames = {10, 11, 12};
// A texel on an edge: its luminance differs from a 4-neighbour's by more than
// this, in display codes, in the middle frame without TAA.
constexpr float kEdgeContrast = 48.0F;

// Rec. 709 weights on the display codes: 0 to 255, per texel.
std::vector<float> luminance(const std::vector<std::uint8_t>& rgba) {
  std::vector<float> l(kTexels);
  for (std::size_t t = 0; t < kTexels; ++t) {
    l[t] = 0.2126F * rgba[t * 4] + 0.7152F * rgba[t * 4 + 1] + 0.0722F * rgba[t * 4 + 2];
  }
  return l;
}

std::vector<bool> edge_texels(const std::vector<float>& l) {
  std::vector<bool> edge(kTexels, false);
  for (std::uint32_t y = 0; y + 1 < kHeight; ++y) {
    for (std::uint32_t x = 0; x + 1 < kWidth; ++x) {
      const std::size_t t = std::size_t{y} * kWidth + x;
      for (const std::size_t n : {t + 1, t + kWidth}) {
        if (std::abs(l[t] - l[n]) > kEdgeContrast) edge[t] = edge[n] = true;
      }
    }
  }
  return edge;
}

// The mean of |L(n+1) − 2 L(n) + L(n−1)| over the edge texels.
double flicker(const std::array<std::vector<float>, 3>& frames, const std::vector<bool>& edge) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t t = 0; t < kTexels; ++t) {
    if (!edge[t]) continue;
    sum += std::abs(double{frames[2][t]} - 2.0 * frames[1][t] + frames[0][t]);
    ++count;
  }
  return count == 0 ? 0.0 : sum / static_cast<double>(count);
}

class MovingViewGpuTest : public ::testing::Test {
 protected:
  MovingViewGpuTest() : home_("orsane-moving-view") {
    fs::create_directories(home_.path() / "data" / "Vandrel" / "Tavik");
  }

  // The luminance of frames `kFrames` of the sequence under `dev_values`,
  // one run each; a run that fails leaves the test failed and an empty frame.
  std::array<std::vector<float>, 3> frames(const std::string& name, const std::string& dev_values) {
    std::ofstream(home_.path() / "data" / "Vandrel" / "Tavik" / "dev.yaml", std::ios::trunc) << dev_values;
    const auto environment = traced_headless_environment(home_.path(), "info");
    std::array<std::vector<float>, 3> luminances;
    for (std::size_t i = 0; i < kFrames.size(); ++i) {
      const fs::path work = home_.path() / (name + "-" + std::to_string(kFrames[i]));
      fs::create_directories(work);
      const auto ran = run_stopping_frame(ORSANE_PROGRAM, work, environment, kWidth, kHeight, kFrames[i]);
      EXPECT_TRUE(ran_to_success(ran)) << name << " frame " << kFrames[i];
      const fs::path png =
          fs::current_path() / "moving-view" / (name + "-frame-" + std::to_string(kFrames[i]) + ".png");
      std::vector<std::uint8_t> texels;
      EXPECT_TRUE(save_scene_view(work, kWidth, kHeight, png, &texels)) << name << " frame " << kFrames[i];
      if (texels.size() != kTexels * 4) return {};
      std::cout << "frame " << kFrames[i] << " " << name << ": " << png.string() << '\n';
      luminances[i] = luminance(texels);
    }
    return luminances;
  }

 private:
  tavik_foundation::testing::TempDir home_;
};

TEST_F(MovingViewGpuTest, TaaFlickersLessOnTheEdgesOfAMovingViewThanTheFrameWithoutIt) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const std::array<std::vector<float>, 3> plain = frames("without-taa", "b8d5031b78c1433c: false\n");
  ASSERT_FALSE(plain[2].empty());
  const std::array<std::vector<float>, 3> taa = frames("with-taa", "");
  ASSERT_FALSE(taa[2].empty());
  // The camera moves: the frames differ.
  double moved = 0.0;
  for (std::size_t t = 0; t < kTexels; ++t) moved += std::abs(plain[2][t] - plain[0][t]);
  EXPECT_GT(moved / kTexels, 0.5) << "the sequence's camera stood still";

  const std::vector<bool> edge = edge_texels(plain[1]);
  const auto edges = std::count(edge.begin(), edge.end(), true);
  ASSERT_GT(edges, static_cast<std::ptrdiff_t>(kTexels / 50)) << "the view has too few edges to measure";
  const double without_taa = flicker(plain, edge);
  const double with_taa = flicker(taa, edge);
  std::cout << edges << " edge texels; flicker without TAA " << without_taa << ", with TAA " << with_taa << '\n';
  // The runs are deterministic; the bound keeps a margin to both the measured
  // ratio (0.88) and that of a TAA that keeps the jitter (1.16).
  EXPECT_LT(with_taa, 0.95 * without_taa);
}

}  // namespace
}  // namespace orsane_program::testing
