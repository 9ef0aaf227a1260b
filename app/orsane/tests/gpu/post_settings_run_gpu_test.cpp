// The post pass's settings in the real program: `orsane`, in its shipped
// preset and defaults (the benchmark scene's store and its grade), runs the
// ray-tracing kind on lavapipe under the validation layer with its
// synchronization checks at 160×90 with fixed timing, stopping at a fixed
// frame, once as shipped and once with each setting switched. The post pass
// draws the photo mode's frames as it draws these.
//  - "Wireframe" on draws the triangles' edges white over the image: many
//    more pixels are white than in the shipped frame.
//  - "Color Grading" off leaves the shipped look's grade out: its colours are
//    less grey than the graded frame's.
// Each stopping frame's scene view goes as PNG into "post-settings" below the
// working directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_source_root.hpp"

namespace orsane_program::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
constexpr int kStopFrame = 3;

// What a frame's colours say about the two settings.
struct FrameLook {
  double white_share = 0.0;  // of pixels at 250 or more in every channel
  double chroma = 0.0;       // mean distance of a pixel's channels from their mean, in codes
};

FrameLook look_of(const std::vector<std::uint8_t>& texels) {
  FrameLook look;
  const std::size_t pixels = texels.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* p = &texels[4 * i];
    if (p[0] >= 250 && p[1] >= 250 && p[2] >= 250) look.white_share += 1.0;
    const double mean = (p[0] + p[1] + p[2]) / 3.0;
    look.chroma += (std::abs(p[0] - mean) + std::abs(p[1] - mean) + std::abs(p[2] - mean)) / 3.0;
  }
  look.white_share /= static_cast<double>(pixels);
  look.chroma /= static_cast<double>(pixels);
  return look;
}

// The stopping frame of a run with `settings` (dev.yaml lines) added to the shipped ones.
::testing::AssertionResult run_frame(const std::string& name, const std::string& settings, FrameLook& look) {
  const tavik_foundation::testing::TempDir home("orsane-post-settings");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml") << settings;
  const fs::path work = home.path() / "work";
  fs::create_directories(work);
  auto environment = validated_headless_environment(home.path(), data, tavik_foundation::testing::shader_cache_dir());
  environment["LP_NUM_THREADS"] = "4";
  const auto ran = run_stopping_frame(ORSANE_PROGRAM, work, environment, kWidth, kHeight, kStopFrame);
  if (::testing::AssertionResult succeeded = ran_to_success(ran); !succeeded) return succeeded;
  std::vector<std::uint8_t> texels;
  const fs::path png = fs::current_path() / "post-settings" / (name + ".png");
  if (::testing::AssertionResult saved = save_scene_view(work, kWidth, kHeight, png, &texels); !saved) return saved;
  look = look_of(texels);
  std::cout << name << ": " << look.white_share << " of the pixels white, chroma " << look.chroma << ", "
            << png.string() << '\n';
  ::testing::Test::RecordProperty(name + "_white_share", std::to_string(look.white_share));
  ::testing::Test::RecordProperty(name + "_chroma", std::to_string(look.chroma));
  return ::testing::AssertionSuccess() << png.string();
}

TEST(PostSettingsRunGpuTest, WireframeAndColorGradingEachChangeTheFrame) {
  if (!TAVIK_BENCHMARK_SCENE) GTEST_SKIP() << "this build cooks the test scene into the program's store";
  FrameLook shipped;
  ASSERT_TRUE(run_frame("shipped", "", shipped));
  FrameLook wireframe;
  ASSERT_TRUE(run_frame("wireframe", "c2067dae7e7ced4c: true\n", wireframe));
  FrameLook ungraded;
  ASSERT_TRUE(run_frame("ungraded", "951cb50e79f938db: false\n", ungraded));
  // The edges of the scene's triangles cover a good part of a small frame.
  EXPECT_GT(wireframe.white_share, shipped.white_share + 0.05)
      << "white pixels: shipped " << shipped.white_share << ", wireframe " << wireframe.white_share;
  // The shipped grade keeps 90 % of each colour's distance from its grey.
  EXPECT_GT(ungraded.chroma, shipped.chroma * 1.04)
      << "chroma: shipped " << shipped.chroma << ", ungraded " << ungraded.chroma;
}

}  // namespace
}  // namespace orsane_program::testing
