#pragma once
// `World`: the running form of one loaded benchmark scene. It owns the
// transform hierarchy, the component store, the mesh database and composer,
// the geometry-instance lists and the neighbour systems (physics, animation,
// materials, raster and ray-traced worlds, ...), and once per frame
// (`update`) runs their steps in a fixed order, recording all GPU work into
// the frame's command buffer. Renderers never walk entities: after the update
// they read the buffers the world leaves behind (transforms, node lists,
// per-node mesh data, level-of-detail outputs, bindings), normally through
// `render_graph_mesh_bindings`.
//
// The application's frame function creates the world once and calls
// `update` (or only `streaming_update` while the scene stands still) on the
// render thread, which holds the world exclusively. Broken invariants stop the
// program; the update has no error result.

#include <tavik_acceleration_structures/acceleration_structure_builder.hpp>
#include <tavik_entity/component_store.hpp>
#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_global_time/global_time.hpp>
#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/queue.hpp>
#include <tavik_render_graph/render_graph.hpp>
#include <tavik_scene_runtime_api/mesh_bindings.hpp>
#include <tavik_shader_database/shader_pipeline_source.hpp>
#include <tavik_streaming_system/streaming_system.hpp>
#include <tavik_virtual_texture/system.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/hierarchy_visualizer.hpp"
#include "tavik_scene_runtime/mesh_composer.hpp"
#include "tavik_scene_runtime/mesh_data.hpp"
#include "tavik_scene_runtime/mesh_instance_stats.hpp"
#include "tavik_scene_runtime/navigation_world_navmesh.hpp"
#include "tavik_scene_runtime/world_geometry_instance_indices.hpp"
#include "tavik_scene_runtime/world_neighbours.hpp"

namespace tavik_scene_runtime::world {

class ClusterWorldResidency;

// The cluster (meshlet) path switch, read afresh wherever the world branches.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kClusterPath;
// Allows the meshlet ray-traced world when the device has cluster acceleration structures.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kMeshletRaytracing;
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kUnusedWorldSetting;
// Copied by the G-buffer and path-tracing passes into their constants.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kGBufferSceneFlag;

// The per-frame parameters the frame function builds.
struct WorldUpdateParams {
  struct ProceduralCamera {
    std::uint32_t present = 0;  // non-zero: `matrix` is given
    std::array<float, 16> matrix{};
  } procedural_camera;
  struct SkinnedCulling {
    std::array<float, 16> view_projection{};
    float value = 0;
  };
  std::optional<SkinnedCulling> skinned_culling;
  // Used instead of the clock's total time by animation and procedural textures.
  std::optional<tavik_global_time::Duration> time_override;
  std::array<std::uint32_t, 2> blas_values{};
  // Records the ray-tracing structures; without one the ray-tracing steps record nothing.
  const tavik_acceleration_structures::AccelerationStructureBuilder* acceleration_structure_builder = nullptr;
  // The world's update counter, which `World::update` writes here for its neighbours.
  std::uint64_t frame_index = 0;
  struct LodView {
    std::uint32_t has_angles = 0;
    float horizontal_angle = 0;
    float vertical_angle = 0;
    std::array<float, 3> camera_position{};
  } lod_view;
  // The world editor's forced LOD of one node (`ForcedLod`): present (1) or not (0), node slot, LOD.
  struct LodOverride {
    std::uint32_t present = 0;
    std::uint32_t node_slot = 0;
    std::uint32_t lod = 0;
  } lod_override;
  std::array<bool, 5> ray_tracing_flags{};
  bool play_animations = false;
  // The editor's selected node, a live versioned handle; none: nothing is
  // selected. The classical ray-traced world keeps a one-instance top level
  // over it (`tlas` with `separate`).
  std::optional<hierarchy::NodeHandle> selected_node;
};

// The GPU context the frame function hands to the update.
struct WorldGpuContext {
  void* ray_tracing_context = nullptr;  // passed to the ray-tracing systems only
  std::shared_ptr<tavik_render_backend_api::Device> device;
  std::shared_ptr<tavik_render_backend_api::Queue> queue;
  std::mutex* queue_mutex = nullptr;
  const tavik_shader_database::ShaderPipelineSource* shaders = nullptr;
};

// World transforms of this update, their inverse transposes, and the previous
// update's world transforms when they are another buffer object.
struct TransformBuffers {
  std::shared_ptr<tavik_render_backend_api::Buffer> world;
  std::shared_ptr<tavik_render_backend_api::Buffer> inverse_transpose;
  std::shared_ptr<tavik_render_backend_api::Buffer> previous;
};

// A named buffer that grows with 12.5 % headroom and never shrinks.
class NamedGpuBuffer {
 public:
  explicit NamedGpuBuffer(std::string name) : name_(std::move(name)) {}
  // The current buffer when it holds `count` elements, else a new one of
  // element_size x (count + count / 8) bytes (one element for count 0).
  const std::shared_ptr<tavik_render_backend_api::Buffer>& ensure(tavik_render_backend_api::Device& device,
                                                                  std::uint64_t element_size, std::uint64_t count);
  const std::shared_ptr<tavik_render_backend_api::Buffer>& buffer() const { return buffer_; }
  std::uint64_t requests() const { return requests_; }

