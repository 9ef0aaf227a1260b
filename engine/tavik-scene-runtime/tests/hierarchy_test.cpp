// The hierarchy's tree edits, handles, derived lists and mesh registration on
// the CPU, and a random walk of edits checked against a brute-force model.
#include "tavik_scene_runtime/hierarchy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_render_backend_api/testing/fake_device.hpp"

namespace tavik_scene_runtime::hierarchy {

// Writes a slot's stored generation directly, so a test can start just below the wrap instead of
// reusing one slot about four billion times.
class HierarchyTestPeer {
 public:
  static void set_generation(Hierarchy& hierarchy, std::uint32_t slot, std::uint32_t generation) {
    hierarchy.generations_.at(slot) = generation;
  }
};

namespace {

using tavik_collections::TrackingSlotMap;

// The matrices are stored column by column, with the translation in elements 12 to 14;
// random_matrix further down relies on the same layout.
Mat4 scaled(float x, float y, float z) { return {x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}; }
Mat4 translated(float x, float y, float z) { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1}; }

// Meshes are "streamed in" once their key is in `ready`.
struct FakeMeshes : MeshDataSource {
  // Holds index and version together, so a mesh that reuses an index under a new version counts as
  // not ready until it is streamed in itself.
  std::set<std::pair<std::uint32_t, std::uint32_t>> ready;
  bool has_mesh_data(MeshKey key) const override { return ready.contains({key.index, key.version}); }
  void stream_in(const SharedMesh& mesh) { ready.insert({mesh.key().index, mesh.key().version}); }
};

std::vector<NodeHandle> handles_of(std::span<const MeshRegistration> registrations) {
  std::vector<NodeHandle> handles;
  for (const auto& [node, mesh] : registrations) handles.push_back(node);
  return handles;
}

// NodeHandle's own == lets version 0 match any version, which would hide a wrong version in an
// expected list. Comparing both fields makes {5, 0} and {5, 2} differ.
struct FieldEq {
  bool operator()(NodeHandle a, NodeHandle b) const { return a.index == b.index && a.version == b.version; }
};
// Compares length and order as well as contents, so callers whose result has no fixed order must
// sort it first.
MATCHER_P(HandlesAre, expected, "") { return std::ranges::equal(arg, expected, FieldEq{}); }

TEST(NodeHandle, UnversionedMatchesAnyVersionAndPrintsWithoutOne) {
  EXPECT_EQ((NodeHandle{12, 3}).debug_text(), "NodeHandle(12v3)");
  EXPECT_EQ((NodeHandle{12, 0}).debug_text(), "NodeHandle(12)");
  // Equality is not transitive: {12, 2} and {12, 3} both equal {12, 0} yet differ from each other.
  // Code that sorts or deduplicates handles cannot rely on ==.
  EXPECT_EQ((NodeHandle{12, 0}), (NodeHandle{12, 3}));
  EXPECT_EQ((NodeHandle{12, 3}), (NodeHandle{12, 0}));
  EXPECT_NE((NodeHandle{12, 2}), (NodeHandle{12, 3}));
  EXPECT_NE((NodeHandle{11, 0}), (NodeHandle{12, 0}));
  const std::vector<std::pair<HierarchyError, std::string_view>> names = {
      {HierarchyError::RemoveWithChildren, "RemoveWithChildren"},
      {HierarchyError::RemoveRootNode, "RemoveRootNode"},
      {HierarchyError::ParentRootNode, "ParentRootNode"},
      {HierarchyError::NoUpdateAfterMutate, "NoUpdateAfterMutate"},
      {HierarchyError::DoubleDeletedNode, "DoubleDeletedNode"},
      {HierarchyError::BadVersion, "BadVersion"},
      {HierarchyError::Unknown, "Unknown"}};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Pins the numeric value of each enumerator, from 0 for RemoveWithChildren to 6 for Unknown,
    // so reordering the enum fails here.
    EXPECT_EQ(static_cast<std::size_t>(names[i].first), i);
    EXPECT_EQ(debug_text(names[i].first), names[i].second);
  }
}

