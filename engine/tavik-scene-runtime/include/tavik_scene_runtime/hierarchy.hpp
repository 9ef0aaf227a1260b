#pragma once
// `Hierarchy`: the transform tree of one world. Every placed thing of a scene
// is a node with a local 4x4 transform relative to its parent; nodes are
// addressed by versioned `NodeHandle`s, so a handle to a removed and reused
// slot is refused. Besides the tree the hierarchy keeps each node's bindings
// (mesh, node animation, skeleton joint, procedural mesh, geometry-instance
// record), derived lists rebuilt once per frame by `update`, and the GPU side:
// per-slot arrays mirrored into GPU buffers and the compute passes that turn
// local transforms into world and inverse-transpose world transforms.
//
// The world owns one hierarchy and calls, once per frame and in this order:
// `apply_animation_changes`, `update`, `flush_valid_and_parent_arrays`,
// `upload_local_transforms`, `apply_local_transform_overrides`,
// `calculate_world_space_transforms`, `calculate_inverse_transpose_transforms`,
// `mesh_update`, `flush_nodes_with_mesh_array`. Mutations may happen between
// these calls; derived lists show them after the next `update`.
//
// Thread safety: render thread only, with exclusive access. The one
// cross-thread path is the release of a shared mesh reference, which may
// happen on any thread and reaches the hierarchy through a channel.
// Failures of callers' requests are `HierarchyError` values; broken
// invariants and misuse of the accessors stop the program.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "tavik_collections/tracking_map.hpp"
#include "tavik_entity/component_event_log.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_gpu_shared/retained_gpu_array.hpp"
#include "tavik_model_api/model_asset.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_scene_runtime::hierarchy {

namespace api = tavik_render_backend_api;

// Element reservation of the hierarchy's GPU arrays, in pages of 8192 elements.
extern constinit const tavik_feature_toggles::FeatureToggle<std::uint32_t> kGpuArrayReservationPages;

// Column-major: element 4 * column + row; column 3 holds the translation.
using Mat4 = std::array<float, 16>;
inline constexpr Mat4 kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// a * b in the column-major convention above.
Mat4 multiply(const Mat4& a, const Mat4& b);
float determinant(const Mat4& m);

// A node's slot and the slot's generation when the handle was made. Version 0
// is unversioned and matches any version of the same slot; the hierarchy
// never stores an unversioned handle.
struct NodeHandle {
  std::uint32_t index = 0;
  std::uint32_t version = 0;

  friend constexpr bool operator==(NodeHandle a, NodeHandle b) {
    return a.index == b.index && (a.version == 0 || b.version == 0 || a.version == b.version);
  }
  // "NodeHandle(12v3)", or "NodeHandle(12)" when unversioned.
  std::string debug_text() const;
};

// Hashes the index alone, so that handles equal under the unversioned rule hash alike.
struct NodeHandleHash {
  std::size_t operator()(NodeHandle handle) const noexcept { return handle.index; }
};
// Index, then version: the iteration order of the hierarchy's handle sets.
struct NodeHandleOrder {
  constexpr bool operator()(NodeHandle a, NodeHandle b) const {
    return a.index != b.index ? a.index < b.index : a.version < b.version;
  }
};
using NodeHandleSet = std::set<NodeHandle, NodeHandleOrder>;

// The world transforms are computed one tree level after another, each level
// a dispatch that waits for the one before (about 3 ms a level on a CPU
// device): a model's node tree may be this many levels deep, which keeps a
// changed frame of such a tree under a second. Skeletons and scene graphs
// are a few dozen levels deep.
inline constexpr std::size_t kMaxModelTreeDepth = 256;

enum class HierarchyError : std::uint8_t {
  RemoveWithChildren,
  RemoveRootNode,
  ParentRootNode,
  NoUpdateAfterMutate,
  DoubleDeletedNode,
  BadVersion,
  // A re-parenting that names a node that is not live, or that would put a
  // node under itself or one of its descendants.
  Unknown,
};
// The variant's name.
std::string_view debug_text(HierarchyError error);

// A mesh as the mesh composer hands it out: a shared reference whose release
// by its last holder (on any thread) tells every map that stored its key.
using MeshKey = tavik_collections::SlotKey;
using SharedMesh = tavik_collections::TrackedKey;

// What the mesh composer tells mesh registration: whether a mesh's runtime
// data exists yet (the mesh is streamed in). A key that names no live mesh is
// the composer's broken invariant.
class MeshDataSource {
 public:
  virtual ~MeshDataSource() = default;
  virtual bool has_mesh_data(MeshKey key) const = 0;
};

