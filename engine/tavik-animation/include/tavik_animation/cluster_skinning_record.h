// The records of cluster skinning, shared by apply_cluster_vertex_bones and
// the CPU packing.
//
// "meshlet cluster skin records", 24 bytes each, one per skinned instance
// (a range of items, one item per cluster of the instance's mesh):
//   0  the items before this record (exclusive prefix sum of the item counts)
//   4  the record's item count: the mesh's clusters, every level of detail
//   8  bits 0-23: the mesh's first virtual page in the main cluster pool;
//      bits 24-31: the main pool's slice shift (its pages per slice, log2)
//   12 the instance's first virtual page in the skinned pool being written
//   16 render handle of the mesh's cluster skin buffer
//   20 render handle of the skeleton sample's bone transforms
//
// Cluster skin buffer, one per skinned mesh, uploaded once: per cluster, in
// the mesh's cluster order, 16 bytes {page counted from the mesh's first
// page, byte offset of the cluster's data in that page, vertex count (bits
// 0-15) and triangle count (bits 16-31), the cluster's first skin vertex};
// then 8 bytes per skin vertex {joints (four u8, joint 0 lowest), weights
// (four unorm8, weight 0 lowest)}, cluster after cluster, each cluster's
// vertices in the order its page stores them.
#ifndef TAVIK_ANIMATION_CLUSTER_SKINNING_RECORD_H
#define TAVIK_ANIMATION_CLUSTER_SKINNING_RECORD_H

#include "record_layout_prelude.h"

TAVIK_ANIMATION_LAYOUT_BEGIN
TAVIK_ANIMATION_CONST kClusterSkinRecordSize = 24u;
TAVIK_ANIMATION_CONST kClusterSkinFirstItem = 0u;
TAVIK_ANIMATION_CONST kClusterSkinItemCount = 4u;
TAVIK_ANIMATION_CONST kClusterSkinSourcePages = 8u;
TAVIK_ANIMATION_CONST kClusterSkinSkinnedFirstPage = 12u;
TAVIK_ANIMATION_CONST kClusterSkinBuffer = 16u;
TAVIK_ANIMATION_CONST kClusterSkinBoneTransforms = 20u;

TAVIK_ANIMATION_CONST kClusterSkinPageMask = 0x00FFFFFFu;
TAVIK_ANIMATION_CONST kClusterSkinSliceShiftBit = 24u;

TAVIK_ANIMATION_CONST kClusterSkinEntrySize = 16u;
TAVIK_ANIMATION_CONST kClusterSkinVertexSize = 8u;
// Work-group width of apply_cluster_vertex_bones: one thread per cluster vertex.
TAVIK_ANIMATION_CONST kClusterSkinGroupSize = 64u;
TAVIK_ANIMATION_LAYOUT_END

#ifdef __cplusplus
#include <cstddef>
namespace tavik_animation {
struct ClusterSkinRecord {
  std::uint32_t first_item = 0;
  std::uint32_t item_count = 0;
  std::uint32_t source_pages = 0;
  std::uint32_t skinned_first_page = 0;
  std::uint32_t skin = 0;
  std::uint32_t bone_transforms = 0;
  bool operator==(const ClusterSkinRecord&) const = default;
};
static_assert(sizeof(ClusterSkinRecord) == layout::kClusterSkinRecordSize);
static_assert(offsetof(ClusterSkinRecord, first_item) == layout::kClusterSkinFirstItem);
static_assert(offsetof(ClusterSkinRecord, item_count) == layout::kClusterSkinItemCount);
static_assert(offsetof(ClusterSkinRecord, source_pages) == layout::kClusterSkinSourcePages);
static_assert(offsetof(ClusterSkinRecord, skinned_first_page) == layout::kClusterSkinSkinnedFirstPage);
static_assert(offsetof(ClusterSkinRecord, skin) == layout::kClusterSkinBuffer);
static_assert(offsetof(ClusterSkinRecord, bone_transforms) == layout::kClusterSkinBoneTransforms);
}  // namespace tavik_animation
#endif

#endif
