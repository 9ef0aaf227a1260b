// A still view of the benchmark scene as the real program draws it: the main
// sequence's camera held at its first pose ("43e57067fd006f6a: true") at
// 64×36 with fixed timing, in the shipped preset and defaults otherwise.
//
// The inline path-tracing kind, with its accumulation kept from frame to
// frame ("Always reset accumulation", "3a15a88d622919d8: false"), folds the
// preset's two samples per texel a frame into one image. The run's first
// frame moves the camera from where the loading screen left it: that reset
// request is answered in the second frame, which starts the accumulation
// over, so a run to frame N holds N − 1 frames. After n accumulated frames
// the lit colour departs from the one after m = 32 (64 samples) by a mean
// absolute difference that falls as 1/√n. A run to frame N draws the same
// first N frames as the run to frame M, so the expected difference is
// σ √(1/n − 1/m): each difference divided by √(1 − n/m) halves from n = 2 to
// n = 8 (measured: 0.0742 at n = 2 and 0.0341 at n = 8, a ratio of 1.95
// after that division). A tracer that restarts its accumulation every frame
// keeps the difference of two single frames (ratio 1).
//
// The ray-tracing kind's hybrid frame of the same view is then measured
// against the converged path-traced frame as displayed, by its FLIP mean
// under the image-quality runs' viewing conditions. Each run's frames go as
// PNG into "still-view" below the working directory, named in the log.
// The four program runs take 100 to 140 seconds on lavapipe. Each start,
// scene included, takes a few seconds once the driver's shader cache is warm
// (about 15 s more with it empty); most of the time goes to the hybrid run's
// frames, about 4.5 s each at any render size, nearly all of it in the
// visibility buffer's opaque raster pass.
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
#include <string>
#include <utility>
#include <vector>

#include "still_view_measures.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_render_backend_vulkan/testing/png_writer.hpp"
#include "tavik_source_root.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 36;
constexpr std::size_t kTexels = std::size_t{kWidth} * kHeight;

// The camera sequence held at its first pose: the view stays still.
constexpr const char* kStillCamera = "43e57067fd006f6a: true\n";
// And the path tracer's accumulation kept while nothing moves.
constexpr const char* kAccumulating = "3a15a88d622919d8: false\n";

// The frames the path tracer's accumulation is read after, and the frames
// each then holds (the first frame's samples are dropped); the last is the
// converged image.
constexpr std::array<std::uint32_t, 3> kFrames = {3, 9, 33};
constexpr std::uint32_t accumulated(std::uint32_t frames) { return frames - 1; }
// The hybrid frame is read once its temporal passes and exposure have settled.
constexpr std::uint32_t kHybridFrame = 16;

// Measured on lavapipe: the hybrid frame scores a FLIP mean of 0.249 against
// the converged path-traced one, where a flat frame of its mean colour scores
// 0.574 and the hybrid frame mirrored left to right 0.617; both must fail.
// (The hybrid frame once scored 0.559, when its light and its trees' cut-outs
// differed from the path tracer's, under a bound of 0.72 that both wrong
// frames passed.)
constexpr float kHybridFlipBound = 0.40F;

class StillViewGpuTest : public orsane_program::testing::StillViewTest {
 protected:
  StillViewGpuTest() : StillViewTest("orsane-still-view") {}

  // Runs `benchmark` to `frame` with `dev_values` in a working folder of its
  // own and returns that frame's lit colour and scene view; a run that fails
  // or leaves either out fails the test.
  std::optional<orsane_program::testing::StoppedFrame> run_to(const std::string& benchmark, std::uint32_t frame,
                                                              const std::string& dev_values) {
    write_dev_values(dev_values);
    const fs::path work = home_.path() / (benchmark + "-" + std::to_string(frame));
    std::optional<orsane_program::testing::StoppedFrame> still =
        run_stopped(work, benchmark, benchmark, kWidth, kHeight, frame, "4");
    if (!still) return std::nullopt;
    const fs::path png = fs::current_path() / "still-view" / (benchmark + "-frame-" + std::to_string(frame) + ".png");
    fs::create_directories(png.parent_path());
    EXPECT_TRUE(tavik_render_backend_vulkan::test_support::write_png(png, kWidth, kHeight, still->shown)) << png;
    std::cout << "frame " << frame << " of " << benchmark << ": " << png.string() << '\n';
    return still;
  }
};

