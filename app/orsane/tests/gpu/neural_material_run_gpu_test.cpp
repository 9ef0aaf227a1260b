// The benchmark scene's plinth is bound to a neural material the cook fitted
// to its stone: the real program, in its shipped preset and defaults, runs
// a kind at 320×180 headless under the validation layer and its
// synchronization checks, and every frame it records shades the scene's
// neural materials in the kind's neural pass (its shading kernel is timed in
// each of them), while the analytic shading still runs: the inline
// ray-tracing kind in the hybrid frame's neural pass beside its sun pass, the
// inline path-tracing kind in the wavefront tracer's neural shading beside
// its shading of the other hits.
//
// The plinth's pixels are checked too: at 12 s into the sequence the plinth
// stands in the square, and the kind's frame there, drawn once with its neural
// stone and once with neural materials off (the analytic concrete the stone
// was fitted to), shows the plinth within a stated error of the analytic one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_parquet/testing/node_readers.hpp"
#include "tavik_source_root.hpp"
#include "validation_reports.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kRecordedFrames = 3;

// Frames of the run's kit in which the GPU timed the scope `name`.
int frames_timing(const fs::path& scopes, const std::string& name) {
  const auto rows = tavik_parquet::testing::run_reader(ORSANE_NPM_READERS, "duckdb",
                                                       "SELECT count(DISTINCT frame)::INT AS n FROM read_parquet('" +
                                                           scopes.string() + "') WHERE name = '" + name + "'");
  EXPECT_TRUE(rows.has_value()) << rows.error();
  return rows ? nlohmann::json::parse(*rows).at(0).at("n").get<int>() : 0;
}

struct NeuralRun {
  const char* kind;
  const char* neural_kernel;
  const char* analytic_kernel;
};

class NeuralMaterialRunGpuTest : public ::testing::TestWithParam<NeuralRun> {};

TEST_P(NeuralMaterialRunGpuTest, TheKindShadesTheScenesNeuralMaterialsEveryFrame) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const auto ready = tavik_parquet::testing::set_up_readers(ORSANE_NPM_READERS);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const tavik_foundation::testing::TempDir home("orsane-neural-material-run");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  // A few recorded frames; dispatches of one group serialised and debug names
  // on, as in the other whole-program runs; no chat presence, which logs the
  // absence of a chat client as an error.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "7afb86677d38d451: {recorded-frames: " << kRecordedFrames
      << "}\naa0d9eb913470cb8: false\na4aeedd4d5be773b: false\ne8c378a1df12793a: false\n";
  const fs::path result = home.path() / "result.orsane";
  std::vector<std::string> command =
      orsane_program::testing::fixed_timing_run(ORSANE_PROGRAM, home.path(), GetParam().kind, 320, 180);
  command.insert(command.end(), {"--result", result.string()});
  const auto ran = tavik_foundation::testing::run_process(
      command, {.environment = orsane_program::testing::validated_headless_environment(
                    home.path(), data, tavik_foundation::testing::shader_cache_dir())});
  ASSERT_TRUE(orsane_program::testing::ran_to_success(ran));
  const std::string log = ran.standard_output + ran.standard_error;
  EXPECT_EQ(log.find("Trying to apply neural material that does not exist"), std::string::npos)
      << orsane_program::testing::end_of_log(log);
  orsane_program::testing::expect_silent_program_log(log);

  ASSERT_TRUE(orsane_program::testing::unpack_result(result, home.path() / "kit"));
  const fs::path scopes = home.path() / "kit" / "tables" / "gpu_scopes.parquet";
  EXPECT_GE(frames_timing(scopes, GetParam().neural_kernel), kRecordedFrames);
  EXPECT_GE(frames_timing(scopes, GetParam().analytic_kernel), kRecordedFrames);
}

constexpr std::uint32_t kViewWidth = 320;
constexpr std::uint32_t kViewHeight = 180;

// The plinth's box in the 12 s view at 320×180: the slab in the square's
// middle distance, the egg's foot and the car's bumper beside it.
constexpr std::uint32_t kPlinthLeft = 188;
constexpr std::uint32_t kPlinthRight = 262;
constexpr std::uint32_t kPlinthTop = 92;
constexpr std::uint32_t kPlinthBottom = 105;

