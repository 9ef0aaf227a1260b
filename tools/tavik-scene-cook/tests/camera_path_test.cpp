// A cooked camera path as the engine samples it: the camera glides through
// every key, at every time of the path (its first and last stretch too), with
// no step between frames but at a cut, which two keys at one time declare.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "benchmark_scene.hpp"
#include "camera_clearance.hpp"
#include "scene_parts.hpp"
#include "tavik_camera/animation.hpp"

namespace tavik_scene_cook {
namespace {

// The path's keys as the camera reads them (the streamer's axis conversion
// left out: it moves every key alike).
tavik_camera::CameraAnimation sampled(const tavik_model_streamer::archive_writers::CameraAnimationSource& source,
                                      float seconds) {
  tavik_camera::CameraAnimationKeys keys;
  for (const auto& node : source.nodes) {
    tavik_camera::CameraAnimationKeys::Node out;
    out.position_interpolation = node.translation.interpolation;
    out.rotation_interpolation = node.rotation.interpolation;
    for (const auto& k : node.translation.keys) out.position_keys.emplace_back(k[0], glm::vec3(k[1], k[2], k[3]));
    for (const auto& k : node.rotation.keys) out.rotation_keys.emplace_back(k[0], glm::quat(k[4], k[1], k[2], k[3]));
    keys.nodes.push_back(std::move(out));
  }
  keys.duration_seconds = static_cast<std::uint64_t>(seconds);
  auto animation = tavik_camera::CameraAnimation::from_keys(keys);
  EXPECT_TRUE(animation.has_value());
  return *animation;
}

TEST(CameraPath, GlidesThroughItsKeysAndJumpsOnlyAtADeclaredCut) {
  // Along a bent line at 10 m/s, the camera turning as it goes (the targets
  // sweep round); at 3 s it cuts to a place 100 m away.
  const std::vector<float> times{0, 1, 2, 3, 3, 4, 5};
  const std::vector<Vec3> eyes{{0, 2, 0}, {10, 2, 0}, {20, 2, 5}, {30, 2, 0}, {130, 2, 0}, {140, 2, 0}, {150, 2, 5}};
  const std::vector<Vec3> targets{{5, 2, -20},   {30, 2, -10},  {40, 2, 10}, {30, 2, 30},
                                  {130, 2, -30}, {160, 2, -20}, {170, 2, 10}};
  const auto animation = sampled(parts::camera_path(times, eyes, targets), 5.0F);
  EXPECT_EQ(animation.cut_times, std::vector<float>{3.0F});

  for (std::size_t i = 0; i < times.size(); ++i) {
    // The pose after a cut is the second key's: the first of the two is reached just before it.
    const float t = i == 3 ? 3.0F - 1e-4F : times[i];
    const glm::vec3 at = animation.sample(t).translation;
    const glm::vec3 key(eyes[i][0], eyes[i][1], -eyes[i][2]);
    EXPECT_LT(glm::length(at - key), 0.01F) << "key " << i;
  }

  // One frame of 1/60 s: the camera never moves more than twice its pace of
  // 10 m/s, nor turns more than 3 degrees, but across the cut.
  constexpr float kFrame = 1.0F / 60.0F;
  tavik_camera::CameraPose before = animation.sample(0.0F);
  bool crossed_cut = false;
  for (float t = kFrame; t <= 5.0F; t += kFrame) {
    const tavik_camera::CameraPose now = animation.sample(t);
    const float moved = glm::length(now.translation - before.translation);
    const float turned = std::acos(std::min(1.0F, glm::dot(glm::vec3(now.z_axis), glm::vec3(before.z_axis))));
    if (animation.cuts_between(t - kFrame, t)) {
      EXPECT_GT(moved, 90.0F) << t;
      crossed_cut = true;
    } else {
      EXPECT_LT(moved, 20.0F * kFrame) << t;
      EXPECT_GT(moved, 0.0F) << "the camera holds still at " << t;
      EXPECT_LT(turned, 3.0F * 3.14159265F / 180.0F) << t;
    }
    before = now;
  }
  EXPECT_TRUE(crossed_cut);
}

// Metres from `at` to `box`, 0 inside it.
float distance_to(const clearance::SolidBox& box, const glm::vec3& at) {
  float squared = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    const float p = at[static_cast<glm::length_t>(k)];
    const float out = std::max({box.lo[k] - p, p - box.hi[k], 0.0F});
    squared += out * out;
  }
  return std::sqrt(squared);
}

// The least room the camera leaves to the boxes and the ground, sampled every
// 0.05 s of a path of `seconds` (the pose in the scene's frame: the streamer's
// axis conversion undone).
struct Pass {
  float room = 1e9F;
  float at_time = 0;
};
Pass nearest_pass(const tavik_camera::CameraAnimation& animation, float seconds, const clearance::SceneSolids& solids) {
  Pass nearest;
  for (float t = 0; t <= seconds; t += 0.05F) {
    const glm::vec3 p = animation.sample(t).translation * glm::vec3(1, 1, -1);
    float room = p.y - solids.ground(p.x, p.z);
    for (const auto& box : solids.boxes) room = std::min(room, distance_to(box, p));
    if (room < nearest.room) nearest = {room, t};
  }
  return nearest;
}

TEST(CameraPath, KeptClearAKeyInsideABoxMovesTheLeastAndTheGlideClimbsOverWhatItWouldPassThrough) {
  // Flat ground; the straight glide from the first key to the second runs
  // through a crown, and the third key sits in a rock 1 m below its top.
  const clearance::SceneSolids solids{[](float, float) { return 0.0F; },
                                      {{{10, 4, -3}, {16, 10, 3}}, {{40, 0, -2}, {44, 8, 2}}}};
  const parts::CameraSequence framed{
      "path", {0, 2, 4}, {{0, 6, 0}, {30, 6, 0}, {42, 7, 0.5F}}, {{10, 2, 40}, {30, 2, 40}, {50, 2, 40}}};
  const auto before = sampled(parts::camera_path(framed.times, framed.eyes, framed.targets), 4.0F);
  EXPECT_LT(nearest_pass(before, 4.0F, solids).room, 0.01F);

  const parts::CameraSequence cooked = clearance::kept_clear(framed, solids);
  const auto after = sampled(parts::camera_path(cooked.times, cooked.eyes, cooked.targets), 4.0F);
  const Pass pass = nearest_pass(after, 4.0F, solids);
  EXPECT_GE(pass.room, clearance::kCameraClearance - 0.01F) << "at " << pass.at_time << " s";
  // The keys keep their times; the clear ones stay, the one in the rock
  // rises the least that clears it: out of the top, 1 m + the clearance and
  // half a metre to spare for the glide on either side.
  for (std::size_t k = 0; k < framed.times.size(); ++k) {
    const glm::vec3 at = after.sample(framed.times[k]).translation * glm::vec3(1, 1, -1);
    const glm::vec3 expected(framed.eyes[k][0], framed.eyes[k][1] + (k == 2 ? 3.0F : 0.0F), framed.eyes[k][2]);
    EXPECT_LT(glm::length(at - expected), 0.01F) << "key " << k;
  }
  EXPECT_GT(cooked.times.size(), framed.times.size());
}

}  // namespace
}  // namespace tavik_scene_cook
