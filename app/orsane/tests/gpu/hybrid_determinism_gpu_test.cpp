// The program's determinism check with the hybrid renderer: command-line runs
// of the inline ray-tracing kind at 160×90 over the test scene's store,
// stopped at a frame, write the frame's offscreen targets below the working
// directory; a second run with the same settings finds the same frame, and a
// run with the renderer's bloom turned off finds its frame different. The
// program sits beside the test scene's store in the test's home, as an
// installation sits beside its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_sanitizer_build.hpp"
#include "tavik_source_root.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;

// Late enough that the irradiance cache has freed entries and given them to
// other cells. The sanitizer build, which checks the frame without the cache,
// stops earlier.
#if defined(TAVIK_ADDRESS_SANITIZER)
constexpr const char* kCheckFrame = "8";
#else
constexpr const char* kCheckFrame = "32";
#endif
constexpr const char* kOcclusionCheckFrame = "6";

struct ProgramRun {
  int exit_code = -1;
  std::string log;  // standard output and error, for messages
};

class HybridDeterminismGpuTest : public ::testing::Test {
 protected:
  HybridDeterminismGpuTest() : home_("orsane-hybrid-determinism") {
    fs::create_directories(values());
    fs::create_directories(work());
    // The program finds its store beside its executable.
    fs::create_directories(program().parent_path());
    fs::copy_file(ORSANE_PROGRAM, program());
    fs::create_directory_symlink(fs::path(ORSANE_RUN_PROBE).parent_path() / "cooked_data",
                                 program().parent_path() / "cooked_data");
  }

  fs::path program() const { return home_.path() / "program" / "orsane"; }

  fs::path values() const { return home_.path() / "data" / "Vandrel" / "Tavik"; }
  // The check's files go below the program's working directory.
  fs::path work() const { return home_.path() / "work"; }

  // One run with its index in the check and the given developer values.
  ProgramRun run(int index, const std::string& dev_values, const char* check_frame = kCheckFrame) {
    std::ofstream(values() / "dev.yaml", std::ios::trunc) << dev_values;
    const fs::path cache = tavik_foundation::testing::shader_cache_dir();
    // Bounded: a run that hangs is killed and fails the test. It goes without
    // the validation layer, which the test process asks for and a child would
    // inherit: the check compares the frame's targets, and the frame's passes
    // are held silent under the checker in their libraries' GPU tests.
    const auto ran =
        run_process({"env", "-C", work().string(), "timeout", "-k", "10", "300", program().string(), "run-custom",
                     "--benchmark", "ray-tracing-inline", "--render-resolution", "160", "90", "--fixed-timing",
                     "--determinism-frame", check_frame, "--determinism-run", std::to_string(index)},
                    {.environment = {{"XDG_DATA_HOME", (home_.path() / "data").string()},
                                     {"XDG_RUNTIME_DIR", home_.path().string()},
                                     {"HOME", home_.path().string()},
                                     {"DISPLAY", std::nullopt},
                                     {"VK_INSTANCE_LAYERS", std::nullopt},
                                     {"VK_LAYER_ENABLES", std::nullopt},
                                     {"MESA_SHADER_CACHE_DIR", cache.string()},
                                     {"LANG", "C.UTF-8"},
                                     {"LSAN_OPTIONS", "detect_leaks=0"}}});
    EXPECT_TRUE(ran.started) << ran.start_error;
    return {ran.exit_code, ran.standard_output + ran.standard_error};
  }

  // The files each run wrote, by run directory name.
  std::vector<fs::path> run_directories() const {
    std::vector<fs::path> found;
    const fs::path root = work() / "deterministic_run_output";
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_directory() && entry.path().filename().string().starts_with("run-")) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  tavik_foundation::testing::TempDir home_;
};

// The last 4000 characters of a run's output, for a failure message.
std::string tail(const std::string& log) { return log.substr(log.size() - std::min<std::size_t>(log.size(), 4000)); }

