#pragma once
// The level-of-detail tier at which one meshlet instance is ray traced, chosen
// on the CPU from its bounding sphere, its transform and the frame's view, with
// a 10 % hysteresis band around the previous frame's tier. Pure function.

#include <array>
#include <cstdint>
#include <optional>

namespace tavik_meshlet_rt_world {

// A point p is inside a plane when dot(plane.xyz, p) + plane.w >= 0.
struct TlasLodView {
  std::array<std::array<float, 4>, 6> frustum_planes{};
  std::array<float, 3> camera_position{};
  float lod_scale = 1.0f;  // distances are divided by it
};

struct WorldSphere {
  std::array<float, 3> center{};
  float radius = 0.0f;
};

struct InstanceTier {
  std::int32_t tier = 0;    // signed tier number: 2^tier <= K < 2^(tier+1)
  std::uint32_t index = 0;  // into the mesh's tier list, finest first
  bool operator==(const InstanceTier&) const = default;
};

// The tier measure K: distance from the camera to the sphere's surface over
// the instance's scale, in units of the view's LOD scale and the tier scale,
// multiplied by the off-screen factor outside the frustum.
float tier_measure(const TlasLodView& view, const std::array<float, 3>& local_center, float local_radius,
                   const std::array<std::array<float, 4>, 4>& transform,
                   const std::optional<WorldSphere>& world_sphere);

// floor(log2(K)) kept at `previous_tier` while K stays within 10 % of its band.
std::int32_t tier_number(float measure, std::optional<std::int32_t> previous_tier);

InstanceTier select_instance_tier(const TlasLodView& view, const std::array<float, 3>& local_center, float local_radius,
                                  std::int32_t base_tier, std::uint32_t tier_count,
                                  const std::array<std::array<float, 4>, 4>& transform,
                                  const std::optional<WorldSphere>& world_sphere,
                                  std::optional<std::int32_t> previous_tier);

}  // namespace tavik_meshlet_rt_world