TEST(HierarchyToggles, TheGpuArrayReservationIsRegistered) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {{"57a6af841d357ab0", "u32", "1280"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(Hierarchy, StartsWithTheRootAlone) {
  Hierarchy hierarchy;
  EXPECT_EQ(hierarchy.root().index, 0u);
  EXPECT_EQ(hierarchy.root().version, 1u);
  EXPECT_EQ(hierarchy.valid_count(), 1u);
  EXPECT_EQ(hierarchy.slot_count(), 1u);
  EXPECT_FALSE(hierarchy.node(0).parent.has_value());
  EXPECT_EQ(hierarchy.node(0).child_count, 0u);
  // A new hierarchy counts as changed although nothing was edited, because the derived lists have
  // yet to be built for the root. The second update finds nothing to do.
  const HierarchyUpdate update = hierarchy.update();
  EXPECT_TRUE(update.changed);
  EXPECT_THAT(hierarchy.leaf_nodes(), HandlesAre(std::vector<NodeHandle>{{0, 1}}));
  EXPECT_THAT(hierarchy.valid_handles(), HandlesAre(std::vector<NodeHandle>{{0, 1}}));
  EXPECT_FALSE(hierarchy.update().changed);
}

TEST(Hierarchy, ReusedSlotsGetANewVersionAndStaleHandlesAreRefused) {
  Hierarchy hierarchy;
  std::vector<NodeHandle> nodes;
  // The root holds slot 0, so these eight nodes take slots 1 to 8 and nodes[4] sits in slot 5.
  for (int i = 0; i < 8; ++i) nodes.push_back(hierarchy.add_node({}));
  const NodeHandle old = nodes[4];
  ASSERT_EQ(old.index, 5u);
  ASSERT_EQ(old.version, 1u);
  ASSERT_TRUE(hierarchy.remove_nodes(std::array{old}));
  // The freed slot is taken before a new one is appended, and its version moves from 1 to 2, which
  // is what tells the old handle from the new one.
  const NodeHandle reused = hierarchy.add_node({});
  EXPECT_EQ(reused.index, 5u);
  EXPECT_EQ(reused.version, 2u);
  EXPECT_EQ(hierarchy.update_node(old, node_change::Transform{translated(1, 2, 3)}),
            std::unexpected(HierarchyError::BadVersion));
  // The refused edit must not have reached the node that now lives in slot 5.
  EXPECT_EQ(hierarchy.local_transform(5), kIdentity);
  // The same stale handle gives a different error by operation: update_node reports BadVersion,
  // remove_nodes reports DoubleDeletedNode.
  EXPECT_EQ(hierarchy.remove_nodes(std::array{old}), std::unexpected(HierarchyError::DoubleDeletedNode));
  EXPECT_TRUE(hierarchy.is_live(reused));
  // An unversioned handle names whatever lives in the slot.
  EXPECT_TRUE(hierarchy.update_node({5, 0}, node_change::Transform{translated(1, 2, 3)}));
  EXPECT_EQ(hierarchy.local_transform(5), translated(1, 2, 3));
  EXPECT_TRUE(hierarchy.remove_nodes(std::array{NodeHandle{5, 0}}));
  EXPECT_FALSE(hierarchy.is_live(reused));
}

TEST(Hierarchy, GenerationWrapsPastTheLargestValueToOne) {
  Hierarchy hierarchy;
  const NodeHandle node = hierarchy.add_node({});
  ASSERT_TRUE(hierarchy.remove_nodes(std::array{node}));
  // Set while the slot is free, so the next add_node has to step on from the largest 32-bit value.
  HierarchyTestPeer::set_generation(hierarchy, node.index, 0xFFFFFFFFu);
  const NodeHandle reused = hierarchy.add_node({});
  EXPECT_EQ(reused.index, node.index);
  // The step skips 0, because version 0 means "unversioned" and such a handle would match whatever
  // lives in the slot.
  EXPECT_EQ(reused.version, 1u);
  hierarchy.update();
  EXPECT_THAT(hierarchy.valid_handles(), HandlesAre(std::vector<NodeHandle>{{0, 1}, {1, 1}}));
}

TEST(Hierarchy, RefusedEditsLeaveTheTreeAsItWas) {
  Hierarchy hierarchy;
  const NodeHandle parent = hierarchy.add_node({});
  const NodeHandle child = hierarchy.add_node({.parent = parent});
  const NodeHandle other = hierarchy.add_node({});
  // Its slot is deliberately left free, so the cases below meet a dead slot and not one with a new
  // occupant.
  const NodeHandle removed = hierarchy.add_node({});
  ASSERT_TRUE(hierarchy.remove_nodes(std::array{removed}));

  struct Case {
    const char* what;
    NodeHandle node;
    std::vector<NodeChange> changes;
    HierarchyError error;
  };
  std::vector<Case> cases;
  // Changes in a list are applied in order and stop at the first refusal. Here x = 1 is applied,
  // the re-parenting is refused and x = 2 is not reached, so the list is not rolled back as a
  // whole.
  cases.push_back({"re-parenting the root",
                   hierarchy.root(),
                   {node_change::Transform{translated(1, 0, 0)}, node_change::Parent{other},
                    node_change::Transform{translated(2, 0, 0)}},
                   HierarchyError::ParentRootNode});
  cases.push_back({"a removed node whose slot was not reused",
                   removed,
                   {node_change::Transform{translated(3, 0, 0)}},
                   HierarchyError::BadVersion});
  // A bad parent is reported as Unknown whether it is dead, the node itself, a descendant or out
  // of range. BadVersion is kept for the node being edited.
  cases.push_back({"a parent that was removed", other, {node_change::Parent{removed}}, HierarchyError::Unknown});
  cases.push_back({"a node under itself", parent, {node_change::Parent{parent}}, HierarchyError::Unknown});
  cases.push_back({"a node under its child", parent, {node_change::Parent{child}}, HierarchyError::Unknown});
  // An out-of-range parent is an ordinary error in update_node, whereas add_node stops the process
  // for one, as StaleHandlesInReadsStop shows.
  cases.push_back(
      {"a parent past the slots", other, {node_change::Parent{NodeHandle{99, 0}}}, HierarchyError::Unknown});
  // The loop variable is not const because each case's change list is moved into the call.
  for (Case& c : cases) {
    EXPECT_EQ(hierarchy.update_node(c.node, std::move(c.changes)), std::unexpected(c.error)) << c.what;
  }
  // Only the change before the root's refused re-parenting was applied.
  EXPECT_EQ(hierarchy.local_transform(0), translated(1, 0, 0));
  // The transform sent to the dead slot was not written, so the slot still reads as identity.
  EXPECT_EQ(hierarchy.local_transform(removed.index), kIdentity);
  hierarchy.update();
  EXPECT_THAT(*hierarchy.children_of(0), HandlesAre(std::vector<NodeHandle>{parent, other}));
  EXPECT_THAT(*hierarchy.children_of(parent.index), HandlesAre(std::vector<NodeHandle>{child}));

  // Nodes are removed in the order given. The parent comes first while its child is still
  // attached, so the call fails before removing anything; listing the child first would avoid that
  // refusal.
  EXPECT_EQ(hierarchy.remove_nodes(std::array{parent, child}), std::unexpected(HierarchyError::RemoveWithChildren));
  EXPECT_EQ(hierarchy.remove_nodes(std::array{other, hierarchy.root()}),
            std::unexpected(HierarchyError::RemoveRootNode));
  EXPECT_FALSE(hierarchy.is_live(other));  // removals before the failure stay done
  EXPECT_TRUE(hierarchy.is_live(parent) && hierarchy.is_live(child));
  // The root, parent and child remain.
  EXPECT_EQ(hierarchy.valid_count(), 3u);
}

TEST(Hierarchy, DerivedListsWaitForTheUpdate) {
  Hierarchy hierarchy;
  hierarchy.update();
  const NodeHandle node = hierarchy.add_node({});
  // Reading children too early returns an error the caller can handle, while the skeleton list
  // below stops the process in the same situation.
  EXPECT_EQ(hierarchy.children_of(0), std::unexpected(HierarchyError::NoUpdateAfterMutate));
  hierarchy.update();
  EXPECT_THAT(*hierarchy.children_of(0), HandlesAre(std::vector<NodeHandle>{node}));

  auto skeleton = std::make_shared<SkeletonState>();
  ASSERT_TRUE(hierarchy.update_node(node, node_change::SkeletonAttachment{SkeletonJoint{skeleton, 4}}));
  // The death check runs in a child process, so this hierarchy is still dirty afterwards and the
  // next line can read its bits.
  EXPECT_DEATH((void)hierarchy.skeleton_attached_nodes(),
               "Can't access skeleton attached node handles without first calling update on the hierarchy.");
  EXPECT_EQ(hierarchy.dirty_bits(), dirty::kSkeletonAttachments);
  hierarchy.update();
  EXPECT_THAT(hierarchy.skeleton_attached_nodes(), HandlesAre(std::vector<NodeHandle>{node}));
  EXPECT_EQ(hierarchy.node(node.index).skeleton_attachment->joint, 4u);
}

TEST(Hierarchy, DirtyBitsOfEachEdit) {
  Hierarchy hierarchy;
  const NodeHandle a = hierarchy.add_node({});
  const NodeHandle b = hierarchy.add_node({});
  hierarchy.update();
  struct Case {
    NodeChange change;
    std::uint8_t bits;
  };
  TrackingSlotMap<int> meshes;
  // The cases run in this order on the same node and each builds on the one before. The second
  // works only because b starts as a leaf, and the third because a is then under b.
  const std::vector<Case> cases = {
      {node_change::Transform{translated(1, 0, 0)}, dirty::kLocalTransforms},
      // b gains its first child, the root keeps one.
      {node_change::Parent{b}, dirty::kParents | dirty::kLeaves},
      // Under the root again: b is a leaf once more.
      {node_change::Parent{std::nullopt}, dirty::kParents | dirty::kLeaves},
      {node_change::Animation{NodeAnimation{std::make_shared<NodeAnimationState>(), 2}}, dirty::kAnimationAttachments},
      {node_change::SkeletonAttachment{std::nullopt}, dirty::kSkeletonAttachments},
      {node_change::Mesh{meshes.insert(1)}, 0},
      {node_change::ProceduralMesh{meshes.insert(2)}, 0},
  };
  // The update after each case clears the bits, so the next comparison sees those of a single
  // edit.
  for (const Case& c : cases) {
    ASSERT_TRUE(hierarchy.update_node(a, c.change));
    // Mesh edits expect 0 because they only record a request; the mesh bit is raised later, when
    // mesh_update registers the mesh.
    EXPECT_EQ(hierarchy.dirty_bits(), c.bits) << c.change.index();
    hierarchy.update();
  }
  // The animation attached in the loop is still on the node, so removing it also dirties the
  // animation list. The skeleton bit stays clear because that case left no attachment.
  ASSERT_TRUE(hierarchy.remove_nodes(std::array{a}));
  EXPECT_EQ(hierarchy.dirty_bits(),
            dirty::kParents | dirty::kLeaves | dirty::kValidNodes | dirty::kAnimationAttachments);
}

// A node is mirrored when an odd number of matrices from it up to the root have a negative
// determinant, so changing one node can flip its whole subtree.
TEST(Hierarchy, MirroredFlagsFollowNegativeDeterminantsDownTheTree) {
  Hierarchy hierarchy;
  const NodeHandle a = hierarchy.add_node({});
  const NodeHandle b = hierarchy.add_node({.parent = a});
  const NodeHandle c = hierarchy.add_node({.parent = b});
  // One negated axis gives a determinant of -1, so d is mirrored from the start and serves below
  // as a mirrored parent.
  const NodeHandle d = hierarchy.add_node({.local_transform = scaled(1, -1, 1)});
  hierarchy.update();
  EXPECT_TRUE(hierarchy.mirrored(d.index));

  const auto mirrored_changes = [&] {
    // Sorted because the tests do not fix the order in which an update reports flips. Repeated
    // entries survive the sort, which the last case needs.
    std::vector<NodeHandle> changed = hierarchy.update().mirror_changed;
    std::ranges::sort(changed, NodeHandleOrder{});
    return changed;
  };
  // Only a's matrix changes, but b and c have identity transforms and take over its sign, so three
  // nodes are reported.
  ASSERT_TRUE(hierarchy.update_node(a, node_change::Transform{scaled(-1, 1, 1)}));
  EXPECT_THAT(mirrored_changes(), HandlesAre(std::vector<NodeHandle>{a, b, c}));
  EXPECT_TRUE(hierarchy.mirrored(a.index) && hierarchy.mirrored(b.index) && hierarchy.mirrored(c.index));
  // Negative to negative changes nothing.
  ASSERT_TRUE(hierarchy.update_node(a, node_change::Transform{scaled(1, 1, -2)}));
  EXPECT_TRUE(mirrored_changes().empty());
  // Under a parent with the same flag nothing flips; under one without, the subtree does.
  ASSERT_TRUE(hierarchy.update_node(b, node_change::Parent{d}));
  EXPECT_TRUE(mirrored_changes().empty());
  ASSERT_TRUE(hierarchy.update_node(b, node_change::Parent{std::nullopt}));
  EXPECT_THAT(mirrored_changes(), HandlesAre(std::vector<NodeHandle>{b, c}));
  EXPECT_FALSE(hierarchy.mirrored(b.index) || hierarchy.mirrored(c.index));
  // A reversal within one frame lists the node twice.
  ASSERT_TRUE(hierarchy.update_node(c, {node_change::Transform{scaled(-1, 1, 1)}, node_change::Transform{kIdentity}}));
  EXPECT_THAT(mirrored_changes(), HandlesAre(std::vector<NodeHandle>{c, c}));
  EXPECT_FALSE(hierarchy.mirrored(c.index));
}

TEST(Hierarchy, ModelTreesAreCreatedParentsFirstWithSiblingsLastListedFirst) {
  tavik_model_api::ModelHierarchyAsset model;
  model.root_node_indices = {0, 3};
  model.node_assets.resize(4);
  model.node_assets[0].transform = translated(1, 0, 0);
  model.node_assets[0].children = {1, 2};
  model.node_assets[1].transform = translated(0, 1, 0);
  model.node_assets[2].transform = translated(0, 0, 1);
  model.node_assets[3].transform = scaled(2, 2, 2);
  Hierarchy hierarchy;
  // The instance gets a node of its own that carries the placement transform, and the model's root
  // nodes become its children.
  const ModelHierarchyInstance instance = hierarchy.add_model_hierarchy(model, translated(10, 0, 0));
  // Stack order: 3 first (pushed last), then 0, then 0's children 2 and 1.
  EXPECT_THAT(instance.handles, HandlesAre(std::vector<NodeHandle>{{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}}));
  EXPECT_EQ(instance.root.index, 1u);
  // Indexed by model node, each value is a position in handles: model node 0 gives 2, and
  // handles[2] is slot 3. The instance root takes position 0.
  EXPECT_EQ(instance.node_to_handle, (std::vector<std::uint32_t>{2, 4, 3, 1}));
  EXPECT_EQ(*hierarchy.node(4).parent, (NodeHandle{3, 1}));
  // Slot 4 is model node 2. The placement gives x = 10, its parent adds 1 and its own transform
  // adds z = 1, hence (11, 0, 1).
  EXPECT_EQ(hierarchy.world_transform({4, 0}), translated(11, 0, 1));
  EXPECT_EQ(hierarchy.root_relative_transform({4, 0}), translated(11, 0, 1));
  // Moving the hierarchy's root shows where the two queries differ: world_transform includes the
  // root's own matrix, root_relative_transform leaves it out.
  ASSERT_TRUE(hierarchy.update_node(hierarchy.root(), node_change::Transform{translated(0, 5, 0)}));
  EXPECT_EQ(hierarchy.world_transform({4, 0}), translated(11, 5, 1));
  EXPECT_EQ(hierarchy.root_relative_transform({4, 0}), translated(11, 0, 1));
  // Ancestors run from the nearest parent up to and including the root, without the node itself.
  EXPECT_THAT(hierarchy.ancestors({4, 0}), HandlesAre(std::vector<NodeHandle>{{3, 1}, {1, 1}, {0, 1}}));
}

TEST(Hierarchy, MalformedModelTreesPlaceEachNodeAtMostOnce) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> roots;
    std::vector<std::vector<std::uint32_t>> children;
    std::size_t placed;  // model nodes placed
    std::string error;
  };
  // Each case holds exactly one bad reference, so one log record is expected. The valid nodes are
  // still placed: in the first case node 0 is, while node 1 is named by nobody and so does not
  // count.
  const std::vector<Case> cases = {
      {"a root past the nodes", {0, 7}, {{}, {}}, 1, "model hierarchy names node 7 but has 2 nodes; it is skipped"},
      {"a child past the nodes", {0}, {{1, 9}, {}}, 2, "model hierarchy names node 9 but has 2 nodes; it is skipped"},
      {"a cycle", {0}, {{1}, {0}}, 2, "model node 0 is listed more than once; the repeat is skipped"},
      {"a node its own child", {0}, {{0}}, 1, "model node 0 is listed more than once; the repeat is skipped"},
      {"a shared child", {0, 1}, {{2}, {2}, {}}, 3, "model node 2 is listed more than once; the repeat is skipped"},
  };
  for (const Case& c : cases) {
    tavik_model_api::ModelHierarchyAsset model;
    model.root_node_indices = c.roots;
    for (const auto& children : c.children) {
      tavik_model_api::NodeAsset node;
      node.children = children;
      model.node_assets.push_back(node);
    }
    // The log capture is shared between iterations, so it is emptied first to keep one case's
    // record out of the next one's count.
    tavik_foundation::testing::capture_logs().clear();
    Hierarchy hierarchy;
    const ModelHierarchyInstance instance = hierarchy.add_model_hierarchy(model, kIdentity);
    // One more than the placed nodes for the instance root; valid_count adds another for the
    // hierarchy's own root.
    EXPECT_EQ(instance.handles.size(), c.placed + 1) << c.what;
    EXPECT_EQ(hierarchy.valid_count(), c.placed + 2) << c.what;
    // The map has an entry for each model node, placed or not, so its size does not tell how many
    // were placed.
    EXPECT_EQ(instance.node_to_handle.size(), c.children.size()) << c.what;
    const auto records = tavik_foundation::testing::capture_logs().records();
    ASSERT_EQ(records.size(), 1u) << c.what;
    EXPECT_EQ(records[0].level, tavik_foundation::log::Level::Error);
    EXPECT_EQ(records[0].message, c.error) << c.what;
  }
}

