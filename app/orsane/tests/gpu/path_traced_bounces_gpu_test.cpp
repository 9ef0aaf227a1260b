// The path tracer's bounce count as the real program takes it, in both
// path-tracing kinds (the wavefront tracer of "path-tracing-inline" and the
// ray-tracing pipeline of "path-tracing-pipeline"): a still view of the
// benchmark scene (the main sequence's camera held at its first pose) at
// 160×90 with fixed timing, accumulating, drawn once in the shipped preset
// (its bounce setting, eight in the Ultra preset this machine gets) and once
// with "dev.yaml" asking for one bounce ("ff2db1ef96cbf27b: 1"), which must
// prevail over the run's setting and be said in the log. A tracer given the
// hash-grid cache traces at least the cache's own bounce count, so the same
// "dev.yaml" sets that to one too ("dfe531d63cbc37b6: 1"); were the run's
// eight to win, the frames would match but for the cache's shorter paths.
//
// One bounce lights a surface by what its camera hit's shadow rays reach (the
// sun and the emitters); the shipped count adds the sky and the light the
// scene reflects. So, compared by the luminance of the lit colour before
// exposure and the output transform over the texels that show no sky in
// either frame: the one-bounce frame is darker as a whole, no region of a
// 4×3 grid is brighter than the shipped frame's beyond noise, and where the
// one-bounce frame is nearly black (shadowed from the sun) the shipped frame
// brings light.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "still_view_measures.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStillAccumulating = "43e57067fd006f6a: true\n3a15a88d622919d8: false\n";
constexpr const char* kOneBounce = "ff2db1ef96cbf27b: 1\ndfe531d63cbc37b6: 1\n";
constexpr std::uint32_t kWidth = 160, kHeight = 90, kFrames = 12;
constexpr std::uint32_t kColumns = 4, kRows = 3;
// Measured on lavapipe, one bounce against eight, alike in both kinds: the
// surface 0.78 as bright, the regions 0.58 to 0.87, and the tenth of the
// surface the sun does not reach 13 times darker (0.0025 against 0.033).
// With the run's eight in place of "dev.yaml"'s one the surface ratio was 1.
constexpr double kDarker = 0.9;
constexpr double kRegionNoise = 1.05;
constexpr double kShadowGain = 4.0;

// A run's lit colour as luminance in the working space (ACEScg), top row
// first, and whether each texel shows the bright blue sky; none when the run
// failed.
struct LitFrame {
  std::vector<double> luminance;
  std::vector<bool> sky;
  std::string log;
};

class PathTracedBouncesGpuTest : public orsane_program::testing::StillViewTest {
 protected:
  PathTracedBouncesGpuTest() : StillViewTest("orsane-path-traced-bounces") {}

  std::optional<LitFrame> run(const std::string& benchmark, const std::string& dev_values) {
    write_dev_values(dev_values);
    const fs::path work = home_.path() / (benchmark + "-" + std::to_string(++runs_));
    fs::create_directories(work);
    const auto ran = orsane_program::testing::run_stopping_frame(
        program().string(), work, orsane_program::testing::traced_headless_environment(home_.path(), "info"), kWidth,
        kHeight, static_cast<int>(kFrames), benchmark);
    EXPECT_TRUE(orsane_program::testing::ran_to_success(ran));
    if (!ran.started || ran.exit_code != 0) return std::nullopt;
    const std::vector<char> linear = orsane_program::testing::file_written(work, "Orsane linear view.buffer");
    EXPECT_EQ(linear.size(), std::size_t{kWidth} * kHeight * 8) << "the lit colour of " << benchmark;
    if (linear.size() != std::size_t{kWidth} * kHeight * 8) return std::nullopt;
    LitFrame frame;
    frame.log = ran.standard_output + ran.standard_error;
    for (std::size_t texel = 0; texel < std::size_t{kWidth} * kHeight; ++texel) {
      std::array<_Float16, 3> rgb;
      std::memcpy(rgb.data(), linear.data() + texel * 8, sizeof(rgb));
      const double r = static_cast<double>(rgb[0]), g = static_cast<double>(rgb[1]), b = static_cast<double>(rgb[2]);
      frame.luminance.push_back(0.2722287 * r + 0.6740818 * g + 0.0536895 * b);
      frame.sky.push_back(frame.luminance.back() > 0.3 && b > 1.1 * r);
    }
    return frame;
  }

 private:
  std::uint32_t runs_ = 0;
};

// The mean luminance of `frame` over the texels `take` selects, and their count.
template <class Take>
std::pair<double, std::size_t> mean_over(const LitFrame& frame, Take take) {
  double sum = 0.0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < frame.luminance.size(); ++i) {
    if (!take(i)) continue;
    sum += frame.luminance[i];
    ++count;
  }
  return {count == 0 ? 0.0 : sum / static_cast<double>(count), count};
}

TEST_F(PathTracedBouncesGpuTest, ADevYamlBounceCountPrevailsOverTheShippedOneAndShortensThePathsInBothTracers) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  for (const std::string benchmark : {"path-tracing-inline", "path-tracing-pipeline"}) {
    SCOPED_TRACE(benchmark);
    const std::optional<LitFrame> shipped = run(benchmark, kStillAccumulating);
    const std::optional<LitFrame> one = run(benchmark, std::string(kStillAccumulating) + kOneBounce);
    ASSERT_TRUE(shipped && one);
    EXPECT_NE(one->log.find("Path tracer bounces: dev.yaml's 1 is kept over the run's setting 8"), std::string::npos)
        << orsane_program::testing::end_of_log(one->log);

    const auto surface = [&](std::size_t i) { return !shipped->sky[i] && !one->sky[i]; };
    const auto [one_mean, texels] = mean_over(*one, surface);
    const double shipped_mean = mean_over(*shipped, surface).first;
    ASSERT_GT(texels, std::size_t{kWidth} * kHeight / 2) << "texels of lit surface";
    EXPECT_LT(one_mean, kDarker * shipped_mean) << one_mean << " against " << shipped_mean;

    for (std::uint32_t row = 0; row < kRows; ++row) {
      for (std::uint32_t column = 0; column < kColumns; ++column) {
        const auto region = [&](std::size_t i) {
          const std::size_t x = i % kWidth, y = i / kWidth;
          return surface(i) && x * kColumns / kWidth == column && y * kRows / kHeight == row;
        };
        const auto [one_region, count] = mean_over(*one, region);
        if (count < kWidth * kHeight / (kColumns * kRows) / 4) continue;
        EXPECT_LE(one_region, kRegionNoise * mean_over(*shipped, region).first)
            << "row " << row << ", column " << column;
      }
    }

    const auto shadowed = [&](std::size_t i) { return surface(i) && one->luminance[i] < 0.01; };
    const auto [one_shadowed, shadowed_texels] = mean_over(*one, shadowed);
    const double shipped_shadowed = mean_over(*shipped, shadowed).first;
    EXPECT_GT(shadowed_texels, texels / 20) << "texels the sun does not reach";
    EXPECT_GT(shipped_shadowed, kShadowGain * one_shadowed + 0.01) << shipped_shadowed << " against " << one_shadowed;
  }
}

}  // namespace
