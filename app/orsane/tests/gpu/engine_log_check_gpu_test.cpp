// The program itself, headless on lavapipe under the validation layer and its
// synchronization checks, with "fail on engine errors" turned on in
// "dev.yaml": a command-line run that logged an error ends with failure status
// and says "Tavik logged one or more errors"; one that logged only a warning
// says "Tavik logged one or more warnings". Each run records two frames of the
// ray-tracing kind at 64 x 64.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace fs = std::filesystem;

std::string last_lines(const std::string& log) {
  return log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));
}

TEST(EngineLogCheckGpuTest, ARunThatLoggedAnErrorOrAWarningFailsWhenAskedTo) {
  struct Case {
    const char* values;  // further "dev.yaml" lines
    bool errors;         // whether the run logs an error
    const char* failure;
  };
  const Case cases[] = {
      // The chat presence stays on and, with no chat client here, logs an error.
      {"", true, "Tavik logged one or more errors"},
      // Without it only warnings remain: this driver has no hardware metrics,
      // and two frames are too few for stable scores.
      {"e8c378a1df12793a: false\n", false, "Tavik logged one or more warnings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    const tavik_foundation::testing::TempDir home("orsane-engine-log-check");
    const fs::path data = home.path() / "data";
    fs::create_directories(data / "Vandrel" / "Tavik");
    // Two recorded frames; no parallel compute encoders (as in the other
    // validated runs); the check on.
    std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
        << "7afb86677d38d451: {recorded-frames: 2}\naa0d9eb913470cb8: false\n9d03a4d46bb76d26: true\n"
        << c.values;
    auto environment = orsane_program::testing::validated_headless_environment(
        home.path(), data, tavik_foundation::testing::shader_cache_dir());
    environment["LP_NUM_THREADS"] = "4";
    // Bounded: a run that never ends is killed (exit 124) and fails the test.
    const auto ran = tavik_foundation::testing::run_process(
        {"env", "-C", home.path().string(), "timeout", "-k", "10", "600", ORSANE_PROGRAM.string(), "--offline",
         "--size", "64", "64", "run-custom", "--benchmark", "ray-tracing-inline", "--render-resolution", "64", "64"},
        {.environment = environment});
    ASSERT_TRUE(ran.started) << ran.start_error;
    const std::string log = ran.standard_output + ran.standard_error;
    // The run itself went to its end; only the check failed it.
    EXPECT_NE(log.find("2 of 2 frames recorded"), std::string::npos) << last_lines(log);
    EXPECT_NE(log.find("][WARN] "), std::string::npos) << last_lines(log);
    EXPECT_EQ(log.find("][ERROR] ") != std::string::npos, c.errors) << last_lines(log);
    EXPECT_EQ(log.find("VUID"), std::string::npos) << last_lines(log);
    EXPECT_EQ(ran.exit_code, 1) << "signal " << ran.signal << "\n" << last_lines(log);
    EXPECT_NE(ran.standard_error.find(c.failure), std::string::npos) << ran.standard_error << last_lines(log);
  }
}

}  // namespace