// The kind's scene view 12 s into the sequence (five frames spread over its
// 30 s after three of set-up: frame 6), drawn in `work` with neural materials
// on or off; an empty vector when the run failed (the failure is reported).
std::vector<std::uint8_t> square_view(const fs::path& work, const std::string& kind, bool neural) {
  const fs::path data = work / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "05c18306065e79eb: " << (neural ? "true" : "false")
      << "\naa0d9eb913470cb8: false\na4aeedd4d5be773b: false\ne8c378a1df12793a: false\n";
  std::vector<std::string> command =
      orsane_program::testing::fixed_timing_run(ORSANE_PROGRAM, work, kind, kViewWidth, kViewHeight);
  command.insert(command.end(), {"--frames", "5", "--frame-sampling", "whole-sequence", "--determinism-frame", "6",
                                 "--determinism-run", "0", "--determinism-save-image"});
  const auto ran = tavik_foundation::testing::run_process(
      command, {.environment = orsane_program::testing::validated_headless_environment(
                    work, data, tavik_foundation::testing::shader_cache_dir())});
  std::vector<std::uint8_t> texels;
  EXPECT_TRUE(orsane_program::testing::ran_to_success(ran));
  if (!ran.succeeded()) return texels;
  orsane_program::testing::expect_silent_program_log(ran.standard_output + ran.standard_error);
  EXPECT_TRUE(orsane_program::testing::read_scene_view(work, kViewWidth, kViewHeight, texels));
  return texels;
}

TEST_P(NeuralMaterialRunGpuTest, ThePlinthsNeuralStoneShowsAsTheAnalyticStoneItWasFittedTo) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const tavik_foundation::testing::TempDir home("orsane-neural-plinth");
  const std::vector<std::uint8_t> neural = square_view(home.path() / "neural", GetParam().kind, true);
  const std::vector<std::uint8_t> analytic = square_view(home.path() / "analytic", GetParam().kind, false);
  ASSERT_EQ(neural.size(), std::size_t{kViewWidth} * kViewHeight * 4);
  ASSERT_EQ(analytic.size(), neural.size());

  int pixels = 0;
  int differing = 0;
  double absolute = 0.0;
  double signed_sum[3] = {};
  for (std::uint32_t y = kPlinthTop; y < kPlinthBottom; ++y) {
    for (std::uint32_t x = kPlinthLeft; x < kPlinthRight; ++x) {
      const std::size_t at = (std::size_t{y} * kViewWidth + x) * 4;
      bool differs = false;
      for (int c = 0; c < 3; ++c) {
        const int d = int{neural[at + c]} - int{analytic[at + c]};
        absolute += std::abs(d);
        signed_sum[c] += d;
        differs = differs || d != 0;
      }
      ++pixels;
      differing += differs ? 1 : 0;
    }
  }
  const double mean_absolute = absolute / (3.0 * pixels);
  std::cout << GetParam().kind << ": " << differing << " of " << pixels
            << " plinth-box pixels differ from the analytic stone's, mean absolute difference " << mean_absolute
            << " codes, mean difference (" << signed_sum[0] / pixels << ", " << signed_sum[1] / pixels << ", "
            << signed_sum[2] / pixels << ")\n";
  // A fitted network never reproduces its material to the bit: the plinth
  // drawn by it differs in part of its pixels. Measured: 273 of 962 (ray
  // tracing), 207 of 962 (path tracing); none with the neural pass off.
  EXPECT_GE(differing, pixels / 16) << "the plinth is drawn as the analytic stone: its neural material shaded nothing";
  // Measured: 0.38 and 0.28 codes of 255; the mean colour within 0.11 a channel.
  EXPECT_LE(mean_absolute, 1.5);
  for (const double sum : signed_sum) EXPECT_LE(std::abs(sum / pixels), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, NeuralMaterialRunGpuTest,
                         ::testing::Values(NeuralRun{"ray-tracing-inline", "neubtf-sun-direct-lighting",
                                                     "sun-direct-lighting"},
                                           NeuralRun{"path-tracing-inline", "neubtf_shading", "shading-basic"}),
                         [](const ::testing::TestParamInfo<NeuralRun>& info) {
                           return info.index == 0 ? std::string("InlineRayTracing") : std::string("InlinePathTracing");
                         });

}  // namespace
