// The world's navmesh bookkeeping over a real asset streamer: tiles stored in a
// content store stream in, enter the navigation world, and an agent walks on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_scene_runtime/navigation_world_navmesh.hpp"
#include "tavik_scene_runtime/scene_components.hpp"
#include "tavik_scene_runtime/testing/navigation_flat_tile.hpp"

namespace tavik_scene_runtime::nav_world {
namespace {

namespace cas = tavik_content_addressable_storage;

constexpr float kNavigationWorldNavmeshTileSize = 10.0F;

// Streaming is driven by hand: record or refresh queue load jobs, stream() runs them, and a later
// poll or update moves the loaded tiles into the navigation world. Tests can therefore look at the
// state between any two of these steps.
class WorldNavmeshTest : public ::testing::Test {
 protected:
  WorldNavmeshTest() {
    // Members are initialised before this body runs, so the database exists although it is
    // declared further down. The tile type is registered before any test requests a tile.
    database->register_type<tavik_navmesh_streamer::StreamedNavMeshTile>();
    tavik_foundation::testing::capture_logs().clear();
  }

  // Ids come from the content, so different payloads give different ids. The tests use this with
  // tiny payloads such as {1} to get an id for a navmesh that is handed over directly.
  Cid put(const tavik_archive::Bytes& payload) {
    auto cid = content->put(cas::Plain{{}, cas::ObjectData{payload}});
    EXPECT_TRUE(cid.has_value());
    return *cid;
  }
  // Serialises a flat tile into the content store and returns the record that points to it, which
  // is what a world's navmesh lists.
  NavMeshTileRecord stored_tile(std::int32_t x, std::int32_t y) {
    return {
        x, y,
        put(tavik_navmesh_streamer::write_nav_mesh_tile(testing::flat_tile(x, y, kNavigationWorldNavmeshTileSize)))};
  }
  // The grid has room for three tiles in a row, but only the given ones are listed.
  tavik_world_api::WorldNavMeshAsset navmesh(const std::vector<NavMeshTileRecord>& tiles) {
    auto asset = testing::flat_world_navmesh(3, 1, kNavigationWorldNavmeshTileSize);
    for (const auto& tile : tiles) asset.tiles.push_back(world_navmesh_tile(tile));
    return asset;
  }
  // Runs the streaming threads' jobs and the render thread's store update.
  void stream() {
    while (auto job = jobs.receiver.try_recv()) (*job)();
    // Comes after the loop, so one call covers all jobs that have just run.
    database->update();
  }
  // Matches the world's own log target, not the one the navigation world uses for its warnings.
  std::vector<std::string> logged(tavik_foundation::log::Level level) {
    std::vector<std::string> out;
    for (const auto& r : tavik_foundation::testing::capture_logs().records()) {
      if (r.level == level && r.target == "tavik_scene_runtime::world") out.push_back(r.message);
    }
    return out;
  }

  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  std::shared_ptr<tavik_asset_streamer::AssetDatabase> database =
      std::make_shared<tavik_asset_streamer::AssetDatabase>();
  // Nothing takes jobs from this channel by itself. Requested tiles stay pending until a test
  // calls stream().
  tavik_foundation::Channel<tavik_asset_streamer::LoadJob> jobs =
      tavik_foundation::channel<tavik_asset_streamer::LoadJob>();
  // Copies from jobs, database and content. Members are initialised in declaration order, so this
  // one has to stay below all three.
  tavik_asset_streamer::StreamingContext requests{jobs.sender, database, content, std::nullopt};
  hierarchy::Hierarchy hierarchy;
  tavik_entity::ComponentStore components;
};

TEST_F(WorldNavmeshTest, TileRecordsCarryTheirGridPlace) {
  const NavMeshTileRecord record{-3, 70000, Cid{}};
  const auto tile = world_navmesh_tile(record);
  // Both coordinates are stored as 32-bit little-endian two's complement: -3 is FD FF FF FF, and
  // 70000 = 0x00011170 is 70 11 01 00. The pair covers a negative value and one that doesn't fit
  // in 16 bits.
  EXPECT_EQ(tile.extra, (std::array<std::uint8_t, 8>{0xFD, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}));
  EXPECT_EQ(tile_record(tile), record);
}

TEST_F(WorldNavmeshTest, StreamedTilesCarryAnAgentToItsTarget) {
  WorldNavmesh world_navmesh;
  const auto tiles = std::vector{stored_tile(0, 0), stored_tile(1, 0)};
  ASSERT_TRUE(world_navmesh.record(put({1}), navmesh(tiles), requests).has_value());
  ASSERT_NE(world_navmesh.nav_world(), nullptr);
  // Recording only requests the tiles; none has been loaded yet.
  EXPECT_EQ(world_navmesh.pending_tiles(), 2U);

  const auto node = hierarchy.add_node({hierarchy::kIdentity, std::nullopt, hierarchy.root()});
  auto start = hierarchy::kIdentity;
  start[12] = 2.0F, start[14] = 5.0F;
  ASSERT_TRUE(hierarchy.update_node(node, hierarchy::node_change::Transform{start}).has_value());
  const auto entity = components.create_entity();
  components.add_component(entity, scene_system::NodeComponent{node});
  // The start at x = 2 lies in tile 0 and the target at x = 17 in tile 1, so the path has to cross
  // the border at x = 10.
  components.add_component(entity, NavAgentComponent{{17.0F, 0.0F, 5.0F}, 0.3F, 2.0F, 4.0F});

  // Nothing streamed yet: the agent is placed but has no polygon to walk on.
  world_navmesh.update(components, hierarchy, 1.0F / 30.0F);
  EXPECT_FALSE(world_navmesh.nav_world()->has_tile(0, 0));
  stream();
  // No explicit poll here: update itself has to pick up the streamed tiles. The way is 15 units
  // and the loop lasts 8 seconds, so the agent needs about 1.9 units per second.
  for (int frame = 0; frame < 240; ++frame) world_navmesh.update(components, hierarchy, 1.0F / 30.0F);
  EXPECT_EQ(world_navmesh.pending_tiles(), 0U);
  EXPECT_TRUE(world_navmesh.nav_world()->has_tile(0, 0));
  EXPECT_TRUE(world_navmesh.nav_world()->has_tile(1, 0));
  // Across the tile border, and the node followed.
  const auto world = hierarchy.world_transform(node);
  EXPECT_NEAR(world[12], 17.0F, 0.3F);
  EXPECT_NEAR(world[14], 5.0F, 0.3F);
}

TEST_F(WorldNavmeshTest, RefreshSwapsOnlyTheTilesThatChanged) {
  WorldNavmesh world_navmesh;
  // The old navmesh lists a and b, the new one b and c, which gives one tile to drop, one to keep
  // and one to load.
  const auto a = stored_tile(0, 0), b = stored_tile(1, 0), c = stored_tile(2, 0);
  const Cid old_id = put({1});
  ASSERT_TRUE(world_navmesh.record(old_id, navmesh({a, b}), requests).has_value());
  stream();
  // A finished load doesn't reach the navigation world until it is polled.
  world_navmesh.poll_tiles();
  ASSERT_TRUE(world_navmesh.nav_world()->has_tile(0, 0));

  // The new navmesh is read from the content store, as the world reads it.
  const Cid new_id = put(tavik_world_api::serialize(navmesh({b, c})));
  const auto read = content_navmesh_reader(content);
  // Guards: both ids needed, and the old one must be the applied navmesh.
  world_navmesh.refresh(std::nullopt, new_id, read, requests);
  // Passes the new id as the old one. The applied navmesh is still old_id, so the call must change
  // nothing.
  world_navmesh.refresh(new_id, new_id, read, requests);
  EXPECT_EQ(world_navmesh.navmesh_id(), old_id);
  EXPECT_TRUE(logged(tavik_foundation::log::Level::Info).empty());

  world_navmesh.refresh(old_id, new_id, read, requests);
  EXPECT_EQ(world_navmesh.navmesh_id(), new_id);
  // The bookkeeping already lists c although its data is still pending.
  EXPECT_EQ(world_navmesh.navmesh_tiles(), (std::vector{b, c}));
  EXPECT_FALSE(world_navmesh.nav_world()->has_tile(0, 0)) << "a tile the new navmesh drops is removed";
  EXPECT_EQ(world_navmesh.pending_tiles(), 1U) << "only the new tile is requested";
  // One request out of the two tiles in the new navmesh; b is unchanged and isn't loaded again.
  EXPECT_EQ(logged(tavik_foundation::log::Level::Info), std::vector<std::string>{"Refreshing 1 of 2 navmesh tile(s)"});
  stream();
  world_navmesh.poll_tiles();
  EXPECT_TRUE(world_navmesh.nav_world()->has_tile(1, 0));
  EXPECT_TRUE(world_navmesh.nav_world()->has_tile(2, 0));

  // Bytes that are no world navmesh: the refresh is logged and skipped.
  const Cid unreadable = put({3});
  world_navmesh.refresh(new_id, unreadable, read, requests);
  // A failed read leaves the earlier navmesh applied.
  EXPECT_EQ(world_navmesh.navmesh_id(), new_id);
  const auto errors = logged(tavik_foundation::log::Level::Error);
  ASSERT_EQ(errors.size(), 1U);
  EXPECT_TRUE(errors[0].starts_with("Failed to read the world navmesh header: CheckedArchiveError")) << errors[0];
}

TEST_F(WorldNavmeshTest, BadTilesAreLoggedAndDropped) {
  WorldNavmesh world_navmesh;
  // A tile whose data says it belongs elsewhere, and an object that is no tile record at all.
  auto misplaced = testing::flat_tile(0, 0, kNavigationWorldNavmeshTileSize);
  // The record and the stored tile now agree on (1, 0), while the Detour data was built for (0,
  // 0). The tile therefore loads well and is refused only when it is added.
  misplaced.tile_x = 1;
  const NavMeshTileRecord wrong{1, 0, put(tavik_navmesh_streamer::write_nav_mesh_tile(misplaced))};
  // Three bytes that don't decode as a tile, so this one fails already at loading.
  const NavMeshTileRecord broken{2, 0, put({1, 2, 3})};
  ASSERT_TRUE(world_navmesh.record(put({1}), navmesh({wrong, broken}), requests).has_value());
  stream();
  world_navmesh.poll_tiles();
  // Failed tiles must leave the pending list too, or they would be waited for without end.
  EXPECT_EQ(world_navmesh.pending_tiles(), 0U);
  const auto errors = logged(tavik_foundation::log::Level::Error);
  ASSERT_EQ(errors.size(), 2U);
  // Searches both messages, since the order in which the two tiles fail is not part of the
  // contract.
  EXPECT_TRUE(
      std::any_of(errors.begin(), errors.end(),
                  [](const std::string& e) {
                    return e.starts_with(
                        "Failed to add a streamed navmesh tile: tile (1, 0) refused: navmesh tile: data is for (0, 0)");
                  }))
      << errors[0] << "\n"
      << errors[1];
  EXPECT_TRUE(
      std::any_of(errors.begin(), errors.end(),
                  [](const std::string& e) { return e.starts_with("Failed to load a streamed navmesh tile: "); }))
      << errors[0] << "\n"
      << errors[1];
  EXPECT_FALSE(world_navmesh.nav_world()->has_tile(1, 0));
}

}  // namespace
}  // namespace tavik_scene_runtime::nav_world
