// What the benchmarks of the benchmark scene's passes compute on the CPU
// before they compare times: which instances the raw draw loop keeps in view
// and which parts of them it draws, which level of detail an instance takes,
// how much of a depth target holds a surface, which box footprints a depth
// target and its pyramid hide, which instances the GPU placed elsewhere
// than the hierarchy does, which entries of the irradiance
// cache traced how many rays from where, what the material floor reads and
// compares of the diffuse rays' hits and which of the engine's rays it was
// given and found the same hits for, and the GPU seconds a running frame's
// scopes add up to by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>
#include <tavik_render_graph/testing/graph_fakes.hpp>

#include "benchmark_scene.hpp"
#include "irradiance_cache_records.hpp"
#include "peers/level_selection.hpp"
#include "peers/material_floor.hpp"
#include "scene_geometry.hpp"

namespace tavik_bench {
namespace {

// A cube mesh `size` wide around `at`, seen by a 60-degree camera at the origin looking along +z.
bool cube_in_view(glm::vec3 at, float size) {
  tavik_model_streamer::mesh::StreamedMesh cube;
  cube.bounding_box = {{-1.0F, -1.0F, -1.0F}, {1.0F, 1.0F, 1.0F}};
  SceneGeometry geometry;
  geometry.meshes.push_back({&cube, {}, {}, {}});
  geometry.instances.push_back({0, 0, glm::scale(glm::translate(glm::mat4(1.0F), at), glm::vec3(size / 2.0F))});
  const glm::mat4 world_to_clip = tavik_camera::reversed_infinite_projection(60.0F, 16.0F / 9.0F, 0.1F) *
                                  glm::lookAtLH(glm::vec3(0.0F), glm::vec3(0.0F, 0.0F, 1.0F), glm::vec3(0, 1, 0));
  return in_frustum(geometry, geometry.instances[0], world_to_clip);
}

TEST(SceneGeometry, TheFrustumTestDropsOnlyBoxesWhollyOutsideOnePlane) {
  struct Case {
    const char* what;
    glm::vec3 at;
    float size;
    bool in_view;
  };
  const std::vector<Case> cases{
      {"ahead", {0, 0, 10}, 2, true},
      {"far ahead: the frustum has no far plane", {0, 0, 1e5F}, 2, true},
      {"around the eye, across the near plane", {0, 0, 0}, 2, true},
      {"behind the eye", {0, 0, -10}, 2, false},
      {"behind the eye and wider than the view: only the near plane drops it", {0, 0, -300}, 400, false},
      {"left of the view", {-40, 0, 10}, 2, false},
      {"right of the view", {40, 0, 10}, 2, false},
      {"above the view", {0, 40, 10}, 2, false},
      {"below the view", {0, -40, 10}, 2, false},
      {"across the left plane", {-9.5F, 0, 10}, 2, true},
  };
  for (const Case& c : cases) EXPECT_EQ(cube_in_view(c.at, c.size), c.in_view) << c.what;
}

// The GPU's box of a node can reach past its mesh's: the frustum test then
// reads the node's, and a node past the buffer keeps its mesh's.
TEST(SceneGeometry, AnInstanceTakesTheBoxTheGpuHoldsForItsNode) {
  tavik_model_streamer::mesh::StreamedMesh cube;
  cube.bounding_box = {{-1.0F, -1.0F, -1.0F}, {1.0F, 1.0F, 1.0F}};
  SceneGeometry geometry;
  geometry.meshes.push_back({&cube, {}, {}, {}});
  // Left of the view ten units ahead; slot 5 lies past the buffer.
  const glm::mat4 left = glm::translate(glm::mat4(1.0F), glm::vec3(-20.0F, 0.0F, 10.0F));
  for (const std::uint32_t slot : {1U, 5U}) geometry.instances.push_back({0, slot, left});
  const glm::mat4 world_to_clip = tavik_camera::reversed_infinite_projection(60.0F, 16.0F / 9.0F, 0.1F) *
                                  glm::lookAtLH(glm::vec3(0.0F), glm::vec3(0.0F, 0.0F, 1.0F), glm::vec3(0, 1, 0));
  std::vector<float> boxes(2 * 6, 0.0F);
  const std::array<float, 6> wide{-1.0F, -1.0F, -1.0F, 15.0F, 1.0F, 1.0F};  // reaches into the view
  std::copy(wide.begin(), wide.end(), boxes.begin() + 6);
  ASSERT_FALSE(in_frustum(geometry, geometry.instances[0], world_to_clip));
  take_node_boxes(geometry, std::as_bytes(std::span(boxes)));
  EXPECT_TRUE(in_frustum(geometry, geometry.instances[0], world_to_clip));
  EXPECT_FALSE(in_frustum(geometry, geometry.instances[1], world_to_clip));
  EXPECT_EQ(instance_box(geometry, geometry.instances[0]).max, (std::array<float, 3>{15.0F, 1.0F, 1.0F}));
  EXPECT_EQ(instance_box(geometry, geometry.instances[1]).max, (std::array<float, 3>{1.0F, 1.0F, 1.0F}));
}

// A mesh stores per level the size below which the next level is taken (0
// for the last); the bench's rule must read them as the world's kernel does,
// so the peers trace and draw the levels the frame does. The sizes lie far
// above or below the unit cube's share of the view ten units ahead.
TEST(SceneGeometry, TheDesignatedLevelTakesEachLevelBelowTheSizeItsFinerLevelStores) {
  struct Case {
    const char* what;
    std::vector<float> stored;
    std::uint32_t level;
  };
  constexpr float kAbove = 1e30F;
  constexpr float kBelow = 1e-30F;
  const std::vector<Case> cases{
      {"smaller than every stored size: the coarsest level", {kAbove, kAbove, 0}, 2},
      {"larger than every stored size: the finest level", {kBelow, kBelow, 0}, 0},
      {"below the first level's size only: the second level", {kAbove, kBelow, 0}, 1},
      {"one level: the first", {0}, 0},
      {"two levels, below the first level's size: the second", {kAbove, 0}, 1},
  };
  const auto constants = tavik_scene_runtime::world::lod_constants({1, 1.2F, 0.8F, {0, 0, 0}});
  ASSERT_EQ(constants.screen_size_selection, 1U) << "levels are chosen by their size on the screen";
  for (const Case& c : cases) {
    tavik_model_streamer::mesh::StreamedMesh mesh;
    mesh.bounding_box = {{-0.5F, -0.5F, -0.5F}, {0.5F, 0.5F, 0.5F}};
    mesh.lod_activation_screen_sizes = c.stored;
    mesh.num_mesh_parts_per_lod.assign(c.stored.size(), 1);
    SceneGeometry geometry;
    geometry.meshes.push_back({&mesh, {}, {}, {}});
    geometry.instances.push_back({0, 3, glm::translate(glm::mat4(1.0F), glm::vec3(0, 0, 10))});
    EXPECT_EQ(designated_lod(geometry, geometry.instances[0], constants), c.level) << c.what;
  }
}

// A mesh whose first level holds `parts` parts from position 1 of its part
// list (part i: first vertex 10 i, first index 100 i, i + 1 triangles), with
// a second level after it.
std::shared_ptr<tavik_model_streamer::mesh::StreamedMesh> two_level_mesh(std::uint32_t parts) {
  auto mesh = std::make_shared<tavik_model_streamer::mesh::StreamedMesh>();
  mesh->num_mesh_parts_per_lod = {parts, 1};
  mesh->lod_part_offsets = {1, 1 + parts};
  mesh->lodded_mesh_parts.resize(2 + parts);
  for (std::uint32_t i = 0; i < parts; ++i) {
    mesh->lodded_mesh_parts[1 + i] = {.first_vertex = 10 * i, .index_byte_offset = 400 * i, .triangle_count = i + 1};
  }
  mesh->lodded_mesh_parts[1 + parts] = {.first_vertex = 0, .index_byte_offset = 4000, .triangle_count = 50};
  mesh->buffers.index = std::make_shared<tavik_render_graph::testing::TestBuffer>(
      "indices", 4, tavik_render_backend_api::BufferCreateDesc{});
  return mesh;
}

TEST(SceneGeometry, ANodesRasterPartsAreTheFirstLevelsPartsOfTheAskedStagesWithTheirCategories) {
  namespace rw = tavik_scene_runtime::raster_world;
  using rw::RasterStage;
  tavik_collections::TrackingSlotMap<int> keys;
  tavik_scene_runtime::draw_block_composer::Composer composer;
  rw::RasterWorld raster;
  const auto drawn = two_level_mesh(2);
  const auto other = two_level_mesh(1);
  const auto not_in_geometry = two_level_mesh(1);
  const auto drawn_key = keys.insert(1), other_key = keys.insert(2), absent_key = keys.insert(3);
  const auto key = [](RasterStage stage, std::uint32_t category, std::uint32_t part, std::uint32_t node) {
    return rw::sort_key({stage, category}, part, node);
  };
  // Node 4: part 0 opaque as authored, part 1 blended (not asked for).
  raster.register_node(4, *composer.compose_draw_blocks(drawn_key, drawn, 0),
                       {key(RasterStage::Opaque, 0, 0, 4), key(RasterStage::AlphaBlended, 0, 1, 4)}, 0);
  // Node 7: the same mesh mirrored, and cut out two-sided.
  raster.register_node(7, *composer.compose_draw_blocks(drawn_key, drawn, 0),
                       {key(RasterStage::Opaque, 1, 0, 7), key(RasterStage::AlphaTested, 2, 1, 7)}, 0);
  // Node 9: indices outside the monolith, so the GPU-driven path draws nothing of it.
  raster.register_node(9, *composer.compose_draw_blocks(other_key, other, 8), {key(RasterStage::Opaque, 0, 0, 9)});
  // Node 11: a mesh the peer did not read.
  raster.register_node(11, *composer.compose_draw_blocks(absent_key, not_in_geometry, 9),
                       {key(RasterStage::Opaque, 0, 0, 11)}, 4096);
  raster.update_layout(composer);

  SceneGeometry geometry;
  geometry.meshes.push_back({other.get(), {}, {}, {}});
  geometry.meshes.push_back({drawn.get(), {}, {}, {}});
  const std::array stages{RasterStage::Opaque, RasterStage::AlphaTested};
  const auto parts = raster_parts_by_node(geometry, raster, stages);

  const auto as_tuple = [](const NodeRasterPart& p) {
    return std::tuple(p.mesh, p.category, p.cut_out, p.index_count, p.first_index, p.vertex_offset);
  };
  ASSERT_EQ(parts.size(), 2U) << "only nodes 4 and 7 have parts the indirect pass draws";
  ASSERT_EQ(parts.at(4).size(), 1U);
  EXPECT_EQ(as_tuple(parts.at(4)[0]), std::tuple(1U, 0U, false, 3U, 0U, 0));
  ASSERT_EQ(parts.at(7).size(), 2U);
  std::vector<std::tuple<std::uint32_t, std::uint32_t, bool, std::uint32_t, std::uint32_t, std::int32_t>> seven;
  for (const NodeRasterPart& p : parts.at(7)) seven.push_back(as_tuple(p));
  std::ranges::sort(seven);
  EXPECT_EQ(seven[0], std::tuple(1U, 1U, false, 3U, 0U, 0)) << "part 0, mirrored";
  EXPECT_EQ(seven[1], std::tuple(1U, 2U, true, 6U, 100U, 10)) << "part 1 of the first level, two-sided, cut out";
  const auto cut_out = std::ranges::find_if(parts.at(7), [](const NodeRasterPart& p) { return p.cut_out; });
  ASSERT_NE(cut_out, parts.at(7).end());
  EXPECT_TRUE(part_at_level(*cut_out, 1).cut_out) << "a cut-out part stays cut out at every level";
}

// The layered material records as the engine packs them: a slot's word 3
// holds its cutoff in 256ths, its top layer's first word the colour map
// (bit 31 set: the low 24 bits name it, bit 23 a virtual map) and its
// second word the layer's alpha in 255ths from bit 18.
TEST(SceneGeometry, ACutOutMaterialIsTheTopLayersMapAndAlphaWithTheSlotsCutoffAsStored) {
  struct Case {
    const char* what;
    std::uint32_t cutoff_word, colour_word, alpha_word;
    std::optional<std::uint32_t> map;
    bool virtual_map;
    float alpha_factor, alpha_cutoff;
  };
  const std::vector<Case> cases{
      {"a resident map", 0x00A00080U, 0x8000002AU, 255U << 18 | 0x3FFFFU, 42U, false, 1.0F, 0.5F},
      {"no map: the factor alone", 0x000000CCU, 0x00FF00FFU, 51U << 18 | 1U << 26, std::nullopt, false, 0.2F,
       0.796875F},
      {"a virtual map", 0x00000040U, 0x80800005U, 128U << 18, 0x800005U, true, 128.0F / 255.0F, 0.25F},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> words(2 * kLayeredMaterialRecordBytes / 4, 0xDEADBEEFU);  // slot 0 is another's
    const std::size_t at = kLayeredMaterialRecordBytes / 4;
    words[at + 3] = c.cutoff_word;
    words[at + 5] = c.colour_word;
    words[at + 6] = c.alpha_word;
    const auto bytes = std::as_bytes(std::span(words));
    const std::optional<CutOutMaterial> m = cut_out_material(bytes, 1);
    ASSERT_TRUE(m) << c.what;
    EXPECT_EQ(m->map, c.map) << c.what;
    EXPECT_EQ(m->virtual_map(), c.virtual_map) << c.what;
    EXPECT_FLOAT_EQ(m->alpha_factor, c.alpha_factor) << c.what;
    EXPECT_FLOAT_EQ(m->alpha_cutoff, c.alpha_cutoff) << c.what;
    EXPECT_FALSE(cut_out_material(bytes, 2)) << "a slot past the records has none";
    EXPECT_FALSE(cut_out_material(bytes.first(bytes.size() - 1), 1)) << "nor one the records do not hold whole";
  }
}

// The floor agrees with the frame when the texels of the nodes only one of
// them shows, and the difference of their covered texels, are each within
// the tolerance's share of the frame's covered texels: many nodes apart at a
// texel or two (leaves swaying at the edge of a crown) weigh little, a few
// large ones a wrong floor hides or shows weigh their size; and when the
// counts of the nodes they show are within the node tolerance's share of the
// frame's: many small nodes a floor hides whole change the count.
TEST(SceneGeometry, AFloorAgreesWithTheFrameOnlyWithinTheToleranceOfTheTexelsItsNodesOwn) {
  // 100 nodes of 10 texels: 1000 texels, so a tolerance of 3 % is 30
  // texels; a node tolerance of 5 % is five nodes.
  std::map<std::uint32_t, std::uint64_t> frame;
  for (std::uint32_t node = 0; node < 100; ++node) frame[node] = 10;
  struct Case {
    const char* what;
    std::map<std::uint32_t, std::uint64_t> peer_changes;  // the floor's texels of these nodes (0: not shown)
    std::uint64_t only_frame, only_peer;
    bool agree;
  };
  const std::vector<Case> cases{
      {"the same nodes and texels", {}, 0, 0, true},
      {"two nodes missing, five of two texels more, at the tolerance",
       {{0, 0}, {1, 0}, {2, 20}, {200, 2}, {201, 2}, {202, 2}, {203, 2}, {204, 2}},
       2,
       5,
       true},
      {"three ten-texel nodes missing, at the tolerance", {{3, 0}, {4, 0}, {5, 0}, {6, 40}}, 3, 0, true},
      {"four ten-texel nodes missing", {{3, 0}, {4, 0}, {5, 0}, {7, 0}, {6, 50}}, 4, 0, false},
      {"the same nodes, thirty texels more", {{0, 40}}, 0, 0, true},
      {"the same nodes, thirty-one texels fewer", {{0, 1}, {1, 1}, {2, 1}, {3, 6}}, 0, 0, false},
      {"five one-texel nodes more, at the node tolerance",
       {{10, 9}, {11, 9}, {12, 9}, {13, 9}, {14, 9}, {200, 1}, {201, 1}, {202, 1}, {203, 1}, {204, 1}},
       0,
       5,
       true},
      {"six one-texel nodes more",
       {{10, 9},
        {11, 9},
        {12, 9},
        {13, 9},
        {14, 9},
        {15, 9},
        {200, 1},
        {201, 1},
        {202, 1},
        {203, 1},
        {204, 1},
        {205, 1}},
       0,
       6,
       false},
  };
  for (const Case& c : cases) {
    std::map<std::uint32_t, std::uint64_t> peer = frame;
    for (const auto& [node, texels] : c.peer_changes) {
      if (texels == 0) peer.erase(node);
      if (texels != 0) peer[node] = texels;
    }
    const VisibleSetComparison compared = compare_visible_sets(frame, peer);
    EXPECT_EQ(compared.only_frame, c.only_frame) << c.what;
    EXPECT_EQ(compared.only_peer, c.only_peer) << c.what;
    EXPECT_EQ(compared.frame_texels, 1000U) << c.what;
    EXPECT_EQ(compared.agree(0.03, 0.05), c.agree) << c.what;
  }
}

// Where a mesh's levels have the first level's parts, the culling draws each
// part at the node's designated level: the bench takes each part's range of
// every coarser level from the entry's slots, and the first level's range
// for level 0 or a level the mesh does not have.
TEST(SceneGeometry, ARasterPartCarriesItsRangesInTheCoarserLevelsTheCullingDraws) {
  namespace rw = tavik_scene_runtime::raster_world;
  using rw::RasterStage;
  tavik_collections::TrackingSlotMap<int> keys;
  tavik_scene_runtime::draw_block_composer::Composer composer;
  rw::RasterWorld raster;
  const auto mesh = two_level_mesh(2);
  const auto key = keys.insert(1);
  // Levels 1 and 2, two parts each: byte offset of the first index, index
  // count, first vertex, and the global part, which is the first level's
  // (1 and 2: the mesh's parts start at position 1) plus the level times the stride.
  const std::vector<std::array<std::uint32_t, 4>> coarser{
      {4000, 150, 0, 3}, {4400, 30, 7, 4}, {5000, 60, 8, 5}, {5200, 12, 9, 6}};
  raster.register_node(5, *composer.compose_draw_blocks(key, mesh, 0),
                       {rw::sort_key({RasterStage::Opaque, 0}, 0, 5), rw::sort_key({RasterStage::Opaque, 0}, 1, 5)}, 0,
                       coarser, 2);
  raster.update_layout(composer);
  SceneGeometry geometry;
  geometry.meshes.push_back({mesh.get(), {}, {}, {}});
  const std::array stages{RasterStage::Opaque};
  const auto parts = raster_parts_by_node(geometry, raster, stages);
  ASSERT_EQ(parts.size(), 1U);
  std::vector<NodeRasterPart> five = parts.at(5);
  ASSERT_EQ(five.size(), 2U);
  std::ranges::sort(five, {}, &NodeRasterPart::first_index);
  EXPECT_EQ(five[0].coarser_levels, (std::vector{coarser[0], coarser[2]})) << "part 0";
  EXPECT_EQ(five[1].coarser_levels, (std::vector{coarser[1], coarser[3]})) << "part 1";
  const auto range = [](const NodeRasterPart& p) {
    return std::tuple(p.index_count, p.first_index, p.vertex_offset, p.draw_slot);
  };
  struct Case {
    std::uint32_t part;
    std::uint32_t level;
    std::tuple<std::uint32_t, std::uint32_t, std::int32_t, std::uint32_t> range;
  };
  const std::vector<Case> cases{
      {0, 0, {3, 0, 0, 1}},     {1, 0, {6, 100, 10, 2}}, {0, 1, {150, 1000, 0, 3}},
      {1, 2, {12, 1300, 9, 6}}, {1, 3, {6, 100, 10, 2}},  // no level 3: the first level's range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range(part_at_level(five[c.part], c.level)), c.range) << "part " << c.part << " level " << c.level;
    EXPECT_EQ(part_at_level(five[c.part], c.level).category, five[c.part].category);
  }
}

TEST(SceneGeometry, TheCoveredShareCountsTexelsNearerThanTheFarPlaneWithinEachRow) {
  struct Case {
    const char* what;
    std::vector<float> rows;  // `pitch` floats a row
    std::size_t pitch;
    std::uint32_t width, height;
    double share;
  };
  const std::vector<Case> cases{
      {"nothing drawn", {0, 0, 0, 0}, 2, 2, 2, 0.0},
      {"everything drawn", {0.5F, 1, 1e-6F, 0.25F}, 2, 2, 2, 1.0},
      {"one row of two", {0, 0, 0.5F, 0.5F}, 2, 2, 2, 0.5},
      {"the padding past a row's texels is no texel", {0, 0, 9, 0.5F, 0, 9}, 3, 2, 2, 0.25},
      {"rows past the data are empty", {0.5F, 0.5F}, 2, 2, 2, 0.5},
  };
  for (const Case& c : cases) {
    std::vector<std::byte> bytes(c.rows.size() * 4);
    std::memcpy(bytes.data(), c.rows.data(), bytes.size());
    EXPECT_DOUBLE_EQ(covered_share(bytes, c.pitch * 4, c.width, c.height), c.share) << c.what;
  }
}

// A 32 × 10 reversed-depth target: a wall at depth 0.5 with a slot of sky
// (depth 0) at columns 19 to 21. A footprint is hidden at full resolution
// when the wall is nearer at every texel it covers; the pyramid (level 0 half
// the target, so 16 × 5, then 8 × 2 whose last row also holds level 0's
// row 4) hides it when
// the finest level spanning at most four texels each way is nearer everywhere,
// or else the finest spanning at most sixteen.
TEST(SceneGeometry, TheOcclusionReferenceHidesWhatTheWallCoversAtEachResolution) {
  constexpr std::uint32_t kWide = 32, kHigh = 10;
  std::vector<float> depth(kWide * kHigh, 0.5F);
  for (std::uint32_t y = 0; y < kHigh; ++y) {
    for (std::uint32_t x = 19; x <= 21; ++x) depth[y * kWide + x] = 0.0F;
  }
  std::vector<std::byte> bytes(depth.size() * 4);
  std::memcpy(bytes.data(), depth.data(), bytes.size());
  const CpuPyramid pyramid = cpu_pyramid(bytes, kWide * 4, kWide, kHigh);
  struct Case {
    const char* what;
    BoxFootprint footprint;
    bool full_resolution, pyramid;
  };
  const std::vector<Case> cases{
      {"behind the wall", {{2, 2}, {5, 5}, 0.2F}, true, true},
      {"before the wall", {{2, 2}, {5, 5}, 0.7F}, false, false},
      {"over the slot", {{19, 2}, {22, 4}, 0.2F}, false, false},
      {"a texel short of the slot: the pyramid's 2 × 2 texels reach it", {{14, 2}, {18, 4}, 0.2F}, true, false},
      {"wide, read a level coarser, still on the wall", {{0, 0}, {15, 7}, 0.2F}, true, true},
      {"wide, a coarser texel reaches the slot, the finer look does not", {{8, 2}, {17, 4}, 0.2F}, true, true},
      {"wide, down to the row an odd halving folds into the last", {{0, 2}, {15, 9}, 0.2F}, true, true},
      {"wide, down to the last row, over the slot", {{0, 2}, {23, 9}, 0.2F}, false, false},
      {"an empty footprint", {{1, 1}, {0, 0}, 0.2F}, false, false},
  };
  ASSERT_EQ(pyramid.extents.front(), glm::ivec2(16, 5));
  for (const Case& c : cases) {
    EXPECT_EQ(hidden_at_full_resolution(bytes, kWide * 4, c.footprint), c.full_resolution) << c.what;
    EXPECT_EQ(cpu_pyramid_hides(pyramid, c.footprint), c.pyramid) << c.what;
  }
}

// A wall twice as wide with one texel of sky in its last row: level 1 halves
// level 0's five rows to two, and its last row holds the fifth, so a
// footprint of the first eight rows, too wide (41 columns) for level 0 even
// in the finer look, read there is not hidden.
TEST(SceneGeometry, TheOcclusionReferencesLastTexelsHoldWhatAnOddHalvingLeaves) {
  constexpr std::uint32_t kWide = 64, kHigh = 10;
  std::vector<float> depth(kWide * kHigh, 0.5F);
  depth[9 * kWide] = 0.0F;
  std::vector<std::byte> bytes(depth.size() * 4);
  std::memcpy(bytes.data(), depth.data(), bytes.size());
  const CpuPyramid pyramid = cpu_pyramid(bytes, kWide * 4, kWide, kHigh);
  const BoxFootprint footprint{{0, 0}, {40, 7}, 0.2F};
  EXPECT_TRUE(hidden_at_full_resolution(bytes, kWide * 4, footprint));
  EXPECT_FALSE(cpu_pyramid_hides(pyramid, footprint));
  EXPECT_EQ(pyramid.at(1, 0, 1), 0.0F);
}

TEST(SceneGeometry, AnInstanceRecordWithoutABottomLevelIsInactive) {
  std::vector<std::byte> records(3 * 64 + 32, std::byte{0x7f});  // and half a record
  std::fill_n(records.begin() + 64 + 56, 8, std::byte{0});
  EXPECT_EQ(active_instances(records), 2U);
}

TEST(SceneGeometry, InstancesTakeTheGpusWorldTransformOfTheirSlotAndCountWhereItDiffersFromTheHierarchy) {
  SceneGeometry geometry;
  const glm::mat4 placed = glm::translate(glm::mat4(1.0F), glm::vec3(1.0F, 2.0F, 3.0F));
  for (const std::uint32_t slot : {1U, 2U, 3U, 9U}) geometry.instances.push_back({0, slot, placed});
  const std::vector<SceneInstance> hierarchy = geometry.instances;
  // Slots 0 to 3; slot 9 lies past the buffer and keeps the hierarchy's placement.
  std::vector<std::byte> transforms(4 * 64);
  for (std::uint32_t slot = 0; slot < 4; ++slot) std::memcpy(transforms.data() + slot * 64, &placed[0][0], 64);
  EXPECT_EQ(place_by_gpu_transforms(geometry, hierarchy, transforms), 0U);
  const float moved = 3.5F;  // slot 2's translation along z
  std::memcpy(transforms.data() + 2 * 64 + 14 * 4, &moved, 4);
  geometry.instances[3].world_from_local = glm::mat4(0.0F);  // a placement of an earlier frame
  EXPECT_EQ(place_by_gpu_transforms(geometry, hierarchy, transforms), 1U);
  EXPECT_EQ(geometry.instances[1].world_from_local[3], glm::vec4(1.0F, 2.0F, 3.5F, 1.0F));
  for (const std::size_t i : {0U, 2U, 3U}) EXPECT_EQ(geometry.instances[i].world_from_local, placed) << i;
}

std::vector<std::byte> bytes_of(const std::vector<std::uint32_t>& words) {
  std::vector<std::byte> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  return bytes;
}

// Cache data with entry `e`'s ray frame and count set for each (e, frame, rays).
std::vector<std::byte> cache_data(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  std::vector<std::uint32_t> words(8 * kCacheEntryWords, 0);
  for (const auto& [entry, frame, rays] : entries) {
    words[entry * kCacheEntryWords + kRayFrameWord] = frame;
    words[entry * kCacheEntryWords + kRayCountWord] = rays;
  }
  return bytes_of(words);
}

// A mesh of `levels` levels of one triangle each (level l's from vertex 3 l,
// its indices after the finer levels'), of `type`, which the CPU's rule
// always draws at its finest level.
std::unique_ptr<tavik_model_streamer::mesh::StreamedMesh> triangle_levels(std::uint32_t levels,
                                                                          tavik_model_streamer::mesh::MeshType type) {
  auto mesh = std::make_unique<tavik_model_streamer::mesh::StreamedMesh>();
  mesh->mesh_type = type;
  mesh->bounding_box = {{0.0F, 0.0F, 0.0F}, {1.0F, 1.0F, 0.0F}};
  mesh->lod_activation_screen_sizes.assign(levels, 1e-30F);
  mesh->num_mesh_parts_per_lod.assign(levels, 1);
  for (std::uint32_t level = 0; level < levels; ++level) {
    mesh->lod_part_offsets.push_back(level);
    mesh->lodded_mesh_parts.push_back(
        {.first_vertex = 3 * level, .index_byte_offset = 12 * level, .triangle_count = 1});
  }
  return mesh;
}

TEST(LevelSelection, InstancesTakeTheKernelsLevelShareEachMeshLevelAndCarryTheirCategorysMask) {
  using tavik_model_streamer::mesh::MeshType;
  namespace rtw = tavik_scene_runtime::ray_traced_world;
  const auto ground = triangle_levels(2, MeshType::Default);
  const auto water = triangle_levels(1, MeshType::Water);
  SceneGeometry geometry;
  geometry.meshes.push_back({ground.get(), {0, 1, 2, 0, 1, 2}, std::vector<float>(18, 0.0F), {}});
  geometry.meshes.push_back({water.get(), {0, 1, 2}, std::vector<float>(9, 0.0F), {}});
  // Slots 0 to 4; the kernel's levels reach slots 0 to 3, slot 2's past the mesh's last.
  for (const auto& [mesh, slot] : {std::pair{0U, 0U}, {0U, 1U}, {0U, 2U}, {1U, 3U}, {0U, 4U}}) {
    geometry.instances.push_back({mesh, slot, glm::translate(glm::mat4(1.0F), glm::vec3(10.0F * slot, 0, 20))});
  }
  const std::array<std::uint32_t, 4> kernel_levels{1, 1, 7, 0};
  const tavik_camera::Camera camera(tavik_camera::CameraController{});
  const LevelSelection selection = select_levels(geometry, camera, std::as_bytes(std::span(kernel_levels)));

  ASSERT_EQ(selection.instances.size(), 5U);
  EXPECT_EQ(selection.levels.size(), 3U) << "one structure per (mesh, level): ground 1, ground 0, water 0";
  std::map<std::uint32_t, SelectedInstance> by_slot;
  for (const SelectedInstance& selected : selection.instances) by_slot.emplace(selected.slot, selected);
  struct Expected {
    std::uint32_t slot, level;
    std::uint8_t mask;
  };
  const std::uint8_t ground_mask = rtw::instance_mask(0);
  const std::uint8_t water_mask = rtw::instance_mask(rtw::kWaterMaskCategory);
  for (const Expected& e : {Expected{0, 1, ground_mask}, Expected{1, 1, ground_mask}, Expected{2, 1, ground_mask},
                            Expected{3, 0, water_mask}, Expected{4, 0, ground_mask}}) {
    const SelectedInstance& selected = by_slot.at(e.slot);
    const SelectedLevel& level = selection.levels[selected.level];
    EXPECT_EQ(selected.placed.level, e.level) << "slot " << e.slot;
    EXPECT_EQ(level.lod, e.level) << "slot " << e.slot;
    EXPECT_EQ(selected.placed.mask, e.mask) << "slot " << e.slot;
    EXPECT_EQ(selected.placed.rows[3], 10.0F * e.slot) << "slot " << e.slot << ": the node's translation";
    EXPECT_EQ(selection.placed_of_slot.at(e.slot).level, e.level) << "slot " << e.slot;
  }
  EXPECT_EQ(by_slot.at(0).level, by_slot.at(1).level) << "instances of one mesh at one level share its structure";
  EXPECT_NE(by_slot.at(0).level, by_slot.at(4).level);
  EXPECT_EQ(selection.levels[by_slot.at(0).level].indices, (std::vector<std::uint32_t>{3, 4, 5}))
      << "a level's indices are made absolute by its part's first vertex";
  EXPECT_EQ(selection.lod_disagreements, 3U) << "the kernel's level 1 where the CPU's rule picks 0, at slots 0 to 2";
  EXPECT_EQ(selection.triangles, 5U);
}

TEST(IrradianceCacheRecords, DiffuseRaysCountTheLiveEntriesOfTheLatestTracedFrame) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> allocation;  // the in-use count, then the places
    std::vector<std::byte> data;
    std::uint64_t rays;
  };
  const std::vector<Case> cases{
      {"every live entry of the frame", {3, 0, 1, 2}, cache_data({{0, 9, 4}, {1, 9, 5}, {2, 9, 6}}), 15},
      {"entries of an earlier frame left out", {3, 0, 1, 2}, cache_data({{0, 9, 4}, {1, 8, 5}, {2, 9, 6}}), 10},
      {"expired places left out", {2, 0, 1 | kExpired}, cache_data({{0, 9, 4}, {1, 9, 5}}), 4},
      {"places past the in-use count left out", {1, 0, 1}, cache_data({{0, 9, 4}, {1, 9, 5}}), 4},
      {"nothing in use", {0}, cache_data({{0, 9, 4}}), 0},
      {"a short allocation read as far as it goes", {5, 0}, cache_data({{0, 9, 4}}), 4},
  };
  for (const Case& c : cases) EXPECT_EQ(cache_diffuse_rays(bytes_of(c.allocation), c.data), c.rays) << c.what;
}