// A chain of `length` model nodes, each the only child of the one before.
tavik_model_api::ModelHierarchyAsset model_chain(std::uint32_t length) {
  tavik_model_api::ModelHierarchyAsset model;
  model.root_node_indices = {0};
  model.node_assets.resize(length);
  // Writing the test as i + 1 < length leaves the last node without a child and avoids the
  // unsigned wrap that length - 1 would have at zero.
  for (std::uint32_t i = 0; i + 1 < length; ++i) model.node_assets[i].children = {i + 1};
  return model;
}

// Every level of the tree costs the world-transform pass a dispatch of its
// own: a model tree deeper than the limit is refused when it is placed, with
// an error saying how deep it is, and placed as its instance root alone.
TEST(Hierarchy, ModelTreesDeeperThanTheLimitArePlacedWithoutTheirNodes) {
  // The error texts spell out 256 and 257, so changing kMaxModelTreeDepth means changing them too.
  const struct {
    const char* what;
    std::uint32_t length;
    // At the limit this is 256 model levels plus two; a refused model leaves just those two.
    std::uint32_t levels;  // of the whole tree after the update: root, instance root, model
    std::string error;
  } cases[] = {
      {"a chain at the limit", kMaxModelTreeDepth, kMaxModelTreeDepth + 2, ""},
      {"a chain one node past it", kMaxModelTreeDepth + 1, 2,
       "model hierarchy is 257 levels deep, more than the 256 accepted; the model is placed without its nodes"},
      {"a chain of 60,000 nodes", 60'000, 2,
       "model hierarchy is 60000 levels deep, more than the 256 accepted; the model is placed without its nodes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tavik_foundation::testing::capture_logs().clear();
    Hierarchy hierarchy;
    const ModelHierarchyInstance instance = hierarchy.add_model_hierarchy(model_chain(c.length), kIdentity);
    (void)hierarchy.update();
    EXPECT_EQ(hierarchy.level_count(), c.levels);
    // Sized by the model even when it was refused, so callers must look at handles to learn
    // whether any model nodes exist.
    EXPECT_EQ(instance.node_to_handle.size(), c.length);
    // A refused model yields a single handle, the instance root, which can still be moved or
    // removed like any other node.
    EXPECT_EQ(instance.handles.size(), c.error.empty() ? c.length + 1 : 1u);
    const auto records = tavik_foundation::testing::capture_logs().records();
    if (c.error.empty()) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, tavik_foundation::log::Level::Error);
      EXPECT_EQ(records[0].message, c.error);
    }
  }
}

