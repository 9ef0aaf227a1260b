#include "camera_clearance.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "tavik_foundation/panic.hpp"

namespace tavik_scene_cook::clearance {
namespace {

// Seconds between the checked samples of the glide.
constexpr float kSampleStep = 0.02f;
// Seconds between the points added between keys.
constexpr float kPointSpacing = 0.25f;
// Metres a rise clears by beyond the margin, so that the glide through the
// points, which bows a little between them, clears too.
constexpr float kSlack = 0.5f;
// The most a rise's easing in and out accelerates the camera, m/s², and the
// least time it takes, s.
constexpr float kMostAcceleration = 12.0f;
constexpr float kLeastEase = 0.4f;
// Metres the glide rises at most, and in what steps.
constexpr float kHighestRise = 40.0f;
constexpr float kRiseStep = 0.1f;
constexpr int kRounds = 200;
// Metres a second the glide climbs at most off a key.
constexpr float kClimb = 30.0f;
// A key framed near or inside a crown is left as framed: the glide keeps
// less room around it, opening to the clearance at this pace, m/s.
constexpr float kOpening = 8.0f;
// Metres inside a crown a key may stand and still be left by the glide.
constexpr float kDeepestRoom = 3.0f;
// Metres of ground a cell of the crown grid covers.
constexpr float kCell = 8.0f;

Vec3 plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 times(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

bool clear(const SceneCrowns& scene, const Vec3& at, float margin) {
  return !scene.field.deepest(at, margin) && at[1] - scene.ground(at[0], at[2]) >= kCameraClearance;
}

// The least rise that takes `at` out of the crowns grown by `margin` and the
// slack: over what it is in, and over what that rise would take it into.
float rise_out(const SceneCrowns& scene, const Vec3& at, float margin) {
  for (float rise = kRiseStep;; rise += kRiseStep) {
    if (rise >= kHighestRise || clear(scene, {at[0], at[1] + rise, at[2]}, margin + kSlack)) return rise;
  }
}

// The most `at` may grow the crowns by and stay out of them: the clearance,
// or less where it stands nearer a crown, or inside one (a negative margin
// shrinks them).
float room_at(const SceneCrowns& scene, const Vec3& at) {
  if (!scene.field.deepest(at, kCameraClearance)) return kCameraClearance;
  float lo = -kDeepestRoom, hi = kCameraClearance;
  for (int step = 0; step < 24; ++step) {
    const float mid = 0.5f * (lo + hi);
    (scene.field.deepest(at, mid) ? hi : lo) = mid;
  }
  return lo;
}

// The framed keys and, once the glide has to rise anywhere, points every
// quarter second between them, each with its rise.
struct Course {
  const parts::CameraSequence& framed;
  std::vector<float> key_rooms;    // per key, `room_at` it
  std::vector<float> point_times;  // of the points between keys
  std::vector<float> rises;        // per point

  Course(const parts::CameraSequence& sequence, const SceneCrowns& scene) : framed(sequence) {
    // The glide leaving a key may pass as near the crowns as the key
    // stands (a little short of that, so that the key itself is clear),
    // but not into them.
    for (const Vec3& eye : framed.eyes) key_rooms.push_back(std::min(room_at(scene, eye) - 0.05f, 0.0f));
  }

  bool cut_after(std::size_t i) const { return framed.times[i + 1] <= framed.times[i]; }
  float seconds_to_key(float t) const {
    float nearest = std::numeric_limits<float>::infinity();
    for (const float key : framed.times) nearest = std::min(nearest, std::abs(t - key));
    return nearest;
  }

  // The margin the glide keeps from the crowns at time `t`: the clearance,
  // or less as it comes to a key framed nearer a crown than that.
  float margin_at(float t) const {
    float margin = kCameraClearance;
    for (std::size_t k = 0; k < key_rooms.size(); ++k) {
      margin = std::min(margin, key_rooms[k] + kOpening * std::abs(t - framed.times[k]));
    }
    return margin;
  }

  void add_points() {
    for (std::size_t i = 0; i + 1 < framed.times.size(); ++i) {
      if (cut_after(i)) continue;
      const float start = framed.times[i], end = framed.times[i + 1];
      const auto count = static_cast<int>(std::ceil((end - start) / kPointSpacing));
      for (int k = 1; k < count; ++k) point_times.push_back(start + (end - start) * static_cast<float>(k) / count);
    }
    rises.assign(point_times.size(), 0.0f);
  }

  // The keys and the points in time order: each point on the framed glide,
  // raised by its rise, looking along the framed glide's line of sight.
  parts::CameraSequence cooked() const {
    parts::CameraSequence out{framed.name, {}, {}, {}};
    std::size_t p = 0;
    for (std::size_t i = 0; i < framed.times.size(); ++i) {
      out.times.push_back(framed.times[i]);
      out.eyes.push_back(framed.eyes[i]);
      out.targets.push_back(framed.targets[i]);
      for (; p < point_times.size() && (i + 1 == framed.times.size() || point_times[p] < framed.times[i + 1]); ++p) {
        const Vec3 up{0.0f, rises[p], 0.0f};
        out.times.push_back(point_times[p]);
        out.eyes.push_back(plus(glide(framed.times, framed.eyes, point_times[p]), up));
        out.targets.push_back(plus(glide(framed.times, framed.targets, point_times[p]), up));
      }
    }
    return out;
  }

  // Raises the points around each sample of `path` that comes too near a
  // crown by the rise it needs, easing in and out over a time that bounds
  // the climb's acceleration. False when every sample is clear.
  bool rise_where_near(const parts::CameraSequence& path, const SceneCrowns& scene) {
    if (point_times.empty()) add_points();
    std::vector<float> raise(point_times.size(), 0.0f);
    bool near = false;
    for (std::size_t i = 0; i + 1 < framed.times.size(); ++i) {
      if (cut_after(i)) continue;
      for (float t = framed.times[i]; t <= framed.times[i + 1]; t += kSampleStep) {
        const Vec3 at = glide(path.times, path.eyes, t);
        const float margin = margin_at(t);
        if (!scene.field.deepest(at, margin)) continue;
        near = true;
        const float rise = rise_out(scene, at, margin);
        // The ease ends at the keys either side, where the rise is 0.
        const float ease =
            std::max(kLeastEase, std::numbers::pi_v<float> * std::sqrt(rise / (2.0f * kMostAcceleration)));
        for (std::size_t p = 0; p < point_times.size(); ++p) {
          if (point_times[p] <= framed.times[i] || point_times[p] >= framed.times[i + 1]) continue;
          const float off = std::abs(point_times[p] - t);
          const float side = std::min(ease, point_times[p] < t ? t - framed.times[i] : framed.times[i + 1] - t);
          if (off >= side) continue;
          const float c = std::cos(0.5f * std::numbers::pi_v<float> * off / side);
          raise[p] = std::max(raise[p], rise * c * c);
        }
      }
    }
    // A point rises no faster from its keys than a climb, so the camera
    // neither leaps off a key nor runs away where a rise cannot clear
    // what lies close to a key.
    bool rose = false;
    for (std::size_t p = 0; p < point_times.size(); ++p) {
      const float highest = kClimb * seconds_to_key(point_times[p]);
      const float risen = std::min(highest, rises[p] + raise[p]);
      rose = rose || risen > rises[p] + 1e-3f;
      rises[p] = risen;
    }
    return near && rose;
  }
};

}  // namespace

Spheroid spheroid_around(const std::vector<Vec3>& points) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  Vec3 lo{kInf, kInf, kInf}, hi{-kInf, -kInf, -kInf};
  for (const Vec3& p : points) {
    for (std::size_t k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], p[k]);
      hi[k] = std::max(hi[k], p[k]);
    }
  }
  const Vec3 centre = times(plus(lo, hi), 0.5f);
  // Spheroids of heights from a quarter of their width to four times it:
  // for each the least that holds every point; the one of least volume wins.
  Spheroid best{centre, kInf, kInf};
  constexpr int kShapes = 96;
  for (int s = 0; s <= kShapes; ++s) {
    const float tall = std::exp2(-2.0f + 4.0f * static_cast<float>(s) / kShapes);
    float radius_squared = 0.0f;
    for (const Vec3& p : points) {
      const Vec3 d = minus(p, centre);
      radius_squared = std::max(radius_squared, d[0] * d[0] + d[2] * d[2] + d[1] * d[1] / (tall * tall));
    }
    const float radius = std::sqrt(radius_squared);
    if (radius * radius * radius * tall < best.radius * best.radius * best.half_height) {
      best = {centre, radius, radius * tall};
    }
  }
  return best;
}

