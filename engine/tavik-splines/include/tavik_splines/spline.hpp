#pragma once
// Keyframed splines: a list of keys, each with a time, a value and the
// interpolation of the segment that starts at it, sampled at any time. Camera
// playback samples one position and one rotation spline per node track and the
// lens values every frame, so `Spline::evaluate` allocates nothing and its
// search takes a number of probes that depends on the key count alone.
//
// Values are 32-bit floats, glm::vec3 and glm::quat. Keys are expected in
// ascending time; nothing sorts or checks them. Splines are plain values: any
// thread may sample a spline no one is changing.

#include <optional>
#include <variant>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace tavik_splines {

// How the segment that starts at a key is interpolated.
// The value jumps to the next key's once the segment parameter reaches `threshold`.
struct Step {
  float threshold = 0.5F;
};
struct Linear {};
// Linear with a cosine ease in and out.
struct Cosine {};
// Cubic Hermite whose tangents come from the neighbouring keys; a segment
// without a neighbour on one side takes its own end key there (a one-sided
// tangent), so first and last segments sample like the others.
struct CatmullRom {};
// One handle: the first control point of the segment that starts at this key;
// the segment that ends at this key uses its mirror image through the value.
template <typename V>
struct Bezier {
  V handle{};
};
// Separate handles for the segment that ends here and the one that starts here.
template <typename V>
struct BezierInOut {
  V in_handle{};
  V out_handle{};
};

template <typename V>
using SplineInterpolation = std::variant<Step, Linear, Cosine, CatmullRom, Bezier<V>, BezierInOut<V>>;

template <typename V>
struct SplineKey {
  float time = 0.0F;
  V value{};
  SplineInterpolation<V> interpolation = Linear{};
};

template <typename V>
struct Spline {
  std::vector<SplineKey<V>> keys;

  // The value at `time`. No value for an empty spline. Times at or outside the
  // key range clamp to the first or last key; a NaN time gives the first key's
  // value. Every other time yields a value.
  std::optional<V> evaluate(float time) const;
};

// The rotation blend used by quaternion splines: shorter arc; spherical
// interpolation, or a normalised linear mix when the two are nearly equal
// (dot product above 1 - 2^-23).
glm::quat mix_rotation(const glm::quat& a, const glm::quat& b, float s);

extern template struct Spline<float>;
extern template struct Spline<glm::vec3>;
extern template struct Spline<glm::quat>;

}  // namespace tavik_splines
