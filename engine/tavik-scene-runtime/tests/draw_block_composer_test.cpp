// Draw blocks composed from streamed meshes without a GPU, and the raster
// world's sort keys and indirect commands.
#include "tavik_scene_runtime/draw_block_composer.hpp"

#include <gtest/gtest.h>
#include <tavik_render_graph/testing/graph_fakes.hpp>

#include <memory>
#include <optional>
#include <vector>

#include "tavik_scene_runtime/raster_world.hpp"

namespace tavik_scene_runtime::draw_block_composer {
namespace {

using tavik_model_streamer::mesh::LoddedMeshPart;
using tavik_model_streamer::mesh::MeshType;

// A mesh whose first level holds `parts` parts from position `first_position` of its part list.
std::shared_ptr<StreamedMesh> mesh(std::uint32_t parts, std::uint32_t first_position, bool buffers = true) {
  auto m = std::make_shared<StreamedMesh>();
  m->num_mesh_parts_per_lod = {parts};
  m->lod_part_offsets = {first_position};
  // Entries before first_position keep their default values, so reading the list from its start
  // instead of from the level's offset would give the wrong parts.
  m->lodded_mesh_parts.resize(first_position + parts);
  for (std::uint32_t i = 0; i < parts; ++i) {
    // The fields differ from part to part, so swapped or repeated parts show up in the tests'
    // comparisons.
    m->lodded_mesh_parts[first_position + i] =
        LoddedMeshPart{.first_vertex = 10 * i, .index_byte_offset = 400 * i, .triangle_count = i + 1};
  }
  if (buffers)
    m->buffers.index = std::make_shared<tavik_render_graph::testing::TestBuffer>(
        "indices", 4, tavik_render_backend_api::BufferCreateDesc{});
  return m;
}

TEST(DrawBlocks, EachPartOfTheFirstLevelGivesABlockWithItsGlobalIndex) {
  const auto blocks = compose_blocks(mesh(3, 4), 100);
  ASSERT_EQ(blocks.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i) {
    // The base 100, the level's position 4 and the part's place in the level add up: 104, 105,
    // 106.
    EXPECT_EQ(blocks[i].mesh_part_index, 104 + i);
    // Three indices per triangle: parts of 1, 2 and 3 triangles give 3, 6 and 9.
    EXPECT_EQ(blocks[i].index_count, 3 * (i + 1));
    // Still a byte offset here; it becomes an index position only when the indirect command is
    // built.
    EXPECT_EQ(blocks[i].index_offset, 400 * i);
    EXPECT_EQ(blocks[i].first_vertex, 10 * i);
    EXPECT_FALSE(blocks[i].blend_heights.has_value());
  }
}

TEST(DrawBlocks, OnlyParticleMeshesCarryBlendHeights) {
  for (const MeshType type : {MeshType::Particle, MeshType::Default, MeshType::Decal, MeshType::Water}) {
    auto m = mesh(2, 0);
    m->mesh_type = type;
    // The heights are set for every type, so their absence from a block comes from the mesh type
    // and not from missing data.
    m->particle_blend_heights = {0.25f, 2.0f};
    for (const DrawBlock& block : compose_blocks(m, 0)) {
      if (type == MeshType::Particle) {
        EXPECT_EQ(block.blend_heights, (std::array<float, 2>{0.25f, 2.0f}));
      } else {
        EXPECT_FALSE(block.blend_heights.has_value()) << static_cast<int>(type);
      }
    }
  }
}

class ComposerTest : public ::testing::Test {
 protected:
  // Declared before the composer and so destroyed after it; handles local to a test body go before
  // both.
  tavik_collections::TrackingSlotMap<int> meshes;
  Composer composer;
};

TEST_F(ComposerTest, AMeshIsComposedOnceAndSharedUntilItsLastOwnerLetsGo) {
  std::optional<SharedMesh> key = meshes.insert(1);
  const auto streamed = mesh(2, 0);
  std::optional<DrawBlocksHandle> first = composer.compose_draw_blocks(*key, streamed, 0);
  // The same key with a five-part mesh: composing again would give five blocks, so the two counted
  // below show that the first list was reused.
  std::optional<DrawBlocksHandle> second = composer.compose_draw_blocks(*key, mesh(5, 0), 0);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->key(), second->key());
  EXPECT_EQ(composer.list_count(), 1u);
  EXPECT_EQ(composer.draw_blocks(first->key()).size(), 2u);

