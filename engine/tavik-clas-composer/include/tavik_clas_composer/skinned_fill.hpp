#pragma once
// What the kernel "cs-fill-clas-cluster-src-infos-skinned" writes, and the
// same computation on the CPU, the reference its GPU test holds it to.
//
// One thread per cluster of the skinned batch. Cluster i belongs to the fill
// record e with first(e) <= i < first(e) + count(e), as cluster k = i - first(e)
// of that entry. The record's source buffer (its bindless handle) holds one
// 16-byte locator per cluster of the entry, in entry order:
//   0 page of the cluster's data, counted from the mesh's first page
//   1 byte offset of that data in its page (vertex positions, three floats
//     each, then one word per triangle with three 8-bit vertex indices)
//   2 vertex count (bits 0-15), triangle count (bits 16-31)
//   3 the cluster's id
// The record's two fill parameters are the instance's first page in this
// frame's skinned pool and the mesh's first page in the main pool. The posed
// copy in the skinned pool is used when its page is mapped; otherwise the
// main pool's unposed page, through the main pool's page table and slices.
// A cluster whose page is in neither pool, or whose counts do not fit its
// page or the device's 256-triangle, 256-vertex limits, gets a zeroed record.
//
// The cluster's indices are repacked, three bytes a triangle as the device
// reads them, into the batch's index scratch: cluster i's at byte i x 768,
// room for the device's 256 triangles. A fixed region per cluster keeps the
// scratch valid for every cluster shape the batch's key admits, since a
// batch keeps its resources while each entry's cluster count stays the same.
//
// Each result is the device's triangle-cluster build record
// (cluster_source_record.hpp), with the record's micromap parameter as the
// micromap index format, no micromap index stride and the cluster's indices
// in the index scratch.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "tavik_clas_composer/cluster_source_record.hpp"
#include "tavik_clas_composer/skinned_batch.hpp"

namespace tavik_clas_composer {

inline constexpr std::string_view kSkinnedFillPipeline = "cs-fill-clas-cluster-src-infos-skinned";
inline constexpr std::uint32_t kClusterLocatorWords = 4;
inline constexpr std::uint32_t kSkinnedClusterIndexBytes = kDeviceClusterLimit * 3;

struct ClusterLocator {
  std::uint32_t page = 0;  // from the mesh's first page
  std::uint32_t byte_offset = 0;
  std::uint32_t vertex_count = 0;
  std::uint32_t triangle_count = 0;
  std::uint32_t id = 0;
  std::array<std::uint32_t, kClusterLocatorWords> words() const {
    return {page, byte_offset, vertex_count | (triangle_count << 16), id};
  }
};

// What the kernel reads, as the CPU sees it.
struct SkinnedFillInputs {
  std::span<const std::uint64_t> pool_addresses;  // skinned slice, then the main pool's slices
  std::span<const SkinnedClasFillRecord> fill_records;
  std::span<const std::uint32_t> main_page_table;
  std::uint32_t main_slice_count = 0;  // words of the main pool's "page_data handles"
  std::span<const std::uint32_t> skinned_page_table;
  std::uint32_t main_slice_shift = 0;
  // Source buffer words by bindless handle.
  const std::unordered_map<std::uint32_t, std::vector<std::uint32_t>>* sources = nullptr;
  std::uint32_t total_clusters = 0;
  std::span<const std::uint32_t> skinned_slice;                 // words of the skinned pool's slice
  std::span<const std::span<const std::uint32_t>> main_slices;  // words of each main-pool slice
  std::uint64_t index_scratch_address = 0;
};

// The records, one per cluster; `index_scratch` (its words) is written where
// the kernel writes it.
std::vector<ClusterSourceRecord> fill_skinned_cluster_records(const SkinnedFillInputs& inputs,
                                                              std::span<std::uint32_t> index_scratch);

}  // namespace tavik_clas_composer
