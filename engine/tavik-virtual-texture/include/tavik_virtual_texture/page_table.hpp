#pragma once
// Page-table helpers of the virtual-texture system: the 12-byte descriptor of
// a registered texture (what shaders read to address its tiles), the layout of
// its page-table region, mapping and unmapping tiles while keeping the
// fallback entries of finer mips pointing at the nearest coarser resident
// data, and allocating page-table regions. The streaming and residency logic
// that calls them lives with the virtual-texture system.
//
// `PageTable` is the CPU side of the "virtual texture page table" array: the
// entries, the free regions, a capacity limit and the indices written since
// the last upload. Not thread-safe: its owner uses it on one thread.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tavik_render_backend_api_types/texture_format.hpp"

namespace tavik_virtual_texture {

using tavik_render_backend_api_types::TextureFormat;

// Words: size (width bits 0-15, height 16-31), layout (see layout_* below),
// page_table_base.
struct VirtualTextureDescriptor {
  std::uint32_t size = 0;
  std::uint32_t layout = 0;
  std::uint32_t page_table_base = 0;
  friend constexpr bool operator==(const VirtualTextureDescriptor&, const VirtualTextureDescriptor&) = default;
};

// Layout word fields.
constexpr std::uint32_t layout_tail(std::uint32_t layout) { return layout & 0xF; }
constexpr std::uint32_t layout_top_mip(std::uint32_t layout) { return (layout >> 4) & 0xF; }
constexpr std::uint32_t layout_sx(std::uint32_t layout) { return (layout >> 16) & 0xF; }
constexpr std::uint32_t layout_sy(std::uint32_t layout) { return (layout >> 20) & 0xF; }

struct PageTableEntry {
  std::array<std::uint32_t, 3> words{};
  friend constexpr bool operator==(const PageTableEntry&, const PageTableEntry&) = default;
};

// Word 1 bits 23-26: the mip level whose data the entry refers to; 15 for none.
constexpr std::uint32_t kNoResidentMip = 15;
constexpr std::uint32_t entry_mip(const PageTableEntry& entry) { return (entry.words[1] >> 23) & 0xF; }
// An entry that refers to no data, keeping `value`'s low 23 bits.
constexpr PageTableEntry non_resident_entry(std::uint32_t value) {
  return {{0, (value & 0x7FFFFF) | (kNoResidentMip << 23), 0x00010001}};
}

struct FreeBlock {
  std::uint32_t start = 0;
  std::uint32_t count = 0;
  friend constexpr bool operator==(const FreeBlock&, const FreeBlock&) = default;
};

class PageTable {
 public:
  // Entry 0 is the shared null entry.
  explicit PageTable(std::uint32_t capacity_limit) : capacity_limit_(capacity_limit), entries_(1) {}

  std::uint32_t size() const { return static_cast<std::uint32_t>(entries_.size()); }
  std::uint32_t capacity_limit() const { return capacity_limit_; }
  const PageTableEntry& operator[](std::uint32_t index) const;
  // Records the index for the next upload.
  void set(std::uint32_t index, const PageTableEntry& entry);
  void push(const PageTableEntry& entry);
  std::vector<FreeBlock>& free_blocks() { return free_blocks_; }
  // Indices written since the last `take_written`, in write order.
  std::vector<std::uint32_t> take_written() { return std::exchange(written_, {}); }

 private:
  std::uint32_t capacity_limit_;
  std::vector<PageTableEntry> entries_;
  std::vector<FreeBlock> free_blocks_;
  std::vector<std::uint32_t> written_;
};

// The code shaders know the format by, or nothing for a format without one.
std::optional<std::uint32_t> virtual_texture_format_code(TextureFormat format);

// Absent for a format without a code. Tiles are 64 KiB: 512 x 256 texels for
// 8-byte blocks, 256 x 256 for 16-byte blocks, 256 x 128 for R16Unorm; the
// mip tail begins at the first level smaller than a tile in either direction.
std::optional<VirtualTextureDescriptor> pack_virtual_texture_descriptor(std::uint32_t width, std::uint32_t height,
                                                                        std::uint32_t mip_count, TextureFormat format,
                                                                        std::uint32_t page_table_base);

// (tiles across, tiles down) at mip `m`.
std::pair<std::uint32_t, std::uint32_t> tiles_at_mip(std::uint32_t layout, std::uint32_t m);
std::uint32_t page_table_index(const VirtualTextureDescriptor& descriptor, std::uint32_t m, std::uint32_t x,
                               std::uint32_t y);

void write_null_page_table_entry(PageTable& page_table, std::uint32_t value);
PageTableEntry page_table_entry(const PageTable& page_table, const VirtualTextureDescriptor& descriptor,
                                std::uint32_t m, std::uint32_t x, std::uint32_t y);
void map_page_table_entry(PageTable& page_table, const VirtualTextureDescriptor& descriptor, std::uint32_t m,
                          std::uint32_t x, std::uint32_t y, const PageTableEntry& entry);
void unmap_page_table_entry(PageTable& page_table, const VirtualTextureDescriptor& descriptor, std::uint32_t m,
                            std::uint32_t x, std::uint32_t y);
// (success, first index); on failure nothing is allocated and the index is the current size.
std::pair<bool, std::uint32_t> allocate_page_table_range(PageTable& page_table, std::uint32_t count,
                                                         const PageTableEntry& initial_entry);

}  // namespace tavik_virtual_texture
