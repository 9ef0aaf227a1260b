// The mesh database on lavapipe: after adds and removals its GPU arrays read
// back equal to the CPU records, and the monolith holds each mesh's indices at
// its allocation, also across growth, with the monolith part table pointing at
// them.
#include "tavik_scene_runtime/mesh_database.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"

namespace tavik_scene_runtime::world {
namespace {

// Builds small meshes whose contents follow from three numbers, runs them through a MeshDatabase
// and compares what the device holds with the database's CPU view. A test first requests or
// releases meshes; update then records the resulting work and submits it, so read-backs come after
// it. The test passes in frame numbers that rise by one per update, because released space comes
// back only some frames later. The monolith setting outlives a single database: make_database sets
// it and TearDown switches it off for the tests that follow.
class MeshDatabaseGpuTest : public testing::WorldGpuTest {
 protected:
  void TearDown() override {
    kMonolithIndexBuffer.set(false);
    WorldGpuTest::TearDown();
  }
  std::unique_ptr<MeshDatabase> make_database(bool monolith) {
    kMonolithIndexBuffer.set(monolith);
    return std::make_unique<MeshDatabase>(shared_device(), pipelines().get_pipeline("patch_freelist_buffer"));
  }
  // A mesh of `parts` parts whose index buffer holds `index_words` words counting up from `first_index`.
  static std::shared_ptr<const StreamedMesh> mesh(std::uint32_t parts, std::uint32_t index_words,
                                                  std::uint32_t first_index) {
    auto mesh = std::make_shared<StreamedMesh>();
    mesh->name = "gpu mesh";
    // Word 0 of part 0 equals first_index, from which the monolith test derives the index values
    // it expects. Word 1 is the one the monolith part table shifts by the mesh's byte offset.
    for (std::uint32_t p = 0; p < parts; ++p) mesh->mesh_part_buffer.push_back({{p + first_index, 4 * p, 3}});
    // parts must be at least 1, as the subtraction is unsigned; with exactly 1 the second LOD is
    // empty.
    mesh->num_mesh_parts_per_lod = {1, parts - 1};
    mesh->lod_activation_screen_sizes = {0.5F, 0.125F};
    mesh->mesh_part_primitive_count.assign(parts, 1);
    // The box depends on both arguments, so a record written to the wrong slot shows up: mesh(3,
    // 0, 50) spans (-3, 0, 0) to (1, 2, 50).
    mesh->bounding_box = {{-1.0F * parts, 0, 0}, {1, 2, 1.0F * first_index}};
    // With zero words the index buffer stays null, which covers meshes without indices.
    if (index_words > 0) {
      std::vector<std::uint32_t> words(index_words);
      std::iota(words.begin(), words.end(), first_index);
      mesh->buffers.index = device().create_buffer_with_data("indices", {}, std::as_bytes(std::span(words)));
    }
    return mesh;
  }
  void update(MeshDatabase& database, std::uint64_t frame) {
    auto command_buffer = device().graphics_queue()->create_command_buffer();
    database.update(device(), *command_buffer, frame);
    submit(std::move(command_buffer));
  }
  template <typename T>
  void expect_mirrored(const FreelistBuffer<T>& array, const char* what) {
    ASSERT_NE(array.buffer(), nullptr) << what;
    const auto gpu = read_back<T>(array.buffer());
    const auto cpu = array.data();
    // The GPU buffer may be larger than the CPU records, so only the leading part is compared.
    ASSERT_GE(gpu.size(), cpu.size()) << what;
    EXPECT_TRUE(std::equal(cpu.begin(), cpu.end(), gpu.begin())) << what;
  }
  void expect_all_mirrored(const MeshDatabase& database) {
    expect_mirrored(database.mesh_parts(), "Mesh Parts");
    expect_mirrored(database.lod_infos(), "Mesh LOD infos");
    expect_mirrored(database.mesh_aabbs(), "Mesh AABB Buffer");
    if (database.monolith()) expect_mirrored(database.monolith_mesh_parts(), "Monolith Index Buffer Mesh Parts");
  }
};

TEST_F(MeshDatabaseGpuTest, GpuArraysEqualTheCpuRecordsAfterAddsAndRemovals) {
  for (const bool monolith : {false, true}) {
    SCOPED_TRACE(monolith ? "monolith" : "no monolith");
    auto database = make_database(monolith);
    std::vector<std::uint32_t> keys;
    std::uint64_t frame = 1;
    for (std::uint32_t round = 0; round < 6; ++round) {
      // Two new meshes a frame; from the third frame on the oldest goes.
      keys.push_back(database->request(mesh(2 + round % 3, 6, 100 * round)));
      keys.push_back(database->request(mesh(3, 0, 100 * round + 50)));
      if (round >= 2) {
        // Releasing before the update puts two adds and a removal into the same frame. Over six
        // rounds, twelve requests and four releases leave eight meshes.
        database->release(keys.front());
        keys.erase(keys.begin());
      }
      update(*database, frame++);
      expect_all_mirrored(*database);
    }
    // The last key is mesh(3, 0, 550), whose three parts split into LODs of 1 and 2.
    const MeshDatabaseEntry* entry = database->get(keys.back());
    ASSERT_NE(entry, nullptr);
    const auto lod = database->lod_infos().data().subspan(entry->lod_info_offset, 9);
    EXPECT_EQ(lod[0], 2u) << "LOD count";
    EXPECT_EQ(lod[1], 3u) << "parts of all LODs";
    EXPECT_EQ(lod[2], entry->first_part);
    EXPECT_EQ(std::bit_cast<float>(lod[6]), 0.5F) << "LOD 1 starts at the first activation size";
  }
}

TEST_F(MeshDatabaseGpuTest, TheMonolithHoldsEachMeshsIndicesAcrossGrowth) {
  auto database = make_database(true);
  ASSERT_NE(database->monolith(), nullptr);
  EXPECT_EQ(database->monolith()->capacity_in_bytes(), 1'048'576u);
  const std::uint32_t small = database->request(mesh(2, 6, 7));
  // The small mesh takes 6 * 4 = 24 bytes and this one the other 1,048,552, so the free list ends
  // up empty and the next request has to grow the buffer.
  const std::uint32_t full = database->request(mesh(1, (1'048'576 - 24) / 4, 1000));
  update(*database, 1);
  EXPECT_EQ(database->monolith()->capacity_in_bytes(), 1'048'576u) << "both fit exactly";
  EXPECT_TRUE(database->monolith()->free_blocks().blocks().empty());
  const std::uint32_t large = database->request(mesh(1, 2'000'000 / 4, 5));
  update(*database, 2);
  // Growth adds just what was missing: 1,048,576 + 2,000,000 bytes.
  EXPECT_EQ(database->monolith()->capacity_in_bytes(), 3'048'576u);

  // Read after the growth, so the first two meshes also prove that their words were carried over.
  const auto words = read_back<std::uint32_t>(database->monolith()->buffer());
  for (const std::uint32_t key : {small, full, large}) {
    const MeshDatabaseEntry* entry = database->get(key);
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->index_offset.has_value());
    const StreamedMesh& streamed = *database->streamed_mesh(key);
    const std::uint64_t first_word = *entry->index_offset / 4;
    const std::uint64_t count = streamed.buffers.index->size_in_bytes() / 4;
    ASSERT_LE(first_word + count, words.size());
    const std::uint32_t first_index = streamed.mesh_part_buffer[0].words[0];
    // Samples at most seven words per mesh: the step is 1 for 6 words and 37,449 for 262,138. The
    // last word can be skipped by this step and is checked separately below.
    for (std::uint64_t i = 0; i < count; i += count / 7 + 1) {
      EXPECT_EQ(words[first_word + i], first_index + i) << "mesh at " << *entry->index_offset << ", word " << i;
    }
    EXPECT_EQ(words[first_word + count - 1], first_index + count - 1);
    const auto monolith_part = database->monolith_mesh_parts().data()[entry->first_part];
    // Part 0 has 4 * 0 = 0 in word 1, so the monolith entry holds the allocation's byte offset
    // itself; word 0 is unchanged.
    EXPECT_EQ(monolith_part[1], streamed.mesh_part_buffer[0].words[1] + *entry->index_offset);
    EXPECT_EQ(monolith_part[0], streamed.mesh_part_buffer[0].words[0]);
  }
  expect_all_mirrored(*database);

