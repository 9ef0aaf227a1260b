// How a cluster page table entry and a physical page address the pool's
// memory, written once in the common subset of GLSL and C++ so the kernels
// that follow the page table and the CPU code that fills it cannot drift
// apart. A page-table entry is one u32 per virtual page: bit 31 set means the
// page has no physical page; otherwise it is the physical page number. A
// physical page lives in slice buffer `page >> sliceShift` at byte
// `(page & ((1 << sliceShift) - 1)) << 17`; kernels get `sliceShift` as a
// constant because the slice size follows the device's storage-buffer range.
#ifndef TAVIK_CLUSTER_WORLD_CLUSTER_PAGE_LAYOUT_H
#define TAVIK_CLUSTER_WORLD_CLUSTER_PAGE_LAYOUT_H

#ifdef __cplusplus
#include <cstdint>
namespace tavik_cluster_world::layout {
using uint = std::uint32_t;
#define TAVIK_CLUSTER_PAGE_FN inline constexpr
#else
#define TAVIK_CLUSTER_PAGE_FN
#endif

// One cluster page: 128 KiB.
const uint kClusterPageSizeLog2 = 17u;
const uint kClusterPageSize = 131072u;
const uint kClusterPageWords = 32768u;
// The page-table value of a virtual page with no physical page.
const uint kClusterPageUnmapped = 0x80000000u;

// A mapped entry is non-negative read as a signed 32-bit value.
TAVIK_CLUSTER_PAGE_FN bool clusterPageIsMapped(uint entry) { return (entry & kClusterPageUnmapped) == 0u; }

TAVIK_CLUSTER_PAGE_FN uint clusterPageSlice(uint page, uint sliceShift) { return page >> sliceShift; }

// Byte offset of the page within its slice buffer.
TAVIK_CLUSTER_PAGE_FN uint clusterPageByteOffset(uint page, uint sliceShift) {
  return (page & ((1u << sliceShift) - 1u)) << kClusterPageSizeLog2;
}

// The same offset in u32 words, for kernels that index a uint array.
TAVIK_CLUSTER_PAGE_FN uint clusterPageWordOffset(uint page, uint sliceShift) {
  return (page & ((1u << sliceShift) - 1u)) << (kClusterPageSizeLog2 - 2u);
}

#undef TAVIK_CLUSTER_PAGE_FN
#ifdef __cplusplus
}  // namespace tavik_cluster_world::layout
#endif

#endif
