// Which meshes the indirect draws show at each node's designated LOD, and the
// culling tables that carry their coarser LODs: the draw slots of LODs 1 and
// up and the parts-per-LOD stride in the records' top bits.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tavik_scene_runtime/raster_world.hpp"

namespace tavik_scene_runtime::raster_world {
namespace {

using tavik_model_streamer::mesh::LoddedMeshPart;
using Slot = std::array<std::uint32_t, 4>;

// `lods` LODs of `parts` parts each; part i of LOD l uses material 10 + i,
// starts 1000 l + 100 i bytes into the mesh's indices at vertex 50 l + i and
// has l + 1 triangles less in each coarser LOD (from 9).
StreamedMesh lodded_mesh(std::uint32_t lods, std::uint32_t parts) {
  StreamedMesh mesh;
  for (std::uint32_t lod = 0; lod < lods; ++lod) {
    mesh.num_mesh_parts_per_lod.push_back(parts);
    mesh.lod_part_offsets.push_back(lod * parts);
    mesh.lod_activation_screen_sizes.push_back(0.5f);
    for (std::uint32_t i = 0; i < parts; ++i) {
      mesh.mesh_part_buffer.push_back({{10 + i, 0, 0}});
      mesh.lodded_mesh_parts.push_back(LoddedMeshPart{
          .first_vertex = 50 * lod + i, .index_byte_offset = 1000 * lod + 100 * i, .triangle_count = 9 - lod});
    }
  }
  return mesh;
}

TEST(LodDrawSlots, OnlyMeshesWhoseLodsShareTheFirstLodsPartsAndMaterialsGetCoarserSlots) {
  struct Case {
    std::string name;
    StreamedMesh mesh;
    std::uint32_t stride;
  };
  StreamedMesh fewer_parts = lodded_mesh(3, 2);
  fewer_parts.num_mesh_parts_per_lod[2] = 1;
  StreamedMesh other_material = lodded_mesh(3, 2);
  other_material.mesh_part_buffer[5].words[0] = 99;  // LOD 2, part 1
  StreamedMesh shifted = lodded_mesh(2, 1);
  shifted.lod_part_offsets = {1, 2};
  StreamedMesh short_offsets = lodded_mesh(3, 1);
  short_offsets.lod_part_offsets.pop_back();
  std::vector<Case> cases;
  cases.push_back({"three LODs of two parts", lodded_mesh(3, 2), 2});
  cases.push_back({"seven parts per LOD", lodded_mesh(2, 7), 7});
  cases.push_back({"one LOD", lodded_mesh(1, 2), 0});
  cases.push_back({"eight parts per LOD: more than the record's three bits", lodded_mesh(2, 8), 0});
  cases.push_back({"a LOD with fewer parts", fewer_parts, 0});
  cases.push_back({"a coarser part with another material", other_material, 0});
  cases.push_back({"parts that do not start the part list", shifted, 0});
  cases.push_back({"an offset missing for a LOD", short_offsets, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LodDrawSlots slots = lod_draw_slots(c.mesh, 40);
    EXPECT_EQ(slots.stride, c.stride);
    const std::size_t lods = c.mesh.num_mesh_parts_per_lod.size();
    EXPECT_EQ(slots.coarser_slots.size(), c.stride == 0 ? 0 : (lods - 1) * c.stride);
  }

  // The coarser slots of the first case: LOD by LOD, each part at its global
  // index, with its own indices, count and vertices.
  const LodDrawSlots slots = lod_draw_slots(lodded_mesh(3, 2), 40);
  const std::vector<Slot> want{{1000, 24, 50, 42}, {1100, 24, 51, 43}, {2000, 21, 100, 44}, {2100, 21, 101, 45}};
  EXPECT_EQ(slots.coarser_slots, want);
}

RasterDraw draw(std::uint32_t part, std::uint32_t first_instance, std::uint32_t instances, std::uint32_t byte_offset) {
  RasterDraw d;
  d.push_constants = {part, first_instance, 7, 0, 0};
  d.index_count = 27;
  d.index_offset = byte_offset;
  d.instance_count = instances;
  return d;
}

// Two meshes in the monolith: a two-part mesh with three LODs (parts 40-45)
// shown by nodes 3 and 5, its second part blended (bucket 8); and a mesh
// outside the rule (part 60) shown by node 4.
TEST(CullingTables, CoarserLodSlotsAndTheStrideReachTheTablesOfMeshesThatFollowTheDesignation) {
  RasterEntry lodded;
  lodded.monolith_index_offset = 4096;
  lodded.node_slots = {{3, 0}, {5, 0}};
  lodded.groups = {{0, 0, {draw(40, 0, 2, 0)}, std::nullopt}, {2, 2, {draw(41, 0, 2, 100)}, std::nullopt}};
  const LodDrawSlots lods = lod_draw_slots(lodded_mesh(3, 2), 40);
  lodded.coarser_slots = lods.coarser_slots;
  lodded.lod_stride = lods.stride;
  RasterEntry single;
  single.monolith_index_offset = 8192;
  single.node_slots = {{4, 0}};
  single.groups = {{0, 0, {draw(60, 0, 1, 0)}, std::nullopt}};

  const std::vector<RasterEntry> entries{lodded, single};
  const CullingTables tables = culling_tables(entries);
  ASSERT_EQ(tables.draw_slots.size(), 61u);
  const std::vector<Slot> want_slots{{1024, 27, 7, 40},  {1049, 27, 7, 41},   {1274, 24, 50, 42},
                                     {1299, 24, 51, 43}, {1524, 21, 100, 44}, {1549, 21, 101, 45}};
  EXPECT_EQ(std::vector<Slot>(tables.draw_slots.begin() + 40, tables.draw_slots.begin() + 46), want_slots);
  EXPECT_EQ(tables.draw_slots[60], (Slot{2048, 27, 7, 60}));
  for (std::uint32_t unused = 46; unused < 60; ++unused) EXPECT_EQ(tables.draw_slots[unused], (Slot{0, 0, 0, 0}));

  constexpr std::uint32_t kStride2 = 2u << 29;
  EXPECT_EQ(tables.instance_nodes, (std::vector<std::uint32_t>{3, 4, 5}));
  EXPECT_EQ(tables.instance_record_counts, (std::vector<std::uint32_t>{2, 1, 2}));
  EXPECT_EQ(tables.draw_parts, (std::vector<std::uint32_t>{kStride2 | 0u << 24 | 40, kStride2 | 8u << 24 | 41, 60,
                                                           kStride2 | 0u << 24 | 40, kStride2 | 8u << 24 | 41}));
  // The bucket field below the stride still holds the largest bucket.
  RasterEntry water = single;
  water.groups = {{2, 5, {draw(60, 0, 1, 0)}, std::nullopt}};
  water.lod_stride = kMaxLodStride;
  const std::vector<RasterEntry> last_bucket{water};
  EXPECT_EQ(culling_tables(last_bucket).draw_parts, (std::vector<std::uint32_t>{7u << 29 | 17u << 24 | 60}));
}

}  // namespace
}  // namespace tavik_scene_runtime::raster_world
