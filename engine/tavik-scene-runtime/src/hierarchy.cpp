/*
 * Keeps a tree of transform nodes in parallel arrays indexed by slot, with GPU copies of the
 * parents, local transforms and level order. Edits through add_node, update_node and remove_node
 * change the node records and raise bits in dirty_; update() then rebuilds the derived lists which
 * those bits name and clears them. Mesh assignments take a separate path: they wait in
 * pending_meshes_ until mesh_update finds the mesh's data. A slot freed by a removal is handed out
 * again under a new generation, and versioned handles carry that generation so that an old one can
 * be told from the current one.
 */
#include "tavik_scene_runtime/hierarchy.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_profiler/scope.hpp"

namespace tavik_scene_runtime::hierarchy {

// Counted in pages, not elements. It is read while a Hierarchy is constructed, so a later change
// affects only hierarchies built after it.
TAVIK_FEATURE_TOGGLE(kGpuArrayReservationPages, "57a6af841d357ab0", std::uint32_t{1280});

namespace {

constexpr std::uint32_t kPageElements = tavik_gpu_shared::retained_gpu_array::kPageSize;
// Fill value for the GPU arrays that hold slot indices, chosen outside the range of slots in use
// so that it cannot be taken for the root's slot 0.
constexpr std::uint32_t kNoSlot = 0xFFFFFFFFu;
constexpr std::string_view kLogTarget = "tavik_scene_runtime::hierarchy";

// Checked indexing: an index past the end stops the program instead of reading outside the vector.
// The returned reference is const when the vector is.
template <typename Vec>
auto& at(Vec& vec, std::size_t index) {
  if (index >= vec.size()) [[unlikely]] {
    tavik_foundation::panic_index_out_of_bounds(index, vec.size());
  }
  return vec[index];
}

// One factor is widened to 64 bits first, so the product of pages and elements per page does not
// wrap at 32 bits.
std::uint64_t reservation_elements() { return std::uint64_t{kGpuArrayReservationPages.get()} * kPageElements; }

}  // namespace

// Matrices are column-major: element (row, column) sits at column * 4 + row. The result applies b
// first and then a, so callers pass the parent's matrix as a and the child's as b.
Mat4 multiply(const Mat4& a, const Mat4& b) {
  Mat4 out{};
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 4; ++row) {
      float sum = 0;
      for (int k = 0; k < 4; ++k) sum += a[k * 4 + row] * b[column * 4 + k];
      out[column * 4 + row] = sum;
    }
  }
  return out;
}

// Callers use only the sign. A scale of (-1, 1, 1) gives -1 and counts as mirrored, (-1, -1, 1)
// gives +1 and does not, and a determinant of exactly 0 counts as not mirrored.
float determinant(const Mat4& m) {
  // Laplace expansion over 2x2 minors of the first two and last two columns.
  const auto e = [&](int row, int column) { return m[column * 4 + row]; };
  const float s0 = e(0, 0) * e(1, 1) - e(1, 0) * e(0, 1);
  const float s1 = e(0, 0) * e(1, 2) - e(1, 0) * e(0, 2);
  const float s2 = e(0, 0) * e(1, 3) - e(1, 0) * e(0, 3);
  const float s3 = e(0, 1) * e(1, 2) - e(1, 1) * e(0, 2);
  const float s4 = e(0, 1) * e(1, 3) - e(1, 1) * e(0, 3);
  const float s5 = e(0, 2) * e(1, 3) - e(1, 2) * e(0, 3);
  const float c5 = e(2, 2) * e(3, 3) - e(3, 2) * e(2, 3);
  const float c4 = e(2, 1) * e(3, 3) - e(3, 1) * e(2, 3);
  const float c3 = e(2, 1) * e(3, 2) - e(3, 1) * e(2, 2);
  const float c2 = e(2, 0) * e(3, 3) - e(3, 0) * e(2, 3);
  const float c1 = e(2, 0) * e(3, 2) - e(3, 0) * e(2, 2);
  const float c0 = e(2, 0) * e(3, 1) - e(3, 0) * e(2, 1);
  return s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
}

// Version 0 marks a handle without a version, so it prints as the index alone; slot 5 at version 2
// prints as NodeHandle(5v2).
std::string NodeHandle::debug_text() const {
  return version == 0 ? fmt::format("NodeHandle({})", index) : fmt::format("NodeHandle({}v{})", index, version);
}

std::string_view debug_text(HierarchyError error) {
  switch (error) {
    case HierarchyError::RemoveWithChildren: return "RemoveWithChildren";
    case HierarchyError::RemoveRootNode: return "RemoveRootNode";
    case HierarchyError::ParentRootNode: return "ParentRootNode";
    case HierarchyError::NoUpdateAfterMutate: return "NoUpdateAfterMutate";
    case HierarchyError::DoubleDeletedNode: return "DoubleDeletedNode";
    case HierarchyError::BadVersion: return "BadVersion";
    case HierarchyError::Unknown: return "Unknown";
  }
  return "Unknown";
}

