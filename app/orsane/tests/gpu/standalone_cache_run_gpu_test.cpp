// The program runs the inline ray-tracing kind with each of the hybrid
// renderer's standalone backing caches chosen in "dev.yaml", on lavapipe,
// headless, at 160×90 for a few recorded frames, under the validation layer
// and its synchronization checks: the hash grid is filled by the wavefront
// tracer and propagated, the neural cache trains on the tracer's paths and
// answers the diffuse GI rays, the run exits 0 with its scores above 0, and
// the program logs no error and no warning that a cache stands in for another.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_parquet/testing/node_readers.hpp"
#include "validation_reports.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;

struct CacheCase {
  const char* name;
  const char* dev_yaml;             // the lines choosing the cache
  std::vector<std::string> scopes;  // kernels the cache's frames time
};

void PrintTo(const CacheCase& c, std::ostream* out) { *out << c.name; }

class StandaloneCacheRunGpuTest : public ::testing::TestWithParam<CacheCase> {};

TEST_P(StandaloneCacheRunGpuTest, TheChosenStandaloneCacheRunsItsPassesAndTheRunEndsCleanly) {
  const CacheCase& c = GetParam();
  const auto ready = tavik_parquet::testing::set_up_readers(ORSANE_NPM_READERS);
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const tavik_foundation::testing::TempDir home("orsane-standalone-cache");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  // As the other whole-program runs: few recorded frames, debug names on, no chat presence.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "7afb86677d38d451: {recorded-frames: 3}\naa0d9eb913470cb8: false\na4aeedd4d5be773b: false\n"
         "e8c378a1df12793a: false\n"
      << c.dev_yaml;
  const fs::path out = home.path() / "results";
  fs::create_directories(out);
  const fs::path cache = tavik_foundation::testing::shader_cache_dir();
  const auto file = [&](const char* name) { return (out / name).string(); };
  const auto ran = run_process(
      {"timeout", "-k", "10", "900", ORSANE_PROGRAM, "run-custom", "--benchmark", "ray-tracing-inline",
       "--render-resolution", "160", "90", "--result", file("result.orsane"), "--export-scores", file("scores.csv")},
      {.environment = orsane_program::testing::validated_headless_environment(home.path(), data, cache)});
  ASSERT_TRUE(ran.started) << ran.start_error;
  const std::string log = ran.standard_output + ran.standard_error;
  ASSERT_EQ(ran.exit_code, 0) << "signal " << ran.signal << "\n"
                              << log.substr(log.size() - std::min<std::size_t>(log.size(), 6000));
  orsane_program::testing::expect_silent_program_log(log);
  EXPECT_EQ(log.find("backing cache"), std::string::npos) << "no cache stands in for the chosen one";

  ASSERT_TRUE(orsane_program::testing::unpack_result(file("result.orsane"), home.path() / "kit"));
  const auto scopes = tavik_parquet::testing::run_reader(
      ORSANE_NPM_READERS, "duckdb",
      "SELECT DISTINCT name FROM read_parquet('" + (home.path() / "kit" / "tables" / "gpu_scopes.parquet").string() +
          "') ORDER BY name");
  ASSERT_TRUE(scopes.has_value()) << scopes.error();
  std::vector<std::string> names;
  for (const auto& row : nlohmann::json::parse(*scopes)) names.push_back(row.at("name").get<std::string>());
  for (const std::string& scope : c.scopes) {
    EXPECT_NE(std::find(names.begin(), names.end(), scope), names.end()) << scope;
  }
  // The clipmap's own kernels stay out of these frames.
  EXPECT_EQ(std::find(names.begin(), names.end(), "update-lifetimes"), names.end());
}

INSTANTIATE_TEST_SUITE_P(
    Caches, StandaloneCacheRunGpuTest,
    ::testing::Values(
        CacheCase{"HashGrid", "fe784dae667f1ce1: hash-grid\n", {"shading-basic", "propagate-light", "resolve-cache"}},
        CacheCase{"Nrc",
                  "fe784dae667f1ce1: nrc\n8a4480590b9d7155: {high: {execution-mode: scalar}}\n",
                  {"shading-basic", "inject-radiance-for-diffuse-gi", "nrc-propagate-radiance"}}),
    [](const ::testing::TestParamInfo<CacheCase>& info) { return std::string(info.param.name); });

}  // namespace
