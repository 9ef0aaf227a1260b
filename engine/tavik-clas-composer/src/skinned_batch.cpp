/*
 * Turns a list of skinned instances into a plan for one batched cluster build.
 * plan_skinned_clas_batch selects the usable entries, compares their key with the one kept in
 * SkinnedClasBatchState, and asks for new resources only when the key has changed. Fill records
 * and ranges are produced on each successful call, because they carry per-instance values that the
 * key leaves out. Both follow the order of the selected entries, and their first values are
 * running sums of the same cluster counts.
 */
#include "tavik_clas_composer/skinned_batch.hpp"

#include <fmt/core.h>
#include <cstring>

#include "log_target.hpp"
#include "tavik_clas_composer/toggles.hpp"
#include "tavik_foundation/log.hpp"

namespace tavik_clas_composer {
namespace {

// Borrows from the instance span and the mesh source, so it must not outlive the planning call. A
// null tier means the whole mesh is used.
struct SelectedEntry {
  const SkinnedClasInstance* instance = nullptr;
  const SkinnedMeshEntry* mesh = nullptr;
  const SkinnedTier* tier = nullptr;
  std::uint32_t cluster_count() const {
    return tier ? static_cast<std::uint32_t>(tier->clusters.size()) : mesh->cluster_count;
  }
};

std::vector<SelectedEntry> select_entries(const SkinnedMeshSource& meshes,
                                          std::span<const SkinnedClasInstance> instances) {
  std::vector<SelectedEntry> entries;
  for (const SkinnedClasInstance& instance : instances) {
    const SkinnedMeshEntry* mesh = meshes.skinned_mesh(instance.mesh);
    if (mesh == nullptr || mesh->cluster_count == 0) continue;
    const SkinnedTier* tier = nullptr;
    // An index past the mesh's tiers falls back to the whole mesh. A valid tier that lists no
    // clusters still becomes an entry, with a count of zero.
    if (instance.tier_selected && instance.selected_tier < mesh->tiers.size()) {
      tier = &mesh->tiers[instance.selected_tier];
    }
    entries.push_back({&instance, mesh, tier});
  }
  return entries;
}

// A cluster without a record gets a default shape, so the number of shapes still equals the
// entry's cluster count.
ClusterShape shape_of(const SkinnedMeshEntry& mesh, std::uint32_t cluster) {
  return cluster < mesh.clusters.size() ? mesh.clusters[cluster] : ClusterShape{};
}

// The clusters of an entry: its tier's, looked up in the mesh's records, or all of the mesh's.
void append_shapes(const SelectedEntry& entry, std::vector<ClusterShape>& shapes) {
  if (entry.tier != nullptr) {
    for (const std::uint32_t cluster : entry.tier->clusters) shapes.push_back(shape_of(*entry.mesh, cluster));
    return;
  }
  for (std::uint32_t cluster = 0; cluster < entry.mesh->cluster_count; ++cluster) {
    shapes.push_back(shape_of(*entry.mesh, cluster));
  }
}

bool micromaps_attached(const SkinnedMeshEntry& mesh) {
  return mesh.micromaps.has_value() && kAllowClusterOpacityMicromaps.get();
}

SkinnedClasFillRecord fill_record(const SelectedEntry& entry, std::uint32_t first) {
  SkinnedClasFillRecord record{.first_cluster = first,
                               .cluster_count = entry.cluster_count(),
                               .fill_parameters = entry.instance->fill_parameters,
                               .source_handle = entry.tier ? entry.tier->source_handle : entry.instance->source_handle};
  if (micromaps_attached(*entry.mesh)) {
    const OpacityMicromapData& micromaps = *entry.mesh->micromaps;
    record.micromap_handle_buffer = micromaps.handle_buffer;
    record.micromap_parameter = micromaps.parameter;
    record.micromap_first_address = micromaps.first_address;
    record.micromap_second_address = micromaps.second_address;
  }
  return record;
}

template <typename T>
void put(std::array<std::uint8_t, kSkinnedFillRecordBytes>& bytes, std::size_t offset, T value) {
  // The kernel reads little-endian words; this host is little-endian.
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

}  // namespace

// Each write is as wide as the field's type, so changing a type in the record changes the layout
// the kernel reads. The zero word at 28 fills the gap before the two addresses, which start on
// 8-byte boundaries at 32 and 40.
std::array<std::uint8_t, kSkinnedFillRecordBytes> pack(const SkinnedClasFillRecord& record) {
  std::array<std::uint8_t, kSkinnedFillRecordBytes> bytes{};
  put(bytes, 0, record.first_cluster);
  put(bytes, 4, record.cluster_count);
  put(bytes, 8, record.fill_parameters[0]);
  put(bytes, 12, record.fill_parameters[1]);
  put(bytes, 16, record.source_handle);
  put(bytes, 20, record.micromap_handle_buffer);
  put(bytes, 24, record.micromap_parameter);
  put(bytes, 28, std::uint32_t{0});
  put(bytes, 32, record.micromap_first_address);
  put(bytes, 40, record.micromap_second_address);
  return bytes;
}

SkinnedBatchResourceNames skinned_batch_resource_names(std::size_t entries) {
  return {.storage = fmt::format("SkinnedCLAS-storage[batch x{}]", entries),
          .dst_addresses = fmt::format("SkinnedCLAS-dst_addresses[batch x{}]", entries),
          .scratch = fmt::format("SkinnedCLAS-scratch[batch x{}]", entries),
          .src_infos = fmt::format("SkinnedCLAS-src_infos[batch x{}]", entries),
          .src_infos_count = fmt::format("SkinnedCLAS-src_infos_count[batch x{}]", entries),
          .index_scratch = fmt::format("SkinnedCLAS-index-scratch[batch x{}]", entries)};
}

SkinnedClasBatchPlan plan_skinned_clas_batch(const SkinnedMeshSource& meshes, SkinnedClasBatchState& state,
                                             std::span<const SkinnedClasInstance> instances,
                                             const SkinnedPoolView& skinned_pool, const SkinnedPoolView& main_pool) {
  SkinnedClasBatchPlan plan;
  if (skinned_pool.slice_addresses.size() != 1) {
    // The fill kernel addresses the skinned pool as one slice.
    TAVIK_ERROR(kLogTarget, "pool '{}' spans {} slices; bind it through page_data_handles()", skinned_pool.name,
                skinned_pool.slice_addresses.size());
    // Leaving here, or at the total check below, keeps the state's key and generation as they
    // were.
    return plan;
  }
  const std::vector<SelectedEntry> entries = select_entries(meshes, instances);
  // An ordered list of mesh and cluster count; a changed fill parameter or instance slot alone
  // does not cause a rebuild.
  SkinnedBatchKey key;
  // Summed in 64 bits so that a total above 0xFFFFFFFF is seen and refused instead of wrapping.
  std::uint64_t total = 0;
  for (const SelectedEntry& entry : entries) {
    key.emplace_back(entry.instance->mesh, entry.cluster_count());
    total += entry.cluster_count();
  }
  // Entries whose tiers list no clusters would need a dispatch of zero
  // groups, which the compute encoder refuses: such a batch builds nothing.
  if (total == 0 || total > 0xFFFFFFFFu) return plan;
  plan.total_clusters = static_cast<std::uint32_t>(total);

  if (!state.key || *state.key != key) {
    plan.rebuild = true;
    // False on the first successful plan, when there is no earlier key.
    plan.retire_previous = state.key.has_value();
    plan.names = skinned_batch_resource_names(entries.size());
    // Starts again from the base value so that no flag carries over from the previous batch. One
    // entry with micromaps is enough to set the micromap flag for the whole batch.
    state.build_flags = kBuildFastBuild;
    for (const SelectedEntry& entry : entries) {
      if (micromaps_attached(*entry.mesh)) state.build_flags |= kBuildAllowClusterOpacityMicromaps;
      append_shapes(entry, plan.cluster_shapes);
    }
    state.key = std::move(key);
    ++state.generation;
  }

  plan.build_flags = state.build_flags;
  // Slot 0 is the skinned pool and main slice n sits at n + 1; page_view indexes the addresses in
  // that order.
  plan.pool_addresses.push_back(skinned_pool.slice_addresses.front());
  plan.pool_addresses.insert(plan.pool_addresses.end(), main_pool.slice_addresses.begin(),
                             main_pool.slice_addresses.end());
  // Counts of 3, 0 and 5 give first values of 0, 3 and 3: an empty entry shares its start with the
  // next one.
  std::uint32_t first = 0;
  for (const SelectedEntry& entry : entries) {
    plan.fill_records.push_back(fill_record(entry, first));
    plan.ranges.push_back({entry.instance->instance_slot, first, entry.cluster_count()});
    first += entry.cluster_count();
  }
  // Rounds up, so one cluster beyond a full group adds a group.
  plan.groups = {(plan.total_clusters + kSkinnedFillGroupSize - 1) / kSkinnedFillGroupSize, 1, 1};
  plan.constants = {plan.total_clusters, static_cast<std::uint32_t>(plan.fill_records.size())};
  return plan;
}

}  // namespace tavik_clas_composer
