// The frames `orsane --record-frames` writes of a run spread over the whole
// main sequence, as the real program draws them: the ray-tracing kind in its
// shipped preset and defaults at 320×180 with fixed timing on lavapipe.
//
// `--frames 5 --frame-sampling whole-sequence` steps the sequence 6 s a
// frame, so between two recorded frames the camera jumps a hundred metres or
// more: each jump is a cut, and the frame after it shows nothing of the view
// before it. The run with 10 frames reaches the same sequence times (6, 12,
// 18 and 24 s) from other views (3 s earlier): with the history dropped at
// each cut both draw those views alike, up to the frames' own noise; a frame
// that carries the old view over differs in whole tiles of it.
//
// The recording holds the run's frames and shows the scene in each: not the
// frames after the run's last recorded one, which no longer draw it, and not
// the run's read-outs over the scene, which cover half of so small a frame.
// The lake at 24 s shows little near-black water.
// The runs take half a minute each on lavapipe, most of it the scene
// streaming in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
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

constexpr std::uint32_t kWidth = 320;
constexpr std::uint32_t kHeight = 180;
constexpr std::uint32_t kTile = 16;

// One recorded frame: its frame number and its luma, 0 to 1, top row first.
struct RecordedFrame {
  std::uint32_t number = 0;
  std::vector<float> luma;
};

// The luma plane avifdec decodes `avif` to (10-bit, full range), or a
// failure naming what went wrong.
::testing::AssertionResult decode_luma(const fs::path& avif, const fs::path& scratch, std::vector<float>& luma) {
  const auto decoded = run_process({"avifdec", avif.string(), scratch.string()});
  if (!decoded.succeeded()) return ::testing::AssertionFailure() << avif << ": " << decoded.standard_error;
  std::ifstream in(scratch, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), {});
  const std::size_t header = data.find('\n');
  const std::size_t frame = data.find("FRAME\n", header);
  if (header == std::string::npos || frame == std::string::npos || !data.starts_with("YUV4MPEG2 W320 H180 ") ||
      data.substr(0, header).find("C444p10") == std::string::npos) {
    return ::testing::AssertionFailure() << avif << " is no 320x180 10-bit picture: " << data.substr(0, header);
  }
  const std::size_t start = frame + 6;
  const std::size_t texels = std::size_t{kWidth} * kHeight;
  if (data.size() < start + 2 * texels) return ::testing::AssertionFailure() << avif << " is cut short";
  luma.resize(texels);
  for (std::size_t t = 0; t < texels; ++t) {
    const auto low = static_cast<unsigned char>(data[start + 2 * t]);
    const auto high = static_cast<unsigned char>(data[start + 2 * t + 1]);
    luma[t] = static_cast<float>(low | (high << 8)) / 1023.0F;
  }
  return ::testing::AssertionSuccess();
}

// The 90th percentile over the 16×16 tiles of two frames of the difference
// of the tiles' mean luma: what the frames' noise moves little and a stretch
// of another view moves much.
double tile_difference(const std::vector<float>& a, const std::vector<float>& b) {
  std::vector<double> differences;
  for (std::uint32_t ty = 0; ty + kTile <= kHeight; ty += kTile) {
    for (std::uint32_t tx = 0; tx + kTile <= kWidth; tx += kTile) {
      double sum = 0;
      for (std::uint32_t y = ty; y < ty + kTile; ++y) {
        for (std::uint32_t x = tx; x < tx + kTile; ++x) sum += a[y * kWidth + x] - b[y * kWidth + x];
      }
      differences.push_back(std::abs(sum) / (kTile * kTile));
    }
  }
  std::sort(differences.begin(), differences.end());
  return differences[differences.size() * 9 / 10];
}

// The frame numbers the log names a camera cut at.
std::set<std::uint32_t> logged_cuts(const std::string& log) {
  std::set<std::uint32_t> cuts;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("Camera cut at frame ");
    std::uint32_t frame = 0;
    if (at != std::string::npos && std::sscanf(line.c_str() + at, "Camera cut at frame %u:", &frame) == 1) {
      cuts.insert(frame);
    }
  }
  return cuts;
}

class RecordedSequenceGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
    fs::create_directories(home_.path() / "data" / "Vandrel" / "Tavik");
  }

  struct Run {
    std::string log;
    std::vector<std::uint64_t> times;   // the run's recorded frames' sequence times
    std::vector<RecordedFrame> frames;  // the recording, by frame number
  };

  // One run at 320×180 with fixed timing and `options`, recorded into `name`.
  Run run(const std::string& name, const std::vector<std::string>& options) {
    const fs::path recording = home_.path() / name;
    const fs::path per_frame = home_.path() / (name + ".csv");
    std::vector<std::string> command =
        fixed_timing_run(ORSANE_PROGRAM, home_.path(), "ray-tracing-inline", kWidth, kHeight);
    command.insert(command.end(),
                   {"--export-per-frame", per_frame.string(), "--record-frames", (recording / "frame.avif").string()});
    command.insert(command.end(), options.begin(), options.end());
    const auto ran = run_process(command, {.environment = traced_headless_environment(home_.path(), "info")});
    Run result{ran.standard_output + ran.standard_error, {}, {}};
    EXPECT_TRUE(ran_to_success(ran)) << name;
    if (fs::exists(per_frame)) result.times = per_frame_benchmark_times(per_frame);
    if (!fs::is_directory(recording)) return result;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(recording)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      RecordedFrame frame;
      if (std::sscanf(file.filename().string().c_str(), "frame-%u.avif", &frame.number) != 1) {
        ADD_FAILURE() << "unexpected file " << file;
        continue;
      }
      const ::testing::AssertionResult decoded = decode_luma(file, home_.path() / "decoded.y4m", frame.luma);
      EXPECT_TRUE(decoded);
      if (decoded) result.frames.push_back(std::move(frame));
    }
    return result;
  }

  // The run's own frames: the last of the recording, one per recorded sequence time.
  static std::vector<const RecordedFrame*> run_frames(const Run& run) {
    std::vector<const RecordedFrame*> frames;
    if (run.frames.size() < run.times.size()) return frames;
    for (std::size_t k = run.frames.size() - run.times.size(); k < run.frames.size(); ++k) {
      frames.push_back(&run.frames[k]);
    }
    return frames;
  }

  tavik_foundation::testing::TempDir home_{"orsane-recorded-sequence"};
};

