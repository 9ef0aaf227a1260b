// The visualizer's selected-node flags and selections, on the CPU.
#include "tavik_scene_runtime/hierarchy_visualizer.hpp"

#include <gtest/gtest.h>

namespace tavik_scene_runtime::hierarchy_visualizer {
namespace {

TEST(SelectedNodeFlags, MarkTheSelectedNodeAndItsAncestorsOnly) {
  Hierarchy hierarchy;
  std::vector<NodeHandle> nodes;
  // Slots 1..32: a chain of five, then siblings and children around it.
  NodeHandle parent = hierarchy.root();
  for (int i = 0; i < 5; ++i) parent = nodes.emplace_back(hierarchy.add_node({.parent = parent}));
  while (hierarchy.slot_count() < 33) nodes.push_back(hierarchy.add_node({.parent = nodes[nodes.size() % 5]}));
  ASSERT_EQ(hierarchy.slot_count(), 33u);

  const std::vector<std::uint32_t> flags = selected_node_flags(hierarchy, nodes[3]);
  ASSERT_EQ(flags.size(), 2u);
  // The root and chain slots 1..4; not slot 5 (a child) nor the siblings.
  EXPECT_EQ(flags[0], 0b11111u);
  EXPECT_EQ(flags[1], 0u);

  // Slot 32 (bit 0 of the second word) hangs under slot 2, under slot 1.
  ASSERT_EQ(hierarchy.node(32).parent->index, 2u);
  EXPECT_EQ(selected_node_flags(hierarchy, {32, 0}), (std::vector<std::uint32_t>{0b111u, 1u}));
}

TEST(SelectedNodeFlags, SelectionsNameTheirNode) {
  EXPECT_EQ(selected_node(node_selection::None{}), std::nullopt);
  EXPECT_EQ(selected_node(node_selection::Picked{9, 4}), (NodeHandle{4, 0}));
  EXPECT_EQ(selected_node(node_selection::Node{{4, 2}})->version, 2u);
}

TEST(SelectedNodeFlagsDeathTest, AStaleSelectionStops) {
  Hierarchy hierarchy;
  const NodeHandle node = hierarchy.add_node({});
  ASSERT_TRUE(hierarchy.remove_nodes(std::array{node}));
  hierarchy.add_node({});
  EXPECT_DEATH(selected_node_flags(hierarchy, node), "is stale");
}

}  // namespace
}  // namespace tavik_scene_runtime::hierarchy_visualizer
