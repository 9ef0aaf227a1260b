#pragma once
// The per-frame CLAS batch of the skinned meshlet instances. Skinned clusters
// change shape every frame, so their CLASes are rebuilt each frame from the
// posed clusters in the frame's skinned pool. The batch planner selects the
// instances whose mesh has clusters, decides whether the batch resources of
// this pool index can be kept (same shape as last time) or must be recreated,
// and lays out what the fill kernel "cs-fill-clas-cluster-src-infos-skinned"
// reads: the pool addresses, one 48-byte fill record per instance, and its
// dispatch. Render thread only; one state per skinned pool, so the resources
// of the previous frame's pool, which the GPU may still read, are never touched.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavik_clas_composer {

inline constexpr std::uint32_t kSkinnedFillGroupSize = 64;
inline constexpr std::size_t kSkinnedFillRecordBytes = 48;
inline constexpr std::size_t kClusterSourceRecordBytes = 64;
inline constexpr std::uint32_t kNoBindlessHandle = 0xFFFFFFFF;

// Build flags of a cluster acceleration-structure build.
inline constexpr std::uint32_t kBuildFastBuild = 0x1;
inline constexpr std::uint32_t kBuildAllowClusterOpacityMicromaps = 0x20;

struct SkinnedClasInstance {
  bool tier_selected = false;       // the instance uses a tier of its mesh's skinned tier list
  std::uint32_t selected_tier = 0;  // into that list
  std::uint32_t source_handle = 0;  // bindless handle of the instance's own posed-cluster buffer
  std::uint64_t instance_slot = 0;  // the caller's, returned unchanged
  std::uint32_t mesh = 0;
  std::array<std::uint32_t, 2> fill_parameters{};
};

struct OpacityMicromapData {
  std::uint64_t first_address = 0;
  std::uint64_t second_address = 0;
  std::uint32_t handle_buffer = 0;  // bindless handle
  std::uint32_t parameter = 0;
};

struct SkinnedTier {
  std::vector<std::uint32_t> clusters;  // indices into the mesh's cluster records
  std::uint32_t source_handle = 0;      // bindless handle of the tier's posed-cluster buffer
};

// What a cluster record gives to size the build.
struct ClusterShape {
  std::uint32_t vertex_count = 0;
  std::uint32_t triangle_count = 0;
  bool operator==(const ClusterShape&) const = default;
};

// What the composer holds of one mesh for a skinned build; null when vacant.
struct SkinnedMeshEntry {
  std::uint32_t cluster_count = 0;
  std::optional<OpacityMicromapData> micromaps;
  std::vector<SkinnedTier> tiers;
  std::vector<ClusterShape> clusters;  // the mesh's cluster records; a missing one sizes as empty
};

class SkinnedMeshSource {
 public:
  virtual ~SkinnedMeshSource() = default;
  virtual const SkinnedMeshEntry* skinned_mesh(std::uint32_t mesh) const = 0;
};

struct SkinnedClasFillRecord {
  std::uint32_t first_cluster = 0;
  std::uint32_t cluster_count = 0;
  std::array<std::uint32_t, 2> fill_parameters{};
  std::uint32_t source_handle = 0;
  std::uint32_t micromap_handle_buffer = kNoBindlessHandle;
  std::uint32_t micromap_parameter = 0;
  std::uint64_t micromap_first_address = 0;
  std::uint64_t micromap_second_address = 0;
};
std::array<std::uint8_t, kSkinnedFillRecordBytes> pack(const SkinnedClasFillRecord& record);

// Entry k of the instance's CLASes is at destination address first + k.
struct SkinnedClasRange {
  std::uint64_t instance_slot = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool operator==(const SkinnedClasRange&) const = default;
};

using SkinnedBatchKey = std::vector<std::pair<std::uint32_t, std::uint32_t>>;  // (mesh, cluster count)

// Kept per skinned pool index; `generation` names the resources it holds.
struct SkinnedClasBatchState {
  std::optional<SkinnedBatchKey> key;
  std::uint32_t build_flags = kBuildFastBuild;  // of the build info the resources were sized with
  std::uint64_t generation = 0;
};

struct SkinnedBatchResourceNames {
  std::string storage, dst_addresses, scratch, src_infos, src_infos_count, index_scratch;
};
SkinnedBatchResourceNames skinned_batch_resource_names(std::size_t entries);

struct SkinnedClasBatchPlan {
  bool rebuild = false;          // new resources are created for this shape
  bool retire_previous = false;  // the state's old resources go to the deferred-release queue
  std::uint32_t build_flags = kBuildFastBuild;
  std::uint32_t total_clusters = 0;
  std::vector<std::uint64_t> pool_addresses;  // skinned slice first, then the main pool's slices
  std::vector<SkinnedClasFillRecord> fill_records;
  std::vector<SkinnedClasRange> ranges;
  std::array<std::uint32_t, 3> groups{};     // of 64 threads, one per cluster
  std::array<std::uint32_t, 2> constants{};  // total clusters, fill records
  SkinnedBatchResourceNames names;           // when rebuilt
  std::vector<ClusterShape> cluster_shapes;  // when rebuilt: every cluster of every entry, in batch order
  bool empty() const { return ranges.empty(); }
};

struct SkinnedPoolView {
  std::string name;
  std::vector<std::uint64_t> slice_addresses;
};

// The frame's skinned batch for one pool: empty (nothing to record, the state
// untouched) when no instance's mesh has clusters, when every selected entry
// has zero clusters, or when the skinned pool does not span exactly one slice.
SkinnedClasBatchPlan plan_skinned_clas_batch(const SkinnedMeshSource& meshes, SkinnedClasBatchState& state,
                                             std::span<const SkinnedClasInstance> instances,
                                             const SkinnedPoolView& skinned_pool, const SkinnedPoolView& main_pool);

}  // namespace tavik_clas_composer