TEST(IrradianceCacheRecords, ATracedEntryCarriesItsOriginAndItsRayCount) {
  std::vector<std::uint32_t> origins(8 * 4, 0);
  const auto place = [&](std::uint32_t entry, float x, float y, float z) {
    std::memcpy(&origins[entry * 4], &x, 4);
    std::memcpy(&origins[entry * 4 + 1], &y, 4);
    std::memcpy(&origins[entry * 4 + 2], &z, 4);
    origins[entry * 4 + 3] = 2;  // the level, not part of the origin
  };
  place(2, 1.5F, -2.0F, 3.0F);
  place(5, -7.0F, 0.25F, 9.0F);
  place(6, 4.0F, 4.0F, 4.0F);
  const auto traced =
      traced_cache_entries(bytes_of({3, 5, 6, 2}), cache_data({{2, 9, 4}, {5, 9, 3}, {6, 8, 4}}), bytes_of(origins));
  ASSERT_EQ(traced.size(), 2U) << "entry 6 traced in an earlier frame";
  EXPECT_EQ(traced[0].origin, (std::array<float, 3>{-7.0F, 0.25F, 9.0F}));
  EXPECT_EQ(traced[0].rays, 3U);
  EXPECT_EQ(traced[1].origin, (std::array<float, 3>{1.5F, -2.0F, 3.0F}));
  EXPECT_EQ(traced[1].rays, 4U);

  origins.resize(5 * 4);  // entry 5's origin was not read back
  const auto short_read =
      traced_cache_entries(bytes_of({2, 5, 2}), cache_data({{2, 9, 4}, {5, 9, 3}}), bytes_of(origins));
  ASSERT_EQ(short_read.size(), 2U);
  EXPECT_EQ(short_read[0].origin, (std::array<float, 3>{0.0F, 0.0F, 0.0F}));
}