TEST(Hierarchy, HandleListsKeepTheLiveSlotsInOrder) {
  Hierarchy hierarchy;
  std::vector<NodeHandle> nodes;
  // Seventy nodes fill slots 1 to 70, so nodes[i] is slot i + 1 and the two removed below are
  // slots 2 and 66.
  for (int i = 0; i < 70; ++i) nodes.push_back(hierarchy.add_node({}));
  ASSERT_TRUE(hierarchy.remove_nodes(std::array{nodes[1], nodes[65]}));
  const NodeHandle reused = hierarchy.add_node({});  // slot 2 again
  // Deliberately out of slot order, to show that filtering keeps the list's own order.
  std::vector<NodeHandle> list = {nodes[66], nodes[1], nodes[0], nodes[65], nodes[69]};
  hierarchy.retain_live_slots(list);
  // The check is by slot and ignores versions: nodes[1] is stale but stays because slot 2 is live
  // again, while nodes[65] goes because slot 66 is empty.
  EXPECT_THAT(list, HandlesAre(std::vector<NodeHandle>{nodes[66], nodes[1], nodes[0], nodes[69]}));
  EXPECT_EQ(reused.index, nodes[1].index);
  // Slot 128 lies well beyond the 71 in use, and an index out of range stops the process instead
  // of being dropped.
  std::vector<NodeHandle> past = {{128, 1}};
  EXPECT_DEATH(hierarchy.retain_live_slots(past), "index out of bounds");
}

