// The mesh database on a device that only records: the monolith's block
// allocator (first fit, growth, merging on release and the refusal of a
// double release), the per-update limit and the retirement of released meshes'
// ranges.
#include "tavik_scene_runtime/mesh_database.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tavik_render_backend_api/testing/fake_device.hpp"
#include "tavik_render_backend_api/testing/recording_fakes.hpp"

namespace tavik_scene_runtime::world {
namespace {

namespace fakes = tavik_render_backend_api::fakes;

// Free blocks made by releasing each range into an empty list.
FreeBlocks blocks_of(std::initializer_list<ByteBlock> free) {
  FreeBlocks blocks;
  // Ranges are half-open, so the size handed to release is end minus start: {16, 48} releases 32
  // bytes at 16. Touching ranges would merge on the way in, so a test that wants separate blocks
  // has to leave gaps between them.
  for (const ByteBlock& block : free) blocks.release(block.start, block.end - block.start);
  return blocks;
}

TEST(MonolithGrowth, CapacityFollowsTheGrowthRule) {
  struct Case {
    std::uint64_t capacity;
    std::uint64_t request;
    std::uint64_t grown;
  };
  // Growth takes the larger of capacity plus request and one and a half times the capacity,
  // starting from 1'048'576 for an empty monolith. In the rounding row 1'048'576 + 600'001 =
  // 1'648'577 beats 1'572'864 and goes up to 1'648'580, the next multiple of four.
  const Case cases[] = {
      {0, 12, 1'048'576},                 // the first buffer
      {0, 2'000'000, 2'000'000},          // larger than the first buffer
      {1'048'576, 2'000'000, 3'048'576},  // the request beats one and a half times
      {1'048'576, 12, 1'572'864},         // one and a half times
      {1'048'576, 600'001, 1'648'580},    // rounded up to whole 32-bit words
      {1'572'864, 4, 2'359'296},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(grown_monolith_capacity(c.capacity, c.request), c.grown) << c.capacity << " + " << c.request;
  }
}

TEST(MonolithBlocks, FirstFitTakesFromTheFrontAndRemovesExactFits) {
  FreeBlocks blocks = blocks_of({{0, 8}, {16, 48}});
  // The 8 bytes at 0 cannot hold 16, so the search moves on to {16, 48}, hands out its front and
  // leaves {32, 48}. That leaves 16 bytes in the end, which is why the later request for 17 finds
  // nothing.
  EXPECT_EQ(blocks.take(16), 16u) << "the first block is too small";
  EXPECT_EQ(blocks.blocks(), (std::vector<ByteBlock>{{0, 8}, {32, 48}}));
  EXPECT_EQ(blocks.take(8), 0u);
  EXPECT_EQ(blocks.blocks(), (std::vector<ByteBlock>{{32, 48}})) << "an exact fit removes the block";
  EXPECT_EQ(blocks.take(17), std::nullopt);
}

TEST(MonolithBlocks, GrowingExtendsAFreeTailOrAppendsABlock) {
  // The last free block ends exactly at the old capacity, so extending only moves its end to the
  // new capacity. In the second half the last free block ends at 8, far from the old capacity, so
  // the new space becomes a block of its own.
  FreeBlocks tail = blocks_of({{0, 8}, {1000, 1'048'576}});
  tail.extend(1'048'576, 3'048'576);
  EXPECT_EQ(tail.blocks(), (std::vector<ByteBlock>{{0, 8}, {1000, 3'048'576}}));
  FreeBlocks full = blocks_of({{0, 8}});
  full.extend(1'048'576, 1'572'864);
  EXPECT_EQ(full.blocks(), (std::vector<ByteBlock>{{0, 8}, {1'048'576, 1'572'864}}));
}

TEST(MonolithBlocks, ReleasesMergeWithTheirNeighbours) {
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t size;
    std::vector<ByteBlock> after;
  };
  // Each row starts from the same three free blocks with used gaps between them. Releasing 100
  // bytes at 100 fills the gap between {0, 100} and {200, 300}, so both neighbours and the range
  // end up as {0, 300}.
  const Case cases[] = {
      {"both neighbours: three blocks become one", 100, 100, {{0, 300}, {400, 500}}},
      {"the previous block", 300, 20, {{0, 100}, {200, 320}, {400, 500}}},
      {"the next block", 380, 20, {{0, 100}, {200, 300}, {380, 500}}},
      {"no neighbour", 340, 20, {{0, 100}, {200, 300}, {340, 360}, {400, 500}}},
      {"before every block", 0, 0, {{0, 100}, {200, 300}, {400, 500}}},
      {"after every block", 600, 8, {{0, 100}, {200, 300}, {400, 500}, {600, 608}}},
  };
  for (const Case& c : cases) {
    FreeBlocks blocks = blocks_of({{0, 100}, {200, 300}, {400, 500}});
    // The free list already starts at offset 0, so no range can lie in front of it; the row of
    // size 0 makes no release and compares the list as it was built.
    if (c.size > 0) blocks.release(c.offset, c.size);
    EXPECT_EQ(blocks.blocks(), c.after) << c.what;
  }
}

TEST(MonolithBlocksDeathTest, ARangeOverlappingAFreeBlockIsADoubleRelease) {
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t size;
  };
  // The rows cover the ways to overlap {200, 300}. The last one, 150 to 350, both starts and ends
  // in used space, so looking only at whether its two ends are free would miss it.
  const Case cases[] = {
      {"the start of a free block", 200, 10},
      {"inside a free block", 250, 10},
      {"the end of a free block", 290, 20},
      {"across a whole free block", 150, 200},
  };
  for (const Case& c : cases) {
    FreeBlocks blocks = blocks_of({{0, 100}, {200, 300}});
    // The release runs in a child process, so the abort does not end the loop and the remaining
    // rows are still tried.
    EXPECT_DEATH(blocks.release(c.offset, c.size), "Attempting to free an already free block.") << c.what;
  }
}

// Builds a mesh with a single level of detail, whose part list and primitive counts both have the
// given number of entries. The tests below count allocations in these parts.
std::shared_ptr<const StreamedMesh> mesh_with_parts(std::uint32_t parts) {
  auto mesh = std::make_shared<StreamedMesh>();
  mesh->name = "part mesh";
  for (std::uint32_t p = 0; p < parts; ++p) mesh->mesh_part_buffer.push_back({{p, 10 * p, 3}});
  mesh->num_mesh_parts_per_lod = {parts};
  mesh->lod_activation_screen_sizes = {0.5F};
  mesh->mesh_part_primitive_count.assign(parts, 1);
  mesh->bounding_box = {{0, 0, 0}, {1, 1, 1}};
  return mesh;
}

class MeshDatabaseRecordingTest : public ::testing::Test {
 protected:
  // The limit is a global setting that outlives the fixture, so it is unset here; otherwise a test
  // that sets it would change how many meshes later tests add per update.
  void TearDown() override { kMeshesPerUpdateLimit.set(std::nullopt); }
  std::vector<std::uint32_t> update(std::uint64_t frame) { return database.update(*device, commands, frame); }

