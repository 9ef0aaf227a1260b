/*
 * Keeps the processor's copy of the page table, where each texture owns one contiguous range with
 * an entry per tile of each paged level. An entry describes either its own tile or a copy of its
 * nearest mapped ancestor, so one lookup finds the best data present. Mapping or unmapping a tile
 * rewrites its entry and then carries the change down to the finer levels. Each write also notes
 * its index, so that an upload can send just what changed.
 */
#include "tavik_virtual_texture/page_table.hpp"

#include <algorithm>
#include <bit>

#include "tavik_foundation/panic.hpp"

namespace tavik_virtual_texture {

namespace {

using tavik_render_backend_api_types::CompressedFormat;

struct TileSize {
  std::uint32_t width;
  std::uint32_t height;
};

// Tile size in texels; each choice comes to 64 KiB: 256 x 128 at 2 bytes, 512 x 256 at half a
// byte, 256 x 256 at one byte. The default also answers for compressed formats that have no cache;
// pack_virtual_texture_descriptor turns those away by their missing format code.
std::optional<TileSize> tile_size(TextureFormat format) {
  if (format == TextureFormat::R16Unorm) return TileSize{256, 128};
  const auto compressed = format.compressed_format();
  if (!compressed) return std::nullopt;
  switch (*compressed) {
    case CompressedFormat::Bc1RgbaSrgb:
    case CompressedFormat::Bc1RgbaLinear:
    case CompressedFormat::Bc4R: return TileSize{512, 256};
    default: return TileSize{256, 256};
  }
}

// Rounds up to a power of two: 5 tiles give bit_width(4) = 3, so a grid of 8. Zero and one tile
// both give 0.
std::uint32_t ceil_log2(std::uint32_t tiles) { return tiles < 2 ? 0 : std::bit_width(tiles - 1); }

// For a power of two this is its logarithm: 256 gives 8.
std::uint32_t lowest_bit(std::uint32_t value) { return static_cast<std::uint32_t>(std::countr_zero(value)); }

// Writes `entry` at `index` unless it is there already.
void write_if_changed(PageTable& page_table, std::uint32_t index, const PageTableEntry& entry) {
  // Skipping equal entries keeps unchanged indices out of the written list, so a propagation over
  // a large area uploads no more than it altered.
  if (page_table[index] != entry) page_table.set(index, entry);
}

// Points the fallback entries of the finer levels below tile (m, x, y) at
// their parents, coarse to fine, so a fallback written at one level is seen
// by the next.
void propagate(PageTable& page_table, const VirtualTextureDescriptor& descriptor, std::uint32_t m, std::uint32_t x,
               std::uint32_t y) {
  // Runs from m - 1 down to 0 and does nothing for m = 0. The order matters: each level copies
  // from the one above it, which must have been brought up to date already.
  for (std::uint32_t level = m; level-- > 0;) {
    // Tile (x, y) covers 2^s tiles per axis of this level: with m = 2, x = 1 and level 0, s is 2
    // and the columns are 4 to 7. The ends are clamped to the grid because an axis already down to
    // one tile does not double, and the 64-bit shifts keep large coordinates from overflowing.
    const std::uint32_t s = m - level;
    const auto [across, down] = tiles_at_mip(descriptor.layout, level);
    const std::uint32_t x_end = std::min<std::uint64_t>(across, (std::uint64_t{x} + 1) << s);
    const std::uint32_t y_end = std::min<std::uint64_t>(down, (std::uint64_t{y} + 1) << s);
    for (std::uint64_t ty = std::uint64_t{y} << s; ty < y_end; ++ty) {
      for (std::uint64_t tx = std::uint64_t{x} << s; tx < x_end; ++tx) {
        const auto cx = static_cast<std::uint32_t>(tx);
        const auto cy = static_cast<std::uint32_t>(ty);
        const std::uint32_t index = page_table_index(descriptor, level, cx, cy);
        // An entry whose mip is its own level has a tile of its own and must not be replaced by a
        // coarser one. The entries below it are still visited, but they copy from it and so stay
        // as they are.
        if (entry_mip(page_table[index]) == level) continue;  // holds its own data
        write_if_changed(page_table, index, page_table_entry(page_table, descriptor, level + 1, cx / 2, cy / 2));
      }
    }
  }
}

}  // namespace

const PageTableEntry& PageTable::operator[](std::uint32_t index) const {
  if (index >= entries_.size()) tavik_foundation::panic_index_out_of_bounds(index, entries_.size());
  return entries_[index];
}

// Notes the index on each call, even when the entry is equal or was written before, so the written
// list may name an index more than once.
void PageTable::set(std::uint32_t index, const PageTableEntry& entry) {
  if (index >= entries_.size()) tavik_foundation::panic_index_out_of_bounds(index, entries_.size());
  entries_[index] = entry;
  written_.push_back(index);
}

void PageTable::push(const PageTableEntry& entry) {
  entries_.push_back(entry);
  written_.push_back(size() - 1);
}

// The codes equal the cache indices of the format table. texture_layout puts the cache index in
// the same bits of the layout word, so the two numberings must change together.
std::optional<std::uint32_t> virtual_texture_format_code(TextureFormat format) {
  if (format == TextureFormat::R16Unorm) return 8;
  const auto compressed = format.compressed_format();
  if (!compressed) return std::nullopt;
  switch (*compressed) {
    case CompressedFormat::Bc7RgbaSrgb: return 0;
    case CompressedFormat::Bc7RgbaLinear: return 1;
    case CompressedFormat::Bc5Rg: return 2;
    case CompressedFormat::Bc1RgbaSrgb: return 3;
    case CompressedFormat::Bc1RgbaLinear: return 4;
    case CompressedFormat::Bc4R: return 5;
    case CompressedFormat::Etc2EacRgbaSrgb: return 6;
    case CompressedFormat::Etc2EacRgbaLinear: return 7;
    default: return std::nullopt;
  }
}

std::optional<VirtualTextureDescriptor> pack_virtual_texture_descriptor(std::uint32_t width, std::uint32_t height,
                                                                        std::uint32_t mip_count, TextureFormat format,
                                                                        std::uint32_t page_table_base) {
  const auto code = virtual_texture_format_code(format);
  const auto tile = tile_size(format);
  if (!code || !tile) return std::nullopt;
  // Counts the levels that fill at least one whole tile on both axes; the rest form the tail. For
  // 1024 x 512 BC7 with 256 x 256 tiles, levels 0 and 1 qualify and tail is 2. The limit of 15
  // keeps the count within its four bits.
  std::uint32_t tail = 0;
  while (tail < std::min<std::uint32_t>(mip_count, 15) && (width >> tail) >= tile->width &&
         (height >> tail) >= tile->height) {
    ++tail;
  }
  // The coarsest level with entries: the first tail level when the texture reaches it, otherwise
  // its last level. A mip count of 0 gives 0 instead of wrapping round.
  const std::uint32_t top_mip = std::min(mip_count == 0 ? 0 : mip_count - 1, tail);
  const std::uint32_t sx = ceil_log2((width + tile->width - 1) / tile->width);
  const std::uint32_t sy = ceil_log2((height + tile->height - 1) / tile->height);
  const std::uint32_t layout = *code << 24 | sy << 20 | sx << 16 | lowest_bit(tile->height) << 12 |
                               lowest_bit(tile->width) << 8 | top_mip << 4 | tail;
  return VirtualTextureDescriptor{(width & 0xFFFF) | (height & 0xFFFF) << 16, layout, page_table_base};
}

std::pair<std::uint32_t, std::uint32_t> tiles_at_mip(std::uint32_t layout, std::uint32_t m) {
  // The grid halves per level and stops at one tile: with s = 2 the levels have 4, 2, 1, 1 tiles.
  // Shifting a 32-bit value by 32 or more is undefined, hence the separate case.
  const auto tiles = [m](std::uint32_t s) { return m >= 32 ? 1u : std::max(1u, (1u << s) >> m); };
  return {tiles(layout_sx(layout)), tiles(layout_sy(layout))};
}

std::uint32_t page_table_index(const VirtualTextureDescriptor& descriptor, std::uint32_t m, std::uint32_t x,
                               std::uint32_t y) {
  const std::uint32_t sx = layout_sx(descriptor.layout);
  const std::uint32_t sy = layout_sy(descriptor.layout);
  // Entries are stored column by column, 2^sy to a column, with the levels side by side. With sx =
  // 2, f is 8 and levels 0 to 3 start at columns 0, 4, 6 and 7. From level g = 4 on, f >> m is 0,
  // so m - g adds the one column each further level takes. With sy = 1, tile (0, 1) of level 2 is
  // entry 6 * 2 + 1 = 13 of the range.
  const std::uint32_t f = 1u << (sx + 1);
  const std::uint32_t g = sx + 2;
  const std::uint32_t shifted = m >= 32 ? 0 : f >> m;
  const std::uint32_t column = x + f - shifted + (m > g ? m - g : 0);
  return descriptor.page_table_base + y + (column << sy);
}

void write_null_page_table_entry(PageTable& page_table, std::uint32_t value) {
  page_table.set(0, non_resident_entry(value));
}

PageTableEntry page_table_entry(const PageTable& page_table, const VirtualTextureDescriptor& descriptor,
                                std::uint32_t m, std::uint32_t x, std::uint32_t y) {
  return page_table[page_table_index(descriptor, m, x, y)];
}

void map_page_table_entry(PageTable& page_table, const VirtualTextureDescriptor& descriptor, std::uint32_t m,
                          std::uint32_t x, std::uint32_t y, const PageTableEntry& entry) {
  // The entry must be in place before the propagation, which copies it downwards.
  page_table.set(page_table_index(descriptor, m, x, y), entry);
  propagate(page_table, descriptor, m, x, y);
}

void unmap_page_table_entry(PageTable& page_table, const VirtualTextureDescriptor& descriptor, std::uint32_t m,
                            std::uint32_t x, std::uint32_t y) {
  const std::uint32_t index = page_table_index(descriptor, m, x, y);
  // Below the top level the entry takes over its parent's, which may itself be a copy of something
  // coarser. The top level has no parent, so it turns non-resident, built from the second word it
  // held.
  const PageTableEntry replacement = m < layout_top_mip(descriptor.layout)
                                         ? page_table_entry(page_table, descriptor, m + 1, x / 2, y / 2)
                                         : non_resident_entry(page_table[index].words[1]);
  page_table.set(index, replacement);
  propagate(page_table, descriptor, m, x, y);
}

std::pair<bool, std::uint32_t> allocate_page_table_range(PageTable& page_table, std::uint32_t count,
                                                         const PageTableEntry& initial_entry) {
  // First fit among the freed ranges, then growth at the end. A block of 50 entries at 100 asked
  // for 14 returns 100 and shrinks to 36 entries at 114.
  auto& blocks = page_table.free_blocks();
  const auto found = std::ranges::find_if(blocks, [count](const FreeBlock& block) { return block.count >= count; });
  if (found != blocks.end()) {
    const std::uint32_t start = found->start;
    // A block used up exactly is overwritten by the last one, so the list has no lasting order.
    if (found->count == count) {
      *found = blocks.back();
      blocks.pop_back();
    } else {
      found->start += count;
      found->count -= count;
    }
    // A reused range still holds its former owner's entries; each must be reset, and set also
    // queues it for upload.
    for (std::uint32_t i = 0; i < count; ++i) page_table.set(start + i, initial_entry);
    return {true, start};
  }
  const std::uint32_t length = page_table.size();
  // The sum is taken in 64 bits so that a large count cannot wrap past the limit. On refusal the
  // second value is the current length, not a usable start.
  if (std::uint64_t{page_table.capacity_limit()} < std::uint64_t{length} + count) return {false, length};
  for (std::uint32_t i = 0; i < count; ++i) page_table.push(initial_entry);
  return {true, length};
}

}  // namespace tavik_virtual_texture
