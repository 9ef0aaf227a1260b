#pragma once
// The systems around the `World` that other engine parts provide (physics,
// animation, materials, procedural meshes, terrain, the raster and ray-traced
// worlds, the cluster path), as the operations the world calls on them during
// its update. Navigation is the world's own (`nav_world::WorldNavmesh`, which
// implements `NavigationWorld`). Each is a small abstract class; the world owns one
// object of each and calls it only on the render thread. Tests and builds
// without the real system use the recording doubles of
// `tavik_scene_runtime/testing/recording_neighbours.hpp`.

#include <tavik_acceleration_structures/acceleration_structure_builder.hpp>
#include <tavik_animation/animation_system.hpp>
#include <tavik_collections/tracking_map.hpp>
#include <tavik_entity/component_store.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_global_time/global_time.hpp>
#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_shader_database/shader_pipeline_source.hpp>
#include <tavik_virtual_texture/system.hpp>
#include <tavik_virtualized_geometry/render.hpp>
#include <tavik_world_api/components.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_scene_runtime/blas_composer.hpp"
#include "tavik_scene_runtime/gpu_motion_matching.hpp"
#include "tavik_scene_runtime/mesh_composer.hpp"
#include "tavik_scene_runtime/mesh_instance_stats.hpp"

namespace tavik_scene_runtime::draw_block_composer {
struct DrawBlock;
}

