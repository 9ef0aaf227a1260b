#pragma once
// Tile geometry of tiled textures as the virtual texture system pages them:
// a tile's content is 2048 bytes of units (texels, or 4x4 blocks) across and
// 64 unit rows down, with a one-unit border on every side; the levels that do
// not fill a tile are packed side by side into one extra tail tile, stored
// last. Pure functions of the texture's size, level count and format.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tavik_render_backend_api_types/texture_format.hpp"

namespace tavik_virtual_texture::tiling {

using tavik_render_backend_api_types::TextureFormat;

struct Extent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend constexpr bool operator==(const Extent&, const Extent&) = default;
};

struct TailLevel {
  std::uint64_t offset = 0;  // bytes within the tail tile
  std::uint32_t row_pitch = 0;
  friend constexpr bool operator==(const TailLevel&, const TailLevel&) = default;
};

class TileGeometry {
 public:
  // Stops the program when the format's unit does not divide a tile row.
  TileGeometry(std::uint32_t width, std::uint32_t height, TextureFormat format);

  Extent content_texels() const;
  Extent bordered_texels() const;
  Extent level_units(std::uint32_t level) const;
  // The first level of the mip tail; `mip_count` when there is no tail.
  std::uint32_t tiled_level_count(std::uint32_t mip_count) const;
  Extent tiles_of_level(std::uint32_t level) const;
  std::uint32_t tile_count(std::uint32_t mip_count) const;
  std::optional<std::uint32_t> tile_index(std::uint32_t mip_count, std::uint32_t level, std::uint32_t x,
                                          std::uint32_t y) const;
  std::optional<std::uint32_t> tail_tile_index(std::uint32_t mip_count) const;
  std::uint32_t bordered_row_pitch() const;
  std::uint64_t tile_bytes() const;
  std::vector<TailLevel> tail_layout(std::uint32_t mip_count) const;
  // Levels a texture without a tail stores: the first level of the full
  // chain that fits one bordered tile, at least 1.
  std::uint32_t tailless_mip_count() const;

 private:
  std::uint32_t unit() const { return format_.is_block_compressed() ? 4 : 1; }

  std::uint32_t width_;
  std::uint32_t height_;
  TextureFormat format_;
  std::uint32_t across_;  // content units across
};

inline constexpr std::uint32_t kTileRowBytes = 2048;
inline constexpr std::uint32_t kTileUnitRows = 64;

}  // namespace tavik_virtual_texture::tiling
