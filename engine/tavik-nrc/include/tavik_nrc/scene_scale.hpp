#pragma once
// Where the cache's positional encoding places the scene: positions enter the
// network as (position − centre) / scale, so the scene's box maps onto
// [−1, 1] per axis (or on the largest axis, keeping proportions). The bounds
// are taken once, from the first frame with geometry, unless
// `kNrcUpdateSceneScale` asks for them every frame; a change moves the
// mapping but keeps the weights.
//
// Pure functions; the toggles are read by the caller.

#include <array>
#include <limits>
#include <optional>

#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace tavik_nrc {

using Float3 = std::array<float, 3>;

struct NrcSceneBounds {
  Float3 min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
             std::numeric_limits<float>::infinity()};
  Float3 max{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
             -std::numeric_limits<float>::infinity()};

  // No geometry: every minimum at +∞ and every maximum at −∞.
  bool empty() const;
};

struct NrcSceneTransform {
  Float3 centre{0.0f, 0.0f, 0.0f};
  Float3 scale{1.0f, 1.0f, 1.0f};
  friend bool operator==(const NrcSceneTransform&, const NrcSceneTransform&) = default;
};

// The bounds the cache keeps this frame: the scene's when asked every frame
// or while it holds none yet, else the ones it has.
NrcSceneBounds follow_scene_bounds(const NrcSceneBounds& stored, const NrcSceneBounds& scene, bool every_frame);

// Centre and half extent of the bounds, each half extent at least 2^−23 so a
// flat scene never divides by zero; `uniform` takes the largest half extent
// on every axis. A custom scale replaces the computed one, the centre stays.
// Empty bounds give centre 0 and scale 1.
NrcSceneTransform scene_transform(const NrcSceneBounds& bounds, bool uniform,
                                  const std::optional<Float3>& custom_scale = std::nullopt);

// Whether the scene bounds are taken every frame (else once).
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kNrcUpdateSceneScale;  // d06972823e123937, true
// Whether the scale is the largest half extent on all three axes.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kNrcUniformSceneScale;  // 98c250080c70d178, true

}  // namespace tavik_nrc