// An emitter's seven words: its corner, its edges as halves, its luminance.
std::array<std::uint32_t, kEmitterWords> emitter(glm::vec3 edge1, glm::vec3 edge2, float luminance) {
  std::array<std::uint32_t, kEmitterWords> w{};
  w[3] = glm::packHalf2x16(glm::vec2(edge1.x, edge1.y));
  w[4] = glm::packHalf2x16(glm::vec2(edge1.z, edge2.x));
  w[5] = glm::packHalf2x16(glm::vec2(edge2.y, edge2.z));
  std::memcpy(&w[6], &luminance, 4);
  return w;
}

TEST(MaterialFloor, EmittersAreDrawnByAreaTimesLuminanceWithoutTheListsEmptyTail) {
  std::vector<std::uint32_t> words;
  for (const auto& light : {emitter({2, 0, 0}, {0, 1, 0}, 2.0F),  // area 1
                            emitter({1, 0, 0}, {0, 1, 0}, 0.0F),  // dark
                            emitter({0, 3, 0}, {0, 0, 2}, 1.0F),  // area 3
                            emitter({0, 0, 0}, {0, 0, 0}, 0.0F), emitter({0, 0, 0}, {0, 0, 0}, 0.0F)}) {
    words.insert(words.end(), light.begin(), light.end());
  }
  const std::vector<float> sums = emitter_running_sums(std::as_bytes(std::span(words)));
  ASSERT_EQ(sums.size(), 3U) << "the unused tail is no emitter; a dark one inside the list keeps its place";
  EXPECT_FLOAT_EQ(sums[0], 2.0F);
  EXPECT_FLOAT_EQ(sums[1], 2.0F) << "a dark emitter is never drawn";
  EXPECT_FLOAT_EQ(sums[2], 5.0F);
  EXPECT_TRUE(emitter_running_sums({}).empty());
}