  // Declared before the database, which is constructed from it; members are initialised in
  // declaration order.
  std::shared_ptr<fakes::FakeDevice> device = std::make_shared<fakes::FakeDevice>();
  fakes::ReplayLogCommandBuffer commands;
  MeshDatabase database{device, nullptr};
};

TEST_F(MeshDatabaseRecordingTest, TheLimitAddsThatManyReadyMeshesPerUpdateInRequestOrder) {
  kMeshesPerUpdateLimit.set(2);
  std::vector<std::uint32_t> keys;
  // Five requests under a limit of two enter as two, two and one. Until its update comes, a mesh
  // is counted by ready_count and get returns null for its key.
  for (int i = 0; i < 5; ++i) keys.push_back(database.request(mesh_with_parts(1)));
  EXPECT_EQ(update(1), (std::vector<std::uint32_t>{keys[0], keys[1]}));
  EXPECT_EQ(database.ready_count(), 3u);
  EXPECT_EQ(database.get(keys[2]), nullptr);
  EXPECT_EQ(update(2), (std::vector<std::uint32_t>{keys[2], keys[3]}));
  EXPECT_EQ(update(3), (std::vector<std::uint32_t>{keys[4]}));
  EXPECT_EQ(database.ready_count(), 0u);
  kMeshesPerUpdateLimit.set(std::nullopt);
  for (int i = 0; i < 3; ++i) database.request(mesh_with_parts(1));
  EXPECT_EQ(update(4).size(), 3u) << "unset adds every ready mesh";
}

TEST_F(MeshDatabaseRecordingTest, AReleasedMeshsRangesReturnFourFramesLater) {
  const std::uint32_t first = database.request(mesh_with_parts(3));
  update(10);
  ASSERT_NE(database.get(first), nullptr);
  EXPECT_EQ(database.get(first)->first_part, 0u);
  database.release(first);
  update(11);
  EXPECT_EQ(database.get(first), nullptr) << "the entry goes at once";
  // Each pass adds a mesh while the first one's parts 0 to 2 are still held, then releases it, so
  // its own three parts are held as well. After frame 14 that makes four released meshes of three
  // parts, 12 in all.
  for (std::uint64_t frame = 12; frame <= 14; ++frame) {
    const std::uint32_t other = database.request(mesh_with_parts(3));
    update(frame);
    EXPECT_GE(database.get(other)->first_part, 3u) << "frame " << frame << " may still read the released parts";
    database.release(other);
  }
  EXPECT_EQ(database.mesh_parts().allocated_count(), 12u) << "the four released meshes still hold their parts";
  const std::uint32_t reuse = database.request(mesh_with_parts(3));
  // The first release was taken up by the update of frame 11, so its range comes back at 11 + 4 =
  // 15. Ranges must be returned before ready meshes are added within one update, or this mesh
  // could not get part 0 in the same call. The count stays at 12 - 3 + 3 = 12.
  update(15);
  EXPECT_EQ(database.get(reuse)->first_part, 0u) << "four frames after its release the range is free again";
  EXPECT_EQ(database.mesh_parts().allocated_count(), 12u) << "the first mesh's parts went, the new mesh's came";
  EXPECT_EQ(database.mesh_aabbs().allocated_count(), 4u * 2u) << "two boxes per mesh";
}

TEST_F(MeshDatabaseRecordingTest, AMeshReleasedBeforeItIsAddedNeverEnters) {
  kMeshesPerUpdateLimit.set(1);
  const std::uint32_t first = database.request(mesh_with_parts(1));
  const std::uint32_t second = database.request(mesh_with_parts(1));
  // With a limit of one the second mesh would have to wait for update 2 anyway, so it is released
  // while still queued. The second update then has to return an empty list and not its key.
  database.release(second);
  EXPECT_EQ(update(1), (std::vector<std::uint32_t>{first}));
  EXPECT_EQ(update(2), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(database.get(second), nullptr);
}

}  // namespace
}  // namespace tavik_scene_runtime::world