TEST_F(RecordedSequenceGpuTest, EveryJumpAcrossTheSequenceIsACutAndTheFrameAfterItHoldsNothingOfTheViewBefore) {
  const Run five = run("five", {"--frames", "5", "--frame-sampling", "whole-sequence"});
  const Run ten = run("ten", {"--frames", "10", "--frame-sampling", "whole-sequence"});
  ASSERT_EQ(five.times.size(), 5U) << end_of_log(five.log);
  ASSERT_EQ(ten.times.size(), 10U) << end_of_log(ten.log);
  const std::vector<const RecordedFrame*> five_frames = run_frames(five);
  const std::vector<const RecordedFrame*> ten_frames = run_frames(ten);
  ASSERT_EQ(five_frames.size(), 5U);
  ASSERT_EQ(ten_frames.size(), 10U);

  // Every frame of the five after the first jumps to its view; no other frame is cut.
  std::set<std::uint32_t> expected;
  for (std::size_t k = 1; k < five_frames.size(); ++k) expected.insert(five_frames[k]->number);
  EXPECT_EQ(logged_cuts(five.log), expected) << end_of_log(five.log);

  // The same sequence times reached from other views draw alike. Measured
  // on lavapipe: 0.031, 0.040 and 0.036 at 6, 12 and 18 s; 0.18, 0.094 and
  // 0.064 with the old view carried over. At 24 s the lake fills most of the
  // view, whose reflections differ between the runs' frames either way.
  for (std::size_t k = 1; k < 4; ++k) {
    ASSERT_EQ(five.times[k], ten.times[2 * k]) << k;
    const double d = tile_difference(five_frames[k]->luma, ten_frames[2 * k]->luma);
    std::cout << five.times[k] / 1'000'000'000 << " s: tile luma difference " << d << '\n';
    EXPECT_LT(d, 0.05) << "at " << five.times[k] << " ns";
  }

  // Each recorded frame shows the scene over its left half, and no white
  // read-out card over its bottom right: at most a few of the corner's texels
  // are white (the card made them 54 %).
  for (const Run* ran : {&five, &ten}) {
    for (const RecordedFrame& frame : ran->frames) {
      double sum = 0;
      std::set<int> levels;
      std::size_t white = 0;
      for (std::uint32_t y = 0; y < kHeight; ++y) {
        for (std::uint32_t x = 0; x < kWidth; ++x) {
          const float l = frame.luma[y * kWidth + x];
          if (x < kWidth / 2) {
            sum += l;
            levels.insert(static_cast<int>(l * 1023.0F + 0.5F));
          } else if (y >= kHeight / 2) {
            white += l > 0.97F;
          }
        }
      }
      const double half = kWidth / 2 * kHeight;
      EXPECT_GT(sum / half, 0.1) << "frame " << frame.number << " is black";
      EXPECT_GT(levels.size(), 64U) << "frame " << frame.number << " is flat";
      EXPECT_LT(static_cast<double>(white) / (half / 2), 0.05) << "frame " << frame.number << " holds the read-outs";
    }
  }
}

// At 24 s, the last of five frames over the whole sequence, the lake fills
// the view's lower third. The sun reaches the lake bed through the water,
// and the water's reflections meet no other wave on their way and blend
// their traced pixels by depth: little of the water is near black (luma
// under 10 of 255). Measured on lavapipe over the rows from 120 down: 0.0222
// near black (mean luma 0.20). The water takes its colour over the length
// light travels in it, down to the bed and back up, so little of the bed's
// light comes back through it and the lake shows mostly its reflection;
// dimmed on the way up alone 0.0107 (mean luma 0.23); until the water was
// dimmed by its depth at all (the bed showing through undimmed) 0.0003 (mean
// luma 0.55). With the water stopping the
// sun's rays (those of the ground's shadows and those from the bed under it)
// and the water's own reflection rays, 0.26 (measured with the undimmed bed).
TEST_F(RecordedSequenceGpuTest, TheLakeAt24SecondsShowsLittleNearBlackWater) {
  constexpr std::uint32_t kWaterTop = 120;
  const Run five = run("lake", {"--frames", "5", "--frame-sampling", "whole-sequence"});
  ASSERT_EQ(five.times.size(), 5U) << end_of_log(five.log);
  const std::vector<const RecordedFrame*> frames = run_frames(five);
  ASSERT_EQ(frames.size(), 5U);
  ASSERT_EQ(five.times[4], 24'000'000'000ULL);
  const std::vector<float>& luma = frames[4]->luma;
  std::size_t dark = 0;
  double sum = 0;
  for (std::size_t t = std::size_t{kWaterTop} * kWidth; t < luma.size(); ++t) {
    dark += luma[t] < 10.0F / 255.0F;
    sum += luma[t];
  }
  const auto texels = static_cast<double>(luma.size() - kWaterTop * kWidth);
  const double fraction = static_cast<double>(dark) / texels;
  std::cout << "near-black water at 24 s: " << fraction << ", mean luma " << sum / texels << '\n';
  EXPECT_LT(fraction, 0.05);
}

}  // namespace
}  // namespace orsane_program::testing
