#pragma once
// The sizing and pass list of the light BVH, the alternative to the CDF
// hierarchy for choosing an emissive triangle: a linear BVH over b lights
// built every frame from Morton codes of their bounds, with a hash table of
// 4 x b slots. Everything here is computed on the CPU from b alone; the GPU
// never reports counts back.
//
// Pure functions, any thread.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tavik_light_sampling/cdf.hpp"

namespace tavik_light_sampling {

// "LiBVH Scene Extent" at creation: the order-preserving unsigned forms of
// +infinity (minimum corner) and -infinity (maximum corner), so that atomic
// minimum and maximum on the words grow the box from empty.
inline constexpr std::array<std::uint32_t, 6> kLightBvhEmptyExtent = {0xFF800000u, 0xFF800000u, 0xFF800000u,
                                                                      0x007FFFFFu, 0x007FFFFFu, 0x007FFFFFu};

// The float a word of the scene extent stands for.
float light_bvh_extent_value(std::uint32_t word);

enum class LightBvhSource : std::uint8_t {
  Clusters,   // the emissive cluster work list, resolved on the GPU
  LightList,  // a light list with its mesh-light bindings
  Nothing,    // not built: the empty result
};

struct LightBvhPlan {
  std::uint64_t num_lights = 0;  // b
  std::uint32_t groups = 0;      // d = ceil(b / 64)
  LightBvhSource source = LightBvhSource::Nothing;
  std::uint64_t light_bounds_bytes = 0;
  std::uint64_t light_indices_bytes = 0;
  std::uint64_t node_bytes = 0;
  std::uint64_t hash_table_bytes = 0;
  std::uint64_t light_bytes = 0;      // 28 for the dummy when not built
  std::uint64_t stable_id_bytes = 0;  // 8 for the dummy when not built
  std::uint64_t morton_code_bytes = 0;
  std::uint64_t cluster_metadata_bytes = 0;
  std::uint32_t hash_capacity = 0;
  friend bool operator==(const LightBvhPlan&, const LightBvhPlan&) = default;
};

// Built when b > 0 and a cluster world with its work list, or a light list
// with its mesh-light bindings, is given; the cluster world wins.
LightBvhPlan plan_light_bvh(std::uint64_t num_lights, bool cluster_world, bool emissive_work_list,
                            bool light_list_with_bindings);

// In order; the Morton codes are sorted with their light indices as payload
// between "LiBVH - Generate Morton Codes" and "LiBVH - Build Node Hierarchy".
std::vector<CdfPass> light_bvh_passes(const LightBvhPlan& plan, std::uint32_t num_work_items);

}  // namespace tavik_light_sampling
