#include "camera_clearance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik_scene_cook::clearance {
namespace {

// Samples of the glide are checked this far apart in time.
constexpr float kSampleStep = 0.025f;
// Keys added to a stretch that comes too near stand about this far apart in time.
constexpr float kKeySpacing = 0.25f;
// An added key is lifted this far over the clearance, so that the glide
// through it, which bows a little between keys, clears too.
constexpr float kLiftSlack = 0.5f;
// Metres a second the camera climbs at most from a stretch it clears to a higher one.
constexpr float kClimb = 30.0f;
// Rounds of raising the added keys.
constexpr int kRounds = 200;

// The boxes that reach into `lo`..`hi` grown by the clearance.
SceneSolids near(const SceneSolids& solids, Vec3 lo, Vec3 hi) {
  SceneSolids out{solids.ground, {}};
  for (std::size_t k = 0; k < 3; ++k) {
    lo[k] -= kCameraClearance + 1.0f;
    hi[k] += kCameraClearance + 1.0f;
  }
  for (const SolidBox& box : solids.boxes) {
    bool overlaps = true;
    for (std::size_t k = 0; k < 3; ++k) overlaps = overlaps && box.lo[k] <= hi[k] && box.hi[k] >= lo[k];
    if (overlaps) out.boxes.push_back(box);
  }
  return out;
}

bool clear(const SceneSolids& solids, const Vec3& at, float slack = 0.0f) {
  return clearance_at(solids, at) >= kCameraClearance + slack;
}

// The glide's samples from `from` up to `to` and the boxes near them.
struct Stretch {
  std::vector<std::pair<float, Vec3>> samples;
  SceneSolids solids;
};
Stretch stretch(const std::vector<float>& times, const std::vector<Vec3>& points, float from, float to,
                const SceneSolids& all) {
  Stretch out;
  Vec3 lo = glide(times, points, from), hi = lo;
  for (float t = from; t < to; t += kSampleStep) {
    const Vec3 at = glide(times, points, t);
    for (std::size_t k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], at[k]);
      hi[k] = std::max(hi[k], at[k]);
    }
    out.samples.emplace_back(t, at);
  }
  out.solids = near(all, lo, hi);
  return out;
}

// The nearest point to `at` clear by the slack too: straight up, sideways or
// up and sideways, at the least distance (in steps of a quarter metre). The
// slack leaves the glide through it clear on either side.
Vec3 nearest_clear(const SceneSolids& all, const Vec3& at) {
  constexpr float kFarthest = 60.0f;
  const SceneSolids solids = near(all, {at[0] - kFarthest, at[1] - kFarthest, at[2] - kFarthest},
                                  {at[0] + kFarthest, at[1] + kFarthest, at[2] + kFarthest});
  std::vector<Vec3> directions{{0, 1, 0}};
  for (int a = 0; a < 8; ++a) {
    const float angle = static_cast<float>(a) * 3.14159265f / 4.0f;
    const float x = std::cos(angle);
    const float z = std::sin(angle);
    directions.push_back({x, 0, z});
    directions.push_back({x * 0.70710678f, 0.70710678f, z * 0.70710678f});
  }
  for (float r = 0.25f; r <= kFarthest; r += 0.25f) {
    for (const Vec3& d : directions) {
      const Vec3 moved{at[0] + d[0] * r, at[1] + d[1] * r, at[2] + d[2] * r};
      if (clear(solids, moved, kLiftSlack)) return moved;
    }
  }
  return at;
}

// `at` raised the least that leaves it clear of every box and the ground.
Vec3 lifted(const SceneSolids& solids, Vec3 at) {
  const float margin = kCameraClearance + kLiftSlack;
  at[1] = std::max(at[1], solids.ground(at[0], at[2]) + margin);
  for (bool moved = true; moved;) {
    moved = false;
    for (const SolidBox& box : solids.boxes) {
      const bool over = at[0] > box.lo[0] - margin && at[0] < box.hi[0] + margin && at[2] > box.lo[2] - margin &&
                        at[2] < box.hi[2] + margin;
      if (over && at[1] > box.lo[1] - margin && at[1] < box.hi[1] + margin) {
        at[1] = box.hi[1] + margin;
        moved = true;
      }
    }
  }
  return at;
}

}  // namespace

SolidBox placed_bounds(const MeshSurface& surface, const parts::Mat4& m) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  Vec3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  for (const Vec3& p : surface.positions) {
    for (std::size_t k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  SolidBox placed{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}};
  for (int corner = 0; corner < 8; ++corner) {
    const Vec3 p{(corner & 1) ? hi[0] : lo[0], (corner & 2) ? hi[1] : lo[1], (corner & 4) ? hi[2] : lo[2]};
    for (std::size_t r = 0; r < 3; ++r) {
      const float v = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
      placed.lo[r] = std::min(placed.lo[r], v);
      placed.hi[r] = std::max(placed.hi[r], v);
    }
  }
  return placed;
}

float clearance_at(const SceneSolids& solids, const Vec3& at) {
  float nearest = at[1] - solids.ground(at[0], at[2]);
  for (const SolidBox& box : solids.boxes) {
    float outside = 0.0f;
    float inside = -std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < 3; ++k) {
      const float q = std::max(box.lo[k] - at[k], at[k] - box.hi[k]);
      outside += q > 0.0f ? q * q : 0.0f;
      inside = std::max(inside, q);
    }
    nearest = std::min(nearest, outside > 0.0f ? std::sqrt(outside) : inside);
  }
  return nearest;
}

