// Registration takes a texture's size, level count and format from its stored
// asset record: the layout of any such values must be refused or consistent,
// never crash or grow without bound.
// Input: width (u32), height (u32), mip count (u32), cache format index (u8).

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tavik_foundation/panic.hpp"
#include "tavik_texture_asset/tiling.hpp"
#include "tavik_virtual_texture/system.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace vt = tavik_virtual_texture;
  if (size < 13) return 0;
  std::uint32_t words[3];
  std::memcpy(words, data, sizeof words);
  const vt::CacheFormat cache = vt::kCacheFormats[data[12] % vt::kCacheFormatCount];
  const auto format = vt::texture_format(cache);
  const auto layout = vt::texture_layout(words[0], words[1], words[2], format);
  if (!layout) return 0;
  TAVIK_ASSERT(layout->cache() == data[12] % vt::kCacheFormatCount, "layout names another cache");
  TAVIK_ASSERT(layout->last_paged_mip() < words[2], "paged levels beyond the chain");
  TAVIK_ASSERT(layout->page_table_length() <= (1u << 20), "page-table range out of bounds");
  const tavik_texture_asset::Tiling tiling(words[0], words[1], format);
  const std::uint32_t tiles = tiling.tile_count(words[2]);
  for (std::uint32_t level = 0; level <= layout->last_paged_mip(); ++level) {
    const auto grid = tiling.tiles_of_level(level);
    TAVIK_ASSERT(grid.width <= std::max(1u, (1u << layout->col_bits()) >> level), "columns beyond the range");
    TAVIK_ASSERT(grid.height <= std::max(1u, (1u << layout->row_bits()) >> level), "rows beyond the range");
    if (const auto last = tiling.tile_index(words[2], level, grid.width - 1, grid.height - 1)) {
      TAVIK_ASSERT(*last < tiles, "tile index beyond the tile count");
    }
  }
  return 0;
}
