/*
 * Drives a navigation world over flat Detour tiles and checks agent steering, the handling of bad
 * targets and tiles, and the byte-level check a tile's data must pass. The walking tests go one
 * way: entity components name a target, each update steers the agent, and the agent's position is
 * written back to the entity's hierarchy node. Tiles must be added before an agent can walk, so
 * those tests load tile (0, 0) first. The tile tests damage copies of a good tile and compare the
 * start or a part of the error text, which makes the wording part of what is tested.
 */
#include <gtest/gtest.h>

#include <DetourNavMesh.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "navigation_tile_check.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_scene_runtime/navigation.hpp"
#include "tavik_scene_runtime/scene_components.hpp"
#include "tavik_scene_runtime/testing/navigation_flat_tile.hpp"

namespace tavik_scene_runtime::nav_world {
namespace {

using hierarchy::Hierarchy;
using hierarchy::Mat4;
using hierarchy::NodeHandle;
using scene_system::NodeComponent;

constexpr float kTileSize = 10.0F;

// Matrices are column-major, so elements 12 to 14 hold the translation.
Mat4 translation(float x, float y, float z) {
  Mat4 m = hierarchy::kIdentity;
  m[12] = x, m[13] = y, m[14] = z;
  return m;
}

// A 90-degree turn about y, scaled by 2, moved by (1, 0, 1).
constexpr Mat4 kTurnedParent = {0, 0, -2, 0, 0, 2, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1};

// The caller's holder owns the world, and the returned reference is valid only while the holder
// keeps it. The grid of 2 by 1 also caps the mesh at two tiles, which the tile test relies on.
// EXPECT is used because gtest's ASSERT macros need a function that returns void.
NavWorld& make_world(std::unique_ptr<NavWorld>& holder) {
  auto world = NavWorld::create(testing::flat_world_navmesh(2, 1, kTileSize));
  EXPECT_TRUE(world.has_value()) << world.error().text;
  holder = std::move(*world);
  return *holder;
}

// Filters the captured log by level and target, so records from other subsystems don't disturb the
// comparisons. Tests that call this clear the capture first, or warnings of an earlier test would
// count too.
std::vector<std::string> warnings() {
  std::vector<std::string> out;
  for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
    if (record.level == tavik_foundation::log::Level::Warn && record.target == "tavik_scene_runtime::nav_world") {
      out.push_back(record.message);
    }
  }
  return out;
}

TEST(NavWorld, AgentWalksToItsTargetAndItsNodeFollows) {
  tavik_foundation::testing::capture_logs().clear();
  std::unique_ptr<NavWorld> holder;
  NavWorld& nav = make_world(holder);
  ASSERT_TRUE(nav.add_tile(testing::flat_tile(0, 0, kTileSize)).has_value());

  Hierarchy hierarchy;
  // The columns of the parent map local x to (0, 0, -2) and local z to (2, 0, 0). The walker's
  // local (-1, 0, 0.5) therefore lands at (1 + 0.5 * 2, 0, 1 + 2) = (2, 0, 3).
  const NodeHandle parent = hierarchy.add_node({kTurnedParent, std::nullopt, hierarchy.root()});
  // The child starts at world (2, 0, 3), with the parent's turn and scale.
  const NodeHandle walker = hierarchy.add_node({translation(-1.0F, 0.0F, 0.5F), std::nullopt, parent});
  const NodeHandle bystander_node = hierarchy.add_node({translation(5, 0, 5), std::nullopt, hierarchy.root()});
  // Pins the start position before any update, so a mistake in the parent matrix fails here and
  // not as a puzzling walk.
  ASSERT_NEAR(hierarchy.world_transform(walker)[12], 2.0F, 1e-6F);
  ASSERT_NEAR(hierarchy.world_transform(walker)[14], 3.0F, 1e-6F);

  tavik_entity::ComponentStore components;
  const auto walker_entity = components.create_entity();
  components.add_component(walker_entity, NodeComponent{walker});
  components.add_component(walker_entity, NavAgentComponent{{8.0F, 0.0F, 7.0F}, 0.3F, 2.0F, 3.0F});
  // No node: never gets an agent, never steered.
  const auto nodeless = components.create_entity();
  components.add_component(nodeless, NavAgentComponent{{1.0F, 0.0F, 1.0F}, 0.3F, 2.0F, 3.0F});
  // A node but no agent component: untouched.
  const auto bystander = components.create_entity();
  components.add_component(bystander, NodeComponent{bystander_node});

  // 240 updates of 1/30 s simulate 8 seconds. The straight way from (2, 3) to (8, 7) is about 7.2
  // units long, so an average of 0.9 units per second is enough to arrive.
  for (int frame = 0; frame < 240; ++frame) nav.update(components, hierarchy, 1.0F / 30.0F);

  ASSERT_TRUE(nav.agent_of(walker_entity).has_value());
  EXPECT_FALSE(nav.agent_of(nodeless).has_value());
  const auto position = nav.agent_position(*nav.agent_of(walker_entity));
  EXPECT_NEAR(position[0], 8.0F, 0.25F);
  EXPECT_NEAR(position[2], 7.0F, 0.25F);
  // The node's world transform is the pure translation to the agent.
  const Mat4 world = hierarchy.world_transform(walker);
  // Because the parent turns and scales, this holds only if the local transform written to the
  // node cancels the parent's matrix. Writing the agent's position straight into the local
  // transform would fail here.
  const Mat4 expected = translation(position[0], position[1], position[2]);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_NEAR(world[i], expected[i], 1e-5F) << i;
  // Compared exactly, not within a tolerance: a node whose entity has no agent component must not
  // be rewritten at all.
  EXPECT_EQ(hierarchy.local_transform(bystander_node.index), translation(5, 0, 5));
  EXPECT_TRUE(warnings().empty());
}

TEST(NavWorld, UnreachableTargetWarnsEveryUpdateAndKeepsTheEarlierRequest) {
  tavik_foundation::testing::capture_logs().clear();
  std::unique_ptr<NavWorld> holder;
  NavWorld& nav = make_world(holder);
  ASSERT_TRUE(nav.add_tile(testing::flat_tile(0, 0, kTileSize)).has_value());
  Hierarchy hierarchy;
  const NodeHandle node = hierarchy.add_node({translation(2, 0, 2), std::nullopt, hierarchy.root()});
  tavik_entity::ComponentStore components;
  const auto entity = components.create_entity();
  components.add_component(entity, NodeComponent{node});
  components.add_component(entity, NavAgentComponent{{2.0F, 0.0F, 8.0F}, 0.3F, 2.0F, 3.0F});
  // A third of a second, enough for the agent to set off towards (2, 0, 8) but not to finish, so
  // that later progress can still be measured.
  for (int frame = 0; frame < 10; ++frame) nav.update(components, hierarchy, 1.0F / 30.0F);
  const float z_before = nav.agent_position(*nav.agent_of(entity))[2];
  EXPECT_GT(z_before, 2.0F);

  // Far outside the single loaded tile, so the search for a polygon near the target finds nothing.
  components.update_component(entity, NavAgentComponent{{50.0F, 0.0F, 50.0F}, 0.3F, 2.0F, 3.0F});
  for (int frame = 0; frame < 3; ++frame) nav.update(components, hierarchy, 1.0F / 30.0F);
  // Parentheses pick the count constructor: three copies of the message, one for each of the three
  // updates. A warning given once per changed target would fail this.
  const std::vector<std::string> expected(3, "NavWorld: no navmesh poly near target 50, 0, 50");
  EXPECT_EQ(warnings(), expected);
  // Still walking towards (2, 0, 8).
  const float z_after = nav.agent_position(*nav.agent_of(entity))[2];
  EXPECT_GT(z_after, z_before);

  // A target no search can handle is never handed to the navigation library.
  tavik_foundation::testing::capture_logs().clear();
  // NaN and a huge value in one target. The warning prints both as they are, and the agent must go
  // on with its old request.
  components.update_component(entity, NavAgentComponent{{NAN, 0.0F, 1e30F}, 0.3F, 2.0F, 3.0F});
  for (int frame = 0; frame < 2; ++frame) nav.update(components, hierarchy, 1.0F / 30.0F);
  EXPECT_EQ(warnings(), std::vector<std::string>(2, "NavWorld: no navmesh poly near target nan, 0, 1e+30"));
  // Two more updates still bring the agent forward, so the refused target has neither stopped it
  // nor replaced its request.
  EXPECT_GT(nav.agent_position(*nav.agent_of(entity))[2], z_after);
}

TEST(NavWorld, TilesAreReplacedRemovedAndRefused) {
  std::unique_ptr<NavWorld> holder;
  NavWorld& nav = make_world(holder);
  // Removing where there is nothing succeeds.
  EXPECT_TRUE(nav.remove_tile(3, 3).has_value());
  const auto tile = testing::flat_tile(1, 0, kTileSize);
  ASSERT_TRUE(nav.add_tile(tile).has_value());
  // Adding at occupied coordinates must work without a remove first.
  ASSERT_TRUE(nav.add_tile(tile).has_value()) << "the tile at the same coordinates is replaced";
  EXPECT_TRUE(nav.has_tile(1, 0));

  // The error is a prefix of the expected text, since the rest of the message may hold details
  // such as byte counts.
  struct Case {
    const char* name;
    tavik_navmesh_streamer::StreamedNavMeshTile tile;
    std::string error;
  };
  auto truncated = tile;
  // Cuts the end off while the header stays whole, so the counts in the header ask for more bytes
  // than there are.
  truncated.data.resize(truncated.data.size() - 4);
  auto elsewhere = tile;
  // Changes the record's coordinate but not the header inside the data, which still says (1, 0).
  // The message names both places.
  elsewhere.tile_x = 0;
  auto garbage = tile;
  // Overwrites the first two 32-bit header fields, magic and version. The magic is the one
  // reported.
  std::memset(garbage.data.data(), 0x5A, 8);
  const Case cases[] = {
      {"truncated", truncated, "tile (1, 0) refused: navmesh tile: "},
      {"coordinates disagree", elsewhere, "tile (0, 0) refused: navmesh tile: data is for (1, 0) layer 0"},
      {"bad magic", garbage, "tile (1, 0) refused: navmesh tile: bad magic 0x5a5a5a5a"},
  };
  for (const Case& c : cases) {
    const auto added = nav.add_tile(c.tile);
    ASSERT_FALSE(added.has_value()) << c.name;
    // A reverse search limited to position 0 can match only at the start, so this is a prefix
    // test.
    EXPECT_EQ(added.error().text.rfind(c.error, 0), 0U) << c.name << ": " << added.error().text;
    EXPECT_TRUE(nav.has_tile(1, 0)) << c.name << ": a refused tile keeps the one in place";
  }
  // The mesh has room for two tiles; a third place is refused by Detour itself.
  ASSERT_TRUE(nav.add_tile(testing::flat_tile(0, 0, kTileSize)).has_value());
  // Tiles (1, 0) and (0, 0) already fill the two slots, so this well-formed tile gets past the
  // data check and fails inside Detour.
  const auto full = nav.add_tile(testing::flat_tile(5, 0, kTileSize));
  ASSERT_FALSE(full.has_value());
  EXPECT_EQ(full.error().text, "dtNavMesh::addTile failed for (5, 0) (0x80000004)");

  EXPECT_TRUE(nav.remove_tile(1, 0).has_value());
  EXPECT_FALSE(nav.has_tile(1, 0));
  EXPECT_TRUE(nav.has_tile(0, 0));
}

// Each row damages one field of a real tile that Detour would follow without a bound.
TEST(NavMeshTileCheck, RefusesIndicesDetourWouldFollowOutOfBounds) {
  const auto tile = testing::flat_tile(0, 0, kTileSize);
  // Tile x, tile y and the largest number of polygons a tile may hold; the last check of this test
  // sets that limit to zero.
  const navigation_detail::TileExpectation expected{0, 0, 1U << 21};
  // The undamaged tile must pass, or the refusals below would prove nothing about the damaged
  // field.
  ASSERT_TRUE(navigation_detail::check_tile_data(tile.data, expected).has_value());

  dtMeshHeader header;
  std::memcpy(&header, tile.data.data(), sizeof header);
  // The table below damages polygon 0 and bounding-volume node 0, so both must exist.
  ASSERT_GT(header.polyCount, 0);
  ASSERT_GT(header.bvNodeCount, 0);
  // Rebuilds Detour's section order: header, vertices, polygons, links, detail meshes, detail
  // vertices, detail triangles, bounding-volume tree. Each section is rounded up to 4 bytes. A
  // vertex takes 12 bytes (three floats) and a detail triangle 4.
  const std::size_t polys = ((sizeof(dtMeshHeader) + 3) & ~std::size_t{3}) + ((12 * header.vertCount + 3) & ~3);
  const std::size_t links = polys + sizeof(dtPoly) * header.polyCount;
  const std::size_t detail_meshes = links + sizeof(dtLink) * header.maxLinkCount;
  const std::size_t detail_verts = detail_meshes + sizeof(dtPolyDetail) * header.detailMeshCount;
  const std::size_t detail_tris = detail_verts + 12 * header.detailVertCount;
  const std::size_t bv_tree = detail_tris + ((4 * header.detailTriCount + 3) & ~3);

  struct Case {
    const char* name;
    std::size_t at;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  const auto i32 = [](std::int32_t v) {
    std::vector<std::uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  // Low byte first, so 0x7FFF becomes FF 7F, as a little-endian machine stores it.
  const auto u16 = [](std::uint16_t v) { return std::vector<std::uint8_t>{std::uint8_t(v), std::uint8_t(v >> 8)}; };
  // The values sit just past what is valid. A neighbour of 0x7FFF has its top bit clear, so it is
  // read as a polygon in the same tile. The type is in the top two bits of its byte: 0x80 gives 2,
  // which is unknown, and 0x40 gives 1, an off-mesh connection. Seven vertices is one above
  // Detour's limit of six, and a leaf equal to the polygon count is the first index past the end.
  const Case cases[] = {
      {"version", offsetof(dtMeshHeader, version), i32(6), "unsupported version 6"},
      {"layer", offsetof(dtMeshHeader, layer), i32(1), "data is for (0, 0) layer 1"},
      {"negative vertex count", offsetof(dtMeshHeader, vertCount), i32(-1), "negative vertex count -1"},
      {"no links", offsetof(dtMeshHeader, maxLinkCount), i32(0), "no room for links"},
      {"counts past the end", offsetof(dtMeshHeader, detailTriCount), i32(1 << 20), "bytes, its counts need"},
      {"poly vertex", polys + offsetof(dtPoly, verts), u16(0xFFFF), "polygon 0 names vertex 65535"},
      {"poly neighbour", polys + offsetof(dtPoly, neis), u16(0x7FFF), "polygon 0 names neighbour"},
      {"poly vertex count", polys + offsetof(dtPoly, vertCount), {7}, "polygon 0 has 7 vertices"},
      {"poly type", polys + offsetof(dtPoly, areaAndtype), {0x80}, "polygon 0 has an unknown type"},
      {"off-mesh poly without connection",
       polys + offsetof(dtPoly, areaAndtype),
       {0x40},
       "off-mesh polygon 0 has no connection"},
      {"detail vertex base", detail_meshes + offsetof(dtPolyDetail, vertBase), i32(1 << 30),
       "detail mesh 0 reaches past"},
      {"detail triangle index", detail_tris, {0xFF}, "detail triangle 0 of polygon 0 names vertex 255"},
      {"bv leaf", bv_tree + offsetof(dtBVNode, i), i32(header.polyCount), "bounding-volume node 0 names polygon"},
  };
  for (const Case& c : cases) {
    // A fresh copy for each row, so one row's damage can't cause the next row's refusal.
    auto data = tile.data;
    std::memcpy(data.data() + c.at, c.bytes.data(), c.bytes.size());
    const auto checked = navigation_detail::check_tile_data(data, expected);
    ASSERT_FALSE(checked.has_value()) << c.name;
    EXPECT_NE(checked.error().find(c.reason), std::string::npos) << c.name << ": " << checked.error();
  }
  const auto too_many = navigation_detail::check_tile_data(tile.data, {0, 0, 0});
  ASSERT_FALSE(too_many.has_value());
  EXPECT_NE(too_many.error().find("more than the 0 a tile may hold"), std::string::npos) << too_many.error();
  // Ten bytes can't hold the header, so the check has to refuse before it reads any field.
  EXPECT_FALSE(navigation_detail::check_tile_data({tile.data.data(), 10}, expected).has_value());
}

TEST(NavWorld, GridsWithoutUsableTilesAreRefused) {
  struct Case {
    const char* name;
    std::array<std::uint32_t, 2> grid;
    float width;
  };
  // Rows one and three keep a width of 10, so the grid alone is to blame there; row two has a
  // usable grid but no extent in x. 4096 * 4096 is 2^24 tiles, so the tile index alone would take
  // 24 bits of a polygon reference.
  const Case cases[] = {
      {"no tiles", {0, 3}, 10.0F},
      {"flat bounds", {2, 2}, 0.0F},
      {"too many tiles to address", {4096, 4096}, 10.0F},
  };
  for (const Case& c : cases) {
    auto navmesh = testing::flat_world_navmesh(1, 1, 10.0F);
    navmesh.grid = c.grid;
    navmesh.bounds.max[0] = c.width;
    EXPECT_FALSE(NavWorld::create(navmesh).has_value()) << c.name;
  }
}

}  // namespace
}  // namespace tavik_scene_runtime::nav_world
