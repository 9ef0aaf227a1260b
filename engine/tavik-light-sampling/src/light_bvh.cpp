#include "tavik_light_sampling/light_bvh.hpp"

#include <bit>

#include "tavik_foundation/panic.hpp"

namespace tavik_light_sampling {

namespace {
// Every pass of the build runs one thread group per 64 lights.
constexpr std::uint64_t kLightsPerGroup = 64;
}  // namespace

float light_bvh_extent_value(std::uint32_t word) {
  // Non-negative floats were stored with the sign bit set, negative ones inverted.
  return std::bit_cast<float>((word & 0x80000000u) != 0 ? word & 0x7FFFFFFFu : ~word);
}

LightBvhPlan plan_light_bvh(std::uint64_t num_lights, bool cluster_world, bool emissive_work_list,
                            bool light_list_with_bindings) {
  LightBvhPlan plan;
  const std::uint64_t b = num_lights;
  plan.num_lights = b;
  plan.groups = static_cast<std::uint32_t>((b + kLightsPerGroup - 1) / kLightsPerGroup);
  plan.light_bounds_bytes = b * 60;
  plan.light_indices_bytes = b * 4;
  plan.node_bytes = (b + 1) * 120;
  plan.hash_table_bytes = b * 64;
  const bool built = b > 0 && (light_list_with_bindings || emissive_work_list);
  if (!built) {
    plan.light_bytes = 28;
    plan.stable_id_bytes = 8;
    return plan;
  }
  if (cluster_world && !emissive_work_list) tavik_panic("cluster light build requires an emissive work list");
  TAVIK_ASSERT(cluster_world || light_list_with_bindings, "a light BVH without a cluster world needs a light list");
  plan.source = cluster_world ? LightBvhSource::Clusters : LightBvhSource::LightList;
  plan.light_bytes = b * 28;
  plan.stable_id_bytes = b * 8;
  plan.morton_code_bytes = b * 8;
  if (cluster_world) plan.cluster_metadata_bytes = b * 12;
  plan.hash_capacity = static_cast<std::uint32_t>(4 * b);
  return plan;
}

std::vector<CdfPass> light_bvh_passes(const LightBvhPlan& plan, std::uint32_t num_work_items) {
  std::vector<CdfPass> passes;
  passes.push_back(CdfPass::fill("LiBVH Hash Table Zero"));
  if (plan.source == LightBvhSource::Nothing) return passes;
  const std::uint32_t d = plan.groups;
  if (plan.source == LightBvhSource::Clusters) {
    passes.push_back(
        CdfPass::direct("LiBVH - Resolve Emissive Cluster Lights", "resolve_emissive_cluster_lights", num_work_items));
  } else {
    passes.push_back(CdfPass::direct("LiBVH - Generate Leaf Bounds", "generate_leaf_bounds", d));
  }
  passes.push_back(CdfPass::direct("LiBVH - Generate Morton Codes", "generate_morton_codes", d));
  passes.push_back(CdfPass::direct("LiBVH - Build Node Hierarchy", "build_lbvh", d));
  passes.push_back(CdfPass::direct("LiBVH - Refit Node Hierarchy", "refit_lbvh", d));
  return passes;
}

}  // namespace tavik_light_sampling