namespace tavik_scene_runtime::world {

namespace api = tavik_render_backend_api;

struct WorldUpdateParams;
struct MeshPartRange;
struct WorldGpuContext;
struct TransformBuffers;
struct JointRecord;

// What the animation and procedural-mesh steps read of the frame clock.
struct ClockContext {
  std::optional<std::uint64_t> animation_start_frame;
  std::optional<tavik_global_time::Duration> time_override;
  const tavik_global_time::GlobalTime* time = nullptr;
  std::uint64_t update_counter = 0;
};

// A change of a material as the material database reports it.
struct MaterialChange {
  std::array<std::uint32_t, 2> material{};
  std::uint8_t change_type = 0;  // 0: emission changed, 1: re-compose the meshes using it
  std::uint8_t second = 0;       // for change type 0: 1 when the material now emits light
};

using PhysicsShape = std::shared_ptr<const tavik_model_streamer::mesh::PhysicsTriangleMesh>;

class PhysicsComposer {
 public:
  virtual ~PhysicsComposer() = default;
  virtual void process_added_bodies(tavik_entity::ComponentStore& components, Hierarchy& hierarchy) = 0;
  virtual void step(tavik_entity::ComponentStore& components, const tavik_global_time::GlobalTime& time) = 0;
  virtual void write_back_transforms(tavik_entity::ComponentStore& components, Hierarchy& hierarchy) = 0;
  // `shape`: the baked physics mesh of the streamed mesh behind `mesh`.
  virtual void insert_physics_mesh(const SharedMesh& mesh, PhysicsShape shape) = 0;
  virtual bool has_physics_mesh(const SharedMesh& mesh) const = 0;
  virtual void add_static_collider(NodeHandle node, const SharedMesh& mesh, Hierarchy& hierarchy) = 0;
  virtual void remove_static_collider(NodeHandle node) = 0;
  // Slots of the nodes of entities with a rigid body or car physics.
  virtual std::vector<std::uint32_t> dynamic_node_slots(const tavik_entity::ComponentStore& components) const = 0;
  // A car of the scene system: its body node and its wheel nodes (front left,
  // front right, rear left, rear right), replacing an earlier car of the
  // entity. False when the car cannot be simulated (it is logged).
  virtual bool add_car(tavik_entity::Entity entity, const tavik_world_api::components::CarPhysicsComponent& car,
                       NodeHandle chassis, const std::array<NodeHandle, 4>& wheels) = 0;
  virtual void remove_car(tavik_entity::Entity entity) = 0;
};

// A skinned mesh of the animation composer: the animated copy it is drawn
// from (its mesh database key) and the skeleton sample whose bones pose it.
struct SkinnedMeshRecord {
  std::uint32_t animated_mesh = 0;
  std::shared_ptr<tavik_animation::SkeletonSample> sample;
};

// It also answers the skeleton of each animated mesh instance for the BLAS composer's refits.
class AnimationComposer : public blas_composer::SkeletonStates {
 public:
  virtual ~AnimationComposer() = default;
  // The skinned meshes whose skeletons have been posed; cluster skinning poses their meshlet instances.
  virtual std::vector<SkinnedMeshRecord> skinned_meshes() const { return {}; }
  virtual void add_new_controllers(api::Device& device, tavik_entity::ComponentStore& components,
                                   const ClockContext& clock) = 0;
  virtual void sync_controllers(tavik_entity::ComponentStore& components, const ClockContext& clock) = 0;
  virtual bool has_animated_entities() const = 0;
  // Slots of the nodes of entities with an animation controller.
  virtual std::vector<std::uint32_t> animated_node_slots(const tavik_entity::ComponentStore& components) const = 0;
  virtual bool has_motion_matching() const = 0;
  // The controllers changed since `cursor` (which advances), as the hierarchy binds them.
  virtual std::vector<hierarchy::ControllerAnimationChange> controller_changes(tavik_entity::ComponentStore& components,
                                                                               tavik_entity::ChangeCursor& cursor) = 0;
  virtual void update_motion_matching(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                                      api::CommandBuffer& command_buffer, float dt) = 0;
  // Samples animations and fills skinning buffers (the animated copies in
  // `meshes`); true when node data changed.
  virtual bool update(api::Device& device, api::ComputeCommandEncoder& compute, api::DmaCommandEncoder& dma,
                      const tavik_shader_database::ShaderPipelineSource& shaders,
                      std::optional<std::uint64_t> animation_start_frame, const ClockContext& clock,
                      MeshDatabase& meshes) = 0;
};

class AnimationSystem {
 public:
  virtual ~AnimationSystem() = default;
  // Each returns the node slots whose local transforms it overwrote on the GPU.
  virtual std::vector<std::uint32_t> apply_node_animations(api::Device& device,
                                                           const tavik_shader_database::ShaderPipelineSource& shaders,
                                                           api::ComputeCommandEncoder& compute,
                                                           const std::shared_ptr<api::Buffer>& local_transforms,
                                                           tavik_entity::ComponentStore& components) = 0;
  // `joints`: the hierarchy's skeleton-attached nodes (`collect_joints`).
  virtual std::vector<std::uint32_t> apply_skeleton_parenting(
      api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
      api::ComputeCommandEncoder& compute, const std::shared_ptr<api::Buffer>& local_transforms,
      std::span<const JointRecord> joints) = 0;
};

class MaterialDatabase {
 public:
  virtual ~MaterialDatabase() = default;
  virtual void early_update() = 0;
  // `part_ranges` gives each streamed mesh's global mesh-part range, in
  // `streamed_meshes` order: a part's material slot is its global index.
  // `gpu` gives the shaders and the queue of the one-time side resources.
  virtual std::vector<MaterialChange> update(api::Device& device, api::DmaCommandEncoder* dma,
                                             api::CommandBuffer& command_buffer,
                                             std::span<const SharedMesh> streamed_meshes,
                                             std::span<const MeshPartRange> part_ranges,
                                             const WorldGpuContext& gpu) = 0;
  // The meshes whose parts use the material.
  virtual std::vector<SharedMesh> meshes_with_material(const std::array<std::uint32_t, 2>& material) const = 0;
  // Whether each part's material emits light, in part order.
  virtual std::vector<bool> emissive_parts(const SharedMesh& mesh) const = 0;
  // Each part's material flags (4 blended, 1 alpha-tested, 2 two-sided, 32
  // water), in part order; a part past the end has none.
  virtual std::vector<std::uint32_t> material_flags(const SharedMesh& mesh) const {
    (void)mesh;
    return {};
  }
  virtual std::shared_ptr<api::Buffer> material_data_buffer() const = 0;
  // The material system's binding setting and its three optional buffers, as
  // renderers bind them with the material data.
  virtual std::uint32_t binding_setting() const = 0;
  virtual std::array<std::shared_ptr<api::Buffer>, 3> binding_buffers() const = 0;
  // The preintegrated FG texture shading reads next to the material data;
  // none until the database has made it.
  virtual std::shared_ptr<api::Texture> preintegrated_fg_texture() const { return nullptr; }
  // Registers the tiled textures streamed in since the last call with
  // `virtual_textures`, its uploads recorded into `command_buffer`; the
  // world's streaming step calls it, the loading phase included.
  virtual void register_streamed_textures(api::Device& device, api::CommandBuffer& command_buffer,
                                          tavik_virtual_texture::VirtualTextureSystem& virtual_textures) {
    (void)device;
    (void)command_buffer;
    (void)virtual_textures;
  }
};

class ProceduralTextures {
 public:
  virtual ~ProceduralTextures() = default;
  virtual void generate_water_normals(api::Device& device, const tavik_shader_database::ShaderPipelineSource& shaders,
                                      api::DmaCommandEncoder* dma, api::ComputeCommandEncoder& compute,
                                      float elapsed_seconds) = 0;
};

class ProceduralMeshSystem {
 public:
  virtual ~ProceduralMeshSystem() = default;
  virtual void update(api::CommandBuffer& command_buffer, const WorldGpuContext& gpu,
                      const TransformBuffers& transforms, const std::shared_ptr<api::Buffer>& mesh_data,
                      Hierarchy& hierarchy, tavik_entity::ComponentStore& components, float dt,
                      const WorldUpdateParams& params, const ClockContext& clock) = 0;
  // How far the system has written an animated copy (`instance`: the copy's
  // key in the mesh database), for the refits of the copy's structures; null
  // for a copy it does not write.
  virtual std::shared_ptr<const hierarchy::SkeletonState> deformation_state(
      blas_composer::AnimatedInstance instance) const {
    (void)instance;
    return nullptr;
  }
  // Takes the system's GPU buffers into the frame's graph for its inspection
  // tools, when the system's debug setting asks for it; once per graph.
  virtual void import_for_inspection(tavik_render_graph::RenderGraph& graph) const { (void)graph; }
};

class DrawBlockComposer {
 public:
  virtual ~DrawBlockComposer() = default;
  // Forgets the draw blocks of released meshes and handles; once per world update.
  virtual void update() = 0;
  // The shared draw blocks of a streamed mesh (`first_part_slot`: its first
  // mesh-part slot in the mesh database). None while the mesh has no GPU
  // buffers: nothing is kept then, so a later call composes it.
  virtual std::optional<tavik_collections::TrackedKey> compose_draw_blocks(
      const SharedMesh& mesh, const std::shared_ptr<const StreamedMesh>& streamed, std::uint32_t first_part_slot) {
    (void)mesh;
    (void)streamed;
    (void)first_part_slot;
    return std::nullopt;
  }
  // The list of a handle's key; a key it does not hold ends the program.
  virtual const std::vector<draw_block_composer::DrawBlock>& draw_blocks(tavik_collections::SlotKey list) const {
    (void)list;
    tavik_panic("this draw-block composer holds no lists");
  }
};

// What the raster world reads to register a node's mesh.
struct RasterNodeSource {
  const Hierarchy& hierarchy;
  const MeshComposer& meshes;
  const MeshDatabase& database;
  const MaterialDatabase& materials;
  DrawBlockComposer& draw_blocks;
};

// The classic raster path's draw lists and per-draw-instance data.
// The four tables the GPU culling reads to build the indirect draws, and
// their sizes: one 16-byte record per draw slot (first index in the monolith,
// index count, vertex offset, global mesh part), one (parts per LOD << 29 |
// bucket << 24 | draw slot) word per draw-part record, each instance's node
// slot and each instance's number of records (which follow the previous
// instance's).
struct CullingTableBuffers {
  std::shared_ptr<api::Buffer> draw_slots;
  std::shared_ptr<api::Buffer> draw_parts;
  std::shared_ptr<api::Buffer> instance_nodes;
  std::shared_ptr<api::Buffer> instance_record_counts;
  std::uint64_t draw_slot_count = 0;
  std::uint32_t instance_count = 0;  // entries of the node and record-count tables
  std::uint32_t record_count = 0;    // draw-part records: the draw instances
};

class RasterWorld {
 public:
  virtual ~RasterWorld() = default;
  // Refreshes the node's draw instances; no mesh removes them.
  virtual void update_node(NodeHandle node, const RasterNodeSource& source, const SharedMesh* mesh) = 0;
  virtual void add_mesh_triangles(const SharedMesh& mesh, const MeshComposer& meshes, std::uint64_t instance_count) = 0;
  virtual void remove_mesh_triangles(const SharedMesh& mesh) = 0;
  virtual void update(const WorldGpuContext& gpu, api::ComputeCommandEncoder& compute,
                      const DrawBlockComposer& draw_blocks, const TransformBuffers& transforms,
                      const std::shared_ptr<api::Buffer>& mesh_data) = 0;
  virtual std::shared_ptr<api::Buffer> per_draw_instance_data() const = 0;
  virtual std::shared_ptr<api::Buffer> draw_instance_to_node() const = 0;
  virtual std::uint32_t draw_instance_count() const = 0;
  // Absent before the first update, empty tables while nothing is laid out;
  // doubles have none.
  virtual std::optional<CullingTableBuffers> culling_tables() const { return std::nullopt; }
};

// Bottom-level acceleration structures per mesh level of detail; it also
// answers which meshes have a built one (`has_blas`).
class BlasComposer : public BlasPresence {
 public:
  virtual ~BlasComposer() = default;
  // A mesh the world composed; `animated`, for an animated copy, names the
  // copy's positions its structures are built from and refitted over.
  // Doubles without structures ignore it.
  virtual void add_mesh(const SharedMesh& mesh, std::shared_ptr<const StreamedMesh> streamed,
                        std::optional<blas_composer::AnimatedMesh> animated) {
    (void)mesh;
    (void)streamed;
    (void)animated;
  }
  // New per-part geometry flags for the mesh's structures (a part past the
  // list has none); doubles without structures ignore them.
  virtual void set_geometry_flags(const SharedMesh& mesh, std::vector<api::GeometryFlags> geometry_flags) {
    (void)mesh;
    (void)geometry_flags;
  }
  // `skeletons`: the animation composer, whose poses drive the refits of animated instances.
  virtual std::unique_ptr<api::CommandBuffer> update(std::unique_ptr<api::CommandBuffer> command_buffer,
                                                     const WorldGpuContext& gpu, WorldUpdateParams& params,
                                                     const blas_composer::SkeletonStates& skeletons,
                                                     std::optional<std::uint64_t> animation_start_frame) = 0;
};

// Request of a top-level acceleration structure.
struct TlasRequest {
  bool separate = false;    // the ray-traced world's separate single structure
  std::uint32_t level = 0;  // otherwise this level, clamped to the last
};

class RayTracedWorld {
 public:
  virtual ~RayTracedWorld() = default;
  // No mesh detaches the node's instance.
  virtual void attach_blas_instance(NodeHandle node, const SharedMesh* mesh) = 0;
  // `changed`: nodes moved, and the instances take their transforms again.
  // `animated`: animated geometry moved (skinning; its nodes stay where they
  // are), and the top level is built again over the refitted structures.
  virtual void update(const WorldGpuContext& gpu, const WorldUpdateParams& params, Hierarchy& hierarchy,
                      const TransformBuffers& transforms, api::CommandBuffer& command_buffer, bool changed,
                      bool animated, void* tlas_output, const std::shared_ptr<api::Buffer>& selected_lods) = 0;
  virtual std::shared_ptr<api::TopLevelAccelerationStructure> tlas(const TlasRequest& request) const = 0;
};

class Terrain {
 public:
  virtual ~Terrain() = default;
  virtual void refresh_pipeline(const tavik_shader_database::ShaderPipelineSource& shaders) = 0;
  virtual void streaming_update() = 0;
  // Reads and clears the changed flag.
  virtual bool take_changed() = 0;
  // What draws the terrain's generated virtual-texture pages when the world
  // services its virtual textures; none for a terrain that draws none.
  virtual tavik_virtual_texture::GeneratedTileUpdate* tile_update() { return nullptr; }
  // True while its asset is still loading.
  virtual bool is_loading() const { return false; }
  // Its debug window (ImGui must have a frame open).
  virtual void debug_ui(bool* open) { (void)open; }
};

class NavigationWorld {
 public:
  virtual ~NavigationWorld() = default;
  virtual void update(tavik_entity::ComponentStore& components, Hierarchy& hierarchy, float dt) = 0;
};

// The cluster (meshlet) path's raster instances.
class MeshletRasterWorld {
 public:
  virtual ~MeshletRasterWorld() = default;
  virtual std::optional<std::uint32_t> instance_of(NodeHandle node) const = 0;
  virtual bool is_live_animated(std::uint32_t instance) const = 0;
  virtual bool is_live(std::uint32_t instance) const = 0;
  // The mesh handle of a live instance; doubles without meshes have none.
  virtual std::optional<std::uint32_t> mesh_of(std::uint32_t instance) const {
    (void)instance;
    return std::nullopt;
  }
  // Whether a mesh handle is skinned, whichever of its placements came first.
  virtual bool mesh_skinned(std::uint32_t mesh) const {
    (void)mesh;
    return false;
  }
  virtual void release_node_instance(NodeHandle node) = 0;
  // `cut_out`: the mesh's first part is alpha tested, so its instances' texels
  // are tested against its material. `emissive`: its first part emits, so its
  // clusters light the scene.
  virtual std::expected<void, std::string> attach_instances(std::span<const NodeHandle> nodes, const SharedMesh& mesh,
                                                            bool cut_out, bool emissive = false) = 0;
  virtual void update_streamed_clusters(api::Device& device, api::CommandBuffer& command_buffer) = 0;
  // Whether the attached meshes' root pages are in place, so that every
  // attached instance can draw: loading waits for it.
  virtual bool roots_resident() const { return true; }
  // The frame's single-phase cluster inputs with this world's buffers
  // imported into `graph` and the renderer's node transforms and mesh buffer
  // (its graph already holds the scene's); the view and extent are left to
  // the renderer. None while no attached instance has been uploaded.
  virtual std::optional<tavik_virtualized_geometry::SingleCullInputs> frame_inputs(
      tavik_render_graph::RenderGraph& graph, tavik_render_graph::RenderGraphBuffer node_transforms,
      tavik_render_graph::RenderGraphBuffer mesh_buffer) const = 0;
};

class MeshletClas;

// A node's meshlet instance as the meshlet ray-traced world adds it.
struct MeshletRaytracedInstance {
  NodeHandle node;
  std::uint32_t instance = 0;  // the meshlet raster world's instance index
};

// What the meshlet ray-traced world's frame step reads.
struct MeshletRaytracingFrame {
  api::Device& device;
  api::CommandBuffer& command_buffer;
  const tavik_shader_database::ShaderPipelineSource& shaders;
  // None: the frame records no acceleration-structure work.
  const tavik_acceleration_structures::AccelerationStructureBuilder* builder = nullptr;
  const Hierarchy& hierarchy;
  // The hierarchy's world transforms of this update (a column-major 4x4 matrix per node).
  std::shared_ptr<api::Buffer> transforms;
  // The camera's view-projection matrix (column-major), position and LOD scale; none without a camera.
  struct Camera {
    std::array<float, 16> view_projection{};
    std::array<float, 3> position{};
    float lod_scale = 1.0f;
  };
  std::optional<Camera> camera;
  std::uint64_t frame_counter = 0;
  // The skinned cluster pool (0 or 1) this frame's cluster skinning wrote, which its skinned CLASes read.
  std::uint32_t skinned_pool = 0;
};

class MeshletRaytracedWorld {
 public:
  virtual ~MeshletRaytracedWorld() = default;
  // `mesh`: the meshlet raster world's mesh handle, registered with `clas`.
  virtual void add_instances(std::span<const MeshletRaytracedInstance> instances, std::uint32_t mesh, bool skinned,
                             MeshletClas& clas) = 0;
  virtual void remove_instance(std::uint32_t instance) = 0;
  // The per-mesh tier demand the composer's `build_pending` is handed first.
  virtual std::vector<std::uint32_t> tier_demand() = 0;
  // After the composer's `build_pending`: the rest of the frame's steps.
  virtual void update(const MeshletRaytracingFrame& frame, MeshletClas& clas) = 0;
  virtual std::shared_ptr<api::TopLevelAccelerationStructure> tlas() const = 0;
};

// Every neighbour system the world drives. World construction fills the
// optional ones according to the device and the development settings.
struct WorldNeighbours {
  std::unique_ptr<PhysicsComposer> physics_composer;
  std::unique_ptr<AnimationComposer> animation_composer;
  std::unique_ptr<AnimationSystem> animation_system;
  std::unique_ptr<MaterialDatabase> material_database;
  std::unique_ptr<ProceduralTextures> procedural_textures;
  std::unique_ptr<ProceduralMeshSystem> procedural_meshes;
  std::unique_ptr<DrawBlockComposer> draw_block_composer;
  std::unique_ptr<RasterWorld> raster_world;
  std::unique_ptr<BlasComposer> blas_composer;  // null without ray tracing
  std::unique_ptr<RayTracedWorld> ray_traced_world;
  std::unique_ptr<MeshletRasterWorld> meshlet_raster_world;
  std::unique_ptr<MeshletRaytracedWorld> meshlet_raytraced_world;
  std::unique_ptr<Terrain> terrain;
  // The motion-matched characters; null where nothing is matched.
  std::unique_ptr<motion_matching::WorldMotionMatching> motion_matching;
};

}  // namespace tavik_scene_runtime::world
