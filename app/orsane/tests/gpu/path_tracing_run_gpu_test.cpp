// The program runs "Path Tracing - Inline" and "Path Tracing - Pipeline" end
// to end on lavapipe, headless, with the validation layer on, at 160×90 for
// five recorded frames: each ends with status 0, its scores are above 0, and
// the run's kit times its tracer's kernels (by the names the frame-bucketing
// tables sort) every frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_parquet/testing/node_readers.hpp"
#include "tavik_render_backend_vulkan/testing/validation_reports.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;

constexpr int kRecordedFrames = 5;

// The cells of a CSV line (no quoted cells in the scores file).
std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string cell; std::getline(in, cell, ',');) out.push_back(cell);
  return out;
}

// One run of `benchmark`, whose kit must time each of `kernels` every recorded frame.
void expect_run_times_kernels(const char* benchmark, const std::vector<std::string>& kernels) {
  const tavik_foundation::testing::TempDir home("orsane-path-tracing-run");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  // Debug utilities and serial compute encoders, as for the other whole-program runs.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml") << "7afb86677d38d451:\n  recorded-frames: " << kRecordedFrames
                                                         << "\na4aeedd4d5be773b: false\naa0d9eb913470cb8: false\n";
  const fs::path out = home.path() / "results";
  fs::create_directories(out);
  const fs::path cache = fs::current_path() / "mesa-shader-cache";
  fs::create_directories(cache);
  const auto file = [&](const char* name) { return (out / name).string(); };
  const auto ran = run_process(
      {"timeout", "-k", "10", "900", ORSANE_PROGRAM, "run-custom", "--benchmark", benchmark, "--render-resolution",
       "160", "90", "--result", file("result.orsane"), "--export-scores", file("scores.csv")},
      {.environment = {{"XDG_DATA_HOME", data.string()},
                       {"XDG_RUNTIME_DIR", home.path().string()},
                       {"HOME", home.path().string()},
                       {"DISPLAY", std::nullopt},
                       {"MESA_SHADER_CACHE_DIR", cache.string()},
                       {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                       {"LANG", "C.UTF-8"},
                       {"LSAN_OPTIONS", "detect_leaks=0"}}});
  ASSERT_TRUE(ran.started) << ran.start_error;
  ASSERT_EQ(ran.exit_code, 0) << ran.standard_error;
  std::istringstream lines(ran.standard_output);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Validation Error") == std::string::npos) continue;
    EXPECT_TRUE(tavik_render_backend_vulkan::test_support::reports_resource_outside_its_pass(line)) << line;
  }

  // One loop, its ray-tracing score above 0.
  std::ifstream scores(file("scores.csv"));
  std::string header, row, extra;
  ASSERT_TRUE(std::getline(scores, header) && std::getline(scores, row)) << "no scores written";
  EXPECT_FALSE(std::getline(scores, extra) && !extra.empty()) << "more than one loop: " << extra;
  const std::vector<std::string> names = cells(header), values = cells(row);
  ASSERT_EQ(names.size(), values.size()) << header << "\n" << row;
  ASSERT_GE(names.size(), 2U);
  EXPECT_EQ(names[0], "Loop");
  EXPECT_EQ(values[0], "1");
  EXPECT_EQ(names[1], "Ray Tracing");
  EXPECT_GT(std::stod(values[1]), 0.0) << row;

  const auto unzipped = run_process({"unzip", "-q", file("result.orsane"), "-d", (home.path() / "kit").string()});
  ASSERT_TRUE(unzipped.succeeded()) << unzipped.start_error << unzipped.standard_error;
  const auto ready = tavik_parquet::testing::set_up_readers(ORSANE_NPM_READERS);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const fs::path scopes = home.path() / "kit" / "tables" / "gpu_scopes.parquet";
  for (const std::string& kernel : kernels) {
    const auto timed = tavik_parquet::testing::run_reader(
        ORSANE_NPM_READERS, "duckdb",
        "SELECT count(*)::INTEGER AS n FROM read_parquet('" + scopes.string() + "') WHERE name = '" + kernel + "'");
    ASSERT_TRUE(timed.has_value()) << timed.error();
    EXPECT_GE(nlohmann::json::parse(*timed).at(0).at("n").get<int>(), kRecordedFrames) << kernel;
  }
}

TEST(PathTracingRunGpuTest, PathTracingInlineRunsAndTimesTheWavefrontKernels) {
  expect_run_times_kernels("path-tracing-inline",
                           {"generate_camera_ray", "trace_rays", "shading-basic", "trace_shadow_rays"});
}

TEST(PathTracingRunGpuTest, PathTracingPipelineRunsAndTimesThePipelineTracer) {
  expect_run_times_kernels("path-tracing-pipeline", {"path-tracer-pipeline"});
}

}  // namespace
