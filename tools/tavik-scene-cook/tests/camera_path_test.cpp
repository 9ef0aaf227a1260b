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
#include <glm/gtc/type_ptr.hpp>
#include <glm/mat4x4.hpp>

#include "benchmark_scene.hpp"
#include "camera_clearance.hpp"
#include "procedural.hpp"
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

// The camera's place at `t` in the scene's frame (the authoring frame's z undone).
glm::vec3 eye_at(const tavik_camera::CameraAnimation& animation, float t) {
  return animation.sample(t).translation * glm::vec3(1, 1, -1);
}

// How the camera passes the crowns over `seconds` of a path, sampled every
// hundredth of a second: how deep into any crown grown by `margin` it comes
// (below 1: inside; every crown tried, not only those the grid lists), its
// peak speed and acceleration.
struct Passage {
  float deepest = 1e9F;
  float deepest_at = 0;
  float top_speed = 0;
  float top_acceleration = 0;
  float top_acceleration_at = 0;
};
Passage passage(const tavik_camera::CameraAnimation& animation, float seconds,
                const std::vector<clearance::Spheroid>& crowns, float margin) {
  constexpr float kStep = 0.01F;
  Passage out;
  for (float t = 0; t <= seconds; t += kStep) {
    const glm::vec3 p = eye_at(animation, t);
    for (const clearance::Spheroid& crown : crowns) {
      const float r = clearance::reach(crown, {p.x, p.y, p.z}, margin);
      if (r < out.deepest) out.deepest = r, out.deepest_at = t;
    }
    if (t < kStep || t + kStep > seconds || animation.cuts_between(t - kStep, t + kStep)) continue;
    const glm::vec3 before = eye_at(animation, t - kStep), after = eye_at(animation, t + kStep);
    out.top_speed = std::max(out.top_speed, glm::length(after - before) / (2 * kStep));
    const float acceleration = glm::length(after - 2.0F * p + before) / (kStep * kStep);
    if (acceleration > out.top_acceleration) out.top_acceleration = acceleration, out.top_acceleration_at = t;
  }
  return out;
}

// Each framed key is on the cooked path at its time, where it was framed and
// looking the way it was framed to.
void expect_keys_as_framed(const parts::CameraSequence& framed, const parts::CameraSequence& cooked) {
  const float seconds = framed.times.back();
  const auto before = sampled(parts::camera_path(framed.times, framed.eyes, framed.targets), seconds);
  const auto after = sampled(parts::camera_path(cooked.times, cooked.eyes, cooked.targets), seconds);
  auto kept = cooked.times.begin();
  for (std::size_t k = 0; k < framed.times.size(); ++k, ++kept) {
    kept = std::find(kept, cooked.times.end(), framed.times[k]);
    ASSERT_NE(kept, cooked.times.end()) << "key " << k;
    const auto at = static_cast<std::size_t>(kept - cooked.times.begin());
    EXPECT_EQ(cooked.eyes[at], framed.eyes[k]) << "key " << k;
    EXPECT_EQ(cooked.targets[at], framed.targets[k]) << "key " << k;
    // The pose after a cut is the second key's: the first is reached just before it.
    const bool cut_follows = k + 1 < framed.times.size() && framed.times[k + 1] == framed.times[k];
    const float t = cut_follows ? framed.times[k] - 1e-4F : framed.times[k];
    const tavik_camera::CameraPose was = before.sample(t), is = after.sample(t);
    EXPECT_LT(glm::length(is.translation - was.translation), 2e-3F) << "key " << k;
    EXPECT_GT(glm::dot(glm::vec3(is.z_axis), glm::vec3(was.z_axis)), 1.0F - 1e-6F) << "key " << k;
  }
  EXPECT_EQ(after.cut_times, before.cut_times);
}

clearance::SceneCrowns flat_ground_with(std::vector<clearance::Spheroid> crowns) {
  return {[](float, float) { return 0.0F; }, clearance::CrownField(std::move(crowns))};
}

