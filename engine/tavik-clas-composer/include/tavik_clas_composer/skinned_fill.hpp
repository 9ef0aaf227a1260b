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
// Each result is the device's 64-byte triangle-cluster build record, as 16
// little-endian words: cluster id; cluster flags 0; triangle count (bits
// 0-8), vertex count (9-17), truncated position bits 0 (18-23), index format
// 8-bit (24-27), opacity-micromap index format (28-31); geometry index 0 with
// the opaque flag (bit 31) unless the mesh carries micromaps; index stride 1
// and vertex stride 12 (two u16); 0 and the micromap index stride; then the
// 64-bit addresses of the indices, the vertices, the per-triangle geometry
// words (0), the micromap array and the micromap index buffer.

#include <array>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "tavik_clas_composer/skinned_batch.hpp"

namespace tavik_clas_composer {

inline constexpr std::string_view kSkinnedFillPipeline = "cs-fill-clas-cluster-src-infos-skinned";
inline constexpr std::uint32_t kClusterLocatorWords = 4;
inline constexpr std::uint32_t kClusterSourceRecordWords = 16;
inline constexpr std::uint32_t kClusterIndexFormat8Bit = 1;
inline constexpr std::uint32_t kClusterGeometryOpaque = 0x80000000u;
inline constexpr std::uint32_t kClusterVertexStride = 12;
inline constexpr std::uint32_t kDeviceClusterLimit = 256;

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

using ClusterSourceRecord = std::array<std::uint32_t, kClusterSourceRecordWords>;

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
};

std::vector<ClusterSourceRecord> fill_skinned_cluster_records(const SkinnedFillInputs& inputs);

}  // namespace tavik_clas_composer
