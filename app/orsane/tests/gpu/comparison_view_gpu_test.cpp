// The program itself runs the image-quality kind ("upscaling-brenhold-image-quality")
// on lavapipe, headless, in a 320 x 180 window at the smallest target
// resolution (1170 x 540), under the validation layer and its synchronization
// checks, and stops at a measured frame, where it saves every offscreen
// target: the frame it shows and the comparison's four texture slots. The
// frame shows the comparison in place of the scene view: each of the four
// rectangles holds its slot's image (A "Main Output", the upscaled frame; B
// "Comparison Image 0", its crop; C "Comparison Image 1", the reference; D
// "Comparison Image 2", the FLIP error picture) as the interface samples it,
// and the upscaling overlay paints its dark-green separators on the edges
// between them and its error legend in D. The frames and the slots' images
// are kept as PNG under "comparison-view" in the test's working folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "headless_run.hpp"
#include "tavik_foundation/testing/shader_cache.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_image_metrics/image_metrics.hpp"
#include "tavik_render_backend_vulkan/testing/png_writer.hpp"
#include "tavik_source_root.hpp"
#include "validation_reports.hpp"

namespace {

namespace fs = std::filesystem;
using tavik_foundation::testing::run_process;

constexpr int kWidth = 320;
constexpr int kHeight = 180;

// One saved RGBA8 image, top row first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> texels;
  std::array<int, 3> at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
    return {texels[i], texels[i + 1], texels[i + 2]};
  }
  // What a linear, clamped sampler returns at (u, v), 0 to 1 across the image.
  std::array<float, 3> sample(float u, float v) const {
    const float x = std::clamp(u * width - 0.5F, 0.0F, static_cast<float>(width - 1));
    const float y = std::clamp(v * height - 0.5F, 0.0F, static_cast<float>(height - 1));
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
    const float fx = x - x0, fy = y - y0;
    std::array<float, 3> mixed{};
    for (std::size_t c = 0; c < 3; ++c) {
      mixed[c] = (at(x0, y0)[c] * (1 - fx) + at(x1, y0)[c] * fx) * (1 - fy) +
                 (at(x0, y1)[c] * (1 - fx) + at(x1, y1)[c] * fx) * fy;
    }
    return mixed;
  }
};

// The target the run saved as "<name>.buffer", `width` x `height` texels.
::testing::AssertionResult read_target(const fs::path& work, const std::string& name, int width, int height,
                                       Image& image) {
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    if (entry.path().filename() != name + ".buffer") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    image = {width, height, {std::istreambuf_iterator<char>(in), {}}};
    if (image.texels.size() == static_cast<std::size_t>(width) * height * 4) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << entry.path() << " holds " << image.texels.size() << " bytes";
  }
  return ::testing::AssertionFailure() << "the run saved no \"" << name << "\"";
}

bool is_separator(const std::array<int, 3>& colour) { return colour == std::array<int, 3>{0x07, 0x19, 0x0b}; }

struct Box {
  int min_x, min_y, max_x, max_y;
};

// The share of the texels of two images of one size within 4 codes a
// channel of each other; 0 for images of different sizes.
double share_alike(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.width == 0 || a.height == 0) return 0.0;
  int matching = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const std::array<int, 3> p = a.at(x, y), q = b.at(x, y);
      bool close = true;
      for (std::size_t c = 0; c < 3; ++c) close &= std::abs(p[c] - q[c]) <= 4;
      matching += close;
    }
  }
  return static_cast<double>(matching) / (static_cast<double>(a.width) * a.height);
}

// The share of `box`'s pixels (4 pixels in from each edge, clear of the
// separators and the labels on the edges) that show `slot` as the interface
// samples it over the whole box, within 4 codes a channel.
double share_showing(const Image& frame, const Box& box, const Image& slot) {
  int matching = 0, counted = 0;
  for (int y = box.min_y + 4; y < box.max_y - 4; ++y) {
    for (int x = box.min_x + 4; x < box.max_x - 4; ++x) {
      const std::array<float, 3> expected = slot.sample((x + 0.5F - box.min_x) / (box.max_x - box.min_x),
                                                        (y + 0.5F - box.min_y) / (box.max_y - box.min_y));
      const std::array<int, 3> seen = frame.at(x, y);
      bool close = true;
      for (std::size_t c = 0; c < 3; ++c) close &= std::abs(seen[c] - expected[c]) <= 4.0F;
      matching += close;
      ++counted;
    }
  }
  return counted > 0 ? static_cast<double>(matching) / counted : 0.0;
}

