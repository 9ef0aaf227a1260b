#pragma once
// What the kernel "cs-fill-clas-cluster-src-infos" writes for a static CLAS
// batch, and the same computation on the CPU, the reference its GPU test
// holds it to.
//
// One group per cluster of the batch's cluster table (static_batch.hpp).
// The cluster's page is the page field of its global reference, looked up in
// the main pool's page table; its data starts at the entry's page offset:
// positions (three floats a vertex), then one word per triangle with its
// three 8-bit vertex indices. The kernel copies the positions to the entry's
// first vertex in the position scratch and the indices, three bytes a
// triangle, to the entry's first index byte there, since the device reads a
// cluster's indices tightly packed; then it writes the cluster's build record
// (cluster_source_record.hpp) with the scratch's addresses and the global
// reference as the cluster's id. A cluster whose page is not mapped, whose
// data does not fit its page, the scratch or the device's 256-triangle,
// 256-vertex limits, or whose offset is not word-aligned gets a zeroed record
// and leaves the scratch as it was.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tavik_clas_composer/cluster_source_record.hpp"
#include "tavik_clas_composer/static_batch.hpp"

namespace tavik_clas_composer {

inline constexpr std::string_view kStaticFillPipeline = "cs-fill-clas-cluster-src-infos";
inline constexpr std::uint32_t kStaticFillGroupSize = 64;

// What the kernel reads, as the CPU sees it.
struct StaticFillInputs {
  std::span<const std::uint64_t> pool_addresses;  // the position scratch, then the main pool's slices
  std::span<const ClusterTableEntry> table;
  std::span<const std::uint32_t> main_page_table;
  std::uint32_t main_slice_shift = 0;
  std::span<const std::span<const std::uint32_t>> slices;  // words of each main-pool slice
};

// The records, one per table entry; `scratch` (the position scratch's words)
// is written where the kernel writes it.
std::vector<ClusterSourceRecord> fill_static_cluster_records(const StaticFillInputs& inputs,
                                                             std::span<std::uint32_t> scratch);

}  // namespace tavik_clas_composer
