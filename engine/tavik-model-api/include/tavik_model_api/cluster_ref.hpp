#pragma once
// Addressing of cluster geometry in the global cluster page pool. A cluster
// reference is one 32-bit word: bits 0-7 the cluster within its page, bits
// 8-31 the page. Models store references with pages local to the model; once
// the model's pages are resident, rebasing adds the model's first global page.
// The hybrid renderer builds the emissive cluster work list from these every
// frame under meshlet rendering. Pure functions over the data they are given.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tavik_model_api {

using ClusterRef = std::uint32_t;

inline constexpr std::uint32_t kClusterRefPageBits = 24;
inline constexpr std::uint32_t kMaxClusterRefPage = (1u << kClusterRefPageBits) - 1;

inline constexpr ClusterRef make_cluster_ref(std::uint32_t page, std::uint32_t cluster) {
  return (cluster & 0xFFu) | (page << 8);
}
inline constexpr std::uint32_t cluster_ref_page(ClusterRef ref) { return ref >> 8; }
inline constexpr std::uint32_t cluster_ref_cluster(ClusterRef ref) { return ref & 0xFFu; }

// Adds `first_global_page` to the page field. A page beyond 24 bits means the
// page pool handed out more pages than a reference can address; the program
// stops with "global page {} exceeds the 24-bit clusterRef page field".
ClusterRef rebase_cluster_ref(ClusterRef local_ref, std::uint32_t first_global_page);
std::vector<ClusterRef> rebase_cluster_refs(std::span<const ClusterRef> local_refs, std::uint32_t first_global_page);

// One group of a mesh's clusters that may emit light.
struct ClusterGroup {
  std::uint32_t key;
  ClusterRef local_ref;
  std::uint32_t count;
};

// What the work list reads of the cluster world: per mesh its first global
// page (-1 while its pages are not resident) and its cluster groups.
struct ClusterWorldMeshes {
  std::span<const std::int64_t> first_global_page;
  std::span<const std::vector<ClusterGroup>> groups;
};

// One 16-byte work item, uploaded as "Emissive Cluster Work List".
struct EmissiveClusterWorkItem {
  std::uint32_t instance;
  ClusterRef cluster;   // rebased to the global page
  std::uint32_t first;  // exclusive prefix sum of `count`
  std::uint32_t count;
};
static_assert(sizeof(EmissiveClusterWorkItem) == 16);

struct EmissiveClusterWorkList {
  std::vector<EmissiveClusterWorkItem> items;
  std::uint32_t total = 0;
};

// Walks the instance table in slot order (a slot holds the instance's mesh
// index, or nothing when vacant) and lists every group whose key is among
// `emissive_keys`. Meshes outside the mesh table or not resident contribute
// nothing. `cluster_world` must exist under meshlet rendering; its absence
// stops the program.
EmissiveClusterWorkList build_emissive_cluster_work_list(const ClusterWorldMeshes* cluster_world,
                                                         std::span<const std::optional<std::uint32_t>> instances,
                                                         std::span<const std::uint32_t> emissive_keys);

}  // namespace tavik_model_api