TEST(CameraPath, KeptClearRaisesTheGlideBetweenKeysOverTheCrownsItWouldPassThrough) {
  // Keys on a straight line 6 m over flat ground at 24 m/s, and after a cut
  // the same line again; crowns stand on the line.
  const parts::CameraSequence framed{"path",
                                     {0, 2.5F, 5, 5, 7.5F},
                                     {{0, 6, 0}, {60, 6, 0}, {120, 6, 0}, {0, 6, 40}, {60, 6, 40}},
                                     {{30, 6, 100}, {90, 6, 100}, {150, 6, 100}, {30, 6, 140}, {90, 6, 140}}};
  constexpr float kSeconds = 7.5F;
  struct Case {
    const char* name;
    std::vector<clearance::Spheroid> crowns;
    // Metres the glide rises at least to clear the crowns by the clearance
    // (0: the straight glide clears them and stays as it is).
    float rise;
  };
  constexpr float kClear = clearance::kCameraClearance;
  const std::vector<Case> cases{
      {"a crown on the line", {{{30, 6, 0}, 3, 4}}, 10 + kClear - 6},
      {"a row of crowns across the line",
       {{{30, 6, -12}, 3, 3}, {{30, 6, -6}, 3, 3}, {{30, 6, 0}, 3, 3}, {{30, 6, 6}, 3, 3}, {{30, 6, 12}, 3, 3}},
       9 + kClear - 6},
      // Rising over the first takes the glide into the second, which it rises over too.
      {"a low crown before a tall one", {{{26, 6, 0}, 2, 2}, {{34, 9, 0}, 2, 4}}, 13 + kClear - 6},
      {"crowns after the cut", {{{25, 6, 40}, 2, 2}, {{34, 7, 40}, 2, 2}}, 9 + kClear - 6},
      {"a crown high over the line", {{{30, 12, 0}, 3, 3}}, 0},
  };
  const auto straight = sampled(parts::camera_path(framed.times, framed.eyes, framed.targets), kSeconds);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool meets = passage(straight, kSeconds, c.crowns, clearance::kCameraClearance).deepest < 1.0F;
    ASSERT_EQ(meets, c.rise > 0) << "the straight glide meets the crowns";

    const parts::CameraSequence cooked = clearance::kept_clear(framed, flat_ground_with(c.crowns));
    expect_keys_as_framed(framed, cooked);
    if (c.rise == 0) {
      EXPECT_EQ(cooked.times, framed.times);
      continue;
    }
    const auto bent = sampled(parts::camera_path(cooked.times, cooked.eyes, cooked.targets), kSeconds);
    const Passage pass = passage(bent, kSeconds, c.crowns, clearance::kCameraClearance - 0.1F);
    EXPECT_GE(pass.deepest, 1.0F) << "too near a crown at " << pass.deepest_at << " s";
    // Smooth: a little over the straight glide's pace at most, easing in
    // and out of the climb without a kink.
    EXPECT_LT(pass.top_speed, 30.0F);
    EXPECT_LT(pass.top_acceleration, 50.0F);

    glm::vec3 bend(0);
    for (float t = 0; t <= kSeconds; t += 0.01F) {
      const glm::vec3 off = eye_at(bent, t) - eye_at(straight, t);
      if (glm::length(off) > glm::length(bend)) bend = off;
    }
    std::cout << c.name << ": " << cooked.times.size() << " points, bent by (" << bend.x << ", " << bend.y << ", "
              << bend.z << ") m, top speed " << pass.top_speed << " m/s, top acceleration " << pass.top_acceleration
              << " m/s^2\n";
    // Over the crowns, by little more than it needs.
    EXPECT_GE(bend.y, c.rise);
    EXPECT_LE(bend.y, c.rise + 2.0F);
    EXPECT_LT(std::hypot(bend.x, bend.z), 0.5F);
  }
}

TEST(CameraPath, ACrownHoldsEveryLeafCardOfItsTreeWhereverTheTreeStands) {
  // Vertices on a spheroid's surface give back that spheroid.
  struct Shape {
    Vec3 centre;
    float radius, half_height;
  };
  for (const Shape& shape : {Shape{{1, 8, -2}, 3, 3}, Shape{{0, 6, 0}, 2, 5}, Shape{{-4, 3, 7}, 4, 1.5F}}) {
    std::vector<Vec3> points;
    constexpr float kPi = 3.14159265F;
    for (int a = 0; a < 24; ++a) {
      for (int b = 0; b <= 12; ++b) {
        const float around = 2 * kPi * static_cast<float>(a) / 24, down = kPi * static_cast<float>(b) / 12;
        points.push_back({shape.centre[0] + shape.radius * std::sin(down) * std::cos(around),
                          shape.centre[1] + shape.half_height * std::cos(down),
                          shape.centre[2] + shape.radius * std::sin(down) * std::sin(around)});
      }
    }
    const clearance::Spheroid crown = clearance::spheroid_around(points);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(crown.centre[k], shape.centre[k], 1e-3F);
    EXPECT_NEAR(crown.radius, shape.radius, 0.03F * shape.radius);
    EXPECT_NEAR(crown.half_height, shape.half_height, 0.03F * shape.half_height);
  }

  // A tree turned, scaled and moved: each triangle of its leaf cards lies
  // whole in one of its placed crown's spheroids, which together fill a
  // small part of the box around the leaves (a box or one spheroid around
  // the whole crown holds mostly air).
  const procedural::Tree tree = procedural::make_tree(402, {9.0F, 0.2F, 3, 3, 0.5F, 0.9F, 8});
  const parts::Mat4 at = parts::placement(-30, 4, 12, 1.1F, 1.2F);
  std::vector<clearance::Spheroid> crown;
  for (const clearance::Spheroid& part : clearance::crown_around(tree.leaves, clearance::kCrownParts)) {
    crown.push_back(clearance::placed(part, at));
  }
  ASSERT_EQ(crown.size(), clearance::kCrownParts);
  glm::vec3 lo(1e9F), hi(-1e9F);
  const auto placed = [&](std::uint32_t v) {
    const Vec3& p = tree.leaves.positions[v];
    const glm::vec3 q = glm::make_mat4(at.data()) * glm::vec4(p[0], p[1], p[2], 1);
    lo = glm::min(lo, q), hi = glm::max(hi, q);
    return Vec3{q.x, q.y, q.z};
  };
  for (std::size_t i = 0; i < tree.leaves.indices.size(); i += 3) {
    const std::array<Vec3, 3> corners{placed(tree.leaves.indices[i]), placed(tree.leaves.indices[i + 1]),
                                      placed(tree.leaves.indices[i + 2])};
    EXPECT_TRUE(std::any_of(crown.begin(), crown.end(),
                            [&](const clearance::Spheroid& part) {
                              return std::all_of(corners.begin(), corners.end(), [&](const Vec3& q) {
                                return clearance::reach(part, q, 0) <= 1.0F + 1e-4F;
                              });
                            }))
        << "triangle " << i / 3;
  }
  float volume = 0;
  for (const clearance::Spheroid& part : crown) {
    volume += 4.0F / 3 * 3.14159265F * part.radius * part.radius * part.half_height;
  }
  const glm::vec3 box = hi - lo;
  EXPECT_LT(volume / (box.x * box.y * box.z), 0.2F);
}

