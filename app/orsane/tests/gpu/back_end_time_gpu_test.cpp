// What a run's timing reaches besides the frame clock, in short runs of the
// real program, headless on lavapipe in its shipped preset, under the
// validation layer and its synchronization checks:
// - the CPU time the render back end spends on each recorded frame (recording
//   its commands, submitting them and presenting): a non-zero back-end time
//   for every frame of its per-frame file;
// - the GPU's scope timings: with named-scope profiling recording, the
//   inspection server's markers page shows the queue as a thread of its own,
//   holding the frame's GPU passes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::kPython3;
using tavik_foundation::testing::run_process;

TEST(BackEndTimeGpuTest, EveryRecordedFrameOfARunCarriesTheBackEndsCpuTime) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const tavik_foundation::testing::TempDir home("orsane-back-end-time");
  const fs::path values = home.path() / "data" / "Vandrel" / "Tavik";
  fs::create_directories(values);
  std::ofstream(values / "dev.yaml") << "7afb86677d38d451: {recorded-frames: 3}\n";
  const fs::path frames = home.path() / "frames.csv";
  auto environment = orsane_program::testing::validated_headless_environment(
      home.path(), home.path() / "data", tavik_foundation::testing::shader_cache_dir());
  environment["LP_NUM_THREADS"] = "4";
  // Bounded: a run that hangs is killed and fails the test.
  const auto ran = run_process(
      {"timeout", "-k", "10", "600", ORSANE_PROGRAM.string(), "run-custom", "--benchmark", "ray-tracing-inline",
       "--render-resolution", "128", "72", "--size", "128", "72", "--export-per-frame", frames.string()},
      {.environment = environment});
  ASSERT_TRUE(orsane_program::testing::ran_to_success(ran));

  // The column as Python's csv module reads it.
  const auto read = run_process({kPython3, "-c",
                                 "import csv, sys\n"
                                 "for row in csv.DictReader(open(sys.argv[1])):\n"
                                 "    print(row['Driver (ns)'] or '-')\n",
                                 frames.string()});
  ASSERT_TRUE(read.succeeded()) << read.start_error << read.standard_error;
  std::vector<std::string> driver;
  std::istringstream lines(read.standard_output);
  for (std::string line; std::getline(lines, line);) driver.push_back(line);
  ASSERT_EQ(driver.size(), 3U) << read.standard_output;
  for (const std::string& nanoseconds : driver) {
    ASSERT_NE(nanoseconds, "-") << "a recorded frame without back-end time:\n" << read.standard_output;
    EXPECT_GT(std::stoull(nanoseconds), 0U) << nanoseconds;
  }
}

TEST(BackEndTimeGpuTest, WithNamedScopesOnTheProfilerShowsTheFramesGpuPassesAsTheQueuesThread) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const tavik_foundation::testing::TempDir home("orsane-gpu-scopes");
  const fs::path values = home.path() / "data" / "Vandrel" / "Tavik";
  fs::create_directories(values);
  // The inspection server and named scopes on, and enough frames that the page
  // is read while the run draws.
  std::ofstream(values / "dev.yaml") << "62829a81daf691fc: true\n7c5de11be9981996: true\n"
                                     << "7afb86677d38d451: {recorded-frames: 40}\n";
  auto environment = orsane_program::testing::validated_headless_environment(
      home.path(), home.path() / "data", tavik_foundation::testing::shader_cache_dir());
  environment["LP_NUM_THREADS"] = "4";
  const std::uint16_t port = orsane_program::testing::free_port();
  environment["TAVIK_TOLMAR_PORT"] = std::to_string(port);
  auto run = std::async(std::launch::async, [&] {
    return run_process({"timeout", "-k", "10", "600", ORSANE_PROGRAM.string(), "run-custom", "--benchmark",
                        "ray-tracing-inline", "--render-resolution", "128", "72", "--size", "128", "72"},
                       {.environment = environment});
  });
  // The markers page of the last frames, read until it shows the queue's thread or the run ends.
  std::string page;
  const auto shows_the_queue = [&page] { return page.find("Thread 'Graphics queue'") != std::string::npos; };
  while (!shows_the_queue() && run.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready) {
    page = run_process({"curl", "-s", "-m", "10",
                        fmt::format("http://127.0.0.1:{}/api/profiler/markers?frames=2&max_depth=1", port)})
               .standard_output;
  }
  const auto ran = run.get();
  ASSERT_TRUE(orsane_program::testing::ran_to_success(ran));
  ASSERT_TRUE(shows_the_queue()) << page;
  // The queue's thread holds the frame's traced passes, timed on the GPU.
  const std::string queue = page.substr(page.find("Thread 'Graphics queue'"));
  const std::string thread = queue.substr(0, queue.find("\nThread '", 1));
  EXPECT_NE(thread.find("trace-diffuse-rays"), std::string::npos) << thread;
}

}  // namespace