TEST(MaterialFloor, AHitAsksForAShadowRayByItsLengthAndIsLitByItsRadiance) {
  struct Ray {
    std::array<float, 3> radiance;
    std::uint32_t code;  // the sample's top ten bits
    float length;        // of its shadow ray
  };
  const std::array<Ray, 5> rays{{{{0.5F, 0.0F, 0.0F}, 12, 3.0F},
                                 {{0.0F, 0.0F, 0.0F}, 40, 0.0F},
                                 {{0.0F, 0.0F, 0.2F}, 7, 0.0F},
                                 {{1.0F, 1.0F, 1.0F}, 0x3FF, 9.0F},    // a miss
                                 {{0.0F, 0.0F, 0.0F}, 0x3FE, 9.0F}}};  // no ray
  // As the engine lays them out (four words a ray, seven a shadow ray) and as the floor does (eleven, both at once).
  std::vector<std::uint32_t> results, shadow_rays, floor;
  for (const Ray& ray : rays) {
    std::array<std::uint32_t, 4> result{};
    std::memcpy(result.data(), ray.radiance.data(), 12);
    result[3] = (ray.code << 22) | 0x1234U;
    std::array<std::uint32_t, 7> shadow{};
    std::memcpy(&shadow[4], &ray.length, 4);
    results.insert(results.end(), result.begin(), result.end());
    shadow_rays.insert(shadow_rays.end(), shadow.begin(), shadow.end());
    floor.insert(floor.end(), result.begin(), result.end());
    floor.insert(floor.end(), shadow.begin(), shadow.end());
  }
  const auto bytes = [](const std::vector<std::uint32_t>& w) { return std::as_bytes(std::span(w)); };
  const DiffuseHitShares engine = diffuse_hit_shares(bytes(results), 4, bytes(shadow_rays), 7, rays.size());
  const DiffuseHitShares peer = diffuse_hit_shares(bytes(floor), 11, bytes(floor).subspan(16), 11, rays.size());
  for (const DiffuseHitShares& shares : {engine, peer}) {
    EXPECT_EQ(shares.hits, 3U) << "misses and pixels without a ray are no hits";
    EXPECT_EQ(shares.asking, 1U);
    EXPECT_EQ(shares.lit, 2U);
    EXPECT_DOUBLE_EQ(shares.asking_share(), 1.0 / 3.0);
  }
  EXPECT_EQ(diffuse_hit_shares(bytes(results), 4, bytes(shadow_rays).first(27), 7, rays.size()).hits, 0U)
      << "a ray whose shadow ray the buffer does not hold whole is not read";
}

