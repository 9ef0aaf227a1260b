/*
 * Keeps the instance book consistent as mesh instances are added, removed or gain published
 * clusters. Adding fills the instance's record and its mesh's list, then queues it as static or
 * skinned; removing takes it out of those tables again. Changes are signalled through change_flags
 * and the pending lists.
 */
#include "tavik_meshlet_rt_world/instances.hpp"

#include <algorithm>
#include <array>

namespace tavik_meshlet_rt_world {

std::uint8_t instance_mask(std::optional<std::uint32_t> category) {
  constexpr std::array<std::uint8_t, 8> kMasks{1, 2, 4, 8, 1, 0, 0, 0};
  if (!category) return 1;
  // Categories wrap at 8 and a zero entry falls back to 1, so the mask is never 0: category 10
  // gives 4 and category 5 gives 1.
  const std::uint8_t mask = kMasks[*category % 8];
  return mask == 0 ? 1 : mask;
}

void add_instances(MeshletInstanceBook& book, std::span<const InstanceEntry> entries, std::uint32_t mesh,
                   MeshletInstanceState state, InstanceComposer& composer) {
  composer.register_mesh(mesh);
  const std::uint8_t mask = instance_mask(composer.mesh_category(mesh));
  SkinnedRefreshState& r = book.refresh;
  if (!entries.empty()) {
    // The tables are indexed by instance number, so they must reach the largest one before the
    // loop writes.
    const std::uint32_t largest =
        std::ranges::max_element(entries, {}, [](const InstanceEntry& e) { return e.instance; })->instance;
    if (largest >= r.instances.size()) {
      r.instances.resize(std::size_t{largest} + 1);
      r.skinned_inputs.resize(std::size_t{largest} + 1);
    }
  }
  for (const InstanceEntry& entry : entries) {
    // An instance added again, even twice in one call, is removed first, so that mesh lists hold
    // it once and the old queues drop it.
    if (r.instances[entry.instance].state != MeshletInstanceState::Removed) remove_instance(book, entry.instance);
    r.instances[entry.instance] = {.node = entry.node, .mesh = mesh, .mask = mask, .state = state};
    book.mesh_instances[mesh].push_back(entry.instance);
    if (state == MeshletInstanceState::Skinned) {
      r.skinned_instances.insert(entry.instance);
    } else {
      book.pending_static.insert(entry.instance);
    }
  }
  r.change_flags |= kChangeInstances;
}

// Accepts an unknown or already removed instance. The change flag is raised only if a live record
// or a skinned buffer went away.
void remove_instance(MeshletInstanceBook& book, std::uint32_t instance) {
  SkinnedRefreshState& r = book.refresh;
  bool changed = false;
  r.skinned_tiers.erase(instance);
  r.skinned_tier_records.erase(instance);
  if (instance < r.instances.size()) {
    MeshletInstance& record = r.instances[instance];
    if (record.state != MeshletInstanceState::Removed) {
      std::erase(book.mesh_instances[record.mesh], instance);
      changed = true;
    }
    record.state = MeshletInstanceState::Removed;
  }
  book.staging.remove(instance);
  book.pending_static.erase(instance);
  r.skinned_instances.erase(instance);
  if (instance < r.skinned_inputs.size() && r.skinned_inputs[instance] && r.skinned_inputs[instance]->buffer != 0) {
    // The buffer is queued with the current frame index instead of being released here.
    book.deferred_releases.push_back({r.skinned_inputs[instance]->buffer, book.frame_index});
    r.skinned_inputs[instance].reset();
    changed = true;
  }
  if (changed) r.change_flags |= kChangeInstances;
}

void patch_published_clas(MeshletInstanceBook& book, InstanceComposer& composer) {
  std::vector<std::uint64_t> meshes = composer.take_published_meshes();
  const std::vector<std::uint64_t> changed = composer.take_tier_refs_changed();
  meshes.insert(meshes.end(), changed.begin(), changed.end());
  bool appended = false;
  for (const std::uint64_t wide : meshes) {
    const auto mesh = static_cast<std::uint32_t>(wide);
    if (!composer.has_published_clusters(mesh)) continue;
    const std::uint32_t staged = book.staging.count_with_tiers(mesh) + book.staging.count_without_tiers(mesh);
    const std::vector<std::uint32_t>& listed = book.mesh_instances[mesh];
    // Unequal counts are a cheap sign that a listed instance is not staged. Skinned instances can
    // cause a mismatch too, so the loop queues only static ones that are really missing.
    if (listed.size() != staged) {
      for (const std::uint32_t i : listed) {
        if (i < book.refresh.instances.size() && book.refresh.instances[i].state == MeshletInstanceState::Static &&
            !book.staging.is_staged(i)) {
          book.pending_static.insert(i);
        }
      }
    }
    book.pending_meshes.push_back(mesh);
    appended = true;
  }
  if (appended) book.refresh.change_flags |= kChangeInstances;
}

}  // namespace tavik_meshlet_rt_world