Vec3 glide(const std::vector<float>& times, const std::vector<Vec3>& points, float t) {
  const std::size_t n = times.size();
  if (t <= times.front()) return points.front();
  if (t >= times.back()) return points.back();
  std::size_t i = 0;
  while (i + 2 < n && times[i + 1] <= t) ++i;
  // A key at the end or on either side of a cut gives its stretch a one-sided tangent.
  const std::size_t before = i > 0 && times[i - 1] < times[i] ? i - 1 : i;
  const std::size_t after = i + 2 < n && times[i + 2] > times[i + 1] ? i + 2 : i + 1;
  const float span = times[i + 1] - times[i];
  const float u = (t - times[i]) / span;
  const float u2 = u * u;
  const float u3 = u2 * u;
  Vec3 out{};
  for (std::size_t k = 0; k < 3; ++k) {
    const float m0 = (points[i + 1][k] - points[before][k]) / (times[i + 1] - times[before]) * span;
    const float m1 = (points[after][k] - points[i][k]) / (times[after] - times[i]) * span;
    out[k] = (2 * u3 - 3 * u2 + 1) * points[i][k] + (u3 - 2 * u2 + u) * m0 + (3 * u2 - 2 * u3) * points[i + 1][k] +
             (u3 - u2) * m1;
  }
  return out;
}

parts::CameraSequence kept_clear(parts::CameraSequence sequence, const SceneSolids& solids) {
  for (Vec3& eye : sequence.eyes) {
    if (!clear(solids, eye, kLiftSlack)) eye = nearest_clear(solids, eye);
  }
  // Keys a fraction of a second apart on the glide, which then rise where
  // the glide comes too near, until it clears: raising one key lifts the glide
  // around it smoothly, and a key rises at most a climb's worth above its
  // neighbours, so the camera climbs over the crowns rather than hopping.
  parts::CameraSequence out{sequence.name, {}, {}, {}};
  const bool one_target = sequence.targets.size() != sequence.times.size();
  if (one_target) out.targets = sequence.targets;
  std::vector<bool> added;  // per key of `out`: whether it may rise
  const auto keep = [&](float t, const Vec3& eye, const Vec3& target, bool may_rise) {
    out.times.push_back(t);
    out.eyes.push_back(eye);
    if (!one_target) out.targets.push_back(target);
    added.push_back(may_rise);
  };
  for (std::size_t i = 0; i < sequence.times.size(); ++i) {
    keep(sequence.times[i], sequence.eyes[i], one_target ? Vec3{} : sequence.targets[i], false);
    if (i + 1 == sequence.times.size() || sequence.times[i + 1] <= sequence.times[i]) continue;
    const float span = sequence.times[i + 1] - sequence.times[i];
    const auto count = static_cast<int>(std::ceil(span / kKeySpacing));
    for (int k = 1; k < count; ++k) {
      const float t = sequence.times[i] + span * static_cast<float>(k) / static_cast<float>(count);
      keep(t, glide(sequence.times, sequence.eyes, t), one_target ? Vec3{} : glide(sequence.times, sequence.targets, t),
           true);
    }
  }
  std::vector<float> lift(out.times.size(), 0.0f);
  const std::vector<Vec3> base = out.eyes;
  for (int round = 0; round < kRounds; ++round) {
    // How far each added key rises this round: half the most any sample of
    // the stretches either side of it has to.
    bool near_any = false;
    std::vector<float> rise(out.times.size(), 0.0f);
    for (std::size_t i = 0; i + 1 < out.times.size(); ++i) {
      if (out.times[i + 1] <= out.times[i]) continue;
      const Stretch along = stretch(out.times, out.eyes, out.times[i], out.times[i + 1], solids);
      for (const auto& [t, at] : along.samples) {
        if (clear(along.solids, at)) continue;
        near_any = true;
        const float need = lifted(along.solids, at)[1] - at[1];
        rise[i] = std::max(rise[i], need);
        rise[i + 1] = std::max(rise[i + 1], need);
      }
    }
    if (!near_any) break;
    // A framed key rises only where raising the keys added around it did not
    // clear the glide: the glide leaving it heads into a crown too close to climb over.
    const bool framed_may_rise = round >= kRounds / 2;
    for (std::size_t k = 0; k < lift.size(); ++k) {
      if (added[k] || framed_may_rise) lift[k] += 0.5f * rise[k];
    }
    // No key lower than a climb from a raised one allows, nor higher than a
    // climb from a framed key.
    for (std::size_t k = 0; k < lift.size(); ++k) {
      for (std::size_t j = 0; j < lift.size(); ++j) {
        if (!added[k]) continue;
        const float climb = kClimb * std::abs(out.times[k] - out.times[j]);
        lift[k] = added[j] ? std::max(lift[k], lift[j] - climb) : std::min(lift[k], lift[j] + climb);
      }
    }
    for (std::size_t k = 0; k < lift.size(); ++k) out.eyes[k][1] = base[k][1] + lift[k];
  }
  return out;
}

}  // namespace tavik_scene_cook::clearance