TEST_F(HybridDeterminismGpuTest, TwoEqualRunsStoppedAtAFrameMatchAndAChangedFrameIsFound) {
  // Dispatches of one group serialised, as in the other whole-program runs,
  // and the check at its default tolerance: equal runs are bit-identical,
  // with the diffuse global illumination and its irradiance cache on as the
  // program ships them. The cache gives the cells asked for their entries in
  // the order of the cells, places each entry by the lowest point its lookups
  // gave and seeds its rays by the cell, so the order lavapipe's threads reach
  // its atomics in changes nothing the frame shows. Under AddressSanitizer, on a
  // machine running the other tests, a frame with the GI takes longer than
  // the 60 s the program waits for the GPU: that build checks the frame
  // without it.
#if defined(TAVIK_ADDRESS_SANITIZER)
  const std::string retail = "aa0d9eb913470cb8: false\nfac26b12b3723019: false\n";
#else
  const std::string retail = "aa0d9eb913470cb8: false\n";
#endif
  const ProgramRun first = run(0, retail);
  ASSERT_EQ(first.exit_code, 0) << tail(first.log);

  // Run 0 wrote the frame's targets: the scene view the hybrid frame is drawn into and the presented output.
  const std::vector<fs::path> runs = run_directories();
  ASSERT_EQ(runs.size(), 1U);
  ASSERT_EQ(runs[0].filename(), "run-0");
  for (const char* target : {"Orsane scene view.buffer", "Orsane output.buffer"}) {
    ASSERT_TRUE(fs::exists(runs[0] / target)) << target;
    EXPECT_GE(fs::file_size(runs[0] / target), 160U * 90U * 4U) << target;
  }

  // The same settings draw the same frame, within the tolerance.
  const ProgramRun again = run(1, retail);
  EXPECT_EQ(again.exit_code, 0) << tail(again.log);
  EXPECT_NE(again.log.find("Determinism tests succeeded"), std::string::npos) << tail(again.log);
  EXPECT_EQ(again.log.find("Orsane is not deterministic!"), std::string::npos) << tail(again.log);

  // The same frame without bloom is not the same frame.
  const ProgramRun changed = run(2, retail + "411d93ce44f482a2: false\n");
  EXPECT_EQ(changed.exit_code, 1) << tail(changed.log);
  EXPECT_NE(changed.log.find("Orsane is not deterministic! Diffs: ["), std::string::npos) << tail(changed.log);
}

// The same check on the benchmark scene, which the program's own store holds
// in the builds that cook it; the test scene has too few nodes for a culling
// fault to show. The GPU-driven frame culls a second time against a depth
// pyramid of what its first phase drew, and culling must hide only what
// nothing would show: a run with node flags off culls once, against the view
// alone, and draws every instance in view; the retail run after it, which
// culls in two phases from its second frame on, finds the same frame to the
// byte. Two runs of the benchmark scene take about two minutes on lavapipe.
class BenchmarkSceneDeterminismGpuTest : public HybridDeterminismGpuTest {
 protected:
  BenchmarkSceneDeterminismGpuTest() {
    fs::remove(program().parent_path() / "cooked_data");
    fs::create_directory_symlink(fs::path(ORSANE_PROGRAM).parent_path() / "cooked_data",
                                 program().parent_path() / "cooked_data");
  }
};

TEST_F(BenchmarkSceneDeterminismGpuTest, OcclusionCullingLeavesTheFrameAsCullingByTheViewAloneDrawsIt) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  // The diffuse global illumination stays on: it traces the whole world, not
  // what the raster draws, and its cache no longer depends on thread order.
  const std::string retail = "aa0d9eb913470cb8: false\n";
  const ProgramRun view_only = run(0, retail + "96d29eb6e136d781: false\n", kOcclusionCheckFrame);
  ASSERT_EQ(view_only.exit_code, 0) << tail(view_only.log);
  const ProgramRun occlusion = run(1, retail, kOcclusionCheckFrame);
  EXPECT_EQ(occlusion.exit_code, 0) << tail(occlusion.log);
  EXPECT_NE(occlusion.log.find("Determinism tests succeeded"), std::string::npos) << tail(occlusion.log);
}

}  // namespace
