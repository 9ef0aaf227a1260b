// Geometry instances of mesh parts by flag: membership, primitive totals, the
// "World Geometry instance indices ..." buffer read back from lavapipe, its
// cache, and removal through dropped handles.
#include "tavik_scene_runtime/world_geometry_instance_indices.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tavik_scene_runtime/testing/world_gpu_fixture.hpp"

namespace tavik_scene_runtime::world {
namespace {

constexpr GeometryInstanceFlags kEmissive{GeometryInstanceFlags::EMISSIVE};
constexpr GeometryInstanceFlags kNonEmissive{GeometryInstanceFlags::NON_EMISSIVE};
// A query with several flags matches an instance that has any of them, not just those with all.
constexpr GeometryInstanceFlags kBoth{GeometryInstanceFlags::EMISSIVE | GeometryInstanceFlags::NON_EMISSIVE};

// Primitive counts per part, keyed by mesh. An unknown mesh gives null; a returned pointer stays
// valid while its map entry exists, since std::map does not move its elements.
struct PartCounts final : MeshPartCounts {
  std::map<std::uint64_t, std::vector<std::uint64_t>> meshes;
  const std::vector<std::uint64_t>* part_primitive_counts(std::uint64_t mesh) const override {
    const auto found = meshes.find(mesh);
    return found == meshes.end() ? nullptr : &found->second;
  }
};

using Pairs = std::vector<GeometryInstanceIndex>;

class GeometryInstanceIndicesTest : public testing::WorldGpuTest {
 protected:
  // Mesh 9 has three parts of 10, 20 and 30 primitives, which the expected totals in the tests are
  // built from.
  GeometryInstanceIndicesTest() { store.meshes[9] = {10, 20, 30}; }
  // A null buffer reads as an empty list, so callers cannot tell "no buffer" from "no members"; a
  // test that cares asks for the buffer itself.
  Pairs contents(GeometryInstanceFlags flags) {
    auto buffer = indices.instance_indices_buffer(flags, device());
    return buffer ? read_back<GeometryInstanceIndex>(buffer) : Pairs{};
  }

  PartCounts store;
  WorldGeometryInstanceIndices indices;
  std::shared_ptr<const void> mesh_share = std::make_shared<int>(0);
};

TEST(GeometryInstanceFlags, TextFormNamesFlagsThenTheRest) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {0x0, "GeometryInstanceFlags(0x0)"},
      {0x1, "GeometryInstanceFlags(EMISSIVE)"},
      {0x3, "GeometryInstanceFlags(EMISSIVE | NON_EMISSIVE)"},
      {0x12, "GeometryInstanceFlags(NON_EMISSIVE | 0x10)"},
      {0xa0, "GeometryInstanceFlags(0xa0)"},
  };
  // Named bits come first and the remainder follows in hex: 0x12 is 0x2 (NON_EMISSIVE) plus 0x10.
  // With no named bit, as in 0xa0, the whole value is printed as hex.
  for (const auto& [bits, text] : cases) EXPECT_EQ(to_string({bits}), text);
}

TEST_F(GeometryInstanceIndicesTest, EmissiveBufferListsPartsAndTotalsFollowFlagChanges) {
  EXPECT_EQ(indices.instance_indices_buffer(kEmissive, device()), nullptr);
  EXPECT_EQ(indices.geometry_count(kEmissive), 0u);
  EXPECT_EQ(indices.primitive_count(kEmissive), 0u);

  const std::uint32_t nodes[] = {4, 7};
  const GeometryInstanceFlags part_flags[] = {kEmissive, kNonEmissive, kEmissive};
  // Part i becomes geometry 100 + i on both nodes, so the nodes share geometry indices and differ
  // in the second member of the pair.
  auto handles = indices.insert_mesh_instances(nodes, part_flags, 100, 9, mesh_share, store);
  ASSERT_EQ(handles.size(), 2u);

  auto first = indices.instance_indices_buffer(kEmissive, device());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name(), "World Geometry instance indices GeometryInstanceFlags(EMISSIVE)");
  // Ordered by node, then by part. Geometry 101 is absent because the middle part is not emissive.
  EXPECT_EQ(read_back<GeometryInstanceIndex>(first), (Pairs{{100, 4}, {102, 4}, {100, 7}, {102, 7}}));
  EXPECT_EQ(indices.geometry_count(kEmissive), 4u);
  EXPECT_EQ(indices.primitive_count(kEmissive), 2u * (10 + 30));
  EXPECT_EQ(indices.primitive_count(kNonEmissive), 2u * 20);
  EXPECT_EQ(indices.primitive_count(kBoth), 2u * 60);
  // Compares pointers: the same buffer object must come back, not an equal copy.
  EXPECT_EQ(indices.instance_indices_buffer(kEmissive, device()), first) << "unchanged membership keeps the buffer";

  // Node 7's middle part starts to emit.
  const auto node_7 = indices.mesh_instance_geometry_flags(handles[1].key());
  EXPECT_EQ(node_7, (std::vector<GeometryInstanceFlags>{kEmissive, kNonEmissive, kEmissive}));
  // One flag value is applied to each of the instance's three parts.
  indices.set_mesh_instance_flags(handles[1].key(), kEmissive, store);
  auto second = indices.instance_indices_buffer(kEmissive, device());
  EXPECT_NE(second, first);
  EXPECT_EQ(read_back<GeometryInstanceIndex>(second).size(), 5u);
  EXPECT_EQ(indices.geometry_count(kEmissive), 5u);
  // Both nodes contribute 10 + 30 and node 7 now adds its middle 20, giving 100; node 4's 20 is
  // what remains non-emissive.
  EXPECT_EQ(indices.primitive_count(kEmissive), 2u * 40 + 20);
  EXPECT_EQ(indices.primitive_count(kNonEmissive), 20u);

  // The same flags again change nothing.
  indices.set_mesh_instance_flags(handles[1].key(), kEmissive, store);
  EXPECT_EQ(indices.instance_indices_buffer(kEmissive, device()), second);

  // An existing instance re-flags only the common prefix of a shorter list.
  EXPECT_FALSE(indices.insert_or_update_mesh_instance(handles[0].key(), {{0, 0, kNonEmissive}}, 9, mesh_share, store));
  // The one-entry list changes part 0 and leaves parts 1 and 2 alone. The call yields no handle,
  // because the caller already owns this instance's.
  EXPECT_EQ(indices.mesh_instance_geometry_flags(handles[0].key()),
            (std::vector<GeometryInstanceFlags>{kNonEmissive, kNonEmissive, kEmissive}));
}