std::vector<Spheroid> crown_around(const MeshSurface& leaves, std::size_t parts) {
  std::vector<Vec3> middles;
  for (std::size_t i = 0; i + 2 < leaves.indices.size(); i += 3) {
    Vec3 sum{};
    for (std::size_t v = 0; v < 3; ++v) sum = plus(sum, leaves.positions[leaves.indices[i + v]]);
    middles.push_back(times(sum, 1.0f / 3.0f));
  }
  if (middles.empty()) return {};
  const auto distance_squared = [](const Vec3& a, const Vec3& b) { return dot(minus(a, b), minus(a, b)); };
  // Seeds spread as far apart as they go, then rounds of moving each centre
  // to the middle of the triangles nearest it.
  std::vector<Vec3> centres{middles.front()};
  std::vector<float> nearest(middles.size(), std::numeric_limits<float>::infinity());
  while (centres.size() < std::min(parts, middles.size())) {
    std::size_t farthest = 0;
    for (std::size_t m = 0; m < middles.size(); ++m) {
      nearest[m] = std::min(nearest[m], distance_squared(middles[m], centres.back()));
      if (nearest[m] > nearest[farthest]) farthest = m;
    }
    centres.push_back(middles[farthest]);
  }
  std::vector<std::size_t> cluster(middles.size(), 0);
  constexpr int kRounds = 16;
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t m = 0; m < middles.size(); ++m) {
      for (std::size_t c = 0; c < centres.size(); ++c) {
        if (distance_squared(middles[m], centres[c]) < distance_squared(middles[m], centres[cluster[m]])) {
          cluster[m] = c;
        }
      }
    }
    std::vector<Vec3> sums(centres.size(), Vec3{});
    std::vector<float> counts(centres.size(), 0.0f);
    for (std::size_t m = 0; m < middles.size(); ++m) {
      sums[cluster[m]] = plus(sums[cluster[m]], middles[m]);
      counts[cluster[m]] += 1.0f;
    }
    for (std::size_t c = 0; c < centres.size(); ++c) {
      if (counts[c] > 0) centres[c] = times(sums[c], 1.0f / counts[c]);
    }
  }
  std::vector<std::vector<Vec3>> members(centres.size());
  for (std::size_t m = 0; m < middles.size(); ++m) {
    for (std::size_t v = 0; v < 3; ++v) members[cluster[m]].push_back(leaves.positions[leaves.indices[3 * m + v]]);
  }
  std::vector<Spheroid> crown;
  for (const std::vector<Vec3>& points : members) {
    if (!points.empty()) crown.push_back(spheroid_around(points));
  }
  return crown;
}

