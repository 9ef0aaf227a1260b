// The real `orsane` in its shipped preset and defaults, each benchmark kind
// for four recorded frames at 320×180 with fixed timing on lavapipe, under the
// validation layer and its synchronization checks, gives the layer nothing to
// report: not one synchronization hazard and no other validation error, with
// no report left out. The program runs without debug utilities, as shipped,
// so the layer prints its reports itself; the whole output (standard output
// and error together) goes to a file that is read line by line, since a run
// with hazards prints hundreds of thousands of them.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;

// What the validation layer said over a run's output.
struct LayerReports {
  std::size_t hazards = 0;  // synchronization hazards
  std::size_t errors = 0;   // every validation error, hazards among them
  std::vector<std::string> first;
};

LayerReports layer_reports(const fs::path& output) {
  LayerReports reports;
  std::ifstream in(output);
  for (std::string line; std::getline(in, line);) {
    const bool hazard = line.find("SYNC-HAZARD") != std::string::npos;
    if (!hazard && line.find("Validation Error") == std::string::npos) continue;
    reports.hazards += hazard ? 1 : 0;
    ++reports.errors;
    if (reports.first.size() < 5) reports.first.push_back(line.substr(0, 1200));
  }
  return reports;
}

class ShippedSynchronizationGpuTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ShippedSynchronizationGpuTest, FourRecordedFramesGiveTheLayerNothingToReport) {
  const std::string benchmark = GetParam();
  const tavik_foundation::testing::TempDir home("orsane-synchronization-" + benchmark);
  const fs::path work = home.path() / "work";
  const fs::path data = home.path() / "data";
  fs::create_directories(work);
  fs::create_directories(data / "Vandrel" / "Tavik");
  // Four recorded frames; everything else as shipped.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml") << "7afb86677d38d451: {recorded-frames: 4}\n";
  auto environment = validated_headless_environment(home.path(), data, tavik_foundation::testing::shader_cache_dir());
  environment["LP_NUM_THREADS"] = "4";
  const fs::path output = home.path() / "output.txt";
  // Bounded: a run that hangs is killed and fails.
  std::vector<std::string> command{"sh", "-c", "exec \"$@\" 2>&1", "sh"};
  for (std::string& word : fixed_timing_run(ORSANE_PROGRAM, work, benchmark, 320, 180))
    command.push_back(std::move(word));
  command.insert(command.end(), {"--result", (home.path() / "result.orsane").string()});
  const auto ran = tavik_foundation::testing::run_process(
      command, {.environment = environment, .standard_output_file = output.string()});
  EXPECT_TRUE(ran_to_success(ran));
  const LayerReports reports = layer_reports(output);
  EXPECT_EQ(reports.hazards, 0U);
  EXPECT_EQ(reports.errors, 0U);
  for (const std::string& line : reports.first) ADD_FAILURE() << line;
}

INSTANTIATE_TEST_SUITE_P(Kinds, ShippedSynchronizationGpuTest,
                         ::testing::Values("ray-tracing-inline", "ray-tracing-pipeline", "path-tracing-inline",
                                           "path-tracing-pipeline"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           std::erase(name, '-');
                           return name;
                         });

}  // namespace
}  // namespace orsane_program::testing