  // The released small mesh's bytes return after the keep-alive wait, merged with nothing.
  database->release(small);
  for (std::uint64_t frame = 3; frame <= 7; ++frame) update(*database, frame);
  // The small mesh was placed first, at offset 0, and its neighbour is still in use.
  EXPECT_EQ(database->monolith()->free_blocks().blocks(), (std::vector<ByteBlock>{{0, 24}}));
}

TEST_F(MeshDatabaseGpuTest, AnimatedBuffersStartAsTheMeshsPositionsAndBoxes) {
  auto database = make_database(false);
  // mesh() returns a pointer to const, so a copy is made to attach positions to.
  auto source = std::make_shared<StreamedMesh>(*mesh(2, 3, 1));
  const std::vector<float> positions{1, 2, 3, 4, 5, 6, 7, 8, 9};
  source->buffers.positions = device().create_buffer_with_data("positions", {}, std::as_bytes(std::span(positions)));
  const std::uint32_t key = database->request(source);
  // Asked for before any update, while the mesh is still only requested.
  const std::uint32_t early = database->request_animated_mesh_buffers(key, "Cloth Mesh Data: flag");
  update(*database, 1);
  const AnimatedMeshBuffers* buffers = database->mesh_buffers(early);
  ASSERT_NE(buffers, nullptr) << "a request made before the mesh was added is served with it";
  for (const auto& buffer : buffers->positions) {
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(read_back<float>(buffer), positions);
  }
  // Equal contents alone would not show that the two position buffers are separate objects.
  EXPECT_NE(buffers->positions[0], buffers->positions[1]);
  EXPECT_EQ(buffers->positions[0]->name(), "Cloth Mesh Data: flag positions 0");
  const auto boxes = database->mesh_aabbs().data();
  const MeshDatabaseEntry* entry = database->get(key);
  // The mesh's two boxes, then one per position buffer: all the mesh's box.
  ASSERT_EQ(buffers->aabbs.count, 4u);
  for (std::uint64_t box = 0; box < 4; ++box) {
    EXPECT_EQ(boxes[buffers->aabbs.offset + box], boxes[entry->value]) << "box " << box;
  }
  expect_all_mirrored(*database);
  database->release_animated_mesh_buffers(early);
  update(*database, 2);
  // The handle stops resolving at once, while the four boxes stay allocated beside the static
  // mesh's two until the later updates return them.
  EXPECT_EQ(database->mesh_buffers(early), nullptr);
  EXPECT_EQ(database->mesh_aabbs().allocated_count(), 2u + 4u) << "the boxes wait three frames";
  for (std::uint64_t frame = 3; frame <= 6; ++frame) update(*database, frame);
  EXPECT_EQ(database->mesh_aabbs().allocated_count(), 2u);
}

}  // namespace
}  // namespace tavik_scene_runtime::world
