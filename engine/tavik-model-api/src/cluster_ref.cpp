/*
 * Moves cluster references from model-local to global pages and builds the per-frame list of
 * emissive work on top of that. The list builder filters instances by mesh and residency, filters
 * groups by key, and rebases each remaining reference while keeping a running total.
 */
#include "tavik_model_api/cluster_ref.hpp"

#include <unordered_set>

#include "tavik_foundation/panic.hpp"

namespace tavik_model_api {

ClusterRef rebase_cluster_ref(ClusterRef local_ref, std::uint32_t first_global_page) {
  // Added in 64 bits so that a large first page cannot wrap below the limit. Reference 0x205 (page
  // 2, cluster 5) with first page 10 becomes 0xC05.
  const std::uint64_t page = std::uint64_t{cluster_ref_page(local_ref)} + first_global_page;
  if (page > kMaxClusterRefPage) {
    TAVIK_PANIC("global page {} exceeds the {}-bit clusterRef page field", page, kClusterRefPageBits);
  }
  return make_cluster_ref(static_cast<std::uint32_t>(page), cluster_ref_cluster(local_ref));
}

std::vector<ClusterRef> rebase_cluster_refs(std::span<const ClusterRef> local_refs, std::uint32_t first_global_page) {
  std::vector<ClusterRef> global;
  global.reserve(local_refs.size());
  for (const ClusterRef ref : local_refs) global.push_back(rebase_cluster_ref(ref, first_global_page));
  return global;
}

EmissiveClusterWorkList build_emissive_cluster_work_list(const ClusterWorldMeshes* cluster_world,
                                                         std::span<const std::optional<std::uint32_t>> instances,
                                                         std::span<const std::uint32_t> emissive_keys) {
  if (cluster_world == nullptr) tavik_panic("cluster world exists under meshlet rendering");
  // As a set, a key passed twice still lists its group once per instance.
  const std::unordered_set<std::uint32_t> emissive(emissive_keys.begin(), emissive_keys.end());

  EmissiveClusterWorkList list;
  for (std::size_t slot = 0; slot < instances.size(); ++slot) {
    if (!instances[slot]) continue;
    const std::size_t mesh = *instances[slot];
    if (mesh >= cluster_world->first_global_page.size()) continue;
    const std::int64_t first_page = cluster_world->first_global_page[mesh];
    if (first_page < 0) continue;
    // The two mesh tables are separate spans, so each length is tested before its own lookup.
    if (mesh >= cluster_world->groups.size()) continue;
    for (const ClusterGroup& group : cluster_world->groups[mesh]) {
      if (!emissive.contains(group.key)) continue;
      // A page beyond 32 bits is beyond 24 bits too; the rebase reports it.
      const std::uint32_t page = first_page > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<std::uint32_t>(first_page);
      // `first` takes the total before this group is added: counts 3 and 4 give firsts 0 and 3,
      // and a total of 7.
      list.items.push_back(
          {static_cast<std::uint32_t>(slot), rebase_cluster_ref(group.local_ref, page), list.total, group.count});
      list.total += group.count;
    }
  }
  return list;
}

}  // namespace tavik_model_api
