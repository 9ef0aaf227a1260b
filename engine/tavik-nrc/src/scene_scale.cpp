/*
 * Chooses which scene bounds the cache keeps and turns them into a centre and a half-extent scale
 * per axis.
 */
#include "tavik_nrc/scene_scale.hpp"

#include <algorithm>
#include <cmath>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_nrc {

TAVIK_FEATURE_TOGGLE(kNrcUpdateSceneScale, "d06972823e123937", true);
TAVIK_FEATURE_TOGGLE(kNrcUniformSceneScale, "98c250080c70d178", true);

namespace {
constexpr float kSmallestHalfExtent = 1.1920929e-7f;  // 2^-23
}  // namespace

// Empty means the inverted infinite box on all three axes.
bool NrcSceneBounds::empty() const {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  return std::ranges::all_of(min, [](float v) { return v >= kInf; }) &&
         std::ranges::all_of(max, [](float v) { return v <= -kInf; });
}

NrcSceneBounds follow_scene_bounds(const NrcSceneBounds& stored, const NrcSceneBounds& scene, bool every_frame) {
  return every_frame || stored.empty() ? scene : stored;
}

NrcSceneTransform scene_transform(const NrcSceneBounds& bounds, bool uniform,
                                  const std::optional<Float3>& custom_scale) {
  NrcSceneTransform transform;
  // Empty bounds return the default transform, even when a custom scale is given.
  if (bounds.empty()) return transform;
  for (int axis = 0; axis < 3; ++axis) {
    transform.centre[axis] = (bounds.min[axis] + bounds.max[axis]) / 2.0f;
    // The floor keeps a flat axis from getting a zero scale.
    transform.scale[axis] = std::max((bounds.max[axis] - bounds.min[axis]) / 2.0f, kSmallestHalfExtent);
  }
  // Half extents of 5, 2 and 1 all become 5; a custom scale then replaces the result.
  if (uniform) transform.scale.fill(std::ranges::max(transform.scale));
  if (custom_scale) transform.scale = *custom_scale;
  return transform;
}

}  // namespace tavik_nrc