TEST(ComparisonViewGpuTest, AMeasuredFrameShowsEachSlotInItsRectangleUnderTheOverlay) {
  const tavik_foundation::testing::TempDir home("orsane-comparison-view");
  const fs::path data = home.path() / "data";
  fs::create_directories(data / "Vandrel" / "Tavik");
  // The upscaling demos offered (kvf-demo) at their smallest target; no chat
  // presence, which logs its absence as an error; a reference three times the
  // rectangle's size; no hardware overlay, whose card would cover most of the
  // right half of so small a window.
  std::ofstream(data / "Vandrel" / "Tavik" / "dev.yaml")
      << "ab60045ac1cdfb9c: 1170x540\n69321cc25d89d458: true\n"
         "aa0d9eb913470cb8: false\na4aeedd4d5be773b: false\ne8c378a1df12793a: false\n08d569dc8ec9d5f4: 3\n"
         "03408684da2ad826: false\n";
  const fs::path work = home.path() / "work";
  fs::create_directories(work);
  const auto ran =
      run_process({"env", "-C", work.string(), "timeout", "-k", "10", "900", ORSANE_PROGRAM, "run-custom",
                   "--benchmark", "upscaling-brenhold-image-quality", "--size", std::to_string(kWidth),
                   std::to_string(kHeight), "--fixed-timing", "--determinism-frame", "3", "--determinism-run", "0"},
                  {.environment = orsane_program::testing::validated_headless_environment(
                       home.path(), data, tavik_foundation::testing::shader_cache_dir())});
  ASSERT_TRUE(orsane_program::testing::ran_to_success(ran));
  orsane_program::testing::expect_silent_program_log(ran.standard_output + ran.standard_error);

  // 1170 x 540 shares 5 as its smallest divisor from 4: the crop is 234 x 108.
  const struct {
    const char* name;
    int width, height;
  } slots[] = {{"Main Output", 1170, 540},
               {"Comparison Image 0", 234, 108},
               {"Comparison Image 1", 234, 108},
               {"Comparison Image 2", 234, 108}};
  const fs::path kept = fs::current_path() / "comparison-view";
  fs::create_directories(kept);
  Image frame;
  ASSERT_TRUE(read_target(work, "Orsane output", kWidth, kHeight, frame));
  ASSERT_TRUE(tavik_render_backend_vulkan::test_support::write_png(kept / "frame.png", kWidth, kHeight, frame.texels));
  std::array<Image, 4> images;
  for (std::size_t i = 0; i < images.size(); ++i) {
    ASSERT_TRUE(read_target(work, slots[i].name, slots[i].width, slots[i].height, images[i]));
    ASSERT_TRUE(tavik_render_backend_vulkan::test_support::write_png(
        kept / (std::string(slots[i].name) + ".png"), slots[i].width, slots[i].height, images[i].texels));
  }

  // The horizontal separator: 4 rows centred on the bottom of the top row,
  // across the view; the vertical one: 4 columns centred on the middle, down
  // the view from the top of the top row (below the labels' band).
  int separator_rows = 0, first_row = -1;
  for (int y = 0; y < kHeight; ++y) {
    int across = 0;
    for (int x = 0; x < kWidth; ++x) across += is_separator(frame.at(x, y));
    if (across >= kWidth * 9 / 10) {
      ++separator_rows;
      if (first_row < 0) first_row = y;
    }
  }
  ASSERT_EQ(separator_rows, 4) << "no horizontal separator: " << kept / "frame.png";
  const int middle_y = first_row + 2;
  const int top = 2 * middle_y - kHeight;  // the rows above and below it are of equal heights
  ASSERT_GE(top, 0);
  for (int x = 0; x < kWidth; ++x) {
    int down = 0;
    for (int y = top; y < kHeight; ++y) down += is_separator(frame.at(x, y));
    const bool separator = x >= kWidth / 2 - 2 && x < kWidth / 2 + 2;
    EXPECT_EQ(down >= (kHeight - top) * 9 / 10, separator) << "column " << x << ": " << kept / "frame.png";
  }

  // A top left, B top right, C bottom right, D bottom left.
  const std::array<Box, 4> boxes{{{0, top, kWidth / 2, middle_y},
                                  {kWidth / 2, top, kWidth, middle_y},
                                  {kWidth / 2, middle_y, kWidth, kHeight},
                                  {0, middle_y, kWidth / 2, kHeight}}};
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_GE(share_showing(frame, boxes[i], images[i]), 0.95) << slots[i].name << ": " << kept / "frame.png";
  }
  // The reference and the upscaled crop are one place of the scene. Where
  // their pixels are far apart, as the benchmark scene's are (0.23 of B's
  // pixels show the reference), B must not show the reference; the test
  // scene's smooth shapes leave the two alike, and a swap cannot be told.
  if (const double alike = share_alike(images[1], images[2]); alike < 0.5) {
    EXPECT_LT(share_showing(frame, boxes[1], images[2]), 0.5);
  } else {
    std::cout << "the crop and the reference are alike (" << alike << "): B and C cannot be told apart\n";
  }

  // The legend in D: a bar 12 s in from D's left, 16 s wide, 70 % of D's
  // height, from the error map's top colour at its top to its bottom colour
  // at its bottom (s is D's smaller side / 498.46).
  const Box& d = boxes[3];
  const float s = static_cast<float>(std::min(d.max_x - d.min_x, d.max_y - d.min_y)) / 498.46F;
  const int bar_x = d.min_x + static_cast<int>(std::floor(12.0F * s + 8.0F * s));
  const float bar_height = 0.7F * (d.max_y - d.min_y);
  const float bar_top = (d.min_y + d.max_y) * 0.5F - bar_height * 0.5F;
  for (const float down : {0.1F, 0.5F, 0.9F}) {
    const int y = static_cast<int>(bar_top + down * bar_height);
    const float t = (y + 0.5F - bar_top) / bar_height;
    const std::uint32_t packed =
        tavik_image_metrics::color_maps::sample_color_map(tavik_image_metrics::ColorMap::Magma, 1.0F - t);
    const std::array<int, 3> seen = frame.at(bar_x, y);
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_NEAR(seen[c], static_cast<int>((packed >> (8 * c)) & 0xFFU), 32)
          << "legend at " << t << ", (" << bar_x << ", " << y << "): " << kept / "frame.png";
    }
  }
}

}  // namespace