// --- Dense node lists ----------------------------------------------------------

DenseNodeList::DenseNodeList(std::string name, std::uint64_t reservation)
    : gpu_(std::move(name), reservation, kNoSlot) {}

// positions_ maps a slot to its place in members_, and gpu_ repeats members_ entry for entry. The
// slot must not be in the list yet: a second add would overwrite its position and leave the first
// entry unreachable for remove.
void DenseNodeList::add(std::uint32_t slot) {
  positions_[slot] = static_cast<std::uint32_t>(members_.size());
  members_.push_back(slot);
  gpu_.push(slot);
}

// Fills the gap with the last member, so removal takes constant time but does not keep the order.
// With members 4, 7, 9, removing 7 finds position 1, moves 9 there and records position 1 for it,
// leaving 4, 9. The GPU list makes the same swap to stay aligned.
void DenseNodeList::remove(std::uint32_t slot) {
  const auto found = positions_.find(slot);
  TAVIK_ASSERT(found != positions_.end(), "removing a node index that is not in the dense list");
  const std::uint32_t position = found->second;
  positions_.erase(found);
  const std::uint32_t last = members_.back();
  members_.pop_back();
  gpu_.swap_remove(position);
  // When the removed slot was itself the last member there is nothing to move, and writing it back
  // would index past the shortened list and restore its erased position.
  if (last != slot) {
    members_[position] = last;
    positions_[last] = position;
  }
}

// --- GPU buffer pools ------------------------------------------------------------

namespace {
// Adds an eighth so that slow growth does not create a buffer on each request: 100 becomes 112.
// Counts below 8 gain nothing, and 0 becomes 1 so that a buffer is never requested with no
// elements.
std::uint64_t with_headroom(std::uint64_t count) {
  const std::uint64_t grown = count + count / 8;
  return grown == 0 ? 1 : grown;
}
}  // namespace

// Switches between two buffers on each call, so the buffer returned by the previous call is left
// untouched by whoever writes into this one. A buffer that is too small is replaced without
// copying its contents, so the caller has to fill what it gets.
std::shared_ptr<api::Buffer> AlternatingGpuBuffer::request(api::Device& device, std::uint64_t element_size,
                                                           std::uint64_t count, const api::BufferCreateDesc& desc) {
  ++counter_;
  std::shared_ptr<api::Buffer>& slot = buffers_[counter_ % 2 == 0 ? 0 : 1];
  if (slot != nullptr && slot->size_in_bytes() >= element_size * count) return slot;
  slot = device.create_buffer(name_, element_size * with_headroom(count), desc);
  return slot;
}

// Drops this pool's reference to each buffer other than the one in use. A later request that lands
// on the emptied entry creates a new buffer.
void AlternatingGpuBuffer::release_other(const std::shared_ptr<api::Buffer>& in_use) {
  for (auto& buffer : buffers_) {
    if (buffer != in_use) buffer.reset();
  }
}

// Hands out the same buffer until it is too small, so a new request may return one that still
// holds earlier results. Growth replaces the buffer and does not carry its contents over.
std::shared_ptr<api::Buffer> ReusedGpuBuffer::request(api::Device& device, std::uint64_t element_size,
                                                      std::uint64_t count, const api::BufferCreateDesc& desc) {
  ++counter_;
  if (buffer_ != nullptr && buffer_->size_in_bytes() >= element_size * count) return buffer_;
  buffer_ = device.create_buffer(name_, element_size * with_headroom(count), desc);
  return buffer_;
}

// --- Hierarchy -------------------------------------------------------------------

Hierarchy::Hierarchy()
    : valid_node_indices_("Valid node indices", reservation_elements()),
      nodes_with_mesh_("Nodes with mesh", reservation_elements()),
      parent_indices_gpu_("Parent indices", reservation_elements(), kNoSlot),
      level_order_gpu_("Level-ordered node indices", reservation_elements(), kNoSlot),
      local_transforms_gpu_("Local Transforms", reservation_elements(), kIdentity) {
  // With no nodes yet, add_node uses root_ as the parent, which links the root beneath itself. The
  // lines below undo that link: with a parent left in the record, the walk in world_transform
  // would never end, and the counted child would keep the root from being a leaf.
  const NodeHandle root = add_node({.local_transform = kIdentity});
  TAVIK_ASSERT(root.index == 0 && root.version == 1, "the root node occupies slot 0 with version 1");
  nodes_[0].parent.reset();
  nodes_[0].child_count = 0;
  children_.clear();
  dirty_ = dirty::kAll;
  transforms_changed_ = true;
}

