// Navigation-mesh tiles come from asset files and go to a navigation library
// that trusts them: the first 8 bytes give the tile's coordinates, the rest
// its data. A tile must be refused with an error or be added, walked on by an
// agent and removed again, never crash.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tavik_foundation/panic.hpp"
#include "tavik_scene_runtime/navigation.hpp"
#include "tavik_scene_runtime/scene_components.hpp"

namespace nav = tavik_scene_runtime::nav_world;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  tavik_navmesh_streamer::StreamedNavMeshTile tile;
  std::memcpy(&tile.tile_x, data, 4);
  std::memcpy(&tile.tile_y, data + 4, 4);
  tile.data.assign(data + 8, data + size);

  tavik_world_api::WorldNavMeshAsset navmesh;
  navmesh.bounds = {{0.0F, -1.0F, 0.0F}, {20.0F, 1.0F, 10.0F}};
  navmesh.grid = {2, 1};
  auto world = nav::NavWorld::create(navmesh);
  TAVIK_ASSERT(world.has_value(), "the fuzz target's navigation world: {}", world.error().text);
  if (!(*world)->add_tile(tile)) return 0;

  // Walk an agent across the tile: placement, nearest-polygon search, path and write-back.
  tavik_scene_runtime::hierarchy::Hierarchy hierarchy;
  auto start = tavik_scene_runtime::hierarchy::kIdentity;
  start[12] = 10.0F * static_cast<float>(tile.tile_x) + 2.0F;
  start[14] = 10.0F * static_cast<float>(tile.tile_y) + 2.0F;
  const auto node = hierarchy.add_node({start, std::nullopt, hierarchy.root()});
  tavik_entity::ComponentStore components;
  const auto entity = components.create_entity();
  components.add_component(entity, tavik_scene_runtime::scene_system::NodeComponent{node});
  components.add_component(entity,
                           nav::NavAgentComponent{{start[12] + 6.0F, 0.0F, start[14] + 5.0F}, 0.3F, 2.0F, 3.0F});
  for (int frame = 0; frame < 4; ++frame) (*world)->update(components, hierarchy, 0.25F);

  TAVIK_ASSERT((*world)->remove_tile(tile.tile_x, tile.tile_y).has_value(), "an added tile could not be removed");
  return 0;
}
