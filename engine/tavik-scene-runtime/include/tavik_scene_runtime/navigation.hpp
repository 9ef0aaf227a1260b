#pragma once
// `NavWorld`: couples a world's entities to a tiled navigation mesh with a
// crowd. It keeps the mesh's tiles in step with what the world's streaming
// step delivers, places a crowd agent for every entity that gains a
// `NavAgentComponent` (and has a node), steers each agent towards its
// component's target, advances the crowd once a frame and writes every
// agent's position back into its node as a pure translation.
//
// The world creates one from its loaded world navmesh (the tile grid follows
// the navmesh's origin, grid and bounds) and owns it; everything runs on the
// render thread. Tile data comes from asset files and is checked before the
// navigation library sees it: a bad tile is refused with an error. Agents are
// never removed: an agent stays when its component or entity goes away.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tavik_entity/component_store.hpp"
#include "tavik_navmesh_streamer/nav_mesh_tile.hpp"
#include "tavik_reflect/reflect.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/world_neighbours.hpp"
#include "tavik_world_api/world_asset.hpp"

namespace tavik_scene_runtime::nav_world {

// An entity that walks the navigation mesh; its node follows the agent.
struct NavAgentComponent {
  std::array<float, 3> target{};  // world-space position to walk to
  float radius = 0.0F;
  float height = 0.0F;
  float max_speed = 0.0F;

  bool operator==(const NavAgentComponent&) const = default;
};
// Stored by the component store, which keeps reflected types; none of its
// fields are reflected, so it never goes into a world asset.
TAVIK_REFLECT_STRUCT(NavAgentComponent, "tavik_scene_runtime::nav_world::NavAgentComponent", "")

struct NavWorldError {
  std::string text;
};

// Sizes of the crowd and the queries; the tile grid comes from the navmesh.
struct NavWorldConfig {
  std::int32_t max_agents = 256;
  float max_agent_radius = 2.0F;
  std::int32_t max_query_nodes = 2048;
  // The box searched around a target for the nearest polygon.
  std::array<float, 3> nearest_poly_half_extents{2.0F, 4.0F, 2.0F};
};

struct NavWorldState;

// The world holds it as its navigation neighbour and calls `update` once a
// frame; its streaming step feeds it tiles through `add_tile`.
class NavWorld final : public world::NavigationWorld {
 public:
  // An empty navigation mesh on the navmesh's tile grid, a crowd and a query.
  // Fails when the grid has no tiles, a tile has no extent, or the grid has
  // more tiles than 32-bit polygon references can address.
  static std::expected<std::unique_ptr<NavWorld>, NavWorldError> create(
      const tavik_world_api::WorldNavMeshAsset& navmesh, const NavWorldConfig& config = {});
  explicit NavWorld(std::unique_ptr<NavWorldState> state);
  ~NavWorld() override;
  NavWorld(const NavWorld&) = delete;
  NavWorld& operator=(const NavWorld&) = delete;

  // One frame: place new agents, request changed targets, advance the crowd
  // by `dt` seconds, write the agents' positions into their nodes.
  void update(tavik_entity::ComponentStore& components, hierarchy::Hierarchy& hierarchy, float dt) override;

  // Puts a streamed tile into the mesh, replacing the tile at its coordinates.
  std::expected<void, NavWorldError> add_tile(const tavik_navmesh_streamer::StreamedNavMeshTile& tile);
  // Removes the tile at (x, y) when there is one.
  std::expected<void, NavWorldError> remove_tile(std::int32_t x, std::int32_t y);

  bool has_tile(std::int32_t x, std::int32_t y) const;
  // The crowd agent placed for the entity.
  std::optional<std::int32_t> agent_of(tavik_entity::Entity entity) const;
  // The agent's current position.
  std::array<float, 3> agent_position(std::int32_t agent) const;

 private:
  std::unique_ptr<NavWorldState> state_;
};

}  // namespace tavik_scene_runtime::nav_world
