// The program itself runs the upscaling toggle demo ("upscaling-brenhold-toggle-mode")
// headless on lavapipe, in its shipped preset and defaults, at the demo's
// smallest target resolution (1170 x 540) for two recorded frames. The demo
// keeps no results: its pass ends on the start screen, where a command-line
// run has nobody to go on. The run ends there by itself with success, as a
// run of any other kind does at its end, and says nothing of a stored run.
// The run takes about a minute here.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace {

using tavik_foundation::testing::run_process;
namespace fs = std::filesystem;

std::string last_lines(const std::string& log) {
  return log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
}

TEST(ToggleModeRunGpuTest, AHeadlessRunEndsByItselfWithSuccessAndStoresNothing) {
  const tavik_foundation::testing::TempDir home("orsane-toggle-mode-run");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  // Two recorded frames; the upscaling demos offered (kvf-demo) at their
  // smallest target; no chat presence, which logs its absence as an error.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "7afb86677d38d451: {recorded-frames: 2}\nab60045ac1cdfb9c: 1170x540\n69321cc25d89d458: true\n"
         "aa0d9eb913470cb8: false\na4aeedd4d5be773b: false\ne8c378a1df12793a: false\n";
  const fs::path cache = tavik_foundation::testing::shader_cache_dir();
  // Bounded: a run that never ends is killed (exit 124) and fails the test.
  const auto ran = run_process(
      {"timeout", "-k", "10", "600", ORSANE_PROGRAM, "run-custom", "--benchmark", "upscaling-brenhold-toggle-mode"},
      {.environment = {{"XDG_DATA_HOME", data.string()},
                       {"XDG_RUNTIME_DIR", home.path().string()},
                       {"HOME", home.path().string()},
                       {"DISPLAY", std::nullopt},
                       {"VK_INSTANCE_LAYERS", std::nullopt},
                       {"VK_LAYER_ENABLES", std::nullopt},
                       {"MESA_SHADER_CACHE_DIR", cache.string()},
                       {"LP_NUM_THREADS", "4"},
                       {"LANG", "C.UTF-8"},
                       {"LSAN_OPTIONS", "detect_leaks=0"}}});
  ASSERT_TRUE(ran.started) << ran.start_error;
  const std::string log = ran.standard_output + ran.standard_error;
  ASSERT_EQ(ran.exit_code, 0) << "signal " << ran.signal << "\n" << last_lines(log);
  EXPECT_NE(log.find("Starting orsane-run-upscaling-brenhold-toggle"), std::string::npos) << last_lines(log);
  // The pass ran to its length.
  EXPECT_NE(log.find("2 of 2 frames recorded"), std::string::npos) << last_lines(log);
  EXPECT_EQ(log.find("ended before its results"), std::string::npos) << last_lines(log);
  // The demo keeps no record, so none is said to be stored.
  EXPECT_EQ(log.find("The run was stored in"), std::string::npos) << last_lines(log);
}

}  // namespace