 private:
  std::string name_;
  std::shared_ptr<tavik_render_backend_api::Buffer> buffer_;
  std::uint64_t requests_ = 0;
};

// What the world hands the level-of-detail selection and keeps of it.
struct LodOutputs {
  std::shared_ptr<tavik_render_backend_api::Buffer> selected_lod;       // "Node Selected LOD Buffer"
  std::shared_ptr<tavik_render_backend_api::Buffer> mesh_part_offsets;  // "Node MeshPart Offsets"
  std::shared_ptr<tavik_render_backend_api::Buffer> mesh_part_counts;   // "Node MeshPart Counts"
  bool designated = false;  // a dispatch wrote them; otherwise they hold zeros
};

struct WorldCreateInfo {
  bool terrain_flag = false;
  std::uint8_t streaming_flag = 0;
  std::shared_ptr<tavik_render_backend_api::Device> device;
  const tavik_shader_database::ShaderPipelineSource* shaders = nullptr;
  std::shared_ptr<tavik_render_backend_api::Pipeline> freelist_pipeline;  // "patch_freelist_buffer"
};

// What a node with a mesh keeps of its geometry-instance registration.
class MeshInstanceRecordHolder final : public hierarchy::GeometryInstanceRecord {
 public:
  MeshInstanceRecordHolder(MeshInstanceHandle handle, std::uint32_t mesh) : handle(std::move(handle)), mesh(mesh) {}
  MeshInstanceHandle handle;
  std::uint32_t mesh;  // the mesh-database key of the instance's mesh
};

class World {
 public:
  // Builds the world and its members; the neighbour systems come from the
  // caller (null optional ones stay absent). Ray tracing members are dropped
  // when the device cannot trace rays.
  static std::unique_ptr<World> create(WorldCreateInfo info, WorldNeighbours neighbours);
  // The same for a streaming system, whose build recipe must be set; adds the
  // "texture tiles" storage queue and, on the cluster path, "cluster pages".
  static std::expected<std::unique_ptr<World>, tavik_streaming_system::StreamingSystemError> create(
      WorldCreateInfo info, WorldNeighbours neighbours, tavik_streaming_system::StreamingSystem& streaming);
  // Waits for the GPU before the members go.
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  // The frame step; returns the command buffer to continue with and submit.
  std::unique_ptr<tavik_render_backend_api::CommandBuffer> update(
      std::unique_ptr<tavik_render_backend_api::CommandBuffer> command_buffer, const WorldGpuContext& gpu,
      const tavik_global_time::GlobalTime& time, WorldUpdateParams& params, void* tlas_output);
  // Takes in what streaming delivered; also called alone while the world
  // stands still (the loading phase). Tiled textures register with the
  // virtual textures here as they arrive, and the terrain gets its tile
  // pipeline, so their coarsest levels stream in before the first update.
  void streaming_update(tavik_render_backend_api::Device& device,
                        tavik_render_backend_api::CommandBuffer& command_buffer);
  // The "Node AABB Buffer": per node slot the local box of its mesh (six floats).
  std::shared_ptr<tavik_render_backend_api::Buffer> calculate_node_aabbs(
      tavik_render_backend_api::Device& device, tavik_render_backend_api::CommandBuffer& command_buffer,
      tavik_render_backend_api::ComputeCommandEncoder& compute,
      const tavik_shader_database::ShaderPipelineSource& shaders);

