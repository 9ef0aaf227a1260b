#pragma once
// The bulk cluster pages of a mesh cooked for cluster rendering: an archive
// whose root (112 bytes, the buffer's last) holds, at offset
//   0 `records`: the cluster records of the group table (30 bytes each:
//     cluster reference u32, bounds centre and radius as four f32, error as
//     half-float bits, group u32, child group u32),
//   16 `child_offsets` (u32, one more than the groups), 32 `children` (u32):
//     group g's clusters are children[child_offsets[g] .. child_offsets[g + 1]),
//     at most 64, as the level-of-detail passes read a group record,
//   48 `descs`: 16 u32 per cluster, the cluster descriptor the cluster
//     kernels read, its page counted from the mesh's first page,
//   64 `pages`: the packed cluster pages, 128 KiB each, as the cluster world
//     streams them into its pool,
//   80 page count u32, 84 cluster count u32, 88 root group u32 (the coarsest
//   group, where a descent starts), 92 level count u32,
//   96 `skin` of a skinned mesh: the offset (from this field, as an archive
//     list's) of two u32 per cluster vertex, cluster after cluster in each
//     cluster's page order, joints (four u8) then weights (four unorm8);
//     the list's length is the clusters' vertex count; 0 for a mesh without
//     joints, whose object is then as it was before skins were stored,
//   104 the tag "TCPG" and 108 the format number u32.
// The clusters form a tree: a cluster above level 0 is its finer group's
// triangles simplified, and names that group (its record's child group and
// descriptor word 10); each group but the root has exactly one such cluster.
// Objects of another format (format 3 held pages of positions and triangles
// without vertex normals and texture coordinates, format 2 level 0 alone, the
// earlier layout vertex indices and triangle corners in place of packed
// pages) are refused
// by name, so a store cooked by an older build asks to be cooked again
// instead of streaming bytes the kernels would misread. Pure functions; any
// thread.

#include <tavik_archive/archive.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tavik_model_api {

inline constexpr std::size_t kClusterPagesRootSize = 112;
inline constexpr std::size_t kClusterPageRecordSize = 30;
inline constexpr std::uint32_t kClusterPagesFormat = 4;
inline constexpr std::uint32_t kClusterPagesTag = 0x47504354;  // "TCPG", little-endian
inline constexpr std::uint64_t kClusterPageBytes = 131072;
inline constexpr std::uint32_t kClusterDescriptorWords = 16;
inline constexpr std::uint32_t kMaxClusterGroupChildren = 64;

// Where a mesh's packed pages lie in the object and its cluster descriptors.
struct ClusterPages {
  std::uint32_t page_count = 0;
  std::uint32_t cluster_count = 0;
  std::uint64_t pages_offset = 0;  // byte offset of page 0 in the object
  std::uint32_t root_group = 0;
  std::uint32_t level_count = 0;
  std::vector<std::uint32_t> descs;
  std::vector<std::uint32_t> child_offsets;  // one more than the groups
  std::vector<std::uint32_t> children;       // clusters of the mesh
  // Joints and weights, two words per cluster vertex; empty without joints.
  std::vector<std::uint32_t> skin;
  friend bool operator==(const ClusterPages&, const ClusterPages&) = default;
};

// What the object is written from: each list as stored, the counts as given
// (a writer of malformed objects for tests is the same call).
struct ClusterPagesSource {
  std::span<const std::uint8_t> records;  // 30 bytes a cluster
  std::span<const std::uint32_t> child_offsets;
  std::span<const std::uint32_t> children;
  std::span<const std::uint32_t> descs;
  std::span<const std::uint8_t> pages;  // 128 KiB a page
  std::span<const std::uint32_t> skin;  // empty: no skin list
  std::uint32_t page_count = 0;
  std::uint32_t cluster_count = 0;
  std::uint32_t root_group = 0;
  std::uint32_t level_count = 1;
  std::uint32_t format = kClusterPagesFormat;
};
tavik_archive::Bytes write_cluster_pages(const ClusterPagesSource& source);

// The object's layout, its counts checked against each other; the error
// names what is wrong ("... not packed cluster pages of format 4 ..."): a
// group list out of order or past the children, a group of more than 64, a
// child that is no cluster, a root that is no group, a skin list that does
// not lie before the root.
std::expected<ClusterPages, std::string> read_cluster_pages(tavik_archive::ByteSpan object);

}  // namespace tavik_model_api
