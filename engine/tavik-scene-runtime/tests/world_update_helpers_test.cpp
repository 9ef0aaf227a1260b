// The per-item rules of the world's update on a CPU-only hierarchy.
#include "tavik_scene_runtime/world_update_helpers.hpp"

#include <gtest/gtest.h>

namespace tavik_scene_runtime::world {
namespace {

struct Skeleton final : hierarchy::SkeletonState {};

TEST(CollectJoints, OneRecordPerAttachedNodeInListOrder) {
  Hierarchy hierarchy;
  const NodeHandle a = hierarchy.add_node({});
  const NodeHandle b = hierarchy.add_node({});
  auto skeleton = std::make_shared<Skeleton>();
  ASSERT_TRUE(
      hierarchy.update_node(a, hierarchy::node_change::SkeletonAttachment{hierarchy::SkeletonJoint{skeleton, 7}}));
  ASSERT_TRUE(
      hierarchy.update_node(b, hierarchy::node_change::SkeletonAttachment{hierarchy::SkeletonJoint{skeleton, 2}}));
  hierarchy.update();
  const NodeHandle order[] = {b, a};
  const auto joints = collect_joints(hierarchy, order);
  ASSERT_EQ(joints.size(), 2u);
  EXPECT_EQ(joints[0].joint_index, 2u);
  EXPECT_EQ(joints[0].node_index, b.index);
  EXPECT_EQ(joints[1].joint_index, 7u);
  EXPECT_EQ(joints[1].skeleton, skeleton);
  EXPECT_TRUE(collect_joints(hierarchy, {}).empty());
}

TEST(CollectJointsDeathTest, AStaleOrUnattachedNodeStops) {
  Hierarchy hierarchy;
  const NodeHandle plain = hierarchy.add_node({});
  const NodeHandle plain_list[] = {plain};
  EXPECT_DEATH(collect_joints(hierarchy, plain_list), "no skeleton attachment");
  const NodeHandle stale[] = {{plain.index, plain.version + 1}};
  EXPECT_DEATH(collect_joints(hierarchy, stale), "BadVersion");
}

TEST(SpatialKeys, KeyOfTheWorldTranslationWithTheHandle) {
  Hierarchy hierarchy;
  hierarchy::Mat4 moved = hierarchy::kIdentity;
  moved[12] = 0.5f;
  const NodeHandle parent = hierarchy.add_node({moved, std::nullopt, std::nullopt});
  const NodeHandle child = hierarchy.add_node({moved, std::nullopt, parent});
  const NodeHandle nodes[] = {child, parent};
  const auto keys = spatial_keys(hierarchy, nodes);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key, morton_key({1.0f, 0, 0})) << "the child's world translation";
  EXPECT_EQ(keys[0].index, child.index);
  EXPECT_EQ(keys[0].generation, child.version);
  EXPECT_EQ(keys[1].key, morton_key({0.5f, 0, 0}));
}

TEST(PartRegistrations, EmissivePartsOfTheFinestLevelGetFlagOneOthersTwo) {
  struct Case {
    std::vector<bool> emissive;
    std::size_t finest_parts;
    std::vector<std::uint32_t> flags;
  };
  const Case cases[] = {
      {{true, false, true}, 3, {1, 2, 1}},
      // Four levels of one emissive part: the coarser three are the same surface again.
      {{true, true, true, true}, 1, {1, 2, 2, 2}},
      // Two parts per level.
      {{true, false, true, false}, 2, {1, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    const auto parts = part_registrations(40, c.emissive, 9, c.finest_parts);
    ASSERT_EQ(parts.size(), c.flags.size());
    for (std::uint32_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].mesh_part_index, 40 + i);
      EXPECT_EQ(parts[i].node_index, 9u);
      EXPECT_EQ(parts[i].flags.bits, c.flags[i]) << "part " << i << " of " << parts.size();
    }
  }
}

}  // namespace
}  // namespace tavik_scene_runtime::world
