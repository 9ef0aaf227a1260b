#pragma once
// The classical ray-tracing path's top level: every node that shows a mesh
// with bottom-level structures has one instance, a 12-byte record from which
// three kernels fill the node's 64-byte TLAS instance on the GPU (id, mask,
// shader-table offset and flags; the node's world transform; the address of
// the LOD the designation chose). The top level over them is built each frame
// while "eb61e44ce732cdaf" is non-zero; a second, one-instance top level holds
// the selected node. The top level takes its instances along a Morton
// (Z-order) curve through their boxes' centres, ordered again whenever the
// set of instances changes; instances that only move keep their places, which
// stays correct and costs only some trace speed until the next change.
// Render thread only.

#include <tavik_acceleration_structures/acceleration_structure_builder.hpp>
#include <tavik_collections/slot_map.hpp>
#include <tavik_model_streamer/mesh.hpp>
#include <tavik_render_backend_api/acceleration_structure.hpp>
#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_shader_database/shader_pipeline_source.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace tavik_scene_runtime::ray_traced_world {

namespace api = tavik_render_backend_api;

inline constexpr std::string_view kLogTarget = "tavik_scene_runtime::ray_traced_world";

// Words: node index | mask << 24; shader-table offset 0 | flags 0x01 (no triangle culling) << 24;
// the first element of the structure's range in "Blas Handles".
struct NodeBlasInstanceData {
  std::array<std::uint32_t, 3> words{};
  friend bool operator==(const NodeBlasInstanceData&, const NodeBlasInstanceData&) = default;
};

// Category 0 to 3 picks mask bit 0 to 3; any other category is taken as 0 with a warning,
// since an instance of mask 0 could never be hit.
std::uint8_t instance_mask(std::uint32_t mask_category);

// Water takes a category of its own (mask bit 3, as the meshlet world gives
// water meshes): the sun's shadow rays leave it out, so the ground under the
// water is lit through it, while every other ray still meets the surface.
inline constexpr std::uint32_t kWaterMaskCategory = 3;
// The category of an instance of a mesh of `type`: water's own, 0 for the rest.
std::uint32_t mask_category(tavik_model_streamer::mesh::MeshType type);
NodeBlasInstanceData node_blas_instance_data(std::uint32_t node_index, std::uint32_t mask_category,
                                             std::uint32_t first_handle);

struct NodeKey {
  std::uint32_t index = 0;
  std::uint32_t version = 0;
  friend bool operator==(const NodeKey&, const NodeKey&) = default;
};

// What a node's mesh gives its instance. `local_centre`: the centre of the
// mesh's box in its own space; the node's affine world transform takes it to
// the centre of the instance's world box.
struct BlasInstanceSource {
  std::uint32_t first_handle = 0;
  std::uint32_t mask_category = 0;
  std::array<float, 3> local_centre{};
};

// The Morton code of `point` within `bounds_min`..`bounds_max`: 21 bits an
// axis, x in the lowest bit. Points outside the bounds take their edge.
std::uint64_t morton_code(const std::array<float, 3>& point, const std::array<float, 3>& bounds_min,
                          const std::array<float, 3>& bounds_max);
// The indices of `centres` ordered along the Morton curve over their common
// bounds; equal codes keep the given order.
std::vector<std::uint32_t> spatial_order(std::span<const std::array<float, 3>> centres);

// An attached instance: its record, its node and its mesh's box centre.
struct AttachedInstance {
  NodeBlasInstanceData record;
  NodeKey node;
  std::array<float, 3> local_centre{};
};

// The selection variant (true) or a LOD index, clamped to the last built top level.
struct TlasRequest {
  bool selection = false;
  std::uint32_t lod = 0;
};

struct RtUpdateContext {
  std::shared_ptr<api::Device> device;
  const tavik_shader_database::ShaderPipelineSource* shaders = nullptr;
  const tavik_acceleration_structures::AccelerationStructureBuilder* builder = nullptr;
  api::CommandBuffer* command_buffer = nullptr;
  std::shared_ptr<api::Buffer> node_transforms;    // column-major 4x4 per node slot
  std::shared_ptr<api::Buffer> blas_handles;       // 64-bit addresses
  std::shared_ptr<api::Buffer> node_selected_lod;  // u32 per node slot
  std::optional<NodeKey> selection;
  // The node's world transform (column-major 4x4) as the CPU knows it, none
  // for a node that is gone; it places the instances along the curve. Unset:
  // they follow their node slots.
  std::function<std::optional<std::array<float, 16>>(NodeKey)> node_world_transform;
  bool force_update = false;
  bool rebuild_tlas = false;
};

struct BlasInstanceSet {
  std::shared_ptr<api::Buffer> node_blas_instance_data;
  std::shared_ptr<api::Buffer> blas_instances;
  std::uint32_t count = 0;
};

struct RtTlas {
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas;
  std::shared_ptr<api::Buffer> backing_buffer;
  std::shared_ptr<api::TopLevelBuildInfo> build_info;
};

class RayTracedWorld {
 public:
  explicit RayTracedWorld(std::optional<api::BuildFlags> tlas_build_flags_override);

  // No source detaches the node's instance; a new source replaces it. The old
  // instance leaves in the next update.
  void attach_blas_instance(NodeKey node, std::optional<BlasInstanceSource> source);
  void update(const RtUpdateContext& context);
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas(const TlasRequest& request) const;

  // The live instances, in the order they were attached; the sets' buffers
  // and the top level hold them in spatial order.
  std::span<const AttachedInstance> instances() const { return instances_.values(); }
  const std::optional<BlasInstanceSet>& instance_set() const { return instance_set_; }
  const std::optional<BlasInstanceSet>& selection_set() const { return selection_set_; }

 private:
  static constexpr std::uint32_t kInstancesDirty = 1;
  static constexpr std::uint32_t kSelectionDirty = 2;

  // The live records in the top level's order.
  std::vector<NodeBlasInstanceData> ordered_records(const RtUpdateContext& context) const;
  BlasInstanceSet create_set(api::Device& device, std::span<const NodeBlasInstanceData> records) const;
  RtTlas create_tlas(const RtUpdateContext& context, const BlasInstanceSet& set) const;
  void update_instance_buffers(const RtUpdateContext& context, const BlasInstanceSet& set, bool data_pass) const;
  void update_blas_handles(const RtUpdateContext& context, const BlasInstanceSet& set) const;

  tavik_collections::DenseSlotMap<AttachedInstance> instances_;
  std::vector<tavik_collections::SlotKey> released_;
  std::vector<RtTlas> tlases_;
  std::vector<std::shared_ptr<api::TopLevelAccelerationStructure>> last_built_;
  std::optional<api::BuildFlags> build_flags_override_;
  struct NodeKeyHash {
    std::size_t operator()(const NodeKey& key) const {
      return std::hash<std::uint64_t>{}(std::uint64_t{key.index} << 32 | key.version);
    }
  };
  std::unordered_map<NodeKey, tavik_collections::SlotKey, NodeKeyHash> nodes_;
  std::optional<RtTlas> selection_tlas_;
  std::optional<BlasInstanceSet> instance_set_;
  std::shared_ptr<api::TopLevelAccelerationStructure> last_built_selection_;
  std::optional<BlasInstanceSet> selection_set_;
  std::optional<NodeKey> selection_;
  std::uint32_t dirty_ = kInstancesDirty | kSelectionDirty;
};

}  // namespace tavik_scene_runtime::ray_traced_world