// A slot is live when its bit is set in valid_bits_, 64 slots to a word: slot 70 is bit 6 of word
// 1. Version 0 matches whichever node is in the slot, while another version must equal the current
// generation.
bool Hierarchy::is_live(NodeHandle handle) const {
  if (handle.index >= generations_.size()) return false;
  const std::uint64_t word = valid_bits_[handle.index / 64];
  if ((word >> (handle.index % 64) & 1) == 0) return false;
  return handle.version == 0 || handle.version == generations_[handle.index];
}

// Turns a bare slot into a versioned handle. A slot that is free or out of range gives nullopt.
std::optional<NodeHandle> Hierarchy::handle_of(std::uint32_t slot) const {
  const NodeHandle handle{slot, 0};
  if (!is_live(handle)) return std::nullopt;
  return NodeHandle{slot, generations_[slot]};
}

const NodeRecord& Hierarchy::node(std::uint32_t slot) const { return at(nodes_, slot); }
const Mat4& Hierarchy::local_transform(std::uint32_t slot) const { return at(local_transforms_, slot); }
bool Hierarchy::mirrored(std::uint32_t slot) const { return at(mirrored_, slot) != 0; }

// The handle with the slot's generation; stops the program on a stale version.
NodeHandle Hierarchy::checked_handle(NodeHandle handle) const {
  // Only the version is compared here. A removed slot keeps its generation until reuse, so callers
  // that need a live node must also ask is_live, as add_node does for the parent.
  const std::uint32_t generation = at(generations_, handle.index);
  TAVIK_ASSERT(handle.version == 0 || handle.version == generation, "{} is stale: the slot is at version {}",
               handle.debug_text(), generation);
  return {handle.index, generation};
}

// Returns the lowest free slot and marks it used. No word before free_word_hint_ has a free bit,
// which remove_node preserves by lowering the hint. For a word ending in 0111, countr_one gives 3,
// so bit 3 is taken; in word 2 that is slot 131.
std::uint32_t Hierarchy::allocate_slot() {
  std::size_t word = free_word_hint_;
  while (word < valid_bits_.size() && valid_bits_[word] == ~std::uint64_t{0}) ++word;
  if (word == valid_bits_.size()) valid_bits_.push_back(0);
  free_word_hint_ = word;
  const auto bit = static_cast<std::uint32_t>(std::countr_one(valid_bits_[word]));
  valid_bits_[word] |= std::uint64_t{1} << bit;
  return static_cast<std::uint32_t>(word * 64 + bit);
}

NodeHandle Hierarchy::add_node(NodeDesc desc) {
  const bool creating_root = nodes_.empty();
  const NodeHandle parent = creating_root ? root_ : checked_handle(desc.parent.value_or(root_));
  TAVIK_ASSERT(creating_root || is_live(parent), "a new node's parent {} is not a live node", parent.debug_text());

  const std::uint32_t slot = allocate_slot();
  // Since allocate_slot returns the lowest free slot, a slot that was not used before equals the
  // current array length. The push_back calls below therefore land exactly at that index in each
  // per-slot array.
  const bool reused = slot < generations_.size();
  if (reused) {
    std::uint32_t& generation = generations_[slot];
    // Wrapping goes from 0xFFFFFFFF to 1 and skips 0, because is_live accepts version 0 for any
    // live node.
    generation = generation == 0xFFFFFFFFu ? 1 : generation + 1;
  } else {
    generations_.push_back(1);
  }
  const NodeHandle handle{slot, generations_[slot]};

  const bool negative = determinant(desc.local_transform) < 0;
  // A node is mirrored when an odd number of transforms from the root down to it have a negative
  // determinant. A negative local transform under a mirrored parent thus gives an unmirrored node.
  // flip_mirrored_subtree maintains this same parity after later edits.
  const bool is_mirrored = creating_root ? negative : (negative != (mirrored_[parent.index] != 0));
  NodeRecord record{.child_count = 0, .parent = parent};
  if (reused) {
    nodes_[slot] = std::move(record);
    mirrored_[slot] = is_mirrored ? 1 : 0;
    local_transforms_[slot] = desc.local_transform;
    parents_[slot] = parent;
    parent_indices_gpu_.set(slot, parent.index);
    local_transforms_gpu_.set(slot, desc.local_transform);
  } else {
    nodes_.push_back(std::move(record));
    mirrored_.push_back(is_mirrored ? 1 : 0);
    local_transforms_.push_back(desc.local_transform);
    parents_.push_back(parent);
    parent_indices_gpu_.push(parent.index);
    local_transforms_gpu_.push(desc.local_transform);
  }

  // The mesh is not put in the record here; mesh_update does that once its data is available.
  if (desc.mesh.has_value()) pending_meshes_.insert_or_assign(handle, std::move(desc.mesh));
  valid_node_indices_.add(slot);

  // The parent stops being a leaf with its first child. Child sets that become empty are erased by
  // detach_child, so an empty set here means that the entry was just created.
  NodeHandleSet& siblings = children_[parent];
  if (siblings.empty()) leaf_set_.erase(parent);
  siblings.insert(handle);
  ++nodes_[parent.index].child_count;

  dirty_ |= dirty::kParents | dirty::kLeaves | dirty::kValidNodes;
  leaf_set_.insert(handle);
  ++valid_count_;
  return handle;
}

