/*
 * Rebuilds the acceleration inputs of skinned instances for one frame. Each listed instance loses
 * its old input, and those whose mesh data is ready become build requests, optionally carrying a
 * tier picked from the view. The requests go out as one batch, and the results are written back
 * into the shared state by instance index. The change flags are raised last, once a batch has been
 * submitted.
 */
#include "tavik_meshlet_rt_world/skinned_refresh.hpp"

#include <tavik_foundation/panic.hpp>

#include "tavik_meshlet_rt_world/toggles.hpp"

namespace tavik_meshlet_rt_world {
namespace {

// An index past the end of the span or a radius of zero or less means no override, so callers may
// pass a short or empty span.
std::optional<WorldSphere> override_of(std::span<const WorldSphere> overrides, std::uint32_t instance) {
  if (instance >= overrides.size() || overrides[instance].radius <= 0.0f) return std::nullopt;
  return overrides[instance];
}

}  // namespace

bool update_skinned_instances(SkinnedRefreshState& state, SkinnedRefreshSources& sources,
                              const std::optional<TlasLodView>& view, std::span<const WorldSphere> overrides,
                              std::uint64_t frame_counter) {
  if (state.instances.empty()) return false;
  std::vector<SkinnedClasRequest> requests;
  for (const std::uint32_t i : state.skinned_instances) {
    if (i >= state.instances.size() || i >= state.skinned_inputs.size()) {
      tavik_foundation::panic_index_out_of_bounds(i, state.instances.size());
    }
    const MeshletInstance& instance = state.instances[i];
    if (instance.state == MeshletInstanceState::Removed) continue;
    // Cleared before the readiness checks, so an instance that drops out below holds no input from
    // an earlier frame.
    state.skinned_inputs[i].reset();
    if (!sources.has_published_clusters(instance.mesh)) continue;
    const std::optional<MeshClusterRefs> refs = sources.mesh_cluster_refs(instance.mesh);
    const std::optional<std::uint32_t> first_page = sources.skinned_first_page(i, frame_counter);
    if (!refs || !first_page) continue;

    SkinnedClasRequest request{.cluster_refs = *refs, .instance = i, .mesh = instance.mesh, .first_page = *first_page};
    // Without a view, or with the toggle off, the mesh is not asked for tiers and the request
    // keeps its default tier fields.
    const std::optional<SkinnedTierRefs> tiers =
        view && kSkinnedTierSelection.get() ? sources.skinned_tier_refs(instance.mesh) : std::nullopt;
    if (tiers) {
      // The tier chosen last time is fed back into the selection; an instance with no entry passes
      // nullopt.
      const auto previous = state.skinned_tiers.find(i);
      const InstanceTier chosen = select_instance_tier(
          *view, tiers->root_center, tiers->root_radius, tiers->base_tier, tiers->tier_count,
          sources.world_transform(instance.node), override_of(overrides, i),
          previous == state.skinned_tiers.end() ? std::nullopt : std::optional<std::int32_t>(previous->second));
      state.skinned_tiers[i] = chosen.tier;
      state.skinned_tier_records[i] = {1,
                                       static_cast<std::uint32_t>(chosen.tier),
                                       1,
                                       chosen.index,
                                       static_cast<std::uint32_t>(tiers->base_tier),
                                       tiers->tier_count};
      request.has_tier = 1;
      request.tier_index = chosen.index;
    } else {
      // Only the record is dropped. The entry in skinned_tiers stays and serves as the previous
      // tier when selection resumes.
      state.skinned_tier_records.erase(i);
    }
    requests.push_back(request);
  }
  if (requests.empty()) return false;

  // The second argument alternates between 0 and 1 with the frame: frame 6 passes 0, frame 7
  // passes 1.
  const std::vector<SkinnedClasBuilt> built =
      sources.build_skinned_clas(requests, static_cast<std::uint32_t>(frame_counter % 2));
  for (const SkinnedClasBuilt& result : built) {
    if (result.input.buffer == 0) break;
    if (result.instance >= state.skinned_inputs.size()) {
      tavik_foundation::panic_index_out_of_bounds(result.instance, state.skinned_inputs.size());
    }
    state.skinned_inputs[result.instance] = result.input;
  }
  state.skinned_batch_rebuild = true;
  // OR keeps change bits that are already set.
  state.change_flags |= kChangeInstances | kChangeSkinned;
  return true;
}

}  // namespace tavik_meshlet_rt_world