  // This update's "MeshData pointers" (set (not counter) & 1) and the other set.
  // Both require one update first.
  const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_data_buffers() const;
  const std::shared_ptr<tavik_render_backend_api::Buffer>& previous_mesh_data_buffers() const;
  // Imports the world's buffers into `graph`; nothing before the first update.
  // Indirect rasterization also imports the monolith and the culling's buffers.
  std::optional<tavik_scene_runtime_api::mesh_bindings::WorldRenderGraphBindings> render_graph_mesh_bindings(
      tavik_render_graph::RenderGraph& graph, bool indirect_rasterization) const;
  std::shared_ptr<tavik_render_backend_api::TopLevelAccelerationStructure> tlas(const TlasRequest& request) const;
  // Under meshlet rendering, the cluster passes' inputs over the meshlet
  // raster world (`MeshletRasterWorld::frame_inputs`); none while it has
  // nothing uploaded, or with meshlet rendering off.
  std::optional<tavik_virtualized_geometry::SingleCullInputs> meshlet_frame_inputs(
      tavik_render_graph::RenderGraph& graph, tavik_render_graph::RenderGraphBuffer node_transforms,
      tavik_render_graph::RenderGraphBuffer mesh_buffer) const;
  // The local box of the node's mesh: minimum x, y, z, maximum x, y, z.
  std::optional<std::array<float, 6>> node_mesh_bounds(NodeHandle node) const;
  // The loaded world asset's navmesh (none: nothing happens): read from the
  // streaming system's content store, the navigation world created on its grid
  // and its tiles requested through `requests`. Failures are logged.
  void record_navmesh(const std::optional<tavik_content_addressable_storage::Cid>& navmesh,
                      tavik_asset_streamer::StreamingContext& requests);
  // A new version of the world asset names `new_navmesh` where it named
  // `old_navmesh`: the tiles that differ are swapped.
  void refresh_navmesh(const std::optional<tavik_content_addressable_storage::Cid>& old_navmesh,
                       const std::optional<tavik_content_addressable_storage::Cid>& new_navmesh,
                       tavik_asset_streamer::StreamingContext& requests);
  nav_world::WorldNavmesh& world_navmesh() { return navmesh_; }
  // The CLAS composer of the meshlet meshes; only a world created for a
  // streaming system with meshlet rendering on has one.
  MeshletClas* meshlet_clas() { return meshlet_clas_.get(); }

  // The "World Info" window: the world's mesh instance statistics, and the
  // triangles of a picked mesh part. Draws nothing while `open` is false.
  void info_ui(bool* open, const hierarchy_visualizer::NodeSelection& selection);
  MeshInstanceStatsView& mesh_instance_stats_view() { return mesh_instance_stats_; }

  // Registers one geometry instance per part of `mesh` for each node.
  void register_mesh_instances(std::span<const NodeHandle> nodes, const SharedMesh& mesh);
  void update_mesh_instance(NodeHandle node, const SharedMesh& mesh);

  Hierarchy& hierarchy() { return *hierarchy_; }
  const Hierarchy& hierarchy() const { return *hierarchy_; }
  tavik_entity::ComponentStore& components() { return components_; }
  MeshComposer& mesh_composer() { return *mesh_composer_; }
  const MeshComposer& mesh_composer() const { return *mesh_composer_; }
  MeshDatabase& mesh_database() { return *mesh_database_; }
  const std::shared_ptr<tavik_render_backend_api::Device>& device() const { return device_; }
  WorldGeometryInstanceIndices& world_geometry_instance_indices() { return geometry_instances_; }
  WorldNeighbours& neighbours() { return neighbours_; }
  tavik_virtual_texture::VirtualTextureSystem& virtual_texture_system() { return *virtual_texture_system_; }
  const tavik_virtual_texture::VirtualTextureSystem& virtual_texture_system() const { return *virtual_texture_system_; }
  // Whether every registered virtual texture shows its coarsest level, the
  // generated ones only where a terrain draws their pages; true with none.
  bool coarsest_textures_resident() const;

