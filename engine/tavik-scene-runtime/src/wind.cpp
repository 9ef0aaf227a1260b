/*
 * Computes a scrolling wind field from two octaves of gradient noise and turns it into forces on
 * cloth vertices. `wind_at` samples the noise once per horizontal axis with different seeds, and
 * `sample_cloth_wind` evaluates it at each vertex's world position, weakens it by facing and
 * returns it to the cloth's local space. The field keeps no state: movement comes from the scroll
 * offset the caller passes in.
 */
#include "tavik_scene_runtime/wind.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/panic.hpp"
#include "wind_noise.hpp"

namespace tavik_scene_runtime::wind {

TAVIK_FEATURE_TOGGLE(kClothWind, "e295534f816850ff", false, 8.0F, 0.15F);

namespace detail {

std::uint32_t to_u32_saturating(float value) {
  // The largest float below 2^32; every float above it is at least 2^32.
  constexpr float kLargestBelow2To32 = 4294967040.0F;
  // Written as a negated comparison so that NaN also lands here; casting NaN or an out-of-range
  // float to an integer is undefined.
  if (!(value > 0.0F)) return 0;
  if (value > kLargestBelow2To32) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

std::uint32_t corner_bits(float corner) {
  if (std::isnan(corner)) return 0;
  if (corner >= 0.0F) return to_u32_saturating(corner);
  constexpr float kInt32Min = -2147483648.0F;
  // The signed step gives -1 the bits 0xFFFFFFFF. The clamp keeps the cast within the 32-bit
  // range.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(std::max(corner, kInt32Min)));
}

std::uint32_t corner_hash(float cx, float cy, std::uint32_t seed) {
  // Unsigned arithmetic wraps by definition, so overflow is part of the hash. A seed of 0 makes
  // the product 0, and the shifts below keep it 0.
  const std::uint32_t hx = seed * (corner_bits(cx) * 5749U + 2109883U);
  const std::uint32_t hy = corner_bits(cy) * 15061U + 2439882U;
  // Going through a float rounds away the low bits of large products.
  std::uint32_t h = to_u32_saturating(static_cast<float>(hx * hy));
  h ^= h << 13;
  h ^= h >> 17;
  h ^= h << 5;
  return h;
}

}  // namespace detail

namespace {

constexpr float kTwoPi = 6.2831855F;
constexpr float kTwoToMinus32 = 1.0F / 4294967296.0F;

float corner_contribution(float cx, float cy, std::uint32_t seed, float dx, float dy) {
  // Maps the hash to an angle from 0 to a full turn: 1073741824 becomes 0.25, a quarter turn, so
  // the contribution is about `dy`.
  const float angle = static_cast<float>(detail::corner_hash(cx, cy, seed)) * kTwoToMinus32 * kTwoPi;
  return std::cos(angle) * dx + std::sin(angle) * dy;
}

// Flat at both ends, so neighbouring cells join without a crease; 0.25 gives 0.0625 * 2.5 =
// 0.15625.
float smoothstep_weight(float t) { return t * t * (3.0F - 2.0F * t); }

float octave(float x, float y, float frequency, std::uint32_t seed) {
  const float px = x * frequency;
  const float py = y * frequency;
  const float x0 = std::floor(px);
  const float y0 = std::floor(py);
  const float x1 = x0 + 1.0F;
  const float y1 = y0 + 1.0F;
  const float dx0 = px - x0, dx1 = px - x1;
  const float dy0 = py - y0, dy1 = py - y1;
  const float c00 = corner_contribution(x0, y0, seed, dx0, dy0);
  const float c10 = corner_contribution(x1, y0, seed, dx1, dy0);
  const float c01 = corner_contribution(x0, y1, seed, dx0, dy1);
  const float c11 = corner_contribution(x1, y1, seed, dx1, dy1);
  const float sx = smoothstep_weight(px - x0);
  const float sy = smoothstep_weight(py - y0);
  const float a = c00 + (c10 - c00) * sx;
  const float b = c01 + (c11 - c01) * sx;
  const float v = a + (b - a) * sy;
  // Moves the signed noise to centre on 0.5. On a lattice corner both offsets and weights are 0,
  // so the result is exactly 0.5.
  return 0.5F * v + 0.5F;
}

}  // namespace

float wind_noise(float x, float y, std::uint32_t seed) {
  const float low = octave(x, y, 8.0F, seed);
  const float high = octave(x, y, 16.0F, seed);
  // Four fifths low octave and one fifth high: 0.6 and 0.4 give 0.4 + 0.2 * 0.8 = 0.56.
  return high + (low - high) * 0.8F;
}

glm::vec3 wind_at(glm::vec3 p, glm::vec2 scroll_offset, const WindSettings& settings) {
  // 8192 world units span one noise unit, or eight cells of the low octave. The sine bends the
  // pattern by up to 0.1.
  const float sx = scroll_offset.x + p.x / 8192.0F + 0.5F + std::sin((p.x + p.y) / 10.0F) / 10.0F;
  const float sz = scroll_offset.y + p.z / 8192.0F + 0.5F + std::sin((p.y + p.z) / 10.0F) / 10.0F;
  const float m1 = wind_noise(sx, sz, kWindSeedX);
  const float m2 = wind_noise(sx, sz, kWindSeedZ);
  // Subtracting 0.5 centres the gusts on zero, so the bias alone sets the mean push. A sample of
  // 0.6 with bias 0.5 and strength 10 gives 6 along a direction of 1.
  return {settings.direction[0] * (m1 - 0.5F + settings.directional_bias) * settings.strength, 0.0F,
          settings.direction[1] * (m2 - 0.5F + settings.directional_bias) * settings.strength};
}

void sample_cloth_wind(std::span<const glm::vec3> positions, std::span<const glm::vec3> normals, const ClothPose& pose,
                       const WindSettings& wind, glm::vec2 scroll_offset, const ClothWindSettings& cloth,
                       std::vector<glm::vec3>& forces) {
  TAVIK_ASSERT(positions.size() == normals.size(), "cloth wind: {} positions but {} normals", positions.size(),
               normals.size());
  forces.reserve(forces.size() + positions.size());
  // The conjugate undoes the rotation only for a unit quaternion.
  const glm::quat to_local = glm::conjugate(pose.rotation);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    const glm::vec3 world_position = glm::vec3(pose.world * glm::vec4(positions[i], 1.0F));
    const glm::vec3 w = wind_at(world_position, scroll_offset, wind) * cloth.scale;
    const glm::vec3 normal = pose.rotation * normals[i];
    const float length = glm::length(w);
    // A wind without a usable direction pushes every vertex by the edge-on share.
    const glm::vec3 direction = std::isfinite(length) && length > 0.0F ? w / length : glm::vec3(0.0F);
    // The absolute value lets both sides of the sheet catch wind. With `min_facing` 0.2 and a dot
    // product of 0.5 the share is 0.2 + 0.8 * 0.5 = 0.6.
    const float facing = cloth.min_facing + (1.0F - cloth.min_facing) * std::abs(glm::dot(direction, normal));
    // Appends, so forces already in the list stay in front.
    forces.push_back((to_local * (w * facing)) / pose.scale);
  }
}

ClothWindSettings effective_cloth_wind(const ClothWindSettings& own) {
  // Settings equal to the retail value follow the toggle's current value; any other value stands
  // for itself.
  if (own == kClothWind->retail()) return kClothWind.get();
  return own;
}

}  // namespace tavik_scene_runtime::wind

tavik_feature_toggles::Json
tavik_feature_toggles::ToggleValue<tavik_scene_runtime::wind::ClothWindSettings>::json_schema() {
  Json schema = RecordForm::json_schema();
  Json& properties = schema["properties"];
  properties["scale"]["description"] =
      "Scales the wind, whose shader is written in displacement rather than acceleration, into an\nacceleration.";
  properties["min_facing"]["description"] =
      "The share of the wind a vertex edge-on to it still takes; 1 gives every vertex the full push\nregardless of "
      "which way it faces.";
  schema["description"] =
      "How the scene's wind pushes a cloth. The wind itself is the one the foliage sways with; these\nonly decide how "
      "much of it reaches a sheet, and how much of that a vertex takes depending on\nwhich way it faces.";
  return schema;
}
