// The benchmark scene's plinth is bound to a neural material the cook fitted
// to its stone: the real program, in its shipped preset and defaults, runs
// a kind at 320×180 headless under the validation layer and its
// synchronization checks, and every frame it records shades the scene's
// neural materials in the kind's neural pass (its shading kernel is timed in
// each of them), while the analytic shading still runs: the inline
// ray-tracing kind in the hybrid frame's neural pass beside its sun pass, the
// inline path-tracing kind in the wavefront tracer's neural shading beside
// its shading of the other hits.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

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

INSTANTIATE_TEST_SUITE_P(Kinds, NeuralMaterialRunGpuTest,
                         ::testing::Values(NeuralRun{"ray-tracing-inline", "neubtf-sun-direct-lighting",
                                                     "sun-direct-lighting"},
                                           NeuralRun{"path-tracing-inline", "neubtf_shading", "shading-basic"}),
                         [](const ::testing::TestParamInfo<NeuralRun>& info) {
                           return info.index == 0 ? std::string("InlineRayTracing") : std::string("InlinePathTracing");
                         });

}  // namespace