// The animation composer's state objects that nodes are bound to; the
// composer derives its own state types from these.
class NodeAnimationState {
 public:
  virtual ~NodeAnimationState() = default;
};
class SkeletonState {
 public:
  virtual ~SkeletonState() = default;
  // The frame of the skeleton's last pose update; none before its first. The
  // BLAS composer refits an animated instance's structures only once this
  // passes their last build or refit.
  virtual std::optional<std::uint64_t> last_pose_update_frame() const { return std::nullopt; }
};

// The geometry-instance indices' allocation for a node with a mesh; the
// world's render bindings derive their record from it. Dropping it releases
// the allocation.
class GeometryInstanceRecord {
 public:
  virtual ~GeometryInstanceRecord() = default;
};

struct NodeAnimation {
  std::shared_ptr<NodeAnimationState> state;
  std::uint32_t track = 0;
};

struct SkeletonJoint {
  std::shared_ptr<SkeletonState> state;
  std::uint32_t joint = 0;
};

struct NodeRecord {
  std::optional<NodeAnimation> animation{};
  std::optional<SkeletonJoint> skeleton_attachment{};
  // The mesh the node shows; set only once that mesh is streamed in.
  std::optional<SharedMesh> mesh{};
  // Kept alive for the procedural mesh system; no derived list depends on it.
  std::optional<SharedMesh> procedural_mesh{};
  std::unique_ptr<GeometryInstanceRecord> geometry_instance_record{};
  std::uint32_t child_count = 0;
  // Absent only for the root (and for free slots).
  std::optional<NodeHandle> parent;
};

// The changes `Hierarchy::update_node` applies, in the order given.
namespace node_change {
struct Transform {
  Mat4 matrix = kIdentity;
};
// Absent: the root.
struct Parent {
  std::optional<NodeHandle> parent;
};
struct Animation {
  std::optional<NodeAnimation> animation;
};
struct SkeletonAttachment {
  std::optional<SkeletonJoint> attachment;
};
// Queued and applied by `Hierarchy::mesh_update` once the mesh is streamed in;
// absent clears the node's mesh there.
struct Mesh {
  std::optional<SharedMesh> mesh;
};
struct ProceduralMesh {
  std::optional<SharedMesh> mesh;
};
}  // namespace node_change

using NodeChange = std::variant<node_change::Transform, node_change::Parent, node_change::Animation,
                                node_change::SkeletonAttachment, node_change::Mesh, node_change::ProceduralMesh>;

struct NodeDesc {
  Mat4 local_transform = kIdentity;
  std::optional<SharedMesh> mesh{};
  // Absent: the root. Must be live.
  std::optional<NodeHandle> parent{};
};

// A model's node tree placed in the hierarchy.
struct ModelHierarchyInstance {
  // The instance root first, then the model nodes in creation order.
  std::vector<NodeHandle> handles;
  NodeHandle root;
  // Per model node, the position of its handle in `handles`.
  std::vector<std::uint32_t> node_to_handle;
};

// What `Hierarchy::update` hands over.
struct HierarchyUpdate {
  // Nodes whose mirrored flag flipped since the previous update.
  std::vector<NodeHandle> mirror_changed;
  // Whether anything changed since the previous update.
  bool changed = false;
};

using MeshRegistration = std::pair<NodeHandle, SharedMesh>;
struct MeshUpdate {
  std::vector<MeshRegistration> added;
  std::vector<MeshRegistration> undone;
};

// One changed animation controller: the state its nodes are animated from and
// the (node, track) pairs it drives. The world gathers these from the
// controllers changed since `Hierarchy::animation_cursor`.
struct ControllerAnimationChange {
  std::shared_ptr<NodeAnimationState> state;
  std::vector<std::pair<NodeHandle, std::uint32_t>> targets;
};

// The dirty bits that `Hierarchy::update` consumes.
namespace dirty {
inline constexpr std::uint8_t kLocalTransforms = 0x01;
inline constexpr std::uint8_t kParents = 0x02;
inline constexpr std::uint8_t kLeaves = 0x04;
inline constexpr std::uint8_t kSkeletonAttachments = 0x08;
inline constexpr std::uint8_t kAnimationAttachments = 0x10;
inline constexpr std::uint8_t kValidNodes = 0x20;
inline constexpr std::uint8_t kMeshes = 0x40;
inline constexpr std::uint8_t kAll = 0x7F;
}  // namespace dirty

