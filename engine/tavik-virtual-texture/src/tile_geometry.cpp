/*
 * Splits a texture's mip levels into tiles and numbers them level by level, row by row, with the
 * tail last. level_units converts a level to units, and tiled_level_count uses that to decide
 * where the tail starts. Tile counts, indices and the tail layout all build on that split, so they
 * agree only when called with the same mip_count.
 */
#include "tile_geometry.hpp"

#include "tavik_foundation/panic.hpp"

namespace tavik_virtual_texture::tiling {

namespace {
std::uint64_t round_up(std::uint64_t value, std::uint64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}
}  // namespace

TileGeometry::TileGeometry(std::uint32_t width, std::uint32_t height, TextureFormat format)
    : width_(width), height_(height), format_(format) {
  const std::uint32_t bpu = format.block_size_in_bytes();
  // The zero test comes first to keep the remainder from dividing by zero. A format that passes
  // has at least one unit across: 16-byte blocks give 128, 8-byte blocks 256.
  if (bpu == 0 || kTileRowBytes % bpu != 0) {
    TAVIK_PANIC("{} blocks do not divide a {}-byte tile row", format.name(), kTileRowBytes);
  }
  across_ = kTileRowBytes / bpu;
}

Extent TileGeometry::content_texels() const { return {across_ * unit(), kTileUnitRows * unit()}; }

Extent TileGeometry::bordered_texels() const { return {(across_ + 2) * unit(), (kTileUnitRows + 2) * unit()}; }

Extent TileGeometry::level_units(std::uint32_t level) const {
  const auto extent = tavik_render_backend_api_types::mip_extent(width_, height_, level);
  // Rounds up, since a partly covered block is still stored whole: 2 texels in 4-texel blocks make
  // 1 unit.
  return {(extent.width + unit() - 1) / unit(), (extent.height + unit() - 1) / unit()};
}

std::uint32_t TileGeometry::tiled_level_count(std::uint32_t mip_count) const {
  const std::uint64_t bordered_width = across_ + 2;
  for (std::uint32_t first = 0; first < mip_count; ++first) {
    if (level_units(first).height + 2 > kTileUnitRows + 2) continue;
    std::uint64_t widths = 0;
    // Every remaining level needs its own two border units. For 1024 x 512 with 16-byte blocks and
    // 11 levels, levels 2 to 10 need 129 + 18 = 147 units, more than 130; levels 3 to 10 need 65 +
    // 16 = 81, so the tail starts at 3.
    for (std::uint32_t level = first; level < mip_count; ++level) widths += level_units(level).width + 2;
    if (widths <= bordered_width) return first;
  }
  return mip_count;
}

Extent TileGeometry::tiles_of_level(std::uint32_t level) const {
  const Extent units = level_units(level);
  return {(units.width + across_ - 1) / across_, (units.height + kTileUnitRows - 1) / kTileUnitRows};
}

std::uint32_t TileGeometry::tile_count(std::uint32_t mip_count) const {
  const std::uint32_t tiled = tiled_level_count(mip_count);
  std::uint32_t count = 0;
  for (std::uint32_t level = 0; level < tiled; ++level) {
    const Extent tiles = tiles_of_level(level);
    count += tiles.width * tiles.height;
  }
  // The tail costs one tile however many levels it holds: the texture above has 4 + 1 + 1 tiles
  // for levels 0 to 2, plus 1.
  return count + (tiled < mip_count ? 1 : 0);
}

std::optional<std::uint32_t> TileGeometry::tile_index(std::uint32_t mip_count, std::uint32_t level, std::uint32_t x,
                                                      std::uint32_t y) const {
  if (level >= tiled_level_count(mip_count)) return std::nullopt;
  const Extent tiles = tiles_of_level(level);
  if (x >= tiles.width || y >= tiles.height) return std::nullopt;
  std::uint32_t index = x + y * tiles.width;
  for (std::uint32_t earlier = 0; earlier < level; ++earlier) {
    const Extent earlier_tiles = tiles_of_level(earlier);
    index += earlier_tiles.width * earlier_tiles.height;
  }
  return index;
}

std::optional<std::uint32_t> TileGeometry::tail_tile_index(std::uint32_t mip_count) const {
  if (tiled_level_count(mip_count) >= mip_count) return std::nullopt;
  // Cannot wrap below zero: a tail exists here, so the count is at least 1.
  return tile_count(mip_count) - 1;
}

std::uint32_t TileGeometry::bordered_row_pitch() const {
  return static_cast<std::uint32_t>(format_.aligned_row_pitch(bordered_texels().width));
}

std::uint64_t TileGeometry::tile_bytes() const { return std::uint64_t{kTileUnitRows + 2} * bordered_row_pitch(); }

std::vector<TailLevel> TileGeometry::tail_layout(std::uint32_t mip_count) const {
  std::vector<TailLevel> levels;
  std::uint64_t offset = 0;
  for (std::uint32_t level = tiled_level_count(mip_count); level < mip_count; ++level) {
    const auto extent = tavik_render_backend_api_types::mip_extent(width_, height_, level);
    const auto pitch = static_cast<std::uint32_t>(format_.aligned_row_pitch(extent.width));
    levels.push_back({offset, pitch});
    // Each level starts on a multiple of 512 bytes, so one ending at byte 1300 puts the next at
    // 1536. Entry 0 describes the first tail level, not mip 0.
    offset = round_up(offset + std::uint64_t{level_units(level).height} * pitch, 512);
  }
  return levels;
}

std::uint32_t TileGeometry::tailless_mip_count() const {
  const std::uint32_t chain = tavik_render_backend_api_types::mip_level_count(width_, height_);
  for (std::uint32_t level = 0; level < chain; ++level) {
    const Extent units = level_units(level);
    // The index of the first fitting level is also the number of levels before it, hence its use
    // as a count.
    if (units.width + 2 <= across_ + 2 && units.height + 2 <= kTileUnitRows + 2) return std::max(1u, level);
  }
  return std::max(1u, chain);
}

}  // namespace tavik_virtual_texture::tiling
