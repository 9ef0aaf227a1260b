#pragma once
// Keeping a camera path's glide between its keys out of the tree crowns it
// flies among, its keys left as framed. The path is the glide
// `parts::camera_path` cooks: a Catmull-Rom curve through keys at their times,
// with one-sided tangents at its ends and at a cut. A crown is a few spheroids
// around clusters of its leaf cards, far tighter than their bounding box: the
// eye may pass under and between crowns wherever it was framed to.
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "geometry.hpp"
#include "scene_parts.hpp"

namespace tavik_scene_cook::clearance {

// A spheroid about a vertical axis, in metres.
struct Spheroid {
  Vec3 centre;
  float radius;       // across
  float half_height;  // along the axis
};

// The spheroid of least volume centred on the middle of `points`' bounds
// that holds every one of them.
Spheroid spheroid_around(const std::vector<Vec3>& points);
// A tree's crown: its leaf cards' triangles gathered into `parts` clusters by
// where they lie, each cluster held by the spheroid around its vertices; so
// every leaf lies in one of them.
std::vector<Spheroid> crown_around(const MeshSurface& leaves, std::size_t parts);
// Spheroids to a crown: enough to follow the tufts at its branches' ends.
inline constexpr std::size_t kCrownParts = 16;
// `spheroid` where a placement (`parts::placement`: a turn about the
// vertical, a uniform scale, a translation) puts it.
Spheroid placed(const Spheroid& spheroid, const parts::Mat4& placement);

// How far inside `spheroid` grown by `margin` on every side `at` lies: below
// 1 inside, 1 on its surface (the length of `at - centre` in units of the
// grown semi-axes).
float reach(const Spheroid& spheroid, const Vec3& at, float margin);

// The scene's crowns found by where they stand: a grid over the ground, each
// cell listing the spheroids that reach over it grown by `kMostMargin`.
class CrownField {
 public:
  static constexpr float kMostMargin = 4.0f;
  explicit CrownField(std::vector<Spheroid> spheroids);
  const std::vector<Spheroid>& spheroids() const { return spheroids_; }
  // The spheroid that `at` lies deepest in, grown by `margin` (at most
  // `kMostMargin`), if any.
  std::optional<std::size_t> deepest(const Vec3& at, float margin) const;

 private:
  static std::int64_t cell_key(std::int64_t i, std::int64_t k);
  std::vector<Spheroid> spheroids_;
  std::unordered_map<std::int64_t, std::vector<std::size_t>> cells_;
};

// Metres the camera keeps from a crown: a leaf card nearer than this fills a
// good part of the view.
inline constexpr float kCameraClearance = 1.0f;

struct SceneCrowns {
  // The height of the ground (or of water over it) at world x, z, which a
  // raised point keeps the clearance above.
  std::function<float(float, float)> ground;
  CrownField field;
};

// The glide through `points` at `times` at time `t` (clamped to the keys).
Vec3 glide(const std::vector<float>& times, const std::vector<Vec3>& points, float t);

// `sequence` (one target per key) with its keys as they are and, where the
// glide between two keys would come nearer a crown than `kCameraClearance`,
// points every quarter second between the keys that raise it over the
// crowns: the least rise that clears, easing in and out with bounded
// acceleration, each point looking along the framed glide's line of sight.
// The glide climbs off a key at a bounded rate, so where a key is framed
// close to (or inside) the canopy, the glide may pass among the leaves for
// a moment either side of it; everywhere else it keeps the clearance.
parts::CameraSequence kept_clear(const parts::CameraSequence& sequence, const SceneCrowns& scene);

}  // namespace tavik_scene_cook::clearance