TEST(HierarchyDeathTest, StaleHandlesInReadsStop) {
  Hierarchy hierarchy;
  const NodeHandle node = hierarchy.add_node({});
  ASSERT_TRUE(hierarchy.remove_nodes(std::array{node}));
  // Refills slot 1 at version 2, so the handle is refused for its version and not because the slot
  // is empty.
  hierarchy.add_node({});
  // Reads have no error to return, so a stale handle stops the process. The parentheses are
  // escaped because the expected text is a regular expression.
  EXPECT_DEATH((void)hierarchy.world_transform(node), "NodeHandle\\(1v1\\) is stale");
  EXPECT_DEATH(hierarchy.add_node({.parent = NodeHandle{7, 0}}), "index out of bounds");
}

class MeshRegistrationTest : public ::testing::Test {
 protected:
  // Returns slots as a set, so the comparisons do not depend on the order in which a mesh lists
  // its nodes.
  std::set<std::uint32_t> nodes_of(const SharedMesh& mesh) {
    std::set<std::uint32_t> slots;
    for (const NodeHandle node : hierarchy.nodes_of_mesh(mesh)) slots.insert(node.index);
    return slots;
  }
  std::set<std::uint32_t> nodes_with_mesh() {
    return {hierarchy.nodes_with_mesh().begin(), hierarchy.nodes_with_mesh().end()};
  }

  // Members are destroyed in reverse order, so the hierarchy lets go of its meshes while the store
  // still exists. Keep the store declared first.
  TrackingSlotMap<int> store;
  FakeMeshes meshes;
  Hierarchy hierarchy;
};

TEST_F(MeshRegistrationTest, MeshesRegisterOnceStreamedIn) {
  SharedMesh first = store.insert(1);
  SharedMesh second = store.insert(2);
  // Asking for a mesh does not set it. The node's mesh stays empty until a mesh_update finds the
  // data ready.
  const NodeHandle node = hierarchy.add_node({.mesh = first});
  EXPECT_TRUE(hierarchy.mesh_update(meshes).added.empty());
  EXPECT_FALSE(hierarchy.node(node.index).mesh.has_value());
  // A second request before the first was streamed in replaces it.
  ASSERT_TRUE(hierarchy.update_node(node, node_change::Mesh{second}));
  meshes.stream_in(first);
  // The first mesh is ready by now, but the request for it has been replaced, so nothing may
  // register.
  EXPECT_TRUE(hierarchy.mesh_update(meshes).added.empty());
  meshes.stream_in(second);
  MeshUpdate update = hierarchy.mesh_update(meshes);
  EXPECT_THAT(handles_of(update.added), HandlesAre(std::vector<NodeHandle>{node}));
  EXPECT_TRUE(update.undone.empty());
  // Masked because this test does not call update(), so the bits from adding the node are still
  // set.
  EXPECT_EQ(hierarchy.dirty_bits() & dirty::kMeshes, dirty::kMeshes);
  EXPECT_EQ(nodes_of(second), std::set<std::uint32_t>{node.index});
  EXPECT_TRUE(nodes_of(first).empty());
  EXPECT_EQ(nodes_with_mesh(), std::set<std::uint32_t>{node.index});

  // Replaced by a streamed-in mesh: moved in one update.
  ASSERT_TRUE(hierarchy.update_node(node, node_change::Mesh{first}));
  update = hierarchy.mesh_update(meshes);
  EXPECT_THAT(handles_of(update.added), HandlesAre(std::vector<NodeHandle>{node}));
  // The undone entry carries the old mesh, since by then the node itself already refers to the new
  // one.
  ASSERT_EQ(update.undone.size(), 1u);
  EXPECT_EQ(update.undone[0].second.key(), second.key());
  EXPECT_EQ(nodes_of(first), std::set<std::uint32_t>{node.index});
  EXPECT_TRUE(nodes_of(second).empty());
  EXPECT_EQ(nodes_with_mesh(), std::set<std::uint32_t>{node.index});
}