TEST(MaterialFloor, ThePeersRecordsNameEachColourMapByThePeersMapAndTheRestWhite) {
  std::vector<std::byte> records(3 * kLayeredMaterialRecordBytes);
  for (std::size_t i = 0; i < records.size(); ++i) records[i] = static_cast<std::byte>(i * 7 + 1);
  const auto put = [&](std::size_t slot, std::uint32_t colour) {
    std::memcpy(records.data() + slot * kLayeredMaterialRecordBytes + 20, &colour, 4);
  };
  put(0, 0x80000005U);              // bindless map 5, which the peer holds as its map 2
  put(1, 0x00112233U);              // a colour without a map
  put(2, 0x80000009U | 0x800000U);  // a virtual map
  const std::vector<std::byte> peer = with_peer_colour_maps(records, {{5, 2}, {9 | 0x800000U, 3}});
  ASSERT_EQ(peer.size(), records.size());
  const auto colour = [&](std::size_t slot) {
    std::uint32_t w = 0;
    std::memcpy(&w, peer.data() + slot * kLayeredMaterialRecordBytes + 20, 4);
    return w;
  };
  EXPECT_EQ(colour(0), 0x80000002U);
  EXPECT_EQ(colour(1), 0x00112233U);
  EXPECT_EQ(colour(2), 0x80000000U) << "a virtual map reads as the white one";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i % kLayeredMaterialRecordBytes >= 20 && i % kLayeredMaterialRecordBytes < 24) continue;
    ASSERT_EQ(peer[i], records[i]) << "byte " << i << " is the engine's";
  }
}

