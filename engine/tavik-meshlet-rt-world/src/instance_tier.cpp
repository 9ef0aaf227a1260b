/*
 * Picks a detail tier for one instance from its distance to the camera. The distance is scaled
 * into a measure, floor(log2) of the measure is the tier number, and that number relative to the
 * base tier is clamped to an index. The previous tier, if given, damps switching at tier borders.
 */
#include "tavik_meshlet_rt_world/instance_tier.hpp"

#include <algorithm>
#include <cmath>

#include "tavik_meshlet_rt_world/toggles.hpp"

namespace tavik_meshlet_rt_world {
namespace {

float length3(const std::array<float, 4>& column) {
  return std::sqrt(column[0] * column[0] + column[1] * column[1] + column[2] * column[2]);
}

std::int32_t floor_to_i32(float value) {
  if (std::isnan(value)) return 0;
  // 2147483520 is the largest float below 2^31. Converting a float outside the integer range is
  // undefined, so both ends saturate before the cast.
  if (value > 2147483520.0f) return 0x7FFFFFFF;
  if (value < -2147483648.0f) return static_cast<std::int32_t>(0x80000000u);
  return static_cast<std::int32_t>(value);
}

}  // namespace

float tier_measure(const TlasLodView& view, const std::array<float, 3>& local_center, float local_radius,
                   const std::array<std::array<float, 4>, 4>& transform,
                   const std::optional<WorldSphere>& world_sphere) {
  // The longest axis column stands for the scale. A NaN column is skipped, and the floor of 1e-8
  // keeps the later division from dividing by zero.
  float scale = 0.0f;
  for (int axis = 0; axis < 3; ++axis) {
    const float length = length3(transform[axis]);
    if (!std::isnan(length)) scale = std::max(scale, length);
  }
  scale = std::max(scale, 1e-8f);
  WorldSphere sphere;
  if (world_sphere) {
    sphere = *world_sphere;
  } else {
    for (int i = 0; i < 3; ++i) {
      sphere.center[i] = transform[0][i] * local_center[0] + transform[1][i] * local_center[1] +
                         transform[2][i] * local_center[2] + transform[3][i];
    }
    sphere.radius = local_radius * scale;
  }
  const float dx = view.camera_position[0] - sphere.center[0];
  const float dy = view.camera_position[1] - sphere.center[1];
  const float dz = view.camera_position[2] - sphere.center[2];
  // Distance runs to the sphere's surface; a camera inside the sphere gets 0.001 instead of a
  // negative value.
  const float d = std::max(std::sqrt(dx * dx + dy * dy + dz * dz) - sphere.radius, 0.001f);
  float measure = d * (kTierScale.get() / std::max(view.lod_scale, 1e-8f)) / scale;
  const bool off_screen = std::ranges::any_of(view.frustum_planes, [&](const std::array<float, 4>& plane) {
    return plane[0] * sphere.center[0] + plane[1] * sphere.center[1] + plane[2] * sphere.center[2] + plane[3] <
           -sphere.radius;
  });
  if (off_screen) measure *= std::max(kOffscreenFactor.get(), 1.0f);
  return measure;
}

std::int32_t tier_number(float measure, std::optional<std::int32_t> previous_tier) {
  const std::int32_t tier = floor_to_i32(std::floor(std::log2(std::max(measure, 1e-30f))));
  if (previous_tier && tier != *previous_tier) {
    // Ten percent of hysteresis: with previous tier 2 the band is 4 to 8, so a measure of 8.5
    // keeps tier 2, although its own tier is 3, and the switch comes at 8.8.
    const float band_low = static_cast<float>(std::exp2(static_cast<double>(*previous_tier)));
    const float band_high = static_cast<float>(std::exp2(static_cast<double>(*previous_tier) + 1.0));
    if (band_low / 1.1f <= measure && measure < band_high * 1.1f) return *previous_tier;
  }
  return tier;
}

InstanceTier select_instance_tier(const TlasLodView& view, const std::array<float, 3>& local_center, float local_radius,
                                  std::int32_t base_tier, std::uint32_t tier_count,
                                  const std::array<std::array<float, 4>, 4>& transform,
                                  const std::optional<WorldSphere>& world_sphere,
                                  std::optional<std::int32_t> previous_tier) {
  const std::int32_t tier =
      tier_number(tier_measure(view, local_center, local_radius, transform, world_sphere), previous_tier);
  const std::uint32_t last = tier_count == 0 ? 0 : tier_count - 1;
  // Unsigned subtraction wraps where the signed one could overflow. A tier below the base gives
  // index 0; tier 9, base 3 and 4 tiers give rel 6, clamped to 3.
  const auto rel = static_cast<std::int32_t>(static_cast<std::uint32_t>(tier) - static_cast<std::uint32_t>(base_tier));
  const std::uint32_t index = rel < 0 ? 0 : std::min(static_cast<std::uint32_t>(rel), last);
  return {tier, index};
}

}  // namespace tavik_meshlet_rt_world