  std::uint64_t update_counter() const { return update_counter_; }
  std::optional<std::uint64_t> animation_start_frame() const { return animation_start_frame_; }
  std::uint64_t streamed_mesh_count() const { return streamed_mesh_count_; }
  std::uint64_t nodes_with_mesh_count() const { return nodes_with_mesh_count_; }
  bool terrain_flag() const { return terrain_flag_; }
  // Minimum then maximum corner; grows with every attached mesh instance.
  const std::array<float, 6>& scene_bounds() const { return scene_bounds_; }
  const std::optional<TransformBuffers>& transform_buffers() const { return transform_buffers_; }
  const std::shared_ptr<tavik_render_backend_api::Buffer>& nodes_with_mesh_buffer() const {
    return nodes_with_mesh_buffer_;
  }
  const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_types_buffer() const { return mesh_types_buffer_; }
  const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_lod_info_offsets_buffer() const {
    return mesh_lod_info_offsets_buffer_;
  }
  const std::shared_ptr<tavik_render_backend_api::Buffer>& particle_system_properties_buffer() const {
    return particle_system_properties_buffer_;
  }
  const std::shared_ptr<tavik_render_backend_api::Buffer>& current_node_aabbs() const { return current_node_aabbs_; }
  const std::optional<LodOutputs>& lod_outputs() const { return lod_outputs_; }
  // The eight slots of the classic mesh bindings; absent on the cluster path.
  const std::optional<std::array<std::shared_ptr<tavik_render_backend_api::Buffer>, 8>>& mesh_binding_record() const {
    return mesh_binding_record_;
  }
  const std::vector<MeshDataPointers>& mesh_data_pointers(unsigned set) const { return mesh_data_pointers_[set & 1]; }

 private:
  World() = default;

  void apply_material_changes(std::span<const MaterialChange> changes);
  void step_mesh_data();
  void step_mesh_reupload(const std::vector<hierarchy::MeshRegistration>& added);
  void step_draw_blocks(std::span<const NodeHandle> mirror_changed, const hierarchy::MeshUpdate& changes);
  // Hands the meshlet instances of `nodes` to the meshlet ray-traced world.
  void add_meshlet_raytraced_instances(std::span<const NodeHandle> nodes, const SharedMesh& mesh);
  // Poses the skinned meshlet instances' clusters into skinned pool `pool`, which the frame then draws and traces.
  void skin_meshlet_clusters(api::Device& device, api::CommandBuffer& command_buffer,
                             const tavik_shader_database::ShaderPipelineSource& shaders, std::uint32_t pool);
  void update_meshlet_raytracing(api::Device& device, api::CommandBuffer& command_buffer,
                                 const tavik_shader_database::ShaderPipelineSource& shaders,
                                 const WorldUpdateParams& params, std::uint32_t skinned_pool);
  RasterNodeSource raster_source();
  std::set<std::uint32_t> moving_node_slots() const;
  bool moves(NodeHandle node, const std::set<std::uint32_t>& moving) const;
  void grow_scene_bounds(const hierarchy::Mat4& transform, const StreamedMesh& mesh);
  std::vector<MeshPartInstance> part_instances(const SharedMesh& mesh, std::uint32_t node_index,
                                               std::uint32_t first_part) const;
  LodOutputs designate_lods(tavik_render_backend_api::CommandBuffer& command_buffer,
                            tavik_render_backend_api::ComputeCommandEncoder& compute,
                            const tavik_shader_database::ShaderPipelineSource& shaders,
                            const WorldUpdateParams& params);
  std::shared_ptr<tavik_render_backend_api::Buffer> upload(std::string_view name, std::span<const std::byte> bytes);