namespace {
// The levels of a model's node tree as `add_model_hierarchy` places it (its
// malformed parts skipped, silently here).
std::size_t model_tree_depth(const tavik_model_api::ModelHierarchyAsset& model_hierarchy) {
  const auto& nodes = model_hierarchy.node_assets;
  std::vector<bool> placed(nodes.size(), false);
  std::vector<std::pair<std::uint32_t, std::size_t>> stack;
  for (const std::uint32_t root : model_hierarchy.root_node_indices) stack.emplace_back(root, 1);
  std::size_t depth = 0;
  while (!stack.empty()) {
    const auto [index, level] = stack.back();
    stack.pop_back();
    if (index >= nodes.size() || placed[index]) continue;
    placed[index] = true;
    depth = std::max(depth, level);
    for (const std::uint32_t child : nodes[index].children) stack.emplace_back(child, level + 1);
  }
  return depth;
}
}  // namespace

ModelHierarchyInstance Hierarchy::add_model_hierarchy(const tavik_model_api::ModelHierarchyAsset& model_hierarchy,
                                                      const Mat4& root_transform) {
  ModelHierarchyInstance instance;
  instance.root = add_node({.local_transform = root_transform});
  instance.handles.push_back(instance.root);
  const auto& nodes = model_hierarchy.node_assets;
  // Entries are positions in instance.handles, not slots. Position 0 is the instance's own root,
  // which is also what a skipped model node keeps; the first placed model node gets 1.
  instance.node_to_handle.assign(nodes.size(), 0);
  // The depth is measured before any model node is added, so a refused model leaves just the
  // instance root in the hierarchy and nothing has to be rolled back.
  if (const std::size_t depth = model_tree_depth(model_hierarchy); depth > kMaxModelTreeDepth) {
    TAVIK_ERROR(kLogTarget,
                "model hierarchy is {} levels deep, more than the {} accepted; the model is placed without its nodes",
                depth, kMaxModelTreeDepth);
    return instance;
  }
  // The node lists come from a model asset: an index past the list or a node
  // listed twice (a cycle, a shared child) is skipped, so a malformed tree
  // still ends with each model node placed at most once.
  std::vector<bool> placed(nodes.size(), false);
  std::vector<std::pair<std::uint32_t, NodeHandle>> stack;
  for (const std::uint32_t root : model_hierarchy.root_node_indices) stack.emplace_back(root, instance.root);
  while (!stack.empty()) {
    const auto [index, parent] = stack.back();
    stack.pop_back();
    if (index >= nodes.size()) {
      TAVIK_ERROR(kLogTarget, "model hierarchy names node {} but has {} nodes; it is skipped", index, nodes.size());
      continue;
    }
    if (placed[index]) {
      TAVIK_ERROR(kLogTarget, "model node {} is listed more than once; the repeat is skipped", index);
      continue;
    }
    placed[index] = true;
    const tavik_model_api::NodeAsset& asset = nodes[index];
    // A node is added before its children are pushed, so each stack entry already carries the live
    // handle of its parent.
    const NodeHandle handle = add_node({.local_transform = asset.transform, .parent = parent});
    instance.node_to_handle[index] = static_cast<std::uint32_t>(instance.handles.size());
    instance.handles.push_back(handle);
    for (const std::uint32_t child : asset.children) stack.emplace_back(child, handle);
  }
  return instance;
}

// Resolves a handle to one with the current generation, which the sets and maps keyed by handle
// need; an unversioned handle is accepted and completed here.
std::expected<NodeHandle, HierarchyError> Hierarchy::node_to_update(NodeHandle handle) const {
  if (handle.version != 0 && handle.version != at(generations_, handle.index)) {
    return std::unexpected(HierarchyError::BadVersion);
  }
  // A removed slot keeps its generation until it is reused, so the version
  // alone lets the handle of a removed node through.
  if (!is_live(handle)) return std::unexpected(HierarchyError::BadVersion);
  return NodeHandle{handle.index, generations_[handle.index]};
}

