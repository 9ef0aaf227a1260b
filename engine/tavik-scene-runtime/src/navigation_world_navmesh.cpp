/*
 * Connects the world's navmesh asset to the running NavWorld and feeds it tiles as they finish
 * streaming. record builds a fresh NavWorld and requests the tiles of its asset, while refresh
 * carries an existing one over to a new asset id. Both put asset handles into a shared pending
 * list, which poll_tiles works off at the start of each update, before the agents move. The
 * recorded id and tile list are what a later refresh is compared against.
 */
#include "tavik_scene_runtime/navigation_world_navmesh.hpp"

#include <cstring>
#include <set>
#include <utility>

#include "tavik_asset_streamer/asset_store.hpp"
#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_foundation/log.hpp"

namespace tavik_scene_runtime::nav_world {
namespace {

constexpr std::string_view kNavigationWorldNavmeshLogTarget = "tavik_scene_runtime::world";

std::set<std::pair<std::int32_t, std::int32_t>> places(const std::vector<NavMeshTileRecord>& tiles) {
  std::set<std::pair<std::int32_t, std::int32_t>> out;
  for (const auto& tile : tiles) out.emplace(tile.x, tile.y);
  return out;
}

std::vector<NavMeshTileRecord> records_of(const tavik_world_api::WorldNavMeshAsset& navmesh) {
  std::vector<NavMeshTileRecord> out;
  out.reserve(navmesh.tiles.size());
  for (const auto& tile : navmesh.tiles) out.push_back(tile_record(tile));
  return out;
}

// Builds the value from the highest byte down, so the stored order is little-endian on any
// machine: FE FF FF FF gives -2. The shifts are done unsigned to keep the sign bit out of them.
std::int32_t load_i32(const std::uint8_t* bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[i];
  return static_cast<std::int32_t>(value);
}

// Inverse of load_i32, lowest byte first: 256 is stored as 00 01 00 00.
void store_i32(std::uint8_t* bytes, std::int32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
}

}  // namespace

// The returned function owns the content handle, so it can outlive the caller's copy. Reading goes
// from blob to object to raw data to asset, and a failure at any stage comes back as text.
std::function<std::expected<tavik_world_api::WorldNavMeshAsset, std::string>(const Cid&)> content_navmesh_reader(
    tavik_content_addressable_storage::ContentStoreHandle content) {
  namespace cas = tavik_content_addressable_storage;
  return
      [content = std::move(content)](const Cid& id) -> std::expected<tavik_world_api::WorldNavMeshAsset, std::string> {
        auto blob = content->get(id);
        if (!blob) return std::unexpected(blob.error().debug());
        auto object = cas::ArchivedObject::from_bytes((*blob)->bytes());
        if (!object) return std::unexpected(object.error().debug());
        // Checked before raw_data is used, since only a plain object holds the serialized asset.
        if (object->tag() != static_cast<std::uint8_t>(cas::ObjectKind::Plain)) {
          return std::unexpected(std::string("the stored object holds no raw data"));
        }
        auto navmesh = tavik_world_api::deserialize_world_navmesh_asset(object->raw_data());
        if (!navmesh) return std::unexpected(navmesh.error().debug());
        return std::move(*navmesh);
      };
}

// The grid place travels in the tile's extra bytes: x in bytes 0 to 3 and y in bytes 4 to 7.
// world_navmesh_tile writes the same layout, so the two must change together.
NavMeshTileRecord tile_record(const tavik_world_api::WorldNavMeshTile& tile) {
  return {load_i32(tile.extra.data()), load_i32(tile.extra.data() + 4), tile.tile};
}

tavik_world_api::WorldNavMeshTile world_navmesh_tile(const NavMeshTileRecord& record) {
  tavik_world_api::WorldNavMeshTile tile;
  tile.tile = record.tile;
  store_i32(tile.extra.data(), record.x);
  store_i32(tile.extra.data() + 4, record.y);
  return tile;
}

// Appends to the pending list without clearing it, so requests from before a refresh stay alive.
// The database is kept because poll_tiles gets no streaming context of its own.
void WorldNavmesh::request_tiles(const std::vector<NavMeshTileRecord>& tiles,
                                 tavik_asset_streamer::StreamingContext& requests) {
  database_ = requests.database();
  for (const auto& tile : tiles) {
    pending_.push_back(requests.request_asset<tavik_navmesh_streamer::StreamedNavMeshTile>(tile.tile));
  }
}

std::expected<void, NavWorldError> WorldNavmesh::record(const Cid& navmesh_id,
                                                        const tavik_world_api::WorldNavMeshAsset& navmesh,
                                                        tavik_asset_streamer::StreamingContext& requests) {
  // Created before any member is touched, so on failure the previous world, its id and its pending
  // tiles stay as they were.
  auto created = NavWorld::create(navmesh, config_);
  if (!created) return std::unexpected(created.error());
  nav_world_ = std::move(*created);
  // Tiles still on their way were requested for the previous mesh and must not end up in the new
  // one.
  pending_.clear();
  navmesh_id_ = navmesh_id;
  navmesh_tiles_ = records_of(navmesh);
  request_tiles(navmesh_tiles_, requests);
  return {};
}

void WorldNavmesh::refresh(const std::optional<Cid>& old_id, const std::optional<Cid>& new_id,
                           const NavMeshReader& read, tavik_asset_streamer::StreamingContext& requests) {
  // Acts only when the asset that changed is the one recorded here; a missing id on either side,
  // or no recorded navmesh, means there is nothing to carry over.
  if (!old_id || !new_id || !navmesh_id_ || *navmesh_id_ != *old_id) return;
  auto navmesh = read(*new_id);
  // Returns before anything has changed, so the old id stays recorded and a later refresh from it
  // still matches.
  if (!navmesh) {
    TAVIK_ERROR(kNavigationWorldNavmeshLogTarget, "Failed to read the world navmesh header: {}", navmesh.error());
    return;
  }
  std::vector<NavMeshTileRecord> tiles = records_of(*navmesh);
  const auto current = places(navmesh_tiles_);
  std::vector<NavMeshTileRecord> to_load;
  for (const auto& tile : tiles) {
    if (!current.contains({tile.x, tile.y})) to_load.push_back(tile);
  }
  if (nav_world_) {
    const auto kept = places(tiles);
    for (const auto& tile : navmesh_tiles_) {
      if (kept.contains({tile.x, tile.y})) continue;
      if (auto removed = nav_world_->remove_tile(tile.x, tile.y); !removed) {
        TAVIK_ERROR(kNavigationWorldNavmeshLogTarget, "Failed to drop navmesh tile ({}, {}): {}", tile.x, tile.y,
                    removed.error().text);
      }
    }
  }
  TAVIK_INFO(kNavigationWorldNavmeshLogTarget, "Refreshing {} of {} navmesh tile(s)", to_load.size(), tiles.size());
  request_tiles(to_load, requests);
  // The next refresh is matched against this id: after a change from A to B, a change from B to C
  // would be ignored if A were still stored.
  navmesh_id_ = *new_id;
  navmesh_tiles_ = std::move(tiles);
}

void WorldNavmesh::poll_tiles() {
  if (pending_.empty() || !nav_world_ || !database_) return;
  auto& store = tavik_asset_streamer::TypedAssetStore<tavik_navmesh_streamer::StreamedNavMeshTile>::get(*database_);
  std::vector<tavik_asset_streamer::AssetHandle<tavik_navmesh_streamer::StreamedNavMeshTile>> still_pending;
  for (auto& handle : pending_) {
    // A failed tile is reported once and its handle dropped, so it is not requested again from
    // here.
    if (store.status(handle.key()) == tavik_asset_streamer::AssetStatus::Failed) {
      TAVIK_ERROR(kNavigationWorldNavmeshLogTarget, "Failed to load a streamed navmesh tile: {}",
                  store.failure(handle.key()).value_or(""));
      continue;
    }
    std::optional<tavik_navmesh_streamer::StreamedNavMeshTile> tile;
    if (auto loaded = store.try_get(handle.key())) tile = **loaded;
    if (!tile) {
      still_pending.push_back(std::move(handle));
      continue;
    }
    // A tile that add_tile refuses is dropped like a failed one; its handle does not go into
    // still_pending, so the same error is not logged each frame.
    if (auto added = nav_world_->add_tile(*tile); !added) {
      TAVIK_ERROR(kNavigationWorldNavmeshLogTarget, "Failed to add a streamed navmesh tile: {}", added.error().text);
    }
  }
  pending_ = std::move(still_pending);
}

void WorldNavmesh::update(tavik_entity::ComponentStore& components, hierarchy::Hierarchy& hierarchy, float dt) {
  // Runs before the agents so that a tile that has just arrived already counts this frame: an
  // agent waiting for ground there can be placed anew at once.
  poll_tiles();
  if (nav_world_) nav_world_->update(components, hierarchy, dt);
}

}  // namespace tavik_scene_runtime::nav_world