TEST_F(MeshRegistrationTest, ClearedAndRemovedMeshesAreUndoneOneUpdateLater) {
  SharedMesh mesh = store.insert(1);
  meshes.stream_in(mesh);
  const NodeHandle a = hierarchy.add_node({.mesh = mesh});
  const NodeHandle b = hierarchy.add_node({.mesh = mesh});
  const NodeHandle bare = hierarchy.add_node({});
  hierarchy.mesh_update(meshes);
  EXPECT_EQ(nodes_of(mesh), (std::set<std::uint32_t>{a.index, b.index}));

  ASSERT_TRUE(hierarchy.update_node(a, node_change::Mesh{std::nullopt}));
  // Clearing a node that has no mesh is accepted and must not produce an undone entry later.
  ASSERT_TRUE(hierarchy.update_node(bare, node_change::Mesh{std::nullopt}));
  ASSERT_TRUE(hierarchy.remove_nodes(std::array{b}));
  hierarchy.update();
  MeshUpdate update = hierarchy.mesh_update(meshes);
  // b's removal is undone now; a's clearing (and nothing for the bare node) next time.
  EXPECT_THAT(handles_of(update.undone), HandlesAre(std::vector<NodeHandle>{b}));
  // For one update the two views disagree: the node has already lost its mesh, yet the mesh still
  // lists the node. Code that reads nodes_of_mesh must allow for this lag.
  EXPECT_FALSE(hierarchy.node(a.index).mesh.has_value());
  EXPECT_EQ(nodes_of(mesh), std::set<std::uint32_t>{a.index});
  update = hierarchy.mesh_update(meshes);
  EXPECT_THAT(handles_of(update.undone), HandlesAre(std::vector<NodeHandle>{a}));
  EXPECT_TRUE(nodes_of(mesh).empty());
  EXPECT_TRUE(nodes_with_mesh().empty());
  EXPECT_TRUE(hierarchy.mesh_update(meshes).undone.empty());

  // The last reference goes: its empty list goes with it, without complaint.
  update = {};
  // The undone list in update held the mesh as well, which is why it is emptied first. Overwriting
  // this variable then releases the old mesh, and the next mesh_update has to cope with it being
  // gone.
  mesh = store.insert(3);
  EXPECT_TRUE(hierarchy.mesh_update(meshes).undone.empty());
}

TEST_F(MeshRegistrationTest, AnimationChangesBindTheirTargets) {
  const NodeHandle a = hierarchy.add_node({});
  const NodeHandle b = hierarchy.add_node({});
  hierarchy.update();
  auto state = std::make_shared<NodeAnimationState>();
  // Each target pairs a node with its track number. The second handle is unversioned, showing that
  // such handles are accepted here too.
  const std::vector<ControllerAnimationChange> changes = {{state, {{a, 3}, {NodeHandle{b.index, 0}, 5}}}};
  hierarchy.apply_animation_changes(changes);
  EXPECT_EQ(hierarchy.dirty_bits(), dirty::kAnimationAttachments);
  EXPECT_EQ(hierarchy.node(a.index).animation->track, 3u);
  EXPECT_EQ(hierarchy.node(b.index).animation->state, state);
  EXPECT_EQ(hierarchy.node(b.index).animation->track, 5u);
}

// A slow, obviously right account of the same tree.
struct ModelNode {
  bool alive = false;
  // Kept after the node dies, so a handle built from a dead entry is the stale handle the tests
  // need.
  std::uint32_t version = 0;
  // The root's parent is 0, which is itself, so walks up the tree must stop at slot 0 instead of
  // looking for a missing parent.
  std::uint32_t parent = 0;
  Mat4 local = kIdentity;
  // Empty means no request is waiting; 0 to 3 asks for that mesh.
  std::optional<int> pending{};     // -1: clear
  std::optional<int> registered{};  // mesh number
  bool skeleton = false;
};

// Stores just the edits and works out children, flags and world matrices from the parent links on
// each call. With nothing cached, it cannot go stale in the way the hierarchy's derived lists
// could.
class BruteForceModel {
 public:
  // Slot 0 starts live at version 1, matching the root of a new hierarchy.
  BruteForceModel() { nodes.push_back({.alive = true, .version = 1}); }

  std::vector<ModelNode> nodes;

  // A node counts as inside its own subtree. That makes this the same rule by which the hierarchy
  // refuses a parent: neither the node itself nor anything below it.
  bool in_subtree(std::uint32_t node, std::uint32_t of) const {
    for (std::uint32_t up = node;; up = nodes[up].parent) {
      if (up == of) return true;
      if (up == 0) return false;
    }
  }
  std::vector<std::uint32_t> children(std::uint32_t slot) const {
    std::vector<std::uint32_t> out;
    // Starts at 1 because the root's parent field is 0 and it would otherwise be listed as its own
    // child. The ascending result also fixes the order expected from children_of.
    for (std::uint32_t i = 1; i < nodes.size(); ++i) {
      if (nodes[i].alive && nodes[i].parent == slot) out.push_back(i);
    }
    return out;
  }
  bool mirrored(std::uint32_t slot) const {
    bool flag = false;
    for (std::uint32_t up = slot;; up = nodes[up].parent) {
      // Each negative determinant toggles the flag, so two mirrored levels cancel out. The signs
      // are combined instead of the matrices multiplied.
      flag ^= determinant(nodes[up].local) < 0;
      if (up == 0) return flag;
    }
  }
  Mat4 world(std::uint32_t slot) const {
    // The parent's matrix goes on the left, so a node's own transform applies first and the root's
    // last.
    return slot == 0 ? nodes[0].local : multiply(world(nodes[slot].parent), nodes[slot].local);
  }
  std::vector<std::uint32_t> live() const {
    std::vector<std::uint32_t> out;
    for (std::uint32_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i].alive) out.push_back(i);
    }
    return out;
  }
};