std::expected<void, HierarchyError> Hierarchy::update_node(NodeHandle handle, NodeChange change) {
  // A per-call scope: recorded only while the profiler records.
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::hierarchy::Hierarchy::update_node");
  const auto node = node_to_update(handle);
  if (!node) return std::unexpected(node.error());
  return apply_change(*node, change);
}

// Applies the changes in order and stops at the first that fails; the changes before it stay
// applied. The handle is resolved once, as no change in the list can remove the node.
std::expected<void, HierarchyError> Hierarchy::update_node(NodeHandle handle, std::vector<NodeChange> changes) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::hierarchy::Hierarchy::update_node");
  const auto node = node_to_update(handle);
  if (!node) return std::unexpected(node.error());
  for (NodeChange& change : changes) {
    if (auto applied = apply_change(*node, change); !applied) return applied;
  }
  return {};
}

std::expected<void, HierarchyError> Hierarchy::apply_change(NodeHandle node, NodeChange& change) {
  if (auto* transform = std::get_if<node_change::Transform>(&change)) {
    Mat4& local = local_transforms_[node.index];
    // Compares the old and new signs, so it has to run before the local transform is overwritten.
    // Replacing one negative matrix with another flips nothing.
    if ((determinant(local) < 0) != (determinant(transform->matrix) < 0)) flip_mirrored_subtree(node);
    local = transform->matrix;
    local_transforms_gpu_.set(node.index, transform->matrix);
    dirty_ |= dirty::kLocalTransforms;
    return {};
  }
  if (auto* parent = std::get_if<node_change::Parent>(&change)) return reparent(node, parent->parent);
  if (auto* animation = std::get_if<node_change::Animation>(&change)) {
    nodes_[node.index].animation = std::move(animation->animation);
    dirty_ |= dirty::kAnimationAttachments;
    return {};
  }
  if (auto* skeleton = std::get_if<node_change::SkeletonAttachment>(&change)) {
    NodeRecord& record = nodes_[node.index];
    record.skeleton_attachment = std::move(skeleton->attachment);
    if (record.skeleton_attachment.has_value()) {
      skeleton_attached_set_.insert(node);
    } else {
      skeleton_attached_set_.erase(node);
    }
    dirty_ |= dirty::kSkeletonAttachments;
    return {};
  }
  if (auto* mesh = std::get_if<node_change::Mesh>(&change)) {
    // Only queues the request. A second change before mesh_update replaces the first, and an empty
    // mesh asks for removal of the current one.
    pending_meshes_.insert_or_assign(node, std::move(mesh->mesh));
    return {};
  }
  auto& procedural = std::get<node_change::ProceduralMesh>(change);
  nodes_[node.index].procedural_mesh = std::move(procedural.mesh);
  return {};
}

// Moves a node with its whole subtree; no target means the root. Every check runs before the first
// write, so a refused move leaves the tree as it was.
std::expected<void, HierarchyError> Hierarchy::reparent(NodeHandle node, std::optional<NodeHandle> target) {
  if (node == root_) return std::unexpected(HierarchyError::ParentRootNode);
  const NodeHandle requested = target.value_or(root_);
  if (!is_live(requested)) return std::unexpected(HierarchyError::Unknown);
  const NodeHandle new_parent{requested.index, generations_[requested.index]};
  // The new parent must not lie in the node's own subtree.
  for (NodeHandle up = new_parent;; up = parents_[up.index]) {
    if (up.index == node.index) return std::unexpected(HierarchyError::Unknown);
    if (up.index == root_.index) break;
  }

  const std::optional<NodeHandle> current = nodes_[node.index].parent;
  TAVIK_ASSERT(current.has_value(), "{} is not the root but has no parent", node.debug_text());
  const NodeHandle old_parent = *current;
  // Detach comes before attach because the old and new parent may be the same: in the other order
  // the erase would take out the child that was just inserted.
  detach_child(old_parent, node);
  attach_child(new_parent, node);
  nodes_[node.index].parent = new_parent;
  parents_[node.index] = new_parent;
  parent_indices_gpu_.set(node.index, new_parent.index);
  // The node's own transform is unchanged, so its parity changes only if the two parents differ in
  // theirs.
  if (mirrored_[old_parent.index] != mirrored_[new_parent.index]) flip_mirrored_subtree(node);
  dirty_ |= dirty::kParents;
  return {};
}

// Keeps child_count, children_ and leaf_set_ in step, together with attach_child. The parent's
// entry goes away with its last child, so rebuild_children finds entries only for nodes that have
// children.
void Hierarchy::detach_child(NodeHandle parent, NodeHandle child) {
  NodeRecord& record = nodes_[parent.index];
  TAVIK_ASSERT(record.child_count > 0, "{} lost a child it did not count", parent.debug_text());
  --record.child_count;
  const auto found = children_.find(parent);
  if (found != children_.end()) {
    found->second.erase(child);
    if (found->second.empty()) children_.erase(found);
  }
  if (record.child_count == 0) {
    leaf_set_.insert(parent);
    dirty_ |= dirty::kLeaves;
  }
}