Spheroid placed(const Spheroid& spheroid, const parts::Mat4& m) {
  const Vec3& c = spheroid.centre;
  const float scale = std::sqrt(m[4] * m[4] + m[5] * m[5] + m[6] * m[6]);
  Vec3 centre{};
  for (std::size_t r = 0; r < 3; ++r) centre[r] = m[r] * c[0] + m[4 + r] * c[1] + m[8 + r] * c[2] + m[12 + r];
  return {centre, spheroid.radius * scale, spheroid.half_height * scale};
}

float reach(const Spheroid& spheroid, const Vec3& at, float margin) {
  const Vec3 d = minus(at, spheroid.centre);
  const float across = spheroid.radius + margin;
  const float along = spheroid.half_height + margin;
  return std::sqrt((d[0] * d[0] + d[2] * d[2]) / (across * across) + d[1] * d[1] / (along * along));
}

std::int64_t CrownField::cell_key(std::int64_t i, std::int64_t k) { return (i << 32) ^ (k & 0xffffffff); }

CrownField::CrownField(std::vector<Spheroid> spheroids) : spheroids_(std::move(spheroids)) {
  for (std::size_t c = 0; c < spheroids_.size(); ++c) {
    const Spheroid& crown = spheroids_[c];
    const float r = crown.radius + kMostMargin;
    const auto first = [](float v) { return static_cast<std::int64_t>(std::floor(v / kCell)); };
    for (std::int64_t i = first(crown.centre[0] - r); i <= first(crown.centre[0] + r); ++i) {
      for (std::int64_t k = first(crown.centre[2] - r); k <= first(crown.centre[2] + r); ++k) {
        cells_[cell_key(i, k)].push_back(c);
      }
    }
  }
}

std::optional<std::size_t> CrownField::deepest(const Vec3& at, float margin) const {
  TAVIK_ASSERT(margin <= kMostMargin, "a crown grown by {} m may reach past the cells that list it", margin);
  const auto cell = cells_.find(cell_key(static_cast<std::int64_t>(std::floor(at[0] / kCell)),
                                         static_cast<std::int64_t>(std::floor(at[2] / kCell))));
  if (cell == cells_.end()) return std::nullopt;
  std::optional<std::size_t> found;
  float least = 1.0f;
  for (const std::size_t c : cell->second) {
    const float r = reach(spheroids_[c], at, margin);
    if (r < least) {
      least = r;
      found = c;
    }
  }
  return found;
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

parts::CameraSequence kept_clear(const parts::CameraSequence& sequence, const SceneCrowns& scene) {
  Course course(sequence, scene);
  parts::CameraSequence path = sequence;
  for (int round = 0; round < kRounds && course.rise_where_near(path, scene); ++round) path = course.cooked();
  return path;
}

}  // namespace tavik_scene_cook::clearance