// Byte size of one GPU element of the transform buffers.
inline constexpr std::uint64_t kWorldTransformSize = 64;
inline constexpr std::uint64_t kInverseTransposeSize = 36;
// A transform override: the slot (u32) followed by its new local transform.
inline constexpr std::uint64_t kTransformOverrideSize = 68;

// A pool of two buffers that consecutive requests alternate between, so the
// buffer written by the previous computation stays intact.
class AlternatingGpuBuffer {
 public:
  explicit AlternatingGpuBuffer(std::string name) : name_(std::move(name)) {}
  std::shared_ptr<api::Buffer> request(api::Device& device, std::uint64_t element_size, std::uint64_t count,
                                       const api::BufferCreateDesc& desc);
  // Each slot whose buffer is not `in_use` lets its buffer go.
  void release_other(const std::shared_ptr<api::Buffer>& in_use);
  const std::array<std::shared_ptr<api::Buffer>, 2>& buffers() const { return buffers_; }

 private:
  std::string name_;
  std::array<std::shared_ptr<api::Buffer>, 2> buffers_;
  std::uint64_t counter_ = 0;
};

// One buffer, replaced when a request outgrows it.
class ReusedGpuBuffer {
 public:
  explicit ReusedGpuBuffer(std::string name) : name_(std::move(name)) {}
  std::shared_ptr<api::Buffer> request(api::Device& device, std::uint64_t element_size, std::uint64_t count,
                                       const api::BufferCreateDesc& desc);

 private:
  std::string name_;
  std::shared_ptr<api::Buffer> buffer_;
  std::uint64_t counter_ = 0;
};

// Slot indices in dense order, mirrored into a GPU array; removal moves the
// last member into the hole.
class DenseNodeList {
 public:
  DenseNodeList(std::string name, std::uint64_t reservation);
  void add(std::uint32_t slot);
  // The slot must be a member ("removing a node index that is not in the dense list").
  void remove(std::uint32_t slot);
  std::span<const std::uint32_t> members() const { return members_; }
  bool contains(std::uint32_t slot) const { return positions_.contains(slot); }
  void upload(api::Device& device, api::CommandBuffer& command_buffer) { gpu_.upload(device, command_buffer); }
  const std::shared_ptr<api::Buffer>& buffer() const { return gpu_.buffer(); }

 private:
  tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<std::uint32_t> gpu_;
  std::vector<std::uint32_t> members_;
  std::unordered_map<std::uint32_t, std::uint32_t> positions_;
};

// What the GPU passes record with.
struct HierarchyGpuContext {
  api::Device& device;
  api::CommandBuffer& command_buffer;
  const tavik_shader_database::ShaderPipelineSource& shaders;
};

class Hierarchy {
 public:
  // The root node (slot 0, version 1, identity) and the empty GPU arrays,
  // sized by `kGpuArrayReservationPages`.
  Hierarchy();
  Hierarchy(const Hierarchy&) = delete;
  Hierarchy& operator=(const Hierarchy&) = delete;

  // --- Tree edits -----------------------------------------------------------
  // The parent must be live (the program stops otherwise).
  NodeHandle add_node(NodeDesc desc);
  // Places a model's node tree under a new instance root (itself under the
  // root). Model nodes a malformed tree names out of range or more than once
  // are logged and skipped; a node never placed maps to the instance root. A
  // tree deeper than `kMaxModelTreeDepth` is refused with an error: the model
  // is placed as its instance root alone.
  ModelHierarchyInstance add_model_hierarchy(const tavik_model_api::ModelHierarchyAsset& model_hierarchy,
                                             const Mat4& root_transform);
  // Applies the changes in order; on an error the earlier ones stay applied
  // and the rest are dropped. A stale handle or one of a removed node:
  // `BadVersion`, nothing applied. Re-parenting the root: `ParentRootNode`. A
  // new parent that is not live or lies in the node's own subtree: `Unknown`.
  std::expected<void, HierarchyError> update_node(NodeHandle handle, std::vector<NodeChange> changes);
  std::expected<void, HierarchyError> update_node(NodeHandle handle, NodeChange change);
  // Children must come before their parents; the first failure stops and is
  // returned, earlier removals stay done.
  std::expected<void, HierarchyError> remove_nodes(std::span<const NodeHandle> handles);