void Hierarchy::attach_child(NodeHandle parent, NodeHandle child) {
  NodeRecord& record = nodes_[parent.index];
  if (record.child_count == 0) {
    leaf_set_.erase(parent);
    dirty_ |= dirty::kLeaves;
  }
  ++record.child_count;
  children_[parent].insert(child);
}

// Each descendant's parity includes this node's sign, so the whole subtree flips. A node flipped
// twice between updates appears twice in mirror_changed_, so an entry there does not prove that
// the final value differs.
void Hierarchy::flip_mirrored_subtree(NodeHandle node) {
  std::vector<NodeHandle> stack{node};
  while (!stack.empty()) {
    const NodeHandle current = stack.back();
    stack.pop_back();
    mirrored_[current.index] ^= 1;
    mirror_changed_.push_back(current);
    if (const auto found = children_.find(current); found != children_.end()) {
      stack.insert(stack.end(), found->second.begin(), found->second.end());
    }
  }
}

// Stops at the first failure and keeps the removals already made. Children have to come before
// their parents in the list, otherwise the parent fails with RemoveWithChildren.
std::expected<void, HierarchyError> Hierarchy::remove_nodes(std::span<const NodeHandle> handles) {
  for (const NodeHandle handle : handles) {
    if (auto removed = remove_node(handle); !removed) return removed;
  }
  return {};
}

std::expected<void, HierarchyError> Hierarchy::remove_node(NodeHandle handle) {
  if (handle == root_) return std::unexpected(HierarchyError::RemoveRootNode);
  if (!is_live(handle)) return std::unexpected(HierarchyError::DoubleDeletedNode);
  const NodeHandle node{handle.index, generations_[handle.index]};
  NodeRecord& record = nodes_[node.index];
  if (record.child_count != 0) return std::unexpected(HierarchyError::RemoveWithChildren);

  valid_bits_[node.index / 64] &= ~(std::uint64_t{1} << (node.index % 64));
  // The freed bit may lie in a word before the hint, and allocate_slot would never look there
  // unless the hint is lowered.
  free_word_hint_ = std::min<std::size_t>(free_word_hint_, node.index / 64);
  if (record.animation.has_value()) dirty_ |= dirty::kAnimationAttachments;
  if (record.skeleton_attachment.has_value()) dirty_ |= dirty::kSkeletonAttachments;
  // The record is cleared below, so the mesh is saved with the handle for mesh_update to
  // unregister the node later.
  if (record.mesh.has_value()) removed_meshes_.emplace_back(node, *record.mesh);
  // A request left pending would make mesh_update assign a mesh to a freed slot.
  pending_meshes_.erase(node);
  skeleton_attached_set_.erase(node);

  // The parent is read and the child detached while the record is still filled; resetting it comes
  // last.
  const NodeHandle parent = *record.parent;
  detach_child(parent, node);
  children_.erase(node);
  --valid_count_;
  leaf_set_.erase(node);
  valid_node_indices_.remove(node.index);
  dirty_ |= dirty::kParents | dirty::kLeaves | dirty::kValidNodes;
  record = NodeRecord{};
  return {};
}

// Publishes the edits made since the last call. The order matters: rebuild_children reads
// valid_handles_, and rebuild_levels reads the ranges that rebuild_children wrote.
HierarchyUpdate Hierarchy::update() {
  TAVIK_CPU_MARKER("tavik_scene_runtime::hierarchy::Hierarchy::update");
  if ((dirty_ & dirty::kLeaves) != 0) leaf_nodes_.assign(leaf_set_.begin(), leaf_set_.end());
  if ((dirty_ & dirty::kValidNodes) != 0) {
    valid_handles_.clear();
    for (std::size_t word = 0; word < valid_bits_.size(); ++word) {
      // Clearing the lowest set bit each round visits only live slots, in ascending order: bits
      // 1010 give slot 1 and then slot 3 of the word.
      for (std::uint64_t bits = valid_bits_[word]; bits != 0; bits &= bits - 1) {
        const auto slot = static_cast<std::uint32_t>(word * 64 + std::countr_zero(bits));
        TAVIK_ASSERT(generations_[slot] != 0, "The hierarchy should never store unversioned handles");
        valid_handles_.push_back({slot, generations_[slot]});
      }
    }
    TAVIK_ASSERT(valid_handles_.size() == valid_count_,
                 "Valid node size mismatch detected. Are the bit flags not correctly updated?");
  }
  if ((dirty_ & dirty::kSkeletonAttachments) != 0) {
    skeleton_attached_nodes_.assign(skeleton_attached_set_.begin(), skeleton_attached_set_.end());
  }
  if ((dirty_ & dirty::kParents) != 0) {
    rebuild_children();
    rebuild_levels();
  }
  const bool changed = dirty_ != 0;
  dirty_ = 0;
  // Any raised bit, even one for a mesh or an animation, makes the next world transform pass
  // recompute.
  if (changed) transforms_changed_ = true;
  return {std::exchange(mirror_changed_, {}), changed};
}