// A direction on the octahedron's square, as the engine's kernels fold it.
glm::vec2 engine_oct(glm::vec3 n) {
  n /= std::abs(n.x) + std::abs(n.y) + std::abs(n.z);
  const glm::vec2 folded =
      (1.0F - glm::abs(glm::vec2(n.y, n.x))) * glm::vec2(n.x >= 0.0F ? 1.0F : -1.0F, n.y >= 0.0F ? 1.0F : -1.0F);
  return n.z >= 0.0F ? glm::vec2(n) : folded;
}
// A diffuse ray's packed sample as the trace writes it: `distance` -1 for a miss.
std::uint32_t engine_sample(glm::vec3 direction, float distance) {
  const glm::uvec2 e = glm::uvec2(glm::round(glm::clamp(engine_oct(direction) * 0.5F + 0.5F, 0.0F, 1.0F) * 2047.0F));
  const std::uint32_t code =
      distance < 0.0F ? 0x3FFU : std::min((glm::packHalf2x16(glm::vec2(distance, 0.0F)) + 16U) >> 5, 0x3DFU);
  return e.x | (e.y << 11) | (code << 22);
}

TEST(MaterialFloor, TheFloorIsGivenTheEnginesPreparedRaysAsItsTraceDecodesThem) {
  const std::array<glm::vec3, 4> directions{glm::normalize(glm::vec3(0.3F, 0.5F, 0.8F)),
                                            glm::normalize(glm::vec3(-0.6F, 0.2F, -0.7F)),  // folded
                                            glm::normalize(glm::vec3(0.1F, -0.9F, -0.3F)), glm::vec3(0.0F)};
  std::vector<std::uint32_t> prepared;
  for (std::size_t i = 0; i < directions.size(); ++i) {
    const glm::vec3 origin(static_cast<float>(i) + 0.5F, -2.0F, 40.0F);
    std::array<std::uint32_t, 4> ray{};
    std::memcpy(ray.data(), &origin, 12);
    ray[3] = i + 1 < directions.size() ? glm::packSnorm2x16(engine_oct(directions[i])) : kNoDiffuseRay;
    prepared.insert(prepared.end(), ray.begin(), ray.end());
  }
  const std::vector<glm::vec4> rays = prepared_diffuse_rays(std::as_bytes(std::span(prepared)), directions.size());
  ASSERT_EQ(rays.size(), 2 * directions.size());
  for (std::size_t i = 0; i + 1 < directions.size(); ++i) {
    EXPECT_EQ(rays[2 * i], glm::vec4(static_cast<float>(i) + 0.5F, -2.0F, 40.0F, 1.0F)) << "ray " << i;
    EXPECT_GT(glm::dot(glm::vec3(rays[2 * i + 1]), directions[i]), 0.99999F) << "ray " << i;
  }
  EXPECT_EQ(rays[6].w, 0.0F) << "a pixel that sees no surface gives no ray";
}

