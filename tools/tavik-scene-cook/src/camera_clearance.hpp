#pragma once
// Keeping a camera path out of the scene's solid content: the ground and the
// boxes that bound what stands on it (tree crowns and trunks, rocks,
// buildings). The path is the glide `parts::camera_path` cooks: a
// Catmull-Rom curve through keys at their times, with one-sided tangents at
// its ends and at a cut.
#include <functional>
#include <vector>

#include "geometry.hpp"
#include "scene_parts.hpp"

namespace tavik_scene_cook::clearance {

// An axis-aligned box in the engine's frame.
struct SolidBox {
  Vec3 lo, hi;
};
// The box `surface` fills once placed by `transform` (column-major, as
// `parts::placement` makes it).
SolidBox placed_bounds(const MeshSurface& surface, const parts::Mat4& transform);

struct SceneSolids {
  // The height of the ground (or of water over it) at world x, z.
  std::function<float(float, float)> ground;
  std::vector<SolidBox> boxes;
};

// Metres the camera keeps from every box and above the ground: a leaf card
// or a wall nearer than this fills a good part of the view.
inline constexpr float kCameraClearance = 1.5f;

// Metres from `at` to the nearest box or down to the ground, whichever is
// nearer; negative inside a box or below the ground.
float clearance_at(const SceneSolids& solids, const Vec3& at);

// The glide through `points` at `times` at time `t` (clamped to the keys).
Vec3 glide(const std::vector<float>& times, const std::vector<Vec3>& points, float t);

// `sequence` (one target per key) with every key that comes nearer to the
// solids than `kCameraClearance` moved the least that clears it (its time and
// target kept, so it frames the same view), and keys added where the glide
// between two keys would come nearer: each lifted over what the glide passed
// through, looking where the glide looked.
parts::CameraSequence kept_clear(parts::CameraSequence sequence, const SceneSolids& solids);

}  // namespace tavik_scene_cook::clearance
