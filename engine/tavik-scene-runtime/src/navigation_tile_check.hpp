#pragma once
// Navigation-mesh tiles come from asset files, and Detour trusts the bytes it
// is given: it follows every count and index in a tile without a bound. Before
// a tile reaches the navigation mesh its layout is checked here, so a damaged
// or hostile tile is refused with a reason instead of read out of bounds.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace tavik_scene_runtime::navigation_detail {

struct TileExpectation {
  std::int32_t x = 0;  // the tile's place in the grid, as its asset gives it
  std::int32_t y = 0;
  std::uint32_t max_polys = 0;  // polygons a tile may hold in this navigation mesh
};

// Ok when Detour can add the tile and later walk all of its polygons, links,
// detail meshes, bounding-volume nodes and off-mesh connections in bounds.
std::expected<void, std::string> check_tile_data(std::span<const std::uint8_t> data, const TileExpectation& expected);

}  // namespace tavik_scene_runtime::navigation_detail
