// Auto exposure of the real program on the benchmark scene: a noisy frame is
// exposed as its converged image would be. The main sequence's camera is
// held at its first pose ("43e57067fd006f6a: true") at 160×90 with fixed
// timing, in the shipped preset and defaults otherwise, the inline
// path-tracing kind drawing one sample a texel ("4f111ce5513d51ee: 1").
//
// Two runs to the same frame: one starts its accumulation over every frame
// (the shipped default), so each frame it meters is one sample a texel of
// noise; the other keeps it while nothing moves ("3a15a88d622919d8: false"),
// so what it meters converges. The adaptation runs at 9 per second
// ("850dc930790a5b26: 9", 1.5 shipped), so that both have settled by the
// frame read: at 1/60 s a frame it leaves e^(−0.15 × 39), 0.3 %, of the way
// from where it started. The two frames' exposures are compared through
// their lit colour and their codes as displayed: the same output transform
// shows the same exposed light as the same code, so where both show a code
// the ratio of the lit light they show there is the inverse ratio of their
// exposures.
//
// Metering each texel's log luminance of the quarter-resolution copy (each
// texel the mean of 4×4 pixels) takes a noisy frame's dark texels as dark
// light and opens the exposure up. Measured on lavapipe with the green
// channel's codes 40 to 200: metered that way the noisy run exposed 1.031
// of the accumulating run's (1.017 to 1.039 by code); metered as the
// logarithm of 16×16-pixel cells' linear mean, 1.0023 (0.992 to 1.007).
// The same noisy frame exposed 1.100 as much under the first metering as
// under the second, and the accumulated one 1.064: most of what the cells
// change is the statistic of the scene's own contrast, not the noise, since
// each texel of the copy already averages 16 samples. Of this view's texels
// 11 % are below 0.01 in the noisy frame, 0.1 % in the accumulated one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "still_view_measures.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_render_backend_vulkan/testing/png_writer.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
constexpr std::size_t kTexels = std::size_t{kWidth} * kHeight;
constexpr std::uint32_t kFrame = 40;

constexpr const char* kNoisyView =
    "43e57067fd006f6a: true\n"
    "4f111ce5513d51ee: 1\n"
    "850dc930790a5b26: 9\n";
constexpr const char* kAccumulating = "3a15a88d622919d8: false\n";

// How far the noisy run's exposure may lie from the accumulating run's:
// half of the 3 % the per-texel metering of a noisy frame opened it by.
constexpr double kExposureBound = 0.015;

using Frame = orsane_program::testing::StoppedFrame;

class MeteredExposureGpuTest : public orsane_program::testing::StillViewTest {
 protected:
  MeteredExposureGpuTest() : StillViewTest("orsane-metered-exposure") {}

  // Runs the inline path-tracing kind to kFrame with `dev_values` in a
  // working folder `name` of its own and returns that frame; a run that
  // fails or leaves either image out fails the test.
  std::optional<Frame> run_to_frame(const std::string& name, const std::string& dev_values) {
    write_dev_values(dev_values);
    std::optional<Frame> frame =
        run_stopped(home_.path() / name, name, "path-tracing-inline", kWidth, kHeight, kFrame, "8");
    if (!frame) return std::nullopt;
    const fs::path png = fs::current_path() / "metered-exposure" / (name + ".png");
    fs::create_directories(png.parent_path());
    EXPECT_TRUE(tavik_render_backend_vulkan::test_support::write_png(png, kWidth, kHeight, frame->shown)) << png;
    std::cout << "frame " << kFrame << " of the " << name << " run: " << png.string() << '\n';
    return frame;
  }
};

// The lit green (ACEScg) that `frame` shows as the display code `code` of its
// green channel: the median over the texels shown within kCodeWindow of it,
// none with fewer than kLeastTexels of them. Green carries most of the
// luminance and, read on its own, does not mix in the texels' other colours,
// which noise scatters.
constexpr int kCodeWindow = 3;
constexpr std::size_t kLeastTexels = 40;
std::optional<double> lit_at_code(const Frame& frame, int code) {
  std::vector<double> lit;
  for (std::size_t texel = 0; texel < kTexels; ++texel) {
    if (std::abs(frame.shown[texel * 4 + 1] - code) > kCodeWindow) continue;
    lit.push_back(frame.lit[texel * 3 + 1]);
  }
  if (lit.size() < kLeastTexels) return std::nullopt;
  std::ranges::nth_element(lit, lit.begin() + static_cast<std::ptrdiff_t>(lit.size() / 2));
  return lit[lit.size() / 2];
}

// How many times `frame`'s exposure is `reference`'s: the median over the
// display codes both show enough of, with each code's ratio in `codes`.
std::optional<double> exposure_over(const Frame& frame, const Frame& reference, std::string& codes) {
  std::vector<double> ratios;
  for (int code = 40; code <= 220; code += 20) {
    const std::optional<double> at = lit_at_code(frame, code);
    const std::optional<double> at_reference = lit_at_code(reference, code);
    if (!at || !at_reference || *at <= 0.0) continue;
    ratios.push_back(*at_reference / *at);
    codes += " " + std::to_string(code) + ": " + std::to_string(ratios.back());
  }
  if (ratios.size() < 5) return std::nullopt;
  std::ranges::sort(ratios);
  return ratios[ratios.size() / 2];
}

TEST_F(MeteredExposureGpuTest, ANoisyPathTracedFrameIsExposedAsItsAccumulatedFrame) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const std::optional<Frame> noisy = run_to_frame("noisy", kNoisyView);
  ASSERT_TRUE(noisy.has_value());
  const std::optional<Frame> accumulated = run_to_frame("accumulating", std::string(kNoisyView) + kAccumulating);
  ASSERT_TRUE(accumulated.has_value());

  std::string codes;
  const std::optional<double> exposure = exposure_over(*noisy, *accumulated, codes);
  ASSERT_TRUE(exposure.has_value()) << "too few texels at the compared codes:" << codes;
  std::cout << "exposure of the noisy frame over the accumulated frame's: " << *exposure << " (by code" << codes
            << ")\n";
  EXPECT_NEAR(*exposure, 1.0, kExposureBound) << codes;
}

}  // namespace
