// Navigation-mesh tiles: the loader copies the tile's bytes and grid position
// out of its record; a record whose bytes leave the object fails its load.
#include <gtest/gtest.h>

#include "tavik_content_addressable_storage/object.hpp"
#include "tavik_key_value_store_api/testing/memory_kv_store.hpp"
#include "tavik_navmesh_streamer/nav_mesh_tile.hpp"
#include "tavik_texture_asset/testing/python_records.hpp"

namespace tavik_navmesh_streamer {
namespace {

namespace cas = tavik_content_addressable_storage;
using tavik_asset_streamer::AssetStatus;
using tavik_asset_streamer::TypedAssetStore;

// Runs the whole load on the test's own thread. A request queues jobs on `jobs`, `load` runs them
// until the channel is empty, and `update` then installs the results, so a test can look at the
// store as soon as `load` returns.
class NavMeshTileTest : public ::testing::Test {
 protected:
  // The type is registered before any test body requests a tile.
  NavMeshTileTest() { database->register_type<StreamedNavMeshTile>(); }

  cas::Cid put(const tavik_archive::Bytes& payload) {
    auto cid = content->put(cas::Plain{{}, cas::ObjectData{payload}});
    EXPECT_TRUE(cid.has_value());
    return *cid;
  }

  TypedAssetStore<StreamedNavMeshTile>& store() { return TypedAssetStore<StreamedNavMeshTile>::get(*database); }

  // Loads the payload's tile through a streaming context and installs it.
  tavik_asset_streamer::AssetKey load(const tavik_archive::Bytes& payload) {
    tavik_asset_streamer::StreamingContext context(jobs.sender, database, content, std::nullopt);
    const auto handle = context.request_asset<StreamedNavMeshTile>(put(payload));
    while (auto job = jobs.receiver.try_recv()) (*job)();
    database->update();
    return handle.key();
  }

  std::shared_ptr<cas::ContentStore> content =
      std::make_shared<cas::KvContentStore>(std::make_shared<tavik_key_value_store_api::testing::MemoryKvStore>());
  std::shared_ptr<tavik_asset_streamer::AssetDatabase> database =
      std::make_shared<tavik_asset_streamer::AssetDatabase>();
  tavik_foundation::Channel<tavik_asset_streamer::LoadJob> jobs =
      tavik_foundation::channel<tavik_asset_streamer::LoadJob>();
};

TEST_F(NavMeshTileTest, TilesLoadWithTheirBytesAndGridPosition) {
  // Negative coordinates are included because they pass through unsigned words in the record.
  const StreamedNavMeshTile tiles[] = {
      {{1, 2, 3, 4, 5, 0xFF}, 3, -2}, {{}, -7, 11},  // an empty tile loads as no bytes
  };
  for (const auto& tile : tiles) {
    const auto key = load(write_nav_mesh_tile(tile));
    const auto loaded = store().try_get(key);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(**loaded, tile);
  }
}

TEST_F(NavMeshTileTest, ATileWhoseBytesLeaveTheObjectFailsItsLoad) {
  auto bytes = write_nav_mesh_tile({{1, 2, 3}, 0, 0});
  // The list field starts at byte 8 of the record and its count follows 8 bytes later, at 16.
  // Changing the low byte from 3 to 200 claims more bytes than precede the record.
  bytes[bytes.size() - kNavMeshTileSize + 16] = 200;  // the byte count
  const auto key = load(bytes);
  EXPECT_EQ(store().status(key), AssetStatus::Failed);
  // The message names the record and field, which shows that the check on `data` refused the tile.
  EXPECT_NE(store().failure(key).value_or("").find("ArchivedNavMeshTile.data"), std::string::npos)
      << store().failure(key).value_or("");
}

// A round trip cannot reveal a layout mistake shared by this module's reader and writer, so this
// record comes from a separate writer and is compared with fixed values.
TEST_F(NavMeshTileTest, TilesOfAnIndependentWriterLoadAsLaidOut) {
  const auto key = load(tavik_texture_asset::testing::python_record("nav_mesh_tile"));
  const auto loaded = store().try_get(key);
  ASSERT_TRUE(loaded.has_value()) << store().failure(key).value_or("");
  EXPECT_EQ(**loaded, (StreamedNavMeshTile{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, -2}));
}

}  // namespace
}  // namespace tavik_navmesh_streamer
