#include <gtest/gtest.h>

#include "orsane_frame/reference_crop.hpp"

namespace orsane_frame {
namespace {

TEST(ReferenceCrop, RectangleDivisorOriginAndRenderSize) {
  struct Case {
    std::uint32_t width, height, min_divisor;
    std::uint32_t crop_divisor;  // the plain divisor rule
    ReferenceRect rect;
    std::array<std::uint32_t, 2> render;  // at the default supersampling of 3
  };
  const Case cases[] = {
      {2560, 1440, 4, 4, {4, 640, 360, 960, 540}, {1920, 1080}},
      {1920, 1080, 4, 4, {4, 480, 270, 720, 405}, {1440, 810}},
      {1000, 600, 5, 5, {5, 200, 120, 400, 240}, {600, 360}},
      // The sides share no divisor from 4 up (their greatest common divisor is 2): the whole output.
      {1366, 768, 4, 1, {1, 1366, 768, 0, 0}, {4098, 2304}},
      // Not 125 x 125: d = 7 gives f = 8, whose margins of 437.5 are not whole pixels, so 10 is taken.
      {1000, 1000, 7, 8, {10, 100, 100, 450, 450}, {300, 300}},
      // 4 gives 479 x 1076/4 with odd margins and no larger common divisor exists: the whole output.
      {1916, 1076, 4, 4, {1, 1916, 1076, 0, 0}, {5748, 3228}},
      // A minimum divisor of 0 counts as 1; one above the smaller side gives the whole output.
      {800, 600, 0, 1, {1, 800, 600, 0, 0}, {2400, 1800}},
      {64, 32, 40, 1, {1, 64, 32, 0, 0}, {192, 96}},
      {0, 600, 4, 1, {1, 0, 600, 0, 0}, {0, 1800}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " d=" << c.min_divisor);
    EXPECT_EQ(crop_divisor(c.width, c.height, c.min_divisor), c.crop_divisor);
    const ReferenceRect rect = reference_rect(c.width, c.height, c.min_divisor);
    EXPECT_EQ(rect, c.rect);
    EXPECT_EQ(reference_render_size(rect, kDefaultSupersampling), c.render);
    // Every rectangle keeps the aspect ratio and sits on whole pixels.
    EXPECT_EQ(std::uint64_t{rect.width} * c.height, std::uint64_t{rect.height} * c.width);
    EXPECT_EQ(rect.origin_x * 2 + rect.width, c.width);
    EXPECT_EQ(rect.origin_y * 2 + rect.height, c.height);
  }
}

}  // namespace
}  // namespace orsane_frame