TEST(MaterialFloor, AGivenRayFindsAnotherHitWhereOneSideMissesOrTheDistancesLeaveTheSamplesPrecision) {
  const glm::vec3 up = glm::normalize(glm::vec3(0.2F, 1.0F, 0.1F));
  struct Case {
    std::uint32_t sample;
    glm::vec3 given;  // zero: not given
    float found;      // the floor's distance, -1 a miss, -2 none traced
    bool other_hit;
    bool other_direction;
  };
  const std::array<Case, 9> cases{{
      {engine_sample(up, 10.0F), up, 10.1F, false, false},
      {engine_sample(up, 10.0F), up, 10.6F, true, false},
      {engine_sample(up, 3000.0F), up, 2960.0F, false, false},
      {engine_sample(up, -1.0F), up, -1.0F, false, false},
      {engine_sample(up, -1.0F), up, 5.0F, true, false},
      {engine_sample(up, 3.0F), up, -1.0F, true, false},
      {engine_sample(up, 3.0F), up, -2.0F, true, false},
      {engine_sample(up, 3.0F), glm::vec3(0.0F), -2.0F, true, true},
      {engine_sample(up, 3.0F), glm::normalize(glm::vec3(0.3F, 1.0F, 0.1F)), 3.0F, false, true},
  }};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::array<std::uint32_t, 8> results{};
    results[3] = cases[i].sample;
    results[7] = 0x3FEU << 22;  // a pixel without a ray, which counts for nothing
    const std::array<glm::vec4, 4> given{glm::vec4(1.0F, 2.0F, 3.0F, glm::length(cases[i].given) > 0.0F ? 1.0F : 0.0F),
                                         glm::vec4(cases[i].given, 0.0F), glm::vec4(0.0F), glm::vec4(0.0F)};
    const std::array<float, 2> found{cases[i].found, 7.0F};
    const RayAgreement agreement = ray_agreement(std::as_bytes(std::span(results)), given, found);
    EXPECT_EQ(agreement.rays, 1U) << "case " << i;
    EXPECT_EQ(agreement.other_hits, cases[i].other_hit ? 1U : 0U) << "case " << i;
    EXPECT_EQ(agreement.other_directions, cases[i].other_direction ? 1U : 0U) << "case " << i;
  }
}