  // --- Per frame --------------------------------------------------------------
  // Rebuilds the derived lists whose dirty bit is set.
  HierarchyUpdate update();
  // Registers pending meshes that are streamed in and undoes registrations of
  // removed, cleared and replaced meshes.
  MeshUpdate mesh_update(const MeshDataSource& meshes);
  void apply_animation_changes(std::span<const ControllerAnimationChange> changes);
  tavik_entity::ChangeCursor& animation_cursor() { return animation_cursor_; }

  // --- GPU side (record into the frame's command buffer and compute encoder) --
  void flush_valid_and_parent_arrays(api::Device& device, api::CommandBuffer& command_buffer);
  std::shared_ptr<api::Buffer> upload_local_transforms(api::Device& device, api::CommandBuffer& command_buffer);
  void apply_local_transform_overrides(const HierarchyGpuContext& context, api::ComputeCommandEncoder& encoder,
                                       const std::shared_ptr<api::Buffer>& local_transforms);
  // One dispatch per depth of the tree, the root's first: each node's world
  // transform is its parent's (written by the dispatch before) times its
  // local transform, so a chain of any depth costs one product per node.
  std::shared_ptr<api::Buffer> calculate_world_space_transforms(const HierarchyGpuContext& context,
                                                                api::ComputeCommandEncoder& encoder,
                                                                const std::shared_ptr<api::Buffer>& local_transforms,
                                                                const std::shared_ptr<api::Buffer>& parent_indices);
  std::shared_ptr<api::Buffer> calculate_inverse_transpose_transforms(
      const HierarchyGpuContext& context, api::ComputeCommandEncoder& encoder,
      const std::shared_ptr<api::Buffer>& world_transforms);
  void flush_nodes_with_mesh_array(api::Device& device, api::CommandBuffer& command_buffer);
  // A buffer of 68-byte override records, consumed by the next
  // `apply_local_transform_overrides`.
  void set_transform_overrides(std::shared_ptr<api::Buffer> overrides);

  // Present after the first flush.
  const std::shared_ptr<api::Buffer>& valid_node_indices_buffer() const { return valid_node_indices_.buffer(); }
  const std::shared_ptr<api::Buffer>& parent_indices_buffer() const { return parent_indices_gpu_.buffer(); }
  const std::shared_ptr<api::Buffer>& nodes_with_mesh_buffer() const { return nodes_with_mesh_.buffer(); }
  std::uint32_t nodes_with_mesh_count() const { return static_cast<std::uint32_t>(nodes_with_mesh_.members().size()); }

  // --- Reads -----------------------------------------------------------------
  NodeHandle root() const { return root_; }
  std::uint32_t valid_count() const { return valid_count_; }
  // Every slot ever created, live or not.
  std::uint32_t slot_count() const { return static_cast<std::uint32_t>(local_transforms_.size()); }
  // Whether the handle names a live node (the unversioned rule applies).
  bool is_live(NodeHandle handle) const;
  // Whether a mesh change of the node waits for its mesh to stream in.
  bool has_pending_mesh(NodeHandle handle) const { return pending_meshes_.contains(handle); }
  // The current handle of a live slot.
  std::optional<NodeHandle> handle_of(std::uint32_t slot) const;
  const NodeRecord& node(std::uint32_t slot) const;
  const Mat4& local_transform(std::uint32_t slot) const;
  bool mirrored(std::uint32_t slot) const;
  std::uint8_t dirty_bits() const { return dirty_; }

  // `NoUpdateAfterMutate` while a tree change waits for `update`.
  std::expected<std::span<const NodeHandle>, HierarchyError> children_of(std::uint32_t slot) const;
  // Stops the program while a skeleton attachment change waits for `update`.
  std::span<const NodeHandle> skeleton_attached_nodes() const;
  std::span<const NodeHandle> leaf_nodes() const { return leaf_nodes_; }
  std::span<const NodeHandle> valid_handles() const { return valid_handles_; }
  std::span<const std::uint32_t> valid_node_indices() const { return valid_node_indices_.members(); }
  // Live nodes by depth (as of the last `update`): the root alone, then its
  // children, then theirs. A tree of depth d has d + 1 levels.
  std::uint32_t level_count() const { return static_cast<std::uint32_t>(level_starts_.size() - 1); }
  std::span<const std::uint32_t> nodes_with_mesh() const { return nodes_with_mesh_.members(); }
  std::span<const NodeHandle> nodes_of_mesh(const SharedMesh& mesh) const;

