// The benchmark scene's walker matched on the GPU in the real program:
// `orsane`, in its shipped preset and defaults, runs the ray-tracing kind on
// lavapipe at 160×90 with fixed timing and stops at a fixed frame. When the
// scene places the walker, its skeleton plays the walk clip, and the world's
// motion matching takes the walker as a character matched against the clip's
// frames; from then on every frame's world update records the matcher's four
// kernels for it. The matcher is traced: each tick logs its count, its
// characters and its step. The walker is to be matched on every frame once
// it is in, one character a tick, the ticks counting up by one, at the fixed
// 1/60 s step, against a database whose frames hold the walk's poses before
// their trajectories (the matching says so when it adds the walker).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMatchingWidth = 160;
constexpr std::uint32_t kMatchingHeight = 90;
constexpr int kMatchingStopFrame = 8;

struct MatchingTick {
  unsigned long long tick = 0;
  std::size_t characters = 0;
  float step = 0;
};

std::vector<MatchingTick> matching_ticks(const std::string& log) {
  std::vector<MatchingTick> ticks;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("motion matching tick ");
    if (line.find("[tavik_scene_runtime::motion_matching][TRACE]") == std::string::npos || at == std::string::npos) {
      continue;
    }
    MatchingTick t;
    if (std::sscanf(line.c_str() + at, "motion matching tick %llu: %zu characters, step %f s", &t.tick, &t.characters,
                    &t.step) != 3) {
      ADD_FAILURE() << "unreadable matching record: " << line;
      continue;
    }
    ticks.push_back(t);
  }
  return ticks;
}

// The pose words of each database the matching added, by the line it logs.
std::vector<std::size_t> database_pose_words(const std::string& log) {
  std::vector<std::size_t> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("motion database of slot ");
    if (line.find("[tavik_scene_runtime::motion_matching]") == std::string::npos || at == std::string::npos) continue;
    std::size_t slot = 0;
    std::size_t frames = 0;
    std::size_t pose_words = 0;
    if (std::sscanf(line.c_str() + at, "motion database of slot %zu: %zu frames of %zu pose words", &slot, &frames,
                    &pose_words) != 3) {
      ADD_FAILURE() << "unreadable database record: " << line;
      continue;
    }
    found.push_back(pose_words);
  }
  return found;
}

TEST(WalkerMotionMatchingGpuTest, TheWalkerIsMatchedOnEveryFrameOnceItIsIn) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const tavik_foundation::testing::TempDir home("orsane-motion-matching");
  const fs::path work = home.path() / "work";
  fs::create_directories(work);
  const auto environment = traced_headless_environment(home.path(), "info,tavik_scene_runtime::motion_matching=trace");
  const auto ran =
      run_stopping_frame(ORSANE_PROGRAM, work, environment, kMatchingWidth, kMatchingHeight, kMatchingStopFrame);
  ASSERT_TRUE(ran_to_success(ran));
  const std::string log = ran.standard_output + ran.standard_error;
  const std::string tail = log.substr(log.size() - std::min<std::size_t>(log.size(), 4000));

  const std::vector<MatchingTick> ticks = matching_ticks(log);
  ASSERT_GE(ticks.size(), std::size_t{3}) << "the program matched no walker\n" << tail;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    std::cout << "tick " << ticks[i].tick << ": " << ticks[i].characters << " characters, step " << ticks[i].step
              << " s\n";
    EXPECT_EQ(ticks[i].characters, 1U) << "tick " << ticks[i].tick;
    EXPECT_NEAR(ticks[i].step, 1.0f / 60.0f, 1e-5f) << "tick " << ticks[i].tick << " under fixed timing";
    if (i > 0) {
      EXPECT_EQ(ticks[i].tick, ticks[i - 1].tick + 1) << "a frame without its matching tick";
    }
  }
  EXPECT_EQ(ticks.front().tick, 1U);
  const std::vector<std::size_t> pose_words = database_pose_words(log);
  ASSERT_EQ(pose_words.size(), 1U) << "the walker's database is not reported once\n" << tail;
  EXPECT_GT(pose_words.front(), 0U) << "the walker is matched on its trajectory alone";
}

}  // namespace
}  // namespace orsane_program::testing
