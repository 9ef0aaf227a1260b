// Command-line benchmark runs of a program build that includes a one-colour
// renderer for kind 0, started headless on lavapipe with the validation layer
// and its synchronization checks on: a looped run writes its result files, a
// kind without a renderer is refused, and a display driver that forces
// vertical synchronisation stops the run with failure status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::kPython3;
using tavik_foundation::testing::ProcessResult;
using tavik_foundation::testing::run_process;
using tavik_foundation::testing::TempDir;

class BenchmarkRunTest : public ::testing::Test {
 protected:
  // Runs the probe build headless with `recorded` frames per run, bounded by `timeout`.
  ProcessResult run(const std::vector<std::string>& arguments, bool forced_vsync = false) {
    const fs::path values = home_.path() / "data" / "Vandrel" / "Tavik";
    fs::create_directories(values);
    std::ofstream(values / "dev.yaml") << "7afb86677d38d451: {recorded-frames: 8}\n";
    const fs::path cache = fs::current_path() / "mesa-shader-cache";
    fs::create_directories(cache);
    std::vector<std::string> argv{"/usr/bin/timeout", "-s",     "KILL", "300", ORSANE_RUN_PROBE,
                                  "--offline",        "--size", "320",  "200"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_process(
        argv, {.environment = {{"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"HOME", home_.path().string()},
                               {"XDG_DATA_HOME", (home_.path() / "data").string()},
                               {"XDG_RUNTIME_DIR", home_.path().string()},
                               {"MESA_SHADER_CACHE_DIR", cache.string()},
                               {"VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation"},
                               {"VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT"},
                               {"LANG", "C.UTF-8"},
                               {"LSAN_OPTIONS", "detect_leaks=0"},
                               {"ORSANE_PROBE_FORCED_VSYNC", forced_vsync ? "1" : "0"}}});
  }

  std::string path(std::string_view name) const { return (home_.path() / "results" / name).string(); }

  void SetUp() override { fs::create_directories(home_.path() / "results"); }

  TempDir home_{"orsane-benchmark-run"};
};

TEST_F(BenchmarkRunTest, ALoopedRunWritesEveryLoopToItsResultFiles) {
  const ProcessResult result =
      run({"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "320", "200", "--loop", "3",
           "--result", path("run"), "--export-scores", path("scores.csv"), "--export-per-frame", path("frames.csv"),
           "--export-deep-analysis", path("deep.json"), "--export-csv", path("combined.csv")});
  ASSERT_EQ(result.exit_code, 0) << result.standard_output.substr(
                                        result.standard_output.size() > 4000 ? result.standard_output.size() - 4000 : 0)
                                 << result.standard_error;
  EXPECT_TRUE(fs::exists(path("run.orsane")));
  // The loops as the readers of the files see them.
  const ProcessResult loops = run_process({kPython3, "-c",
                                           "import csv,json,sys\n"
                                           "scores=list(csv.DictReader(open(sys.argv[1])))\n"
                                           "print([r['Loop'] for r in scores])\n"
                                           "print([e['loop_index'] for e in json.load(open(sys.argv[2]))])\n"
                                           "frames=list(csv.DictReader(open(sys.argv[3])))\n"
                                           "print([sum(r['Loop Index']==l for r in frames) for l in '123'])\n",
                                           path("scores.csv"), path("deep.json"), path("frames.csv")});
  ASSERT_TRUE(loops.succeeded()) << loops.start_error << loops.standard_error;
  // Eight recorded frames per loop.
  EXPECT_EQ(loops.standard_output, "['1', '2', '3']\n[1, 2, 3]\n[8, 8, 8]\n");
  EXPECT_TRUE(fs::exists(path("combined.csv")));
  EXPECT_EQ(result.standard_output.find("No result files were written"), std::string::npos);
  // Nothing went wrong on the way, the validation layer included.
  for (const std::string& text : {result.standard_output, result.standard_error}) {
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    EXPECT_EQ(text.find("VUID"), std::string::npos) << text;
  }
}

TEST_F(BenchmarkRunTest, RunsThatCannotProduceResultsEndWithFailure) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool forced_vsync;
    const char* standard_error;  // what the program says on standard error
    bool no_result_files;        // the warning that nothing was written
  };
  const Case cases[] = {
      {"kind without a renderer",
       {"run-custom", "--benchmark", "path-tracing-inline", "--export-scores", path("refused.csv")},
       false,
       "Benchmark \"Path Tracing - Inline\" needs the path tracer, which this build does not include yet",
       true},
      {"forced vertical synchronisation",
       {"run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "320", "200", "--export-scores",
        path("vsync.csv")},
       true,
       "The benchmark run was interrupted (benchmark_interrupted.vsync)",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult result = run(c.arguments, c.forced_vsync);
    EXPECT_EQ(result.exit_code, 1) << result.standard_error;
    EXPECT_NE(result.standard_error.find(c.standard_error), std::string::npos) << result.standard_error;
    EXPECT_EQ(result.standard_output.find("No result files were written") != std::string::npos, c.no_result_files)
        << result.standard_output;
  }
  EXPECT_FALSE(fs::exists(path("refused.csv")));
  EXPECT_FALSE(fs::exists(path("vsync.csv")));
}

}  // namespace
