#include "tavik_texture_asset/tiling.hpp"

#include "tavik_foundation/panic.hpp"

namespace tavik_texture_asset {
namespace {

using tavik_render_backend_api_types::kTextureMipAlignment;
using tavik_render_backend_api_types::mip_extent;
using tavik_render_backend_api_types::mip_level_count;

constexpr std::uint32_t kBorderedRows = kTileRowsOfUnits + 2;

constexpr std::uint32_t div_ceil(std::uint32_t value, std::uint32_t divisor) {
  return static_cast<std::uint32_t>((std::uint64_t{value} + divisor - 1) / divisor);
}

constexpr std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

std::uint32_t Tiling::units(std::uint32_t texels) const {
  return format_.is_block_compressed() ? div_ceil(texels, 4) : texels;
}

std::uint32_t Tiling::units_across_per_tile() const {
  const std::uint32_t bytes_per_unit = format_.block_size_in_bytes();
  if (kTileRowBytes % bytes_per_unit != 0) {
    TAVIK_PANIC("{} blocks do not divide a {}-byte tile row", format_, kTileRowBytes);
  }
  return kTileRowBytes / bytes_per_unit;
}

TileExtent Tiling::tile_content_size_in_texels() const {
  const TileExtent in_units = tile_content_size_in_units();
  if (format_.is_block_compressed()) return {in_units.width * 4, in_units.height * 4};
  return in_units;
}

TileExtent Tiling::tile_content_size_in_units() const { return {units_across_per_tile(), kTileRowsOfUnits}; }

TileExtent Tiling::bordered_tile_size_in_texels() const {
  const std::uint32_t across = units_across_per_tile();
  if (format_.is_block_compressed()) return {4 * across + 8, 4 * kBorderedRows};
  return {across + 2, kBorderedRows};
}

TileExtent Tiling::level_extent_in_units(std::uint32_t level) const {
  const auto extent = mip_extent(width_, height_, level);
  return {units(extent.width), units(extent.height)};
}

std::uint32_t Tiling::tiled_level_count(std::uint32_t mip_count) const {
  const std::uint64_t bordered_across = units_across_per_tile() + 2;
  for (std::uint32_t first = 0; first < mip_count; ++first) {
    if (level_extent_in_units(first).height + 2 > kBorderedRows) continue;
    std::uint64_t widths = 0;
    for (std::uint32_t level = first; level < mip_count && widths <= bordered_across; ++level) {
      widths += level_extent_in_units(level).width + 2;
    }
    if (widths <= bordered_across) return first;
  }
  return mip_count;
}

TileExtent Tiling::tiles_of_level(std::uint32_t level) const {
  const TileExtent extent = level_extent_in_units(level);
  return {div_ceil(extent.width, units_across_per_tile()), div_ceil(extent.height, kTileRowsOfUnits)};
}

std::uint32_t Tiling::tile_count(std::uint32_t mip_count) const {
  const std::uint32_t tiled = tiled_level_count(mip_count);
  std::uint32_t count = 0;
  for (std::uint32_t level = 0; level < tiled; ++level) {
    const TileExtent tiles = tiles_of_level(level);
    count += tiles.width * tiles.height;
  }
  return tiled < mip_count ? count + 1 : count;
}

std::optional<std::uint32_t> Tiling::tile_index(std::uint32_t mip_count, std::uint32_t level, std::uint32_t x,
                                                std::uint32_t y) const {
  if (level >= tiled_level_count(mip_count)) return std::nullopt;
  const TileExtent tiles = tiles_of_level(level);
  if (x >= tiles.width || y >= tiles.height) return std::nullopt;
  std::uint32_t earlier = 0;
  for (std::uint32_t before = 0; before < level; ++before) {
    const TileExtent previous = tiles_of_level(before);
    earlier += previous.width * previous.height;
  }
  return earlier + x + y * tiles.width;
}

std::optional<std::uint32_t> Tiling::tail_tile_index(std::uint32_t mip_count) const {
  if (tiled_level_count(mip_count) >= mip_count) return std::nullopt;
  return tile_count(mip_count) - 1;
}

std::uint64_t Tiling::bordered_row_pitch() const {
  return format_.aligned_row_pitch(bordered_tile_size_in_texels().width);
}

std::uint64_t Tiling::tile_byte_size() const { return kBorderedRows * bordered_row_pitch(); }

std::uint64_t Tiling::tiles_byte_size(std::uint64_t count) const { return count * tile_byte_size(); }

std::vector<TailLevel> Tiling::tail_layout(std::uint32_t mip_count) const {
  std::vector<TailLevel> layout;
  std::uint64_t offset = 0;
  for (std::uint32_t level = tiled_level_count(mip_count); level < mip_count; ++level) {
    const auto extent = mip_extent(width_, height_, level);
    const std::uint64_t pitch = format_.aligned_row_pitch(extent.width);
    layout.push_back({offset, static_cast<std::uint32_t>(pitch)});
    offset = align_up(offset + level_extent_in_units(level).height * pitch, kTextureMipAlignment);
  }
  return layout;
}

std::uint32_t Tiling::tailless_mip_count() const {
  const std::uint32_t chain = mip_level_count(width_, height_);
  const std::uint64_t bordered_across = units_across_per_tile() + 2;
  for (std::uint32_t level = 0; level < chain; ++level) {
    const TileExtent extent = level_extent_in_units(level);
    if (extent.width + 2 <= bordered_across && extent.height + 2 <= kBorderedRows) return std::max(1u, level);
  }
  return std::max(1u, chain);
}

}  // namespace tavik_texture_asset