TEST(HierarchyRandomEdits, AgreeWithABruteForceModel) {
  // The fixed seed makes a failure repeatable with the same standard library; the step in the
  // messages then leads back to the edit.
  std::mt19937 random(1234);
  // Gives 0 to n - 1, so n must not be 0. Picking from live meets this because the root is never
  // removed.
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  const auto random_matrix = [&] {
    std::uniform_real_distribution<float> value(-1.5f, 1.5f);
    Mat4 m = kIdentity;
    for (int column = 0; column < 3; ++column) {
      // Identity plus up to 0.45 either way per element, which keeps scales moderate when matrices
      // are multiplied down a deep branch.
      for (int row = 0; row < 3; ++row) m[column * 4 + row] = (row == column ? 1.0f : 0.0f) + 0.3f * value(random);
    }
    if (pick(3) == 0) {
      // Negates the first column, which reverses the sign of the determinant, so mirrored nodes
      // turn up often.
      for (int row = 0; row < 3; ++row) m[row] = -m[row];
    }
    for (int row = 0; row < 3; ++row) m[12 + row] = value(random);
    return m;
  };

  TrackingSlotMap<int> store;
  // These references keep the four meshes alive for the whole walk, even while no node uses them.
  std::vector<SharedMesh> mesh_refs;
  for (int i = 0; i < 4; ++i) mesh_refs.push_back(store.insert(i));
  FakeMeshes meshes;
  for (int i = 0; i < 3; ++i) meshes.stream_in(mesh_refs[i]);  // mesh 3 never arrives
  auto skeleton = std::make_shared<SkeletonState>();

  Hierarchy hierarchy;
  BruteForceModel model;
  // Keyed by slot and version, so a node in a reused slot is not compared with the flag of its
  // predecessor.
  std::map<std::pair<std::uint32_t, std::uint32_t>, bool> flags_before;
  std::vector<NodeHandle> stale;
  const auto handle = [&](std::uint32_t slot) { return NodeHandle{slot, model.nodes[slot].version}; };

  for (int step = 0; step < 3000; ++step) {
    const std::vector<std::uint32_t> live = model.live();
    const std::uint32_t target = static_cast<std::uint32_t>(live[pick(live.size())]);
    // Two of the eight choices add a node and one removes, and removal is refused for nodes with
    // children, so the tree tends to grow.
    switch (pick(8)) {
      case 0:
      case 1: {
        const Mat4 local = random_matrix();
        std::optional<int> mesh;
        if (pick(3) == 0) mesh = static_cast<int>(pick(4));
        const NodeHandle added = hierarchy.add_node(
            {.local_transform = local,
             .mesh = mesh ? std::optional<SharedMesh>(mesh_refs[*mesh]) : std::nullopt,
             .parent = pick(2) == 0 ? std::optional<NodeHandle>() : std::optional<NodeHandle>(handle(target))});
        if (added.index >= model.nodes.size()) model.nodes.resize(added.index + 1);
        ModelNode& node = model.nodes[added.index];
        // Replaces the whole entry, so nothing of a slot's previous occupant, such as a registered
        // mesh, carries over.
        node = {.alive = true, .version = added.version, .parent = 0, .local = local, .pending = mesh};
        // Taken from the hierarchy, because half of the adds name no parent and then land under
        // the root.
        node.parent = hierarchy.node(added.index).parent->index;
        break;
      }
      case 2: {
        if (target == 0) break;
        const bool has_children = !model.children(target).empty();
        const auto removed = hierarchy.remove_nodes(std::array{handle(target)});
        if (has_children) {
          EXPECT_EQ(removed, std::unexpected(HierarchyError::RemoveWithChildren));
          break;
        }
        ASSERT_TRUE(removed);
        stale.push_back(handle(target));
        model.nodes[target].alive = false;
        // A removed node drops its waiting request too, or the model would register a mesh for a
        // dead slot.
        model.nodes[target].pending.reset();
        model.nodes[target].registered.reset();
        model.nodes[target].skeleton = false;
        break;
      }
      case 3: {
        const std::uint32_t parent = live[pick(live.size())];
        const auto moved = hierarchy.update_node(handle(target), node_change::Parent{handle(parent)});
        // Checked before the subtree rule: any parent lies in the root's subtree, but the root
        // gives ParentRootNode and not Unknown.
        if (target == 0) {
          EXPECT_EQ(moved, std::unexpected(HierarchyError::ParentRootNode));
        } else if (model.in_subtree(parent, target)) {
          EXPECT_EQ(moved, std::unexpected(HierarchyError::Unknown));
        } else {
          ASSERT_TRUE(moved);
          model.nodes[target].parent = parent;
        }
        break;
      }
      case 4: {
        const Mat4 local = random_matrix();
        ASSERT_TRUE(hierarchy.update_node(handle(target), node_change::Transform{local}));
        model.nodes[target].local = local;
        break;
      }
      case 5: {
        // Yields -1 to 3: -1 clears the mesh, and 3 asks for the one whose data does not arrive.
        const int mesh = static_cast<int>(pick(5)) - 1;
        ASSERT_TRUE(hierarchy.update_node(
            handle(target),
            node_change::Mesh{mesh < 0 ? std::optional<SharedMesh>() : std::optional<SharedMesh>(mesh_refs[mesh])}));
        model.nodes[target].pending = mesh;
        break;
      }
      case 6: {
        const bool attach = pick(2) == 0;
        ASSERT_TRUE(hierarchy.update_node(
            handle(target), node_change::SkeletonAttachment{
                                attach ? std::optional<SkeletonJoint>(SkeletonJoint{skeleton, 1}) : std::nullopt}));
        model.nodes[target].skeleton = attach;
        break;
      }
      case 7: {
        // Stale handles must be refused whether or not their slot has been reused, and a refused
        // edit leaves the model untouched.
        if (stale.empty()) break;
        const NodeHandle old = stale[pick(stale.size())];
        EXPECT_EQ(hierarchy.update_node(old, node_change::Transform{kIdentity}),
                  std::unexpected(HierarchyError::BadVersion));
        EXPECT_EQ(hierarchy.remove_nodes(std::array{old}), std::unexpected(HierarchyError::DoubleDeletedNode));
        break;
      }
    }
    // Checking on each seventh step lets up to seven edits pile up before an update, so
    // combinations such as add, move and remove within one frame are covered.
    if (step % 7 != 0) continue;

    // One frame: derived lists, mesh registration, then every invariant.
    const HierarchyUpdate update = hierarchy.update();
    hierarchy.mesh_update(meshes);
    // Repeats the registration rule: a clear and a ready mesh take effect at once, while a request
    // for mesh 3 keeps waiting and the node keeps its earlier mesh meanwhile.
    for (ModelNode& node : model.nodes) {
      if (!node.alive || !node.pending.has_value()) continue;
      if (*node.pending < 0) {
        node.registered.reset();
        node.pending.reset();
      } else if (*node.pending < 3) {
        node.registered = node.pending;
        node.pending.reset();
      }
    }
    // Registrations of cleared meshes are undone one update later.
    hierarchy.mesh_update(meshes);

    std::vector<NodeHandle> expected_live, expected_leaves, expected_skeletons;
    std::map<int, std::set<std::uint32_t>> expected_meshes;
    std::set<std::uint32_t> expected_with_mesh;
    std::map<std::pair<std::uint32_t, std::uint32_t>, int> flips;
    // Counts entries per handle, since a node may be listed several times in one update.
    for (const NodeHandle flipped : update.mirror_changed) ++flips[{flipped.index, flipped.version}];
    for (const std::uint32_t slot : model.live()) {
      const NodeHandle h = handle(slot);
      expected_live.push_back(h);
      const std::vector<std::uint32_t> children = model.children(slot);
      if (children.empty()) expected_leaves.push_back(h);
      if (model.nodes[slot].skeleton) expected_skeletons.push_back(h);
      if (model.nodes[slot].registered) {
        expected_meshes[*model.nodes[slot].registered].insert(slot);
        expected_with_mesh.insert(slot);
      }
      std::vector<NodeHandle> child_handles;
      for (const std::uint32_t child : children) child_handles.push_back(handle(child));
      ASSERT_THAT(*hierarchy.children_of(slot), HandlesAre(child_handles)) << step;
      const bool flag = model.mirrored(slot);
      ASSERT_EQ(hierarchy.mirrored(slot), flag) << "slot " << slot << " at step " << step;
      // A node seen at the previous frame is listed once per flip since then.
      const auto key = std::pair{slot, h.version};
      if (const auto before = flags_before.find(key); before != flags_before.end()) {
        // An odd number of flips must mean a changed flag and an even number an unchanged one.
        // Nodes new since the last frame are skipped, having no earlier flag to compare with.
        ASSERT_EQ(flips[key] % 2 == 1, flag != before->second) << "slot " << slot << " at step " << step;
      }
      flags_before[key] = flag;
      const Mat4 expected = model.world(slot);
      const Mat4 actual = hierarchy.world_transform(h);
      // The tolerance grows with the value, to 0.01 for an expected 9, because rounding errors add
      // up along a deep chain of products.
      for (int i = 0; i < 16; ++i) ASSERT_NEAR(actual[i], expected[i], 1e-3f * (1 + std::abs(expected[i]))) << step;
    }
    ASSERT_THAT(hierarchy.valid_handles(), HandlesAre(expected_live));
    ASSERT_EQ(hierarchy.valid_count(), expected_live.size());
    ASSERT_THAT(hierarchy.leaf_nodes(), HandlesAre(expected_leaves));
    ASSERT_THAT(hierarchy.skeleton_attached_nodes(), HandlesAre(expected_skeletons));
    for (int mesh = 0; mesh < 4; ++mesh) {
      std::set<std::uint32_t> slots;
      for (const NodeHandle node : hierarchy.nodes_of_mesh(mesh_refs[mesh])) slots.insert(node.index);
      // Indexing creates an empty set for a mesh without nodes, so mesh 3 is also checked to have
      // none.
      ASSERT_EQ(slots, expected_meshes[mesh]) << "mesh " << mesh << " at step " << step;
    }
    ASSERT_EQ(std::set<std::uint32_t>(hierarchy.nodes_with_mesh().begin(), hierarchy.nodes_with_mesh().end()),
              expected_with_mesh);
  }
  // Ensures the walk ended with a tree of some size; on a nearly empty one the comparisons would
  // prove little.
  EXPECT_GT(hierarchy.valid_count(), 20u);
}