// The mean over texels and colour channels of |a − b|.
double mean_absolute_difference(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += std::abs(double{a[i]} - double{b[i]});
  return sum / static_cast<double>(a.size());
}

TEST_F(StillViewGpuTest, ThePathTracedViewConvergesAsOneOverTheRootOfItsFramesAndTheHybridFrameShowsItsPicture) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  std::vector<orsane_program::testing::StoppedFrame> traced;
  for (const std::uint32_t frames : kFrames) {
    std::optional<orsane_program::testing::StoppedFrame> still =
        run_to("path-tracing-inline", frames, std::string(kStillCamera) + kAccumulating);
    ASSERT_TRUE(still.has_value());
    traced.push_back(std::move(*still));
  }
  const orsane_program::testing::StoppedFrame& converged = traced.back();
  const auto unsound = std::ranges::count_if(converged.lit, [](float v) { return !std::isfinite(v) || v < 0.0F; });
  EXPECT_EQ(unsound, 0) << "channel values NaN, infinite or negative";

  const double total = accumulated(kFrames.back());
  std::array<double, kFrames.size() - 1> scaled{};
  std::string measured;
  for (std::size_t i = 0; i < scaled.size(); ++i) {
    const double difference = mean_absolute_difference(traced[i].lit, converged.lit);
    scaled[i] = difference / std::sqrt(1.0 - accumulated(kFrames[i]) / total);
    measured += " n=" + std::to_string(accumulated(kFrames[i])) + ": " + std::to_string(difference);
  }
  std::cout << "mean absolute difference to n=" << accumulated(kFrames.back()) << measured << '\n';
  for (std::size_t i = 0; i < traced.size(); ++i) {
    double sum = 0.0;
    for (const float v : traced[i].lit) sum += v;
    std::cout << "mean lit channel after N=" << kFrames[i] << ": " << sum / static_cast<double>(traced[i].lit.size())
              << '\n';
  }
  // Each quadrupling of the accumulated frames halves the scaled difference.
  for (std::size_t i = 0; i + 1 < scaled.size(); ++i) {
    const double ratio = scaled[i] / scaled[i + 1];
    EXPECT_GE(ratio, 1.6) << measured;
    EXPECT_LE(ratio, 2.5) << measured;
  }

  const std::optional<orsane_program::testing::StoppedFrame> hybrid =
      run_to("ray-tracing-inline", kHybridFrame, kStillCamera);
  ASSERT_TRUE(hybrid.has_value());
  const std::optional<float> flip = flip_mean(converged.shown, hybrid->shown, kWidth, kHeight);
  ASSERT_TRUE(flip.has_value());
  std::cout << "hybrid frame against the converged path-traced frame: FLIP mean " << *flip << '\n';
  EXPECT_LT(*flip, kHybridFlipBound);

  // Two frames that are not the view's picture must fail the bound: the
  // hybrid frame's mean colour everywhere, and the hybrid frame mirrored
  // left to right (its light and colours, not its picture).
  std::vector<std::uint8_t> flat(hybrid->shown.size());
  std::vector<std::uint8_t> mirrored(hybrid->shown.size());
  for (std::size_t channel = 0; channel < 4; ++channel) {
    double sum = 0.0;
    for (std::size_t texel = 0; texel < kTexels; ++texel) sum += hybrid->shown[texel * 4 + channel];
    const auto mean = static_cast<std::uint8_t>(std::lround(sum / static_cast<double>(kTexels)));
    for (std::size_t texel = 0; texel < kTexels; ++texel) flat[texel * 4 + channel] = mean;
  }
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const std::size_t to = (std::size_t{y} * kWidth + x) * 4;
      const std::size_t from = (std::size_t{y} * kWidth + (kWidth - 1 - x)) * 4;
      std::copy_n(hybrid->shown.begin() + static_cast<std::ptrdiff_t>(from), 4,
                  mirrored.begin() + static_cast<std::ptrdiff_t>(to));
    }
  }
  for (const auto& [name, frame] : {std::pair{"flat", &flat}, std::pair{"mirrored", &mirrored}}) {
    const std::optional<float> wrong = flip_mean(converged.shown, *frame, kWidth, kHeight);
    ASSERT_TRUE(wrong.has_value());
    std::cout << "a " << name << " frame against the converged path-traced frame: FLIP mean " << *wrong << '\n';
    EXPECT_GE(*wrong, kHybridFlipBound) << "a " << name << " frame passes the bound";
  }
}

}  // namespace
