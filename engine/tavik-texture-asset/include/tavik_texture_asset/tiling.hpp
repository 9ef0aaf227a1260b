#pragma once
// Tile geometry of textures cooked with `texture_layout: tiled`, which the
// virtual-texture system streams tile by tile. A tile's content is 2048 bytes
// of units (texels, or 4x4 blocks of `Compressed` formats) across and 64 rows
// of units down, with a one-unit border on every side. The levels before the
// first tail level are cut into tiles; the remaining small levels (the mip
// tail) sit side by side, each with its own border, in one extra tile.
//
// `Tiling` is a value describing one texture's level-0 extent and format; all
// queries are pure and allocate nothing except `tail_layout`. Super-compressed
// formats cannot be tiled (their unit size is undefined).

#include <cstdint>
#include <optional>
#include <vector>

#include "tavik_render_backend_api_types/texture_format.hpp"

namespace tavik_texture_asset {

using tavik_render_backend_api_types::TextureFormat;

inline constexpr std::uint32_t kTileRowBytes = 2048;
inline constexpr std::uint32_t kTileRowsOfUnits = 64;

struct TileExtent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend constexpr bool operator==(const TileExtent&, const TileExtent&) = default;
};

// Where one tail level lies inside the tail tile's data.
struct TailLevel {
  std::uint64_t offset = 0;
  std::uint32_t row_pitch = 0;
  friend constexpr bool operator==(const TailLevel&, const TailLevel&) = default;
};

class Tiling {
 public:
  Tiling(std::uint32_t width, std::uint32_t height, TextureFormat format)
      : width_(width), height_(height), format_(format) {}

  // Tile content without border.
  TileExtent tile_content_size_in_texels() const;
  TileExtent tile_content_size_in_units() const;
  TileExtent bordered_tile_size_in_texels() const;

  TileExtent level_extent_in_units(std::uint32_t level) const;
  // The first level of the mip tail, or `mip_count` when there is no tail.
  std::uint32_t tiled_level_count(std::uint32_t mip_count) const;
  TileExtent tiles_of_level(std::uint32_t level) const;
  // Tiles of every tiled level, plus one for the tail when there is one.
  std::uint32_t tile_count(std::uint32_t mip_count) const;
  // None for a tail level, a level past the chain, or a tile outside its level.
  std::optional<std::uint32_t> tile_index(std::uint32_t mip_count, std::uint32_t level, std::uint32_t x,
                                          std::uint32_t y) const;
  // The last tile, when there is a tail.
  std::optional<std::uint32_t> tail_tile_index(std::uint32_t mip_count) const;

  std::uint64_t bordered_row_pitch() const;
  // 66 rows at the bordered row pitch.
  std::uint64_t tile_byte_size() const;
  std::uint64_t tiles_byte_size(std::uint64_t count) const;

  // One entry per tail level in level order; each level starts at a multiple
  // of 512 bytes, like the linear upload layout.
  std::vector<TailLevel> tail_layout(std::uint32_t mip_count) const;

  // Levels a texture without a tail keeps: the first level of the full chain
  // that fits in one bordered tile, at least 1.
  std::uint32_t tailless_mip_count() const;

 private:
  std::uint32_t units_across_per_tile() const;
  std::uint32_t units(std::uint32_t texels) const;

  std::uint32_t width_;
  std::uint32_t height_;
  TextureFormat format_;
};

}  // namespace tavik_texture_asset