TEST(HeldCameraRun, AFramesScopesAddUpByNameAndAFrameWithoutTimingsKeepsTheLastOnes) {
  auto names = std::make_shared<tavik_render_backend_api::ScopeNameInterner>();
  HeldCameraRun run;
  run.set_scope_names(names);
  const auto scope = [&](std::string_view name, std::uint64_t start_ns, std::uint64_t end_ns) {
    return tavik_render_backend_api_types::GpuTimingEntry{
        tavik_render_backend_api_types::GpuTimestamp::from_nanoseconds(start_ns),
        tavik_render_backend_api_types::GpuTimestamp::from_nanoseconds(end_ns), *names->get_or_intern(name)};
  };
  std::vector<tavik_render_backend_api::CommandBufferProfilingResult> results(2);
  // Two phases of one pass in one command buffer and a third in the next, across a second boundary.
  results[0].gpu_scopes = {scope("raster", 1'000, 4'000), scope("cull", 4'000, 4'500), scope("raster", 5'000, 6'000)};
  results[1].gpu_scopes = {scope("raster", 999'999'000, 1'000'001'000)};
  const tavik_global_time::GlobalTime time(std::nullopt, tavik_global_time::GlobalTimeTrackingFlags::NONE);
  orsane_app::AppFlow flow{[](std::string_view, std::string_view) {}};
  ASSERT_TRUE(run.update_benchmark({time, 0, false, false, results}, flow).has_value());
  EXPECT_EQ(run.timed_frames, 1U);
  EXPECT_NEAR(run.scope_seconds.at("raster"), 6'000e-9, 1e-12);
  EXPECT_NEAR(run.scope_seconds.at("cull"), 500e-9, 1e-12);

  ASSERT_TRUE(run.update_benchmark({time, 1, false, false, {}}, flow).has_value());
  EXPECT_EQ(run.timed_frames, 1U);
  EXPECT_NEAR(run.scope_seconds.at("raster"), 6'000e-9, 1e-12);

  results.resize(1);
  results[0].gpu_scopes = {scope("raster", 0, 100)};
  ASSERT_TRUE(run.update_benchmark({time, 2, false, false, results}, flow).has_value());
  EXPECT_EQ(run.timed_frames, 2U);
  EXPECT_NEAR(run.scope_seconds.at("raster"), 100e-9, 1e-12);
  EXPECT_FALSE(run.scope_seconds.contains("cull")) << "a later frame's sums start over";
}

}  // namespace
}  // namespace tavik_bench