// Every time of the main sequence as the cook writes it: the camera keeps
// its clearance from every crown of the scene, through the keys as they were
// framed, no faster and with no harder acceleration than the framed glide. The
// forest leaves a ride along the glide, not a waste: for a third of the
// sequence a crown stands within 6 m of the camera (13.4 s of its 30; 8.1 s
// with a ride cut to keep 4 m from the crowns, not 1.5 m).
TEST(CameraPath, TheBenchmarkMainSequenceGlidesThroughItsKeysAsFramedAndClearOfEveryCrown) {
  const MainSequenceCourse course = benchmark_main_sequence();
  ASSERT_GT(course.crowns.field.spheroids().size(), 50000U);
  const float seconds = course.framed.times.back();
  const auto framed =
      sampled(parts::camera_path(course.framed.times, course.framed.eyes, course.framed.targets), seconds);
  const auto cooked =
      sampled(parts::camera_path(course.cleared.times, course.cleared.eyes, course.cleared.targets), seconds);
  // The crowns either glide comes within 60 m of, every one tried (not only those the grid lists).
  std::vector<clearance::Spheroid> crowns;
  for (const clearance::Spheroid& c : course.crowns.field.spheroids()) {
    for (float t = 0; t <= seconds; t += 0.25F) {
      const glm::vec3 a = eye_at(framed, t), b = eye_at(cooked, t);
      if (std::min(std::hypot(c.centre[0] - a.x, c.centre[2] - a.z), std::hypot(c.centre[0] - b.x, c.centre[2] - b.z)) <
          60.0F) {
        crowns.push_back(c);
        break;
      }
    }
  }
  const auto deepest = [&](const glm::vec3& p, float margin) {
    float least = 1e9F;
    for (const clearance::Spheroid& c : crowns) least = std::min(least, clearance::reach(c, {p.x, p.y, p.z}, margin));
    return least;
  };
  // Hundredths of a second of `animation` that come within `margin` of a crown.
  const auto near = [&](const tavik_camera::CameraAnimation& animation, float margin) {
    std::vector<float> out;
    for (float t = 0; t <= seconds; t += 0.01F) {
      if (deepest(eye_at(animation, t), margin) < 1.0F) out.push_back(t);
    }
    return out;
  };

  expect_keys_as_framed(course.framed, course.cleared);
  const std::vector<float> too_near = near(cooked, clearance::kCameraClearance - 0.1F);
  EXPECT_TRUE(too_near.empty()) << too_near.size() << " samples too near a crown, the first at " << too_near.front()
                                << " s";
  constexpr float kAmongTrees = 6.0F;
  const std::size_t among_trees = near(cooked, kAmongTrees).size();
  EXPECT_GT(among_trees, 1000U) << "hundredths of a second with a crown within " << kAmongTrees << " m of the camera";
  const Passage before = passage(framed, seconds, {}, 0), after = passage(cooked, seconds, {}, 0);
  std::cout << course.cleared.times.size() << " points for " << course.framed.times.size() << " keys; " << among_trees
            << " hundredths of a second within " << kAmongTrees << " m of a crown; as framed top speed "
            << before.top_speed << " m/s, top acceleration " << before.top_acceleration << " m/s^2; cooked top speed "
            << after.top_speed << " m/s, top acceleration " << after.top_acceleration << " m/s^2 at "
            << after.top_acceleration_at << " s\n";
  EXPECT_LE(after.top_speed, 1.01F * before.top_speed);
  EXPECT_LE(after.top_acceleration, 1.01F * before.top_acceleration);
}

}  // namespace
}  // namespace tavik_scene_cook
