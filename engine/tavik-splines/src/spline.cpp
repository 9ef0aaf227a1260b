/*
 * Samples a keyframed curve: evaluate finds the segment that holds the time, turns the time into a
 * parameter u from 0 up to but not including 1, and hands the two keys to the formula chosen by
 * the segment's first key. Floats and vectors use plain arithmetic, while quaternions go through
 * mix_rotation or, for Catmull-Rom, through their four components. Nothing is cached, so calls
 * share no state beyond the keys they read.
 */
#include "tavik_splines/spline.hpp"

#include <cmath>
#include <numbers>
#include <type_traits>

#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

namespace tavik_splines {

namespace {

// Component-wise arithmetic works on floats and vectors; quaternions take part
// as (x, y, z, w) 4-vectors and come back unnormalised.
template <typename V>
auto components(const V& value) {
  if constexpr (std::is_same_v<V, glm::quat>) {
    return glm::vec4(value.x, value.y, value.z, value.w);
  } else {
    return value;
  }
}

template <typename V, typename C>
V from_components(const C& c) {
  if constexpr (std::is_same_v<V, glm::quat>) {
    // The glm constructor takes w first, although the 4-vector stores it last.
    return glm::quat(c.w, c.x, c.y, c.z);
  } else {
    return c;
  }
}

template <typename V>
V blend(const V& a, const V& b, float s) {
  if constexpr (std::is_same_v<V, glm::quat>) {
    return mix_rotation(a, b, s);
  } else {
    // This form gives exactly a at s = 0 and exactly b at s = 1 for finite values.
    return (1.0F - s) * a + s * b;
  }
}

template <typename V>
V catmull_rom(const SplineKey<V>& before, const SplineKey<V>& a, const SplineKey<V>& b, const SplineKey<V>& after,
              float u) {
  const float span = b.time - a.time;
  // Slopes are per unit of time, so multiplying by the span converts them to u. The divisors are
  // positive because evaluate only passes a segment with a.time < b.time, and ascending neighbours
  // can only widen the gap.
  const auto m0 = (components(b.value) - components(before.value)) / (b.time - before.time) * span;
  const auto m1 = (components(after.value) - components(a.value)) / (after.time - a.time) * span;
  const float u2 = u * u;
  const float u3 = u2 * u;
  const float h00 = 2.0F * u3 - 3.0F * u2 + 1.0F;
  const float h10 = u3 - 2.0F * u2 + u;
  const float h01 = 3.0F * u2 - 2.0F * u3;
  const float h11 = u3 - u2;
  return from_components<V>(h00 * components(a.value) + h10 * m0 + h01 * components(b.value) + h11 * m1);
}

template <typename V>
V bezier(const V& a, const V& c0, const SplineInterpolation<V>& next, const V& b, float u) {
  // Stays null when the key that ends the segment has no handle; the curve is then quadratic, with
  // c0 as its one control point.
  const V* c1 = nullptr;
  // Declared out here because c1 may point to it until the end of the function.
  V mirrored{};
  if (const auto* handle = std::get_if<Bezier<V>>(&next)) {
    mirrored = from_components<V>(2.0F * components(b) - components(handle->handle));
    c1 = &mirrored;
  } else if (const auto* in_out = std::get_if<BezierInOut<V>>(&next)) {
    c1 = &in_out->in_handle;
  }
  const float v = 1.0F - u;
  // Rotations use repeated blending between control points, as a weighted sum would leave the unit
  // sphere.
  if constexpr (std::is_same_v<V, glm::quat>) {
    if (c1 == nullptr) {
      return blend(blend(a, c0, u), blend(c0, b, u), u);
    }
    const V q0 = blend(a, c0, u);
    const V q1 = blend(c0, *c1, u);
    const V q2 = blend(*c1, b, u);
    return blend(blend(q0, q1, u), blend(q1, q2, u), u);
  } else {
    if (c1 == nullptr) {
      return c0 + v * v * (a - c0) + u * u * (b - c0);
    }
    return v * v * v * a + 3.0F * v * v * u * c0 + 3.0F * v * u * u * *c1 + u * u * u * b;
  }
}

}  // namespace

glm::quat mix_rotation(const glm::quat& a, const glm::quat& b_in, float s) {
  glm::vec4 va = components(a);
  glm::vec4 vb = components(b_in);
  float d = glm::dot(va, vb);
  // q and -q are the same rotation; flipping one sign selects the shorter way round.
  if (d < 0.0F) {
    vb = -vb;
    d = -d;
  }
  constexpr float kNearlyParallel = 1.0F - 1.0F / 8388608.0F;  // 1 - 2^-23
  // Also catches d at or above 1, where acos gives 0 or NaN and the division below would fail.
  if (d > kNearlyParallel) {
    return from_components<glm::quat>(glm::normalize(va + (vb - va) * s));
  }
  const float theta = std::acos(d);
  return from_components<glm::quat>((va * std::sin((1.0F - s) * theta) + vb * std::sin(s * theta)) / std::sin(theta));
}

template <typename V>
std::optional<V> Spline<V>::evaluate(float time) const {
  const std::size_t n = keys.size();
  if (n == 0) {
    return std::nullopt;
  }
  if (n == 1 || std::isnan(time)) {
    return keys.front().value;
  }
  // Branch-free lower bound: the last key whose time is <= `time`, or 0.
  std::size_t size = n;
  std::size_t base = 0;
  while (size > 1) {
    const std::size_t half = size / 2;
    // The answer stays within size keys from base. With times 0 to 3 and time 1.5, mid 2 is
    // rejected, then mid 1 accepted.
    const std::size_t mid = base + half;
    base = keys[mid].time <= time ? mid : base;
    size -= half;
  }
  // Past this check keys[base + 1] exists and is later than the time, so the division for u is
  // never by zero.
  if (keys[base].time > time || base == n - 1) {
    // Outside the key range: clamp.
    return time <= keys.front().time ? keys.front().value : keys.back().value;
  }

  const SplineKey<V>& a = keys[base];
  const SplineKey<V>& b = keys[base + 1];
  const float u = (time - a.time) / (b.time - a.time);
  const auto& kind = a.interpolation;
  if (const auto* step = std::get_if<Step>(&kind)) {
    return u < step->threshold ? a.value : b.value;
  }
  if (std::holds_alternative<Linear>(kind)) {
    return blend(a.value, b.value, u);
  }
  if (std::holds_alternative<Cosine>(kind)) {
    const float w = (1.0F - std::cos(std::numbers::pi_v<float> * u)) * 0.5F;
    return blend(a.value, b.value, w);
  }
  if (std::holds_alternative<CatmullRom>(kind)) {
    const SplineKey<V>& before = base > 0 ? keys[base - 1] : a;
    const SplineKey<V>& after = base + 2 < n ? keys[base + 2] : b;
    return catmull_rom(before, a, b, after, u);
  }
  if (const auto* handle = std::get_if<Bezier<V>>(&kind)) {
    return bezier(a.value, handle->handle, b.interpolation, b.value, u);
  }
  // The last alternative left, so get cannot throw.
  const auto& in_out = std::get<BezierInOut<V>>(kind);
  return bezier(a.value, in_out.out_handle, b.interpolation, b.value, u);
}

// These match the extern declarations in the header; another value type needs a line in both
// places.
template struct Spline<float>;
template struct Spline<glm::vec3>;
template struct Spline<glm::quat>;

}  // namespace tavik_splines