TEST_F(GeometryInstanceIndicesTest, DroppedInstanceLeavesAtTheNextUpdate) {
  const std::uint32_t nodes[] = {1};
  const GeometryInstanceFlags part_flags[] = {kEmissive, kEmissive, kNonEmissive};
  // Passing no key inserts a new instance. The returned handle owns it, so `kept` has to live to
  // the end of the test.
  auto kept = indices.insert_or_update_mesh_instance(
      std::nullopt, {{50, 2, kEmissive}, {51, 2, kNonEmissive}, {52, 2, kNonEmissive}}, 9, mesh_share, store);
  ASSERT_TRUE(kept);
  const std::uint64_t emissive_before = indices.primitive_count(kEmissive);
  auto dropped = indices.insert_mesh_instances(nodes, part_flags, 10, 9, mesh_share, store);
  EXPECT_EQ(contents(kEmissive), (Pairs{{50, 2}, {10, 1}, {11, 1}}));

  // Destroying the handles only marks the instance for removal; lists and totals change in
  // update().
  dropped.clear();
  EXPECT_EQ(indices.geometry_count(kEmissive), 3u) << "nothing changes before the update";
  indices.update(store);
  EXPECT_EQ(indices.geometry_count(kEmissive), 1u);
  EXPECT_EQ(indices.primitive_count(kEmissive), emissive_before);
  // The kept instance's parts 1 and 2; the dropped one had added another 30.
  EXPECT_EQ(indices.primitive_count(kNonEmissive), 20u + 30u);
  EXPECT_EQ(contents(kEmissive), (Pairs{{50, 2}}));
  indices.update(store);  // the geometry records of the dropped instance go now; answers stay
  EXPECT_EQ(contents(kBoth), (Pairs{{50, 2}, {51, 2}, {52, 2}}));
}

// A list requested for several flags is rebuilt when any one of them changes
// membership, as the single-flag lists are.
TEST_F(GeometryInstanceIndicesTest, MultiFlagListFollowsEveryChangeOfItsFlags) {
  auto instance = indices.insert_or_update_mesh_instance(
      std::nullopt, {{0, 3, kEmissive}, {1, 3, kNonEmissive}, {2, 3, kEmissive}}, 9, mesh_share, store);
  ASSERT_TRUE(instance);
  // Reading the list now puts it in the cache, so the checks below would see a stale list if a
  // flag change did not invalidate it.
  EXPECT_EQ(contents(kBoth).size(), 3u);
  const GeometryInstanceFlags unnamed{0x10};
  indices.set_mesh_instance_flags(instance->key(), unnamed, store);  // every part leaves both flags
  EXPECT_EQ(contents(kBoth), Pairs{});
  EXPECT_EQ(contents(unnamed).size(), 3u);
  auto added = indices.insert_geometry(kEmissive, 40, 8, 5, 0);
  EXPECT_EQ(contents(kBoth), (Pairs{{40, 8}}));
  // 0x11 is 0x10 | EMISSIVE: three parts with the unnamed flag plus the geometry just added.
  EXPECT_EQ(contents(GeometryInstanceFlags{0x11}).size(), 4u);
  // NON_EMISSIVE is not part of 0x11, so the added geometry leaves that list and three remain.
  indices.set_geometry_flags(added.key(), kNonEmissive, 5);
  EXPECT_EQ(contents(GeometryInstanceFlags{0x11}).size(), 3u);
}

TEST(GeometryInstanceIndicesDeathTest, AKeyOfARemovedInstanceStops) {
  PartCounts store;
  store.meshes[1] = {3};
  WorldGeometryInstanceIndices indices;
  std::optional<MeshInstanceHandle> handle =
      indices.insert_or_update_mesh_instance(std::nullopt, {{0, 0, kEmissive}}, 1, nullptr, store);
  ASSERT_TRUE(handle);
  // The key is copied out because it must outlast the handle.
  const MeshInstanceKey key = handle->key();
  handle.reset();
  // The instance stays live until this update, so the key does not become invalid from the reset
  // alone.
  indices.update(store);
  // EXPECT_DEATH runs the call in a child process and matches "not live" against its error output.
  EXPECT_DEATH(indices.set_mesh_instance_flags(key, kNonEmissive, store), "not live");
}

}  // namespace
}  // namespace tavik_scene_runtime::world