// Packs the child sets into one array, with an offset and a count per slot. Slots without
// children, including free ones, keep the range {0, 0}.
void Hierarchy::rebuild_children() {
  children_ranges_.assign(slot_count(), {0, 0});
  children_flat_.clear();
  for (const NodeHandle handle : valid_handles_) {
    const auto found = children_.find(handle);
    if (found == children_.end()) continue;
    const auto offset = static_cast<std::uint32_t>(children_flat_.size());
    children_flat_.insert(children_flat_.end(), found->second.begin(), found->second.end());
    children_ranges_[handle.index] = {offset, static_cast<std::uint32_t>(found->second.size())};
  }
}

// Lists the slots breadth first, so each parent stands in an earlier level than its children. For
// a root with two children, one of which has a child, the level starts become 0, 1, 3, 4: level i
// runs from entry i up to entry i + 1, and there is one more entry than levels.
void Hierarchy::rebuild_levels() {
  std::vector<std::uint32_t> order{root_.index};
  order.reserve(valid_count_);
  level_starts_.assign({0});
  for (std::size_t begin = 0; begin < order.size();) {
    const std::size_t end = order.size();
    level_starts_.push_back(static_cast<std::uint32_t>(end));
    for (std::size_t i = begin; i < end; ++i) {
      const auto [offset, count] = children_ranges_[order[i]];
      for (std::uint32_t child = 0; child < count; ++child) order.push_back(children_flat_[offset + child].index);
    }
    begin = end;
  }
  TAVIK_ASSERT(order.size() == valid_count_, "{} of {} live nodes are reachable from the root", order.size(),
               valid_count_);
  // Only entries that differ are written, which limits what has to be uploaded. When the tree
  // shrinks, old entries stay behind the end of the order, beyond the range level_starts_ covers.
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    if (i < level_order_gpu_.len()) {
      if (level_order_gpu_.get(i) != order[i]) level_order_gpu_.set(i, order[i]);
    } else {
      level_order_gpu_.push(order[i]);
    }
  }
}

// Until update() has run after a structural edit the packed ranges are out of date, so an error is
// returned instead. The span points into children_flat_ and must not be kept across the next
// rebuild.
std::expected<std::span<const NodeHandle>, HierarchyError> Hierarchy::children_of(std::uint32_t slot) const {
  if ((dirty_ & dirty::kParents) != 0) return std::unexpected(HierarchyError::NoUpdateAfterMutate);
  const auto [offset, count] = at(children_ranges_, slot);
  return std::span<const NodeHandle>(children_flat_).subspan(offset, count);
}

std::span<const NodeHandle> Hierarchy::skeleton_attached_nodes() const {
  TAVIK_ASSERT((dirty_ & dirty::kSkeletonAttachments) == 0,
               "Can't access skeleton attached node handles without first calling update on the hierarchy.");
  return skeleton_attached_nodes_;
}

// A view into the registered list, which mesh_update may change or reallocate; a mesh without a
// list gives an empty span.
std::span<const NodeHandle> Hierarchy::nodes_of_mesh(const SharedMesh& mesh) const {
  const std::vector<NodeHandle>* nodes = nodes_per_mesh_.get(mesh.key());
  if (nodes == nullptr) return {};
  return *nodes;
}

// Multiplies upwards: for a node B under A under the root R it forms A * B and then R * (A * B).
// It reads the CPU transforms, so overrides written by a GPU pass do not show up in it.
Mat4 Hierarchy::world_transform(NodeHandle handle) const {
  NodeHandle node = checked_handle(handle);
  Mat4 product = local_transforms_[node.index];
  while (nodes_[node.index].parent.has_value()) {
    node = checked_handle(*nodes_[node.index].parent);
    product = multiply(local_transforms_[node.index], product);
  }
  return product;
}

// Same walk without the root's own transform: B under A gives A * B, and the root itself gives the
// identity.
Mat4 Hierarchy::root_relative_transform(NodeHandle handle) const {
  NodeHandle node = checked_handle(handle);
  if (node.index == root_.index) return kIdentity;
  Mat4 product = local_transforms_[node.index];
  for (;;) {
    node = checked_handle(*nodes_[node.index].parent);
    if (node.index == root_.index) return product;
    product = multiply(local_transforms_[node.index], product);
  }
}

