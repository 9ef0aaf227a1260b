// The render sizes the real program takes, headless: a side the frame cannot
// draw, or a size whose targets the device's memory cannot hold, is refused at
// start-up with an error naming the option, before anything is allocated; a
// default scratch size in "dev.yaml" that no buffer can have is refused as a
// bad value and the run goes on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::ProcessResult;

// Bytes of memory the machine has, which is what lavapipe offers as device memory.
std::uint64_t machine_memory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  while (meminfo >> key >> kib) {
    if (key == "MemTotal:") return kib * 1024;
    meminfo.ignore(256, '\n');
  }
  return 0;
}

class RenderSizeGpuTest : public ::testing::Test {
 protected:
  RenderSizeGpuTest() {
    fs::create_directories(values());
    fs::create_directories(work());
  }

  fs::path values() const { return home_.path() / "data" / "Vandrel" / "Tavik"; }
  fs::path work() const { return work_.path(); }

  ProcessResult run(const std::string& width, const std::string& height, const std::string& dev_values = "") const {
    std::ofstream(values() / "dev.yaml", std::ios::trunc) << "e8c378a1df12793a: false\naa0d9eb913470cb8: false\n"
                                                          << dev_values;
    auto environment = orsane_program::testing::validated_headless_environment(
        home_.path(), home_.path() / "data", tavik_foundation::testing::shader_cache_dir());
    environment["LP_NUM_THREADS"] = "4";
    return tavik_foundation::testing::run_process({"env",
                                                   "-C",
                                                   work().string(),
                                                   "timeout",
                                                   "-k",
                                                   "10",
                                                   "600",
                                                   fs::path(ORSANE_PROGRAM).string(),
                                                   "--offline",
                                                   "run-custom",
                                                   "--benchmark",
                                                   "ray-tracing-inline",
                                                   "--render-resolution",
                                                   width,
                                                   height,
                                                   "--fixed-timing",
                                                   "--determinism-frame",
                                                   "2",
                                                   "--determinism-run",
                                                   "0"},
                                                  {.environment = environment});
  }

  tavik_foundation::testing::TempDir home_{"orsane-render-size"};
  tavik_foundation::testing::TempDir work_{"orsane-render-size-work"};
};

TEST_F(RenderSizeGpuTest, SizesTheFrameCannotDrawAreRefusedAtStartUpNamingTheOption) {
  struct Case {
    const char* width;
    const char* height;
    int exit_code;  // 2: the command line refuses it; 1: the device's memory does
  };
  std::vector<Case> cases{{"16384", "64", 2}, {"8193", "64", 2}, {"16000", "16000", 2},
                          {"3", "3", 2},      {"1", "64", 2},    {"64", "2", 2}};
  // 8192x8192 needs some 32 GiB of targets: more than lavapipe's memory on a machine of less.
  if (machine_memory() < (std::uint64_t{32} << 30)) cases.push_back({"8192", "8192", 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + "x" + c.height);
    const ProcessResult ran = run(c.width, c.height);
    ASSERT_TRUE(ran.started) << ran.start_error;
    EXPECT_EQ(ran.signal, 0);
    EXPECT_EQ(ran.exit_code, c.exit_code) << ran.standard_error;
    EXPECT_NE(ran.standard_error.find("--render-resolution"), std::string::npos) << ran.standard_error;
  }
}

TEST_F(RenderSizeGpuTest, AScratchSizeNoBufferCanHaveIsRefusedAndTheRunGoesOn) {
  const ProcessResult ran = run("64", "64", "581caa6bb7785b39: 18446744073709551615\n");
  EXPECT_TRUE(orsane_program::testing::ran_to_success(ran));
  EXPECT_NE(ran.standard_output.find("Invalid feature toggle value 18446744073709551615 for the default scratch size"),
            std::string::npos);
}

}  // namespace