TEST(GpuBufferPools, GrowWithHeadroomAndAlternate) {
  tavik_render_backend_api::fakes::FakeDevice device;
  const api::BufferCreateDesc desc{};
  AlternatingGpuBuffer pool("World Transforms");
  const auto first = pool.request(device, 64, 80, desc);
  // The arguments are element size and count. The headroom is an eighth of the count, rounded
  // down: 80 + 10 here, and 91 + 11 for the grown buffer below.
  EXPECT_EQ(first->size_in_bytes(), 64u * 90);
  const auto second = pool.request(device, 64, 80, desc);
  // Successive requests take turns between two buffers, so the one handed out before is left alone
  // while the next is in use.
  EXPECT_NE(first, second);
  EXPECT_EQ(pool.request(device, 64, 90, desc), first);  // within the headroom
  // A smaller request, even for zero elements, keeps the existing buffer instead of shrinking it.
  EXPECT_EQ(pool.request(device, 64, 0, desc), second);
  // The fifth request is the first buffer's turn again. It holds 90 elements, one too few, so it
  // alone is replaced.
  const auto grown = pool.request(device, 64, 91, desc);
  EXPECT_NE(grown, first);
  EXPECT_EQ(grown->size_in_bytes(), 64u * (91 + 11));
  pool.release_other(grown);
  // Odd requests use the second buffer.
  EXPECT_EQ(pool.buffers()[0], nullptr);
  EXPECT_EQ(pool.buffers()[1], grown);

  ReusedGpuBuffer reused("IT World Transforms");
  // A request for zero elements still gets room for one, so the buffer is not empty.
  const auto one = reused.request(device, 36, 0, desc);
  EXPECT_EQ(one->size_in_bytes(), 36u);
  EXPECT_EQ(reused.request(device, 36, 1, desc), one);
  // This pool grows to exactly what is asked, two elements of 36 bytes, without headroom.
  EXPECT_EQ(reused.request(device, 36, 2, desc)->size_in_bytes(), 72u);
  // Three buffers from the alternating pool and two from the reused one. The device's list still
  // includes those that were replaced or released.
  EXPECT_EQ(device.buffers.size(), 5u);
}

}  // namespace
}  // namespace tavik_scene_runtime::hierarchy