  // Product of the local transforms from the root down to the node; a stale
  // handle on the way stops the program.
  Mat4 world_transform(NodeHandle handle) const;
  // The same product without the root's own transform.
  Mat4 root_relative_transform(NodeHandle handle) const;
  // The node's parent, its parent, ... up to and including the root.
  std::vector<NodeHandle> ancestors(NodeHandle handle) const;

  // Keeps, in place and in order, the handles whose slot holds a live node (by
  // slot: a reused slot keeps its handle). A slot past every slot ever created stops the program.
  void retain_live_slots(std::vector<NodeHandle>& handles) const;

  // --- Small mutators ----------------------------------------------------------
  // After a GPU pass overwrote the slot's local transform: upload the CPU copy again.
  void mark_local_transform_dirty(std::uint32_t slot);
  void set_geometry_instance_record(std::uint32_t slot, std::unique_ptr<GeometryInstanceRecord> record);

  // Frames in a row that reused the cached world transforms.
  std::uint32_t unchanged_frames() const { return unchanged_frames_; }
  const AlternatingGpuBuffer& world_transforms_pool() const { return world_transforms_pool_; }

 private:
  // Tests reach slot generations through it.
  friend class HierarchyTestPeer;

  NodeHandle checked_handle(NodeHandle handle) const;
  // The versioned handle of a live node, or `BadVersion`.
  std::expected<NodeHandle, HierarchyError> node_to_update(NodeHandle handle) const;
  std::uint32_t allocate_slot();
  void flip_mirrored_subtree(NodeHandle node);
  std::expected<void, HierarchyError> apply_change(NodeHandle node, NodeChange& change);
  std::expected<void, HierarchyError> reparent(NodeHandle node, std::optional<NodeHandle> target);
  void detach_child(NodeHandle parent, NodeHandle child);
  void attach_child(NodeHandle parent, NodeHandle child);
  std::expected<void, HierarchyError> remove_node(NodeHandle handle);
  void rebuild_children();
  void rebuild_levels();

  std::vector<NodeRecord> nodes_;
  std::vector<std::uint32_t> generations_;
  std::vector<std::uint8_t> mirrored_;
  std::vector<std::uint64_t> valid_bits_;
  std::unordered_map<NodeHandle, NodeHandleSet, NodeHandleHash> children_;
  NodeHandleSet leaf_set_;
  NodeHandleSet skeleton_attached_set_;
  std::vector<Mat4> local_transforms_;
  AlternatingGpuBuffer world_transforms_pool_{"World Transforms"};
  std::shared_ptr<api::Buffer> cached_world_transforms_;
  std::optional<std::pair<std::shared_ptr<api::Buffer>, std::shared_ptr<api::Buffer>>> cached_it_input_;
  ReusedGpuBuffer it_world_transforms_pool_{"IT World Transforms"};
  std::vector<NodeHandle> parents_;
  DenseNodeList valid_node_indices_;
  DenseNodeList nodes_with_mesh_;
  tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<std::uint32_t> parent_indices_gpu_;
  // Slots level by level; level d holds entries level_starts_[d] to level_starts_[d + 1] - 1.
  tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<std::uint32_t> level_order_gpu_;
  std::vector<std::uint32_t> level_starts_{0, 1};
  tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<Mat4> local_transforms_gpu_;
  std::vector<std::uint32_t> dirty_local_transforms_;
  std::vector<NodeHandle> leaf_nodes_;
  std::vector<NodeHandle> skeleton_attached_nodes_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> children_ranges_;
  std::vector<NodeHandle> children_flat_;
  std::vector<NodeHandle> valid_handles_;
  std::vector<NodeHandle> mirror_changed_;
  std::shared_ptr<api::Buffer> transform_overrides_;
  tavik_collections::TrackingSecondaryMap<MeshKey, std::vector<NodeHandle>> nodes_per_mesh_;
  std::unordered_map<NodeHandle, std::optional<SharedMesh>, NodeHandleHash> pending_meshes_;
  std::vector<MeshRegistration> removed_meshes_;
  tavik_entity::ChangeCursor animation_cursor_;
  std::size_t free_word_hint_ = 0;
  std::uint32_t valid_count_ = 0;
  NodeHandle root_{0, 1};
  std::uint8_t dirty_ = dirty::kAll;
  std::uint32_t unchanged_frames_ = 0;
  bool transforms_changed_ = true;
};

}  // namespace tavik_scene_runtime::hierarchy
