// What a user meets when a run starts: its timeline starts with its first
// frame, however long the driver takes to make that frame's pipelines, and its
// log warns only of what the user can act on. The runs are the real program's
// on the benchmark scene with its defaults, in a home of their own; the first
// starts with an empty shader cache, a second with the cache the first left.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::run_process;

using orsane_program::testing::per_frame_benchmark_times;

class RunTimelineGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
    fs::create_directories(data_ / "Vandrel" / "Tavik");
    std::ofstream(data_ / "Vandrel" / "Tavik" / "dev.yaml") << "7afb86677d38d451: {recorded-frames: 3}\n";
    fs::create_directories(shader_cache_);
  }

  struct Run {
    std::vector<std::uint64_t> benchmark_times;  // of the recorded frames
    std::string output;                          // standard output (the log), then standard error
  };

  // One run of the official kind at a small size.
  Run run(const char* name) {
    const fs::path frames = home_.path() / (std::string(name) + "-frames.csv");
    // Bounded: a run that hangs is killed and fails the test.
    const auto ran =
        run_process({"timeout", "-k", "10", "600", ORSANE_PROGRAM, "run-custom", "--benchmark", "ray-tracing-inline",
                     "--render-resolution", "128", "72", "--export-per-frame", frames.string()},
                    {.environment = {{"XDG_DATA_HOME", data_.string()},
                                     {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
                                     {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
                                     {"XDG_RUNTIME_DIR", home_.path().string()},
                                     {"HOME", home_.path().string()},
                                     {"DISPLAY", std::nullopt},
                                     {"MESA_SHADER_CACHE_DIR", shader_cache_.string()},
                                     {"LANG", "C.UTF-8"},
                                     {"LSAN_OPTIONS", "detect_leaks=0"}}});
    EXPECT_TRUE(ran.started) << ran.start_error;
    EXPECT_EQ(ran.exit_code, 0) << name << " run, signal " << ran.signal << "\n" << ran.standard_error;
    return {per_frame_benchmark_times(frames), ran.standard_output + ran.standard_error};
  }

  const tavik_foundation::testing::TempDir home_{"orsane-run-timeline"};
  const fs::path data_ = home_.path() / "data";
  const fs::path shader_cache_ = home_.path() / "mesa-shader-cache";
};

TEST_F(RunTimelineGpuTest, ColdAndWarmDriverCachesRecordTheirFramesAtTheSameSequenceTimes) {
  ASSERT_TRUE(fs::is_empty(shader_cache_));
  const std::vector<std::uint64_t> cold = run("cold").benchmark_times;
  ASSERT_FALSE(fs::is_empty(shader_cache_)) << "the first run left no shader cache: the second would be cold too";
  const std::vector<std::uint64_t> warm = run("warm").benchmark_times;
  ASSERT_EQ(cold.size(), 3U);
  ASSERT_EQ(warm.size(), 3U);
  ASSERT_GT(warm[1], warm[0]) << "the warm run's timeline did not move";

  // One frame step: how far the warm run's sequence moved from its first recorded frame to the next.
  const std::uint64_t step = warm[1] - warm[0];
  const auto distance = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
  // The two runs record the same frames: the cold run's first ones are its
  // own, drawn after its pipelines exist, not frames of the loading screen.
  for (std::size_t frame = 0; frame < cold.size(); ++frame) {
    EXPECT_LE(distance(cold[frame], warm[frame]), step)
        << "frame " << frame << ": cold " << cold[frame] << " ns, warm " << warm[frame] << " ns";
  }
  // Neither spends its sequence on the frames before its first.
  EXPECT_LE(warm[0], step) << "the warm run's first frame sits " << warm[0] << " ns into the sequence";
}

// Lines a clean run has no business printing: each tells of something the
// user can do nothing about, and most said it more than once.
TEST_F(RunTimelineGpuTest, AHeadlessCustomRunWarnsOnlyOfWhatTheUserCanActOnAndOnce) {
  struct Noise {
    std::string_view text;
    std::string_view why;
  };
  const Noise noise[] = {
      {"Results reflect", "an upscaler fallback of a kind the run does not draw"},
      {"Setting not applied", "a setting written to a toggle nothing declares"},
      {"has no outlines", "the build's own emoji font"},
      {"has no scalable font", "the build's own emoji font"},
      {"FidelityFX not available", "a vendor library this platform never has"},
      {"XeSS not available", "a vendor library this platform never has"},
      {"NSS not available", "a vendor library this platform never has"},
      {"/usr/local/lib/orsane/vendor", "a vendor folder the user never made"},
      {"was not submitted!", "a command buffer the program dropped"},
  };
  const std::string output = run("clean").output;
  for (const Noise& line : noise) {
    EXPECT_EQ(output.find(line.text), std::string::npos) << line.text << " (" << line.why << ")\n" << output;
  }
  // Every warning is printed once.
  std::map<std::string, int> warnings;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view kWarn = "[WARN] ";
    if (const std::size_t at = line.find(kWarn); at != std::string::npos) ++warnings[line.substr(at + kWarn.size())];
  }
  for (const auto& [warning, count] : warnings) EXPECT_EQ(count, 1) << warning;
}

}  // namespace
