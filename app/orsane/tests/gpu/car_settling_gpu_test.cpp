// The benchmark scene's car in the real program: `orsane`, in its shipped
// preset and defaults, runs the main sequence on lavapipe at 160×90 with fixed
// timing and stops at a fixed frame. The physics
// target is traced, so the program logs after each frame's fixed steps where
// the car's chassis stands, its speed, the fixed ground straight below it
// (the terrain's baked collision mesh: the only fixed geometry at the car's
// place), how many wheels carry load and what their suspension carries
// against the car's weight. The car is to come to rest on its four wheels on
// that ground, its springs holding its weight: not fallen through it, not
// lying on its chassis box, not floating. The stopping frame's scene view goes as PNG into
// "car-settling" below the working directory, named in the log; the car is
// not in it: the main sequence reaches the town plaza, where the car stands,
// near its fifth and sixth keys (10 to 12.5 s in, some 700 frames), more than
// a test may draw on lavapipe, so the car is followed by its trace. One run
// takes a few minutes on lavapipe: the scene streams in, then every frame is
// ray traced. The validation layer is not handed on: with the shipped
// defaults (debug utilities off) its reports of the bindless arrays name no
// pass or resource, and the frame's passes are held silent under it in their
// libraries' tests, as for the kind frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_render_backend_vulkan/testing/png_writer.hpp"
#include "tavik_source_root.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
// One second of the fixed 60 Hz timing: the car's suspension settles well within it.
constexpr int kStopFrame = 60;

// One record of the physics target's trace of a car.
struct CarSample {
  float x = 0.0f, y = 0.0f, z = 0.0f;  // chassis frame, m
  float speed = 0.0f;                  // m/s
  std::optional<float> ground;         // height of the fixed ground below, m
  int wheels_carrying = 0;
  unsigned long long fixed_steps = 0;
  float suspension = 0.0f;  // N, the four springs and dampers together
  float weight = 0.0f;      // N, the chassis with its fuel
};

// The car records of a program's log, in order.
std::vector<CarSample> car_samples(const std::string& log) {
  std::vector<CarSample> samples;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find("chassis at (");
    if (line.find("[tavik_scene_runtime::physics_composer][TRACE] car ") == std::string::npos ||
        at == std::string::npos) {
      continue;
    }
    CarSample s;
    char ground[32] = {};
    if (std::sscanf(line.c_str() + at,
                    "chassis at (%f, %f, %f), %f m/s, ground at %31[^,], %d wheels carrying, %llu fixed steps, "
                    "suspension %f N for a weight of %f N",
                    &s.x, &s.y, &s.z, &s.speed, ground, &s.wheels_carrying, &s.fixed_steps, &s.suspension,
                    &s.weight) != 9) {
      ADD_FAILURE() << "unreadable car record: " << line;
      continue;
    }
    if (std::string(ground) != "none") s.ground = std::stof(ground);
    samples.push_back(s);
  }
  return samples;
}

std::string tail(const std::string& log) { return log.substr(log.size() - std::min<std::size_t>(log.size(), 4000)); }

TEST(CarSettlingGpuTest, TheBenchmarkSceneCarComesToRestOnItsWheelsOnTheTerrain) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  const tavik_foundation::testing::TempDir home("orsane-car-settling");
  const fs::path work = home.path() / "work";
  fs::create_directories(work);
  const auto environment = traced_headless_environment(home.path(), "info,tavik_scene_runtime::physics_composer=trace");
  // No developer values: the program's own preset and defaults.
  const auto ran = run_stopping_frame(ORSANE_PROGRAM, work, environment, kWidth, kHeight, kStopFrame);
  ASSERT_TRUE(ran_to_success(ran));
  const std::string log = ran.standard_output + ran.standard_error;

  // The frame a reviewer looks at.
  const fs::path png =
      fs::current_path() / "car-settling" / ("frame-" + std::to_string(kStopFrame) + "-scene-view.png");
  ASSERT_TRUE(save_scene_view(work, kWidth, kHeight, png)) << tail(log);
  std::cout << "frame " << kStopFrame << " of the benchmark scene (the car stands out of this view): " << png.string()
            << '\n';

  // The car is simulated: one record per frame that stepped, the steps
  // keeping up with the frames' fixed 1/60 s.
  const std::vector<CarSample> samples = car_samples(log);
  ASSERT_GE(samples.size(), std::size_t{kStopFrame} / 2) << "the program traced no simulated car\n" << tail(log);
  const CarSample& last = samples.back();
  EXPECT_GE(last.fixed_steps, 2ULL * (kStopFrame - 1));
  for (const CarSample& s : samples) {
    std::cout << "step " << s.fixed_steps << ": chassis y " << s.y << ", ground "
              << (s.ground ? std::to_string(*s.ground) : "none") << ", " << s.speed << " m/s, " << s.wheels_carrying
              << " wheels carrying " << s.suspension << " N of " << s.weight << " N\n";
  }

  // At rest over the last tenth of a second, in the same place.
  const std::size_t settled_from = samples.size() - std::min<std::size_t>(samples.size(), 6);
  for (std::size_t i = settled_from; i < samples.size(); ++i) {
    EXPECT_LT(samples[i].speed, 0.05f) << "still moving at step " << samples[i].fixed_steps;
    EXPECT_NEAR(samples[i].y, last.y, 0.005f) << "step " << samples[i].fixed_steps;
  }
  ASSERT_TRUE(last.ground.has_value()) << "no fixed ground below the car at (" << last.x << ", " << last.z << ")";
  // Held by its wheels: all four load their springs, and the car's frame (at
  // the base of its body, where the modelled car stands) sits within a
  // spring's travel of the ground, the springs' sag taking it a few
  // centimetres below. Fallen through, it is far below the ground; lying on
  // its chassis box or floating, its wheels carry nothing.
  EXPECT_EQ(last.wheels_carrying, 4);
  // At rest the springs carry the whole car: no weight left on the chassis box.
  EXPECT_GT(last.weight, 0.0f);
  EXPECT_NEAR(last.suspension, last.weight, 0.03f * last.weight) << "the suspension carries the car's weight";
  const float clearance = last.y - *last.ground;
  EXPECT_GT(clearance, -0.2f) << "the car sank into the ground";
  EXPECT_LT(clearance, 0.3f) << "the car stands above its wheels' reach";
}

}  // namespace
}  // namespace orsane_program::testing
