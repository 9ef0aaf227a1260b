#pragma once
// `ClusterPageTable`: the CPU side of a cluster page pool's page table. It maps
// virtual page numbers to physical page slots and back, records which slots
// hold a page, hands out free slots (lowest first at the start, most recently
// released first afterwards), keeps the virtual ranges meshes gave back for a
// later reservation of the same size, and lists the entries changed since the
// last upload. Owned by one `ClusterPagePool`, used on the render thread only.
// Misuse by the owner (a page or slot out of range) stops the program.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tavik_cluster_world/cluster_page_layout.h"

namespace tavik_cluster_world {

using layout::kClusterPageSize;
using layout::kClusterPageUnmapped;

// A half-open run [first, end) of page-table entries.
struct EntryRange {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  friend constexpr bool operator==(const EntryRange&, const EntryRange&) = default;
};

// A virtual range given back by a mesh.
struct VirtualRange {
  std::uint32_t start = 0;
  std::uint32_t count = 0;
  friend constexpr bool operator==(const VirtualRange&, const VirtualRange&) = default;
};

// One copy of the page-table upload: `count` entries from `staging_offset`
// of the staging list to entry `first` of the GPU page table.
struct PatchRecord {
  std::uint32_t staging_offset = 0;
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  friend constexpr bool operator==(const PatchRecord&, const PatchRecord&) = default;
};

class ClusterPageTable {
 public:
  explicit ClusterPageTable(std::uint32_t capacity);

  // Installs v -> s; the caller grew `entries` to cover v and took s from
  // `free_pages`. Neither side is checked for an existing mapping.
  void map(std::uint32_t virtual_page, std::uint32_t slot);
  // The slot v was mapped to, or none (nothing changes) when v is outside
  // `entries` or unmapped.
  std::optional<std::uint32_t> unmap(std::uint32_t virtual_page);
  bool is_mapped(std::uint32_t virtual_page) const {
    return virtual_page < entries.size() && layout::clusterPageIsMapped(entries[virtual_page]);
  }
  // The virtual pages of all occupied slots, in increasing slot order.
  std::vector<std::uint32_t> mapped_pages() const;
  // For merged, sorted `ranges`: appends each range's entries to `staging`
  // and returns one record per range.
  std::vector<PatchRecord> patch_records(const std::vector<EntryRange>& ranges,
                                         std::vector<std::uint32_t>& staging) const;

  // Stack of free slots, taken from and returned to the end.
  std::vector<std::uint32_t> free_pages;
  std::vector<VirtualRange> free_ranges;
  // Virtual to physical, one entry per virtual page ever reserved.
  std::vector<std::uint32_t> entries;
  // Physical to virtual.
  std::vector<std::uint32_t> owner;
  // Bit s of word s / 64 set while slot s holds a page.
  std::vector<std::uint64_t> mapped_bits;
  // One record per change since the last upload; merged by the upload.
  std::vector<EntryRange> dirty;
  std::uint32_t page_count = 0;
  std::uint32_t virtual_end = 0;
  std::uint32_t table_capacity = 1;
};

}  // namespace tavik_cluster_world
