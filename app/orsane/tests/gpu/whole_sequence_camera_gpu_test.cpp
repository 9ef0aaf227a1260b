// The benchmark scene's camera as the real program plays it: `orsane`, in its
// shipped preset and defaults, runs the ray-tracing kind with fixed timing at
// 64×36 on lavapipe, its sequencing target logged at debug level, so that the
// log holds the camera's pose at each frame's time of the main sequence.
//
// `--frames 120 --frame-sampling whole-sequence` records 120 frames spread
// over the whole 30 s sequence, a quarter of a second of it apart, and the
// camera glides between them: it moves in every quarter second, never faster
// than a fast drone, and turns no faster than a panning camera. A camera that
// holds each key and jumps to the next (step keys) stands still in most
// quarter seconds and jumps 80 to 145 m in the others. Gliding, it is never
// cut to another view.
//
// A run of 0.99 s with the sequence at 4× (a frame every 1/15 s of it) records
// the frames that start within it and not the one at 1 s, which already shows
// what follows the run. Each run takes a minute or two on lavapipe, most
// of it the scene streaming in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::run_process;

constexpr double kMainSequenceSeconds = 30.0;

struct SequencePose {
  double x, y, z;     // position, m
  double vx, vy, vz;  // view axis
};

// The main sequence's poses the log holds, by sequence time (one per time).
std::map<double, SequencePose> main_sequence_poses(const std::string& log) {
  std::map<double, SequencePose> poses;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("Camera pose at ");
    if (at == std::string::npos || line.find("[orsane::benchmark_sequencing][DEBUG]") == std::string::npos) continue;
    double t = 0;
    char sequence[16] = {};
    SequencePose p{};
    if (std::sscanf(line.c_str() + at,
                    "Camera pose at %lf s of %15[A-Za-z]: position (%lf, %lf, %lf), view (%lf, %lf, %lf)", &t, sequence,
                    &p.x, &p.y, &p.z, &p.vx, &p.vy, &p.vz) != 8) {
      ADD_FAILURE() << "unreadable pose: " << line;
      continue;
    }
    if (std::string(sequence) == "Main") poses[t] = p;
  }
  return poses;
}

class CameraSequenceGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
    fs::create_directories(home_.path() / "data" / "Vandrel" / "Tavik");
  }

  // One run of the ray-tracing kind at 64×36 with `options` after the
  // program's own; the log and the recorded frames' sequence times.
  struct Run {
    std::string log;
    std::vector<std::uint64_t> times;
  };
  Run run(const std::vector<std::string>& options) {
    const fs::path frames = home_.path() / "frames.csv";
    fs::remove(frames);
    std::vector<std::string> command = fixed_timing_run(ORSANE_PROGRAM, home_.path(), "ray-tracing-inline", 64, 36);
    command.insert(command.end(), {"--export-per-frame", frames.string()});
    command.insert(command.end(), options.begin(), options.end());
    const auto ran = run_process(
        command, {.environment = traced_headless_environment(home_.path(), "info,orsane::benchmark_sequencing=debug")});
    Run result{ran.standard_output + ran.standard_error, {}};
    EXPECT_TRUE(ran_to_success(ran));
    if (fs::exists(frames)) result.times = per_frame_benchmark_times(frames);
    return result;
  }

  tavik_foundation::testing::TempDir home_{"orsane-camera-sequence"};
};

TEST_F(CameraSequenceGpuTest, WholeSequenceSamplingRecordsItsFramesAlongACameraThatGlides) {
  constexpr std::uint32_t kFrames = 120;
  const Run ran = run({"--frames", std::to_string(kFrames), "--frame-sampling", "whole-sequence"});
  EXPECT_NE(ran.log.find("Spreading 120 frames across the whole sequence (animation timeline at 15.0x)."),
            std::string::npos)
      << end_of_log(ran.log);

  // The N frames, one every 30 s / N of the sequence, from its start to its last stretch.
  ASSERT_EQ(ran.times.size(), kFrames) << end_of_log(ran.log);
  for (std::uint32_t k = 0; k < kFrames; ++k) {
    EXPECT_NEAR(static_cast<double>(ran.times[k]) / 1e9, k * kMainSequenceSeconds / kFrames, 2e-3) << "frame " << k;
  }

  // The camera at every frame's time, from the start to the last frame's.
  const std::map<double, SequencePose> poses = main_sequence_poses(ran.log);
  ASSERT_GE(poses.size(), std::size_t{kFrames}) << end_of_log(ran.log);
  EXPECT_EQ(poses.begin()->first, 0.0);
  EXPECT_GT(poses.rbegin()->first, kMainSequenceSeconds * (kFrames - 1) / kFrames - 1e-3);
  // A drone's top speed and a fast pan; the path's own peak is about half of each.
  constexpr double kTopSpeed = 120.0;                  // m/s
  constexpr double kTopTurn = 3.14159265 * 120 / 180;  // rad/s
  double fastest = 0, fastest_turn = 0, longest_hold = 0;
  for (auto next = std::next(poses.begin()); next != poses.end(); ++next) {
    const auto& [t0, a] = *std::prev(next);
    const auto& [t1, b] = *next;
    const double dt = t1 - t0;
    const double moved = std::hypot(b.x - a.x, b.y - a.y, b.z - a.z);
    const double cosine = std::clamp(a.vx * b.vx + a.vy * b.vy + a.vz * b.vz, -1.0, 1.0);
    fastest = std::max(fastest, moved / dt);
    fastest_turn = std::max(fastest_turn, std::acos(cosine) / dt);
    if (moved < 1e-3) longest_hold = std::max(longest_hold, dt);
    EXPECT_LE(moved / dt, kTopSpeed) << "the camera jumps " << moved << " m from " << t0 << " s to " << t1 << " s";
    EXPECT_LE(std::acos(cosine) / dt, kTopTurn) << "the camera swings from " << t0 << " s to " << t1 << " s";
  }
  EXPECT_EQ(longest_hold, 0.0) << "the camera holds still";
  // A view that glides on is never cut: the temporal histories carry on.
  EXPECT_EQ(ran.log.find("Camera cut at frame"), std::string::npos) << end_of_log(ran.log);
  std::cout << "fastest " << fastest << " m/s, fastest turn " << fastest_turn * 180 / 3.14159265 << " degrees/s\n";
}

TEST_F(CameraSequenceGpuTest, ATimedRunRecordsNoFrameThatStartsAfterItsEnd) {
  std::ofstream(home_.path() / "data" / "Vandrel" / "Tavik" / "dev.yaml") << "7afb86677d38d451: {time-seconds: 0.99}\n";
  const Run ran = run({"--speed", "4x"});
  // The run records its frames a fifteenth of a second of the sequence
  // apart, up to the last that starts before its end; the next, at 1 s, is not.
  ASSERT_GE(ran.times.size(), 5U) << end_of_log(ran.log);
  for (std::size_t k = 0; k < ran.times.size(); ++k) {
    EXPECT_LE(ran.times[k], 990'000'000U) << "frame " << k << " starts after the run's end";
    if (k > 0) {
      EXPECT_NEAR(static_cast<double>(ran.times[k] - ran.times[k - 1]) / 1e9, 1 / 15.0, 1e-4) << k;
    }
  }
  EXPECT_GT(ran.times.back(), 990'000'000U - 1'000'000'000U / 15) << "the run stopped before its end";
}

}  // namespace
}  // namespace orsane_program::testing