  // The mesh goes while a raster entry still holds the handle: the list stays.
  second.reset();
  key.reset();
  (void)meshes.drain_released();
  composer.update();
  EXPECT_EQ(composer.list_count(), 1u);
  // The last handle goes here, and the update that follows is what the test relies on to drop the
  // list.
  first.reset();
  composer.update();
  EXPECT_EQ(composer.list_count(), 0u);
}

TEST_F(ComposerTest, AMeshWithoutGpuBuffersIsComposedOnceTheyExist) {
  const SharedMesh key = meshes.insert(1);
  EXPECT_FALSE(composer.compose_draw_blocks(key, mesh(2, 0, false), 0).has_value());
  EXPECT_EQ(composer.list_count(), 0u) << "an empty list is not kept";
  // The same key succeeds now, so the earlier refusal left nothing behind that blocks a retry.
  const std::optional<DrawBlocksHandle> handle = composer.compose_draw_blocks(key, mesh(2, 0), 0);
  ASSERT_TRUE(handle.has_value());
  EXPECT_EQ(composer.draw_blocks(handle->key()).size(), 2u);
}

}  // namespace
}  // namespace tavik_scene_runtime::draw_block_composer

namespace tavik_scene_runtime::raster_world {
namespace {

TEST(RasterKeys, KeysDecodeToTheirFieldsAndIndicesKeepTwentyFourBits) {
  struct Case {
    StageChoice choice;
    std::uint32_t part, node;
    DecodedKey decoded;
  };
  // The last case overflows the 24-bit indices: mask + 1 wraps to 0 and mask + 2 to 1, without
  // spilling into stage, category or the other index.
  const std::vector<Case> cases{
      {{RasterStage::Opaque, 0}, 1, 2, {0, 0, 1, 2}},
      {{RasterStage::Water, 2}, kKeyIndexMask, kKeyIndexMask, {5, 2, kKeyIndexMask, kKeyIndexMask}},
      {{RasterStage::AlphaTested, 1}, kKeyIndexMask + 1, kKeyIndexMask + 2, {1, 1, 0, 1}},
  };
  for (const Case& c : cases) {
    const DecodedKey d = decode_key(sort_key(c.choice, c.part, c.node));
    EXPECT_EQ(std::tie(d.stage, d.category, d.part, d.node),
              std::tie(c.decoded.stage, c.decoded.category, c.decoded.part, c.decoded.node))
        << c.part << " " << c.node;
    // Stage starts at bit 61 and category at bit 58; two 24-bit indices below them end at bit 10,
    // which leaves the low ten bits zero.
    EXPECT_EQ(sort_key(c.choice, c.part, c.node) & 0x3FF, 0u);
  }
  // Stage 7 and category 5 fit their bit fields but name nothing valid; they decode to 6 and 3,
  // one past the largest values used above, rather than wrapping onto a real stage or category.
  const DecodedKey out_of_range = decode_key(std::uint64_t{7} << 61 | std::uint64_t{5} << 58);
  EXPECT_EQ(out_of_range.stage, 6u);
  EXPECT_EQ(out_of_range.category, 3u);
}

TEST(RasterKeys, StageAndCategoryFollowTheMeshTypeThenTheMaterialFlags) {
  using tavik_model_streamer::mesh::MeshType;
  struct Case {
    MeshType type;
    std::uint32_t flags;
    bool mirrored;
    std::size_t bucket;
  };
  // Buckets follow 3 × stage + category: water is stage 5, so category 2 gives 17. Flag 2 wins
  // over mirroring (bucket 2, not 1). The mesh type wins over the flags: flag 32 sends a default
  // mesh to 17, but a decal stays in 14.
  const std::vector<Case> cases{
      {MeshType::Default, 0, false, 0},     {MeshType::Default, 0, true, 1},    {MeshType::Default, 2, true, 2},
      {MeshType::Default, 4 | 1, false, 8}, {MeshType::Default, 1, true, 5},    {MeshType::Decal, 32, false, 14},
      {MeshType::Water, 4, false, 17},      {MeshType::Default, 32, false, 17}, {MeshType::Particle, 4, false, 11},
      {MeshType::Cloth, 4, true, 2},
  };
  for (const Case& c : cases) {
    const StageChoice choice = choose_stage(c.type, c.flags, c.mirrored);
    EXPECT_EQ(bucket_index(static_cast<std::uint32_t>(choice.stage), choice.category), c.bucket)
        << static_cast<int>(c.type) << " flags " << c.flags << " mirrored " << c.mirrored;
  }
}

TEST(RasterKeys, DrawsBecomeTwentyFourByteIndexedIndirectCommands) {
  RasterDraw draw;
  // The first three values come back as draw id, start instance and base vertex.
  draw.push_constants = {104, 7, 30, 0, 0};
  draw.index_count = 36;
  draw.index_offset = 800;
  draw.instance_count = 2;
  const auto commands = indirect_commands(std::span(&draw, 1));
  ASSERT_EQ(commands.size(), 1u);
  const auto& c = commands[0];
  // The byte offset 800 becomes start index 200, at four bytes per index.
  EXPECT_EQ(std::tie(c.draw_id, c.index_count_per_instance, c.instance_count, c.start_index_location,
                     c.base_vertex_location, c.start_instance_location),
            std::make_tuple(104u, 36u, 2u, 200u, 30, 7u));
}

}  // namespace
}  // namespace tavik_scene_runtime::raster_world
