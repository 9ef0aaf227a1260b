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

// A run's lit colour before exposure and the output transform (half floats)
// and its scene view as displayed (RGBA8), both top row first.
struct Frame {
  std::vector<float> lit;  // red, green, blue per texel
  std::vector<std::uint8_t> shown;
};

class MeteredExposureGpuTest : public orsane_program::testing::StillViewTest {
 protected:
  MeteredExposureGpuTest() : StillViewTest("orsane-metered-exposure") {}

  // Runs the inline path-tracing kind to kFrame with `dev_values` in a
  // working folder `name` of its own and returns that frame; a run that
  // fails or leaves either image out fails the test.
  std::optional<Frame> run_to_frame(const std::string& name, const std::string& dev_values) {
    write_dev_values(dev_values);
    const fs::path work = home_.path() / name;
    fs::create_directories(work);
    const std::string width = std::to_string(kWidth);
    const std::string height = std::to_string(kHeight);
    // Bounded: a run that hangs is killed and fails the test. The validation
    // layer this process runs under is not handed on: the passes are held
    // silent under it in their libraries' tests.
    const auto ran =
        run_process({"env",
                     "-C",
                     work.string(),
                     "timeout",
                     "-k",
                     "10",
                     "600",
                     program().string(),
                     "--offline",
                     "run-custom",
                     "--benchmark",
                     "path-tracing-inline",
                     "--render-resolution",
                     width,
                     height,
                     "--size",
                     width,
                     height,
                     "--fixed-timing",
                     "--determinism-frame",
                     std::to_string(kFrame),
                     "--determinism-run",
                     "0",
                     "--determinism-save-image"},
                    {.environment = {{"XDG_DATA_HOME", (home_.path() / "data").string()},
                                     {"XDG_RUNTIME_DIR", home_.path().string()},
                                     {"HOME", home_.path().string()},
                                     {"DISPLAY", std::nullopt},
                                     {"VK_INSTANCE_LAYERS", std::nullopt},
                                     {"VK_LAYER_ENABLES", std::nullopt},
                                     {"MESA_SHADER_CACHE_DIR", tavik_foundation::testing::shader_cache_dir().string()},
                                     {"LP_NUM_THREADS", "8"},
                                     {"LANG", "C.UTF-8"},
                                     {"LSAN_OPTIONS", "detect_leaks=0"}}});
    const std::string log = ran.standard_output + ran.standard_error;
    const std::string tail = log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
    EXPECT_TRUE(ran.started && ran.exit_code == 0) << ran.start_error << tail;
    if (!ran.started || ran.exit_code != 0) return std::nullopt;

    const std::vector<char> linear = orsane_program::testing::file_written(work, "Orsane linear view.buffer");
    const std::vector<char> shown = orsane_program::testing::file_written(work, "Orsane scene view.buffer");
    EXPECT_EQ(linear.size(), kTexels * 8) << "the lit colour of " << name << tail;
    EXPECT_EQ(shown.size(), kTexels * 4) << "the scene view of " << name << tail;
    if (linear.size() != kTexels * 8 || shown.size() != kTexels * 4) return std::nullopt;
    Frame frame;
    frame.shown.assign(shown.begin(), shown.end());
    frame.lit.reserve(kTexels * 3);
    for (std::size_t texel = 0; texel < kTexels; ++texel) {
      for (std::size_t c = 0; c < 3; ++c) {
        _Float16 half;
        std::memcpy(&half, linear.data() + texel * 8 + c * 2, 2);
        frame.lit.push_back(static_cast<float>(half));
      }
    }
    const fs::path png = fs::current_path() / "metered-exposure" / (name + ".png");
    fs::create_directories(png.parent_path());
    EXPECT_TRUE(tavik_render_backend_vulkan::test_support::write_png(png, kWidth, kHeight, frame.shown)) << png;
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
