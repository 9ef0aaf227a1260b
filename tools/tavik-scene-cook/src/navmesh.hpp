#pragma once
// The town's navigation mesh, cut into the tiles the scene runtime streams:
// built with Recast over a flat floor with boxes that nothing walks through.
#include <array>
#include <expected>
#include <vector>

#include "tavik_navmesh_streamer/nav_mesh_tile.hpp"
#include "tavik_scene_cook/default_scene.hpp"
#include "tavik_world_api/world_asset.hpp"

namespace tavik_scene_cook::navmesh {

// An axis-aligned area of the floor walkers keep out of (a building's footprint).
struct Obstacle {
  std::array<float, 2> min;  // x, z
  std::array<float, 2> max;
};

// A square floor of `size` metres centred on (x, z) at `height`, cut into
// `tiles` x `tiles` tiles.
struct Floor {
  float x = 0.0f;
  float z = 0.0f;
  float height = 0.0f;
  float size = 0.0f;
  std::uint32_t tiles = 1;
  std::vector<Obstacle> obstacles;
};

struct NavMesh {
  tavik_world_api::WorldNavMeshAsset header;  // its tile list left to the caller, who stores the tiles
  std::vector<tavik_navmesh_streamer::StreamedNavMeshTile> tiles;
};

// Tiles with no walkable polygon are left out.
std::expected<NavMesh, CookError> build_navmesh(const Floor& floor);

}  // namespace tavik_scene_cook::navmesh
