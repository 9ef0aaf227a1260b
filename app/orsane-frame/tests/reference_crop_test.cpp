#include <gtest/gtest.h>

#include <glm/glm.hpp>
#include <tavik_camera/controller.hpp>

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

// Where a world point lands in a camera's view, in normalised device coordinates.
glm::vec2 device_position(const glm::mat4& world_to_clip, const glm::vec3& point) {
  const glm::vec4 clip = world_to_clip * glm::vec4(point, 1.0F);
  return glm::vec2(clip) / clip.w;
}

TEST(ReferenceCrop, TheReferenceCameraSeesExactlyTheRectangleOfTheFullViewUnjittered) {
  struct Case {
    std::uint32_t width, height, min_divisor, supersampling;
  };
  // Zooms of 5 (1170 x 540), 4 (2560 x 1440) and 1 (1366 x 768, the whole output).
  const Case cases[] = {{1170, 540, 4, 3}, {2560, 1440, 4, 3}, {1366, 768, 4, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    tavik_camera::CameraController controller = tavik_camera::Camera::from_description({});
    tavik_camera::Camera::set_viewport_size(controller, c.width, c.height);
    tavik_camera::Camera full(controller);
    // The frame's own camera is jittered; the reference is not.
    full.new_frame(controller, tavik_camera::Camera::Jitter(0.25F, -0.25F), 7);
    const ReferenceRect rect = reference_rect(c.width, c.height, c.min_divisor);
    tavik_camera::Camera reference(controller);
    start_reference_camera(reference, controller, rect, c.width, c.height, c.supersampling, 7);
    EXPECT_EQ(reference.viewport_size, glm::uvec2(rect.width * c.supersampling, rect.height * c.supersampling));
    EXPECT_EQ(reference.jitter, glm::vec4(0.0F));
    const float zoom = static_cast<float>(c.width) / static_cast<float>(rect.width);
    // Points at the rectangle's corners and inside it, in the full view's device coordinates.
    const glm::vec2 full_positions[] = {
        {-1.0F / zoom, -1.0F / zoom}, {1.0F / zoom, 1.0F / zoom}, {0.3F / zoom, -0.7F / zoom}, {0.0F, 0.0F}};
    for (const glm::vec2& at : full_positions) {
      for (const float distance : {0.5F, 5.0F, 80.0F}) {
        // The view-space point the full view's unjittered projection puts at `at`.
        const glm::mat4& projection = full.current.view_to_clip_no_jitter;
        const glm::vec4 view(at.x * distance / projection[0][0], at.y * distance / projection[1][1], distance, 1.0F);
        const glm::vec4 world = full.current.view_to_world * view;
        const glm::vec3 point = glm::vec3(world) / world.w;
        ASSERT_NEAR(glm::distance(device_position(full.current.world_to_clip_no_jitter, point), at), 0.0F, 1e-4F);
        const glm::vec2 seen = device_position(reference.current.world_to_clip, point);
        EXPECT_NEAR(seen.x, at.x * zoom, 1e-3F);
        EXPECT_NEAR(seen.y, at.y * zoom, 1e-3F);
        // The inverse goes back to the same point.
        const glm::vec4 back = reference.current.clip_to_world * reference.current.world_to_clip * world;
        EXPECT_NEAR(glm::distance(glm::vec3(back) / back.w, point), 0.0F, 1e-2F * glm::length(point));
      }
    }
    // The zoomed field of view: tan(v' / 2) = tan(v / 2) / zoom.
    EXPECT_NEAR(std::tan(glm::radians(reference.vertical_fov_degrees) / 2.0F),
                std::tan(glm::radians(full.vertical_fov_degrees) / 2.0F) / zoom, 1e-5F);
    // The next frame's previous view is this one's zoomed view, so reprojection stays within the reference.
    const glm::mat4 first = reference.current.world_to_clip;
    start_reference_camera(reference, controller, rect, c.width, c.height, c.supersampling, 8);
    EXPECT_EQ(reference.previous.world_to_clip, first);
    EXPECT_EQ(reference.current.world_to_clip, first);
  }
}

TEST(ReferenceCropDeathTest, ARectangleOfAnotherAspectRatioStops) {
  tavik_camera::CameraController controller = tavik_camera::Camera::from_description({});
  tavik_camera::Camera reference(controller);
  const ReferenceRect skewed{4, 640, 300, 960, 570};
  EXPECT_DEATH(start_reference_camera(reference, controller, skewed, 2560, 1440, 3, 0),
               "Reference rect must match the output aspect ratio");
}

}  // namespace
}  // namespace orsane_frame
