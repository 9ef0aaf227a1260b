/*
 * Keeps a table from virtual pages to physical slots together with its inverse, so a lookup works
 * from either side. Mapping and unmapping change the entry, the slot's owner and the slot's
 * occupancy bit together, then queue the touched entry as a dirty range of one page. Ranges of
 * entries can then be packed into a staging array, with records telling where each piece belongs.
 */
#include "tavik_cluster_world/cluster_page_table.hpp"

#include <tavik_foundation/panic.hpp>

#include <bit>

namespace tavik_cluster_world {

// The bitmap is rounded up to whole 64-bit words: 65 slots give (65 + 63) / 64 = 2.
ClusterPageTable::ClusterPageTable(std::uint32_t capacity)
    : owner(capacity, kClusterPageUnmapped), mapped_bits((std::uint64_t{capacity} + 63) / 64, 0), page_count(capacity) {
  free_pages.reserve(capacity);
  // Filled from high to low, which leaves slot 0 at the back: a capacity of 3 gives 2, 1, 0.
  for (std::uint32_t slot = capacity; slot > 0; --slot) free_pages.push_back(slot - 1);
}

void ClusterPageTable::map(std::uint32_t virtual_page, std::uint32_t slot) {
  TAVIK_ASSERT(virtual_page < entries.size(), "index out of range: virtual page {} of {}", virtual_page,
               entries.size());
  TAVIK_ASSERT(slot < page_count, "index out of range: slot {} of {}", slot, page_count);
  entries[virtual_page] = slot;
  owner[slot] = virtual_page;
  mapped_bits[slot / 64] |= std::uint64_t{1} << (slot % 64);
  dirty.push_back({virtual_page, virtual_page + 1});
}

std::optional<std::uint32_t> ClusterPageTable::unmap(std::uint32_t virtual_page) {
  // An unmapped page changes nothing and queues no dirty range.
  if (!is_mapped(virtual_page)) return std::nullopt;
  const std::uint32_t slot = entries[virtual_page];
  entries[virtual_page] = kClusterPageUnmapped;
  owner[slot] = kClusterPageUnmapped;
  mapped_bits[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
  dirty.push_back({virtual_page, virtual_page + 1});
  // The slot goes to the caller; it is not put back on free_pages here.
  return slot;
}

std::vector<std::uint32_t> ClusterPageTable::mapped_pages() const {
  std::vector<std::uint32_t> pages;
  for (std::size_t word = 0; word < mapped_bits.size(); ++word) {
    // Clearing the lowest set bit each turn visits just the occupied slots: 0b1010 yields slot 1,
    // then slot 3. The result is therefore ordered by slot, not by virtual page.
    for (std::uint64_t bits = mapped_bits[word]; bits != 0; bits &= bits - 1) {
      const std::size_t slot = word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
      TAVIK_ASSERT(slot < owner.size(), "index out of range: slot {} of {}", slot, owner.size());
      pages.push_back(owner[slot]);
    }
  }
  return pages;
}

std::vector<PatchRecord> ClusterPageTable::patch_records(const std::vector<EntryRange>& ranges,
                                                         std::vector<std::uint32_t>& staging) const {
  std::vector<PatchRecord> records;
  records.reserve(ranges.size());
  for (const EntryRange& range : ranges) {
    TAVIK_ASSERT(range.first <= range.end && range.end <= entries.size(),
                 "index out of range: page-table range [{}, {}) of {}", range.first, range.end, entries.size());
    // The staging offset is read before the insert below moves the end. With 10 words already
    // staged, range [4, 7) records {10, 4, 3}.
    records.push_back({static_cast<std::uint32_t>(staging.size()), range.first, range.end - range.first});
    staging.insert(staging.end(), entries.begin() + range.first, entries.begin() + range.end);
  }
  return records;
}

}  // namespace tavik_cluster_world
