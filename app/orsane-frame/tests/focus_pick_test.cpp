// Photo mode's focus pick on the CPU side: which texel a click falls on, and
// the world point a reversed depth at that texel names.
#include "orsane_frame/focus_pick.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <tavik_camera/camera.hpp>

namespace orsane_frame {
namespace {

TEST(FocusTexel, AClickFallsOnTheTexelUnderItAndOutsideTheViewOnNone) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::array<float, 2> uv;
    std::optional<std::array<std::uint32_t, 2>> texel;
  } cases[] = {{{0.0F, 0.0F}, std::array<std::uint32_t, 2>{0, 0}},
               {{0.5F, 0.5F}, std::array<std::uint32_t, 2>{160, 90}},
               {{0.9999F, 0.9999F}, std::array<std::uint32_t, 2>{319, 179}},
               {{1.0F, 0.5F}, std::nullopt},
               {{0.5F, -0.01F}, std::nullopt},
               {{kNan, 0.5F}, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(focus_texel(c.uv, 320, 180), c.texel) << c.uv[0] << ", " << c.uv[1];
  EXPECT_FALSE(focus_texel({0.5F, 0.5F}, 0, 180).has_value());
}

// A camera at (1, 2, 3) looking along +z with the renderers' reversed
// infinite projection: depth near / z at the centre texel of an odd-sized view
// names the point z ahead of the camera.
TEST(FocusPoint, TheDepthAtATexelNamesThePointTheCameraShowsThere) {
  tavik_camera::CameraController controller;
  controller.rig.final_transform.position = glm::vec3(1.0F, 2.0F, 3.0F);
  tavik_camera::Camera::set_viewport_size(controller, 5, 5);
  tavik_camera::Camera camera(controller);
  camera.new_frame(controller, std::nullopt, 0);
  const glm::mat4& clip_to_world = camera.current.clip_to_world_no_jitter;
  const float near = camera.near_plane;
  for (const float ahead : {0.5F, 10.0F, 40.0F}) {
    const std::optional<glm::vec3> point = focus_point(clip_to_world, {2, 2}, 5, 5, near / ahead);
    ASSERT_TRUE(point.has_value()) << ahead;
    EXPECT_NEAR(point->x, 1.0F, 1e-3F * ahead);
    EXPECT_NEAR(point->y, 2.0F, 1e-3F * ahead);
    EXPECT_NEAR(point->z, 3.0F + ahead, 1e-3F * ahead);
  }
  // Off centre the point lies on the texel's ray: it projects back to the texel's centre.
  const std::optional<glm::vec3> corner = focus_point(clip_to_world, {0, 4}, 5, 5, near / 10.0F);
  ASSERT_TRUE(corner.has_value());
  const glm::vec4 clip = camera.current.world_to_clip_no_jitter * glm::vec4(*corner, 1.0F);
  EXPECT_NEAR(clip.x / clip.w, 0.5F / 5 * 2 - 1, 1e-4F);
  EXPECT_NEAR(clip.y / clip.w, 1 - 4.5F / 5 * 2, 1e-4F);
  EXPECT_NEAR(clip.z / clip.w, near / 10.0F, 1e-6F);
  // The sky and broken depths pick nothing.
  for (const float depth : {0.0F, -1.0F, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_FALSE(focus_point(clip_to_world, {2, 2}, 5, 5, depth).has_value()) << depth;
  }
}

}  // namespace
}  // namespace orsane_frame
