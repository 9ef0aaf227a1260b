#pragma once
// The world's navigation-mesh bookkeeping: the world navmesh applied last, its
// tiles, the tile loads still streaming, and the `NavWorld` built on the
// navmesh's tile grid. Recording the loaded world's navmesh creates the
// navigation world and requests every tile; each frame, tiles that finished
// streaming go into the navigation world before it updates; a hot reload of
// the world asset swaps the tile set, loading only the tiles that are new.
//
// The world holds it as its navigation neighbour (render thread only).
// Navmesh problems are logged under "tavik_scene_runtime::world" and never
// stop the frame.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_asset_streamer/streaming.hpp"
#include "tavik_content_addressable_storage/content_store.hpp"
#include "tavik_navmesh_streamer/nav_mesh_tile.hpp"
#include "tavik_scene_runtime/navigation.hpp"
#include "tavik_world_api/world_asset.hpp"

namespace tavik_scene_runtime::nav_world {

using tavik_content_addressable_storage::Cid;

// A tile of the world navmesh: its place in the grid and its asset. The place
// is the tile record's 8 carried bytes: x, then y, little-endian 32-bit.
struct NavMeshTileRecord {
  std::int32_t x = 0;
  std::int32_t y = 0;
  Cid tile;

  bool operator==(const NavMeshTileRecord&) const = default;
};
NavMeshTileRecord tile_record(const tavik_world_api::WorldNavMeshTile& tile);
tavik_world_api::WorldNavMeshTile world_navmesh_tile(const NavMeshTileRecord& record);

// Reads world navmesh assets from the content store (the asset streamer's
// store) synchronously; the error names what failed.
std::function<std::expected<tavik_world_api::WorldNavMeshAsset, std::string>(const Cid&)> content_navmesh_reader(
    tavik_content_addressable_storage::ContentStoreHandle content);

class WorldNavmesh final : public world::NavigationWorld {
 public:
  // Reads a world navmesh asset (its header with the tile list) by id.
  using NavMeshReader = std::function<std::expected<tavik_world_api::WorldNavMeshAsset, std::string>(const Cid&)>;

  explicit WorldNavmesh(NavWorldConfig config = {}) : config_(config) {}

  // The loaded world's navmesh: recorded as applied, the navigation world
  // created on its grid (replacing any earlier one) and every tile requested.
  std::expected<void, NavWorldError> record(const Cid& navmesh_id, const tavik_world_api::WorldNavMeshAsset& navmesh,
                                            tavik_asset_streamer::StreamingContext& requests);
  // A new version of the world asset names `new_id` where it named `old_id`.
  void refresh(const std::optional<Cid>& old_id, const std::optional<Cid>& new_id, const NavMeshReader& read,
               tavik_asset_streamer::StreamingContext& requests);
  // Adds the tiles that finished streaming; a tile that failed to load is dropped.
  void poll_tiles();
  // Polls the tiles, then runs the navigation world's frame.
  void update(tavik_entity::ComponentStore& components, hierarchy::Hierarchy& hierarchy, float dt) override;

  NavWorld* nav_world() { return nav_world_.get(); }
  const std::optional<Cid>& navmesh_id() const { return navmesh_id_; }
  const std::vector<NavMeshTileRecord>& navmesh_tiles() const { return navmesh_tiles_; }
  std::size_t pending_tiles() const { return pending_.size(); }

 private:
  void request_tiles(const std::vector<NavMeshTileRecord>& tiles, tavik_asset_streamer::StreamingContext& requests);

  NavWorldConfig config_;
  std::optional<Cid> navmesh_id_;
  std::vector<NavMeshTileRecord> navmesh_tiles_;
  std::vector<tavik_asset_streamer::AssetHandle<tavik_navmesh_streamer::StreamedNavMeshTile>> pending_;
  std::shared_ptr<tavik_asset_streamer::AssetDatabase> database_;
  std::unique_ptr<NavWorld> nav_world_;
};

}  // namespace tavik_scene_runtime::nav_world