// Nearest parent first and the root last; the root has an empty chain.
std::vector<NodeHandle> Hierarchy::ancestors(NodeHandle handle) const {
  std::vector<NodeHandle> chain;
  NodeHandle node = checked_handle(handle);
  while (const std::optional<NodeHandle> parent = nodes_[node.index].parent) {
    node = checked_handle(*parent);
    chain.push_back(node);
  }
  return chain;
}

// Tests the slot's bit and not the version, so an older handle whose slot is in use again is kept.
void Hierarchy::retain_live_slots(std::vector<NodeHandle>& handles) const {
  std::erase_if(
      handles, [&](NodeHandle handle) { return (at(valid_bits_, handle.index / 64) >> (handle.index % 64) & 1) == 0; });
}

// For a slot whose GPU copy was overwritten while the CPU value stayed the same. The access above
// the push only checks the range; listing a slot twice merely records the same value twice.
void Hierarchy::mark_local_transform_dirty(std::uint32_t slot) {
  (void)at(local_transforms_, slot);
  dirty_local_transforms_.push_back(slot);
  transforms_changed_ = true;
}

void Hierarchy::set_geometry_instance_record(std::uint32_t slot, std::unique_ptr<GeometryInstanceRecord> record) {
  at(nodes_, slot).geometry_instance_record = std::move(record);
}

void Hierarchy::set_transform_overrides(std::shared_ptr<api::Buffer> overrides) {
  transform_overrides_ = std::move(overrides);
}

// --- Mesh registration and animation bindings -------------------------------------

MeshUpdate Hierarchy::mesh_update(const MeshDataSource& meshes) {
  TAVIK_CPU_MARKER("tavik_scene_runtime::hierarchy::Hierarchy::mesh_update");
  MeshUpdate result;
  result.undone = std::exchange(removed_meshes_, {});
  for (auto entry = pending_meshes_.begin(); entry != pending_meshes_.end();) {
    const NodeHandle node = entry->first;
    NodeRecord& record = nodes_[node.index];
    if (entry->second.has_value()) {
      const SharedMesh& mesh = *entry->second;
      // A mesh whose data has not arrived stays queued for a later call, and the node keeps its
      // present mesh until then.
      if (!meshes.has_mesh_data(mesh.key())) {
        ++entry;
        continue;
      }
      if (record.mesh.has_value()) result.undone.emplace_back(node, *record.mesh);
      record.mesh = mesh;
      result.added.emplace_back(node, mesh);
    } else if (record.mesh.has_value()) {
      removed_meshes_.emplace_back(node, *record.mesh);
      record.mesh.reset();
    }
    entry = pending_meshes_.erase(entry);
  }
  if (!result.undone.empty() || !result.added.empty()) dirty_ |= dirty::kMeshes;

  // Ended registrations go first. nodes_with_mesh_ is keyed by slot, so for a node that changes
  // mesh, or a slot reused since its removal, adding first would overwrite the position that the
  // removal needs.
  for (const auto& [node, mesh] : result.undone) {
    std::vector<NodeHandle>* nodes = nodes_per_mesh_.get_mut(mesh.key());
    TAVIK_ASSERT(nodes != nullptr, "{} was registered with a mesh that has no node list", node.debug_text());
    const auto found = std::ranges::find(*nodes, node);
    TAVIK_ASSERT(found != nodes->end(), "{} is missing from its mesh's node list", node.debug_text());
    *found = nodes->back();
    // The last node has been moved into the gap, so the order within a mesh's list is not stable.
    nodes->pop_back();
    nodes_with_mesh_.remove(node.index);
  }
  for (const auto& [node, mesh] : result.added) {
    if (std::vector<NodeHandle>* nodes = nodes_per_mesh_.get_mut(mesh.key())) {
      nodes->push_back(node);
    } else {
      nodes_per_mesh_.insert(mesh, {node});
    }
    nodes_with_mesh_.add(node.index);
  }
  // Checked after the removals above, when a dropped mesh should have no nodes left in its list.
  for (const std::vector<NodeHandle>& released : nodes_per_mesh_.drain_released()) {
    TAVIK_ASSERT(released.empty(), "Mesh was dropped but nodes still referred to it!");
  }
  return result;
}

// Binds each target to its track and the controller's state, replacing an earlier animation. A
// stale target handle stops the program in checked_handle.
void Hierarchy::apply_animation_changes(std::span<const ControllerAnimationChange> changes) {
  for (const ControllerAnimationChange& change : changes) {
    for (const auto& [target, track] : change.targets) {
      nodes_[checked_handle(target).index].animation = NodeAnimation{change.state, track};
    }
    dirty_ |= dirty::kAnimationAttachments;
  }
}

}  // namespace tavik_scene_runtime::hierarchy