  bool terrain_flag_ = false;
  std::uint8_t streaming_flag_ = 0;
  std::shared_ptr<tavik_render_backend_api::Device> device_;
  std::shared_ptr<tavik_render_backend_api::Queue> queue_;
  std::mutex queue_mutex_;
  const tavik_shader_database::ShaderPipelineSource* shaders_ = nullptr;
  std::unique_ptr<Hierarchy> hierarchy_;
  tavik_entity::ComponentStore components_;
  std::unique_ptr<MeshDatabase> mesh_database_;
  std::unique_ptr<MeshComposer> mesh_composer_;
  WorldGeometryInstanceIndices geometry_instances_;
  WorldNeighbours neighbours_;
  nav_world::WorldNavmesh navmesh_;
  MeshInstanceStatsView mesh_instance_stats_;
  // Reads world navmesh assets; only a world created for a streaming system has one.
  nav_world::WorldNavmesh::NavMeshReader read_navmesh_;
  std::unique_ptr<tavik_virtual_texture::VirtualTextureSystem> virtual_texture_system_;
  std::shared_ptr<tavik_asset_streamer::StorageQueue> texture_tiles_queue_;
  std::shared_ptr<tavik_asset_streamer::StorageQueue> cluster_pages_queue_;
  std::unique_ptr<ClusterWorldResidency> cluster_residency_;
  std::unique_ptr<MeshletClas> meshlet_clas_;

  std::uint64_t update_counter_ = 1;
  std::optional<std::uint64_t> animation_start_frame_;
  std::uint64_t streamed_mesh_count_ = 0;
  std::uint64_t nodes_with_mesh_count_ = 0;
  std::vector<SharedMesh> streamed_meshes_;
  std::set<std::uint32_t> skinned_meshlet_instances_;
  std::array<float, 6> scene_bounds_{};
  NamedGpuBuffer node_aabb_buffer_{"Node AABB Buffer"};

  std::array<std::vector<MeshDataPointers>, 2> mesh_data_pointers_;
  std::vector<std::uint32_t> mesh_types_;
  std::vector<std::uint32_t> mesh_lod_info_offsets_;
  std::vector<std::uint64_t> particle_system_properties_;

  std::optional<TransformBuffers> transform_buffers_;
  std::shared_ptr<tavik_render_backend_api::Buffer> valid_node_indices_buffer_;
  std::shared_ptr<tavik_render_backend_api::Buffer> parent_indices_buffer_;
  std::array<std::shared_ptr<tavik_render_backend_api::Buffer>, 2> mesh_data_buffers_;
  std::shared_ptr<tavik_render_backend_api::Buffer> mesh_types_buffer_;
  std::shared_ptr<tavik_render_backend_api::Buffer> mesh_lod_info_offsets_buffer_;
  std::shared_ptr<tavik_render_backend_api::Buffer> particle_system_properties_buffer_;
  std::shared_ptr<tavik_render_backend_api::Buffer> nodes_with_mesh_buffer_;
  // What `nodes_with_mesh_buffer_` points at while no node has a mesh: one zero word, made once.
  std::shared_ptr<tavik_render_backend_api::Buffer> empty_nodes_with_mesh_;
  std::shared_ptr<tavik_render_backend_api::Buffer> current_node_aabbs_;
  std::optional<LodOutputs> lod_outputs_;
  std::optional<std::array<std::shared_ptr<tavik_render_backend_api::Buffer>, 8>> mesh_binding_record_;
  struct MaterialBindings {
    std::uint32_t setting = 0;
    std::array<std::shared_ptr<tavik_render_backend_api::Buffer>, 3> buffers;
    std::shared_ptr<tavik_render_backend_api::Buffer> data;
    std::shared_ptr<tavik_render_backend_api::Texture> preintegrated_fg{};
  };
  std::optional<MaterialBindings> material_bindings_;
};

}  // namespace tavik_scene_runtime::world
