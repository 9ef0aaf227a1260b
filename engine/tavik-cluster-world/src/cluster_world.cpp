#include "tavik_cluster_world/cluster_world.hpp"

#include <tavik_foundation/log.hpp>
#include <tavik_profiler/scope.hpp>

#include <numeric>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_cluster_world {

TAVIK_FEATURE_TOGGLE(kMeshletClusterPoolBudget, "176bcfa0628097c6", std::size_t{536870912});
TAVIK_FEATURE_TOGGLE(kMeshletSkinnedPoolBudget, "2935a6196186b7f9", std::size_t{26214400});
TAVIK_FEATURE_TOGGLE(kClusterPagingPurge, "40ee556e66908934", false);
TAVIK_FEATURE_TOGGLE(kClusterPageDebugTracking, "18797beea06d2a81", false);
TAVIK_FEATURE_TOGGLE(kClusterEvictionScan, "435834771e3317cd", true);
TAVIK_FEATURE_TOGGLE(kClusterPagingReserved, "0038a981d0af6fdf", 3000);

ClusterWorld::ClusterWorld(api::Device& device)
    : pool_(device, kMeshletClusterPoolBudget.get(), "Meshlet Cluster Pool"),
      skinned_pools_{
          ClusterPagePool(device, kMeshletSkinnedPoolBudget.get(), "Meshlet Skinned Cluster Pool 0", PoolKind::Skinned),
          ClusterPagePool(device, kMeshletSkinnedPoolBudget.get(), "Meshlet Skinned Cluster Pool 1",
                          PoolKind::Skinned)},
      residency_(pool_) {}

void ClusterWorld::add_mesh(std::uint32_t mesh, std::uint32_t page_count, MeshStreamSource source,
                            std::uint32_t root_pages) {
  if (meshes_.size() <= mesh) meshes_.resize(std::size_t{mesh} + 1);
  meshes_[mesh] = {.first_page = kNoFirstPage, .page_count = page_count};
  if (page_count == 0 || !source.cid) return;
  pending_meshes_.push_back({mesh, page_count, std::move(source), std::min(root_pages, page_count)});
}

void ClusterWorld::add_skinned_instance(std::uint32_t instance, std::uint32_t mesh, std::uint32_t page_count) {
  if (skinned_slots_.size() <= instance) skinned_slots_.resize(std::size_t{instance} + 1);
  pending_skinned_.push_back({instance, mesh, page_count});
}

void ClusterWorld::remove_skinned_instance(std::uint32_t instance, std::uint32_t mesh) {
  std::erase_if(pending_skinned_, [&](const PendingSkinned& entry) { return entry.instance == instance; });
  if (instance >= skinned_slots_.size() || !skinned_slots_[instance].valid) return;
  SkinnedSlot& slot = skinned_slots_[instance];
  const std::uint32_t count = mesh < meshes_.size() ? meshes_[mesh].page_count : 0;
  skinned_pools_[0].free_range(slot.pool0_first, count);
  skinned_pools_[1].free_range(slot.pool1_first, count);
  slot.valid = false;
}

bool ClusterWorld::copy_skinned(api::CommandBuffer& command_buffer, const PendingSkinned& entry) {
  const Mesh& mesh = meshes_[entry.mesh];
  // Both copies or neither: a pool that cannot take the mesh leaves the
  // instance pending until pages free up.
  if (skinned_pools_[0].free_page_count() < entry.page_count ||
      skinned_pools_[1].free_page_count() < entry.page_count) {
    TAVIK_WARN(kPoolLogTarget,
               "cluster page pool '{}' overflowed: {} physical pages, mesh needs {} more. Raise the budget or land "
               "demand-paging/eviction.",
               skinned_pools_[skinned_pools_[0].free_page_count() < entry.page_count ? 0 : 1].name(),
               skinned_pools_[0].page_count(), entry.page_count);
    return false;
  }
  const auto first0 = skinned_pools_[0].copy_pages_from(command_buffer, pool_, mesh.first_page, entry.page_count);
  const auto first1 = skinned_pools_[1].copy_pages_from(command_buffer, pool_, mesh.first_page, entry.page_count);
  skinned_slots_[entry.instance] = {.valid = true, .pool0_first = *first0, .pool1_first = *first1};
  return true;
}

ClusterFlushResult ClusterWorld::flush(api::Device& device, api::CommandBuffer& command_buffer,
                                       tavik_asset_streamer::StorageQueue& queue, const PagingFeedback& feedback,
                                       std::uint64_t now_us) {
  TAVIK_PROFILE_SCOPE("ClusterWorld::flush");
  ClusterFlushResult result;
  if (kClusterPagingPurge.get()) {
    kClusterPagingPurge.set(false);
    residency_.purge();
  }
  residency_.service(command_buffer, queue, feedback, now_us);
  for (PendingMesh& pending : std::exchange(pending_meshes_, {})) {
    const std::uint32_t first = pool_.allocate_virtual(pending.page_count);
    residency_.set_mesh_pages(pending.mesh, first, pending.page_count, std::move(pending.source));
    if (pending.root_pages != 0) {
      std::vector<std::uint32_t> roots(pending.root_pages);
      std::iota(roots.begin(), roots.end(), first);
      if (!residency_.pin_pages(roots)) {
        TAVIK_WARN(kWorldLogTarget,
                   "cluster fallback pin refused for mesh {} ({} pages); its instances can draw nothing while its "
                   "roots are evicted",
                   pending.mesh, pending.root_pages);
      }
    }
    meshes_[pending.mesh].first_page = first;
    result.meshes.push_back(pending.mesh);
  }
  pool_.upload_page_table(command_buffer, device);
  std::vector<PendingSkinned> waiting;
  for (const PendingSkinned& entry : std::exchange(pending_skinned_, {})) {
    const bool ready = entry.mesh < meshes_.size() && meshes_[entry.mesh].first_page != kNoFirstPage &&
                       pool_.is_range_mapped(meshes_[entry.mesh].first_page, entry.page_count);
    if (ready && copy_skinned(command_buffer, entry)) {
      result.instances.push_back(entry.instance);
    } else {
      waiting.push_back(entry);
    }
  }
  pending_skinned_ = std::move(waiting);
  skinned_pools_[0].upload_page_table(command_buffer, device);
  skinned_pools_[1].upload_page_table(command_buffer, device);
  return result;
}

std::pair<bool, std::uint32_t> ClusterWorld::mesh_pages_resident(std::uint32_t mesh) const {
  if (mesh >= meshes_.size()) return {false, kNoFirstPage};
  const Mesh& entry = meshes_[mesh];
  if (entry.first_page == kNoFirstPage || entry.page_count == 0) return {false, entry.first_page};
  return {pool_.is_range_mapped(entry.first_page, entry.page_count), entry.first_page};
}

bool ClusterWorld::pages_resident(std::span<const std::uint32_t> pages) const {
  return std::all_of(pages.begin(), pages.end(), [&](std::uint32_t page) { return pool_.lookup(page).has_value(); });
}

std::optional<std::uint32_t> ClusterWorld::skinned_first_page(std::uint32_t instance, std::uint64_t frame) const {
  if (instance >= skinned_slots_.size() || !skinned_slots_[instance].valid) return std::nullopt;
  return frame % 2 == 0 ? skinned_slots_[instance].pool0_first : skinned_slots_[instance].pool1_first;
}

}  // namespace tavik_cluster_world
