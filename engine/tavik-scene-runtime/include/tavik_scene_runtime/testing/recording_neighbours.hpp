#pragma once
// Neighbour systems of the `World` that only record the calls they receive,
// in one shared log ("physics.step", "raster.update_node 3 mesh", ...), with
// a few answers the test can set. Used where the real system belongs to a
// later part of the engine and by the world's tests.

#include <tavik_render_backend_api/device.hpp>

#include <fmt/format.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tavik_scene_runtime/world.hpp"
#include "tavik_scene_runtime/world_neighbours.hpp"

namespace tavik_scene_runtime::world::testing {

using CallLog = std::shared_ptr<std::vector<std::string>>;

// The log is shared, so a test can keep its own pointer and read the lines after the world has
// taken the neighbours. It must not be null, as `record` dereferences it unchecked.
struct Recorder {
  CallLog log;
  // Const, so that const overrides such as `import_for_inspection` can record too; it changes the
  // vector pointed to, not the recorder.
  void record(std::string call) const { log->push_back(std::move(call)); }
};

// Only the index is written, so a test compares log lines against `node.index`.
inline std::string node_text(NodeHandle node) { return std::to_string(node.index); }

// Keeps no bodies, colliders or cars. Removing something that was never added is recorded like any
// other call.
struct RecordingPhysics final : PhysicsComposer, Recorder {
  explicit RecordingPhysics(CallLog l) : Recorder{std::move(l)} {}
  void process_added_bodies(tavik_entity::ComponentStore&, Hierarchy&) override {
    record("physics.process_added_bodies");
  }
  void step(tavik_entity::ComponentStore&, const tavik_global_time::GlobalTime&) override { record("physics.step"); }
  void write_back_transforms(tavik_entity::ComponentStore&, Hierarchy&) override {
    record("physics.write_back_transforms");
  }
  // Doesn't add to `physics_meshes`: `has_physics_mesh` stays false for this mesh until the test
  // inserts its key index there.
  void insert_physics_mesh(const SharedMesh&, PhysicsShape) override { record("physics.insert_physics_mesh"); }
  bool has_physics_mesh(const SharedMesh& mesh) const override { return physics_meshes.contains(mesh.key().index); }
  void add_static_collider(NodeHandle node, const SharedMesh&, Hierarchy&) override {
    record("physics.add_static_collider " + node_text(node));
  }
  void remove_static_collider(NodeHandle node) override { record("physics.remove_static_collider " + node_text(node)); }
  std::vector<std::uint32_t> dynamic_node_slots(const tavik_entity::ComponentStore&) const override {
    // Copied from a set, so the slots come out in ascending order without duplicates, whatever
    // order the test added them in.
    return {dynamic_slots.begin(), dynamic_slots.end()};
  }
  bool add_car(tavik_entity::Entity entity, const tavik_world_api::components::CarPhysicsComponent&, NodeHandle,
               const std::array<NodeHandle, 4>&) override {
    record("physics.add_car " + std::to_string(entity.index));
    // Reports success for every car, including one added twice.
    return true;
  }
  void remove_car(tavik_entity::Entity entity) override {
    record("physics.remove_car " + std::to_string(entity.index));
  }
  std::set<std::uint32_t> physics_meshes;  // mesh key indices with a physics mesh
  // Node slots reported as dynamic, in every call until the test changes the set.
  std::set<std::uint32_t> dynamic_slots;
};

// The three settable answers are independent: filling `animated_slots` doesn't make
// `has_animated_entities` true, nor does either make `update` report work. A test that wants a
// consistent animated scene sets each of them.
struct RecordingAnimationComposer final : AnimationComposer, Recorder {
  explicit RecordingAnimationComposer(CallLog l) : Recorder{std::move(l)} {}
  void add_new_controllers(api::Device&, tavik_entity::ComponentStore&, const ClockContext&) override {
    record("animation.add_new_controllers");
  }
  void sync_controllers(tavik_entity::ComponentStore&, const ClockContext&) override {
    record("animation.sync_controllers");
  }
  bool has_animated_entities() const override { return animated_entities; }
  std::vector<std::uint32_t> animated_node_slots(const tavik_entity::ComponentStore&) const override {
    return {animated_slots.begin(), animated_slots.end()};
  }
  bool has_motion_matching() const override { return false; }
  std::vector<hierarchy::ControllerAnimationChange> controller_changes(tavik_entity::ComponentStore&,
                                                                       tavik_entity::ChangeCursor&) override {
    record("animation.controller_changes");
    return {};
  }
  void update_motion_matching(api::Device&, const tavik_shader_database::ShaderPipelineSource&, api::CommandBuffer&,
                              float) override {
    record("animation.update_motion_matching");
  }
  bool update(api::Device&, api::ComputeCommandEncoder&, api::DmaCommandEncoder&,
              const tavik_shader_database::ShaderPipelineSource&, std::optional<std::uint64_t> start,
              const ClockContext&, MeshDatabase&) override {
    // The start value is part of the line: 7 gives "animation.update 7", and an empty optional
    // gives "animation.update none".
    record(fmt::format("animation.update {}", start ? std::to_string(*start) : "none"));
    return animated_work;
  }
  // No skeletons: animated instances come with the animation work.
  std::shared_ptr<const hierarchy::SkeletonState> skeleton_state(blas_composer::AnimatedInstance) const override {
    return nullptr;
  }
  bool animated_entities = false;
  // What `update` reports: whether it sampled, posed or skinned anything.
  bool animated_work = false;
  std::set<std::uint32_t> animated_slots;
};

struct RecordingAnimationSystem final : AnimationSystem, Recorder {
  explicit RecordingAnimationSystem(CallLog l) : Recorder{std::move(l)} {}
  std::vector<std::uint32_t> apply_node_animations(api::Device&, const tavik_shader_database::ShaderPipelineSource&,
                                                   api::ComputeCommandEncoder&, const std::shared_ptr<api::Buffer>&,
                                                   tavik_entity::ComponentStore&) override {
    record("animation_system.apply_node_animations");
    // Returns a copy and keeps the list, so the same slots are reported on every call, unlike the
    // material database's one-time changes.
    return animated_nodes;
  }
  std::vector<std::uint32_t> apply_skeleton_parenting(api::Device&, const tavik_shader_database::ShaderPipelineSource&,
                                                      api::ComputeCommandEncoder&, const std::shared_ptr<api::Buffer>&,
                                                      std::span<const JointRecord>) override {
    record("animation_system.apply_skeleton_parenting");
    return {};
  }
  // The node slots whose transforms `apply_node_animations` writes.
  std::vector<std::uint32_t> animated_nodes;
};

// Answers material questions from maps the test fills. A mesh or material without an entry gets an
// empty vector, which differs from one entry per part holding false or zero.
struct RecordingMaterialDatabase final : MaterialDatabase, Recorder {
  RecordingMaterialDatabase(CallLog l, std::shared_ptr<api::Device> d) : Recorder{std::move(l)}, device(std::move(d)) {}
  void early_update() override { record("materials.early_update"); }
  std::vector<MaterialChange> update(api::Device&, api::DmaCommandEncoder*, api::CommandBuffer&,
                                     std::span<const SharedMesh> streamed, std::span<const MeshPartRange>,
                                     const WorldGpuContext&) override {
    // Logs how many meshes were streamed, not which: two meshes give "materials.update 2".
    record(fmt::format("materials.update {}", streamed.size()));
    // The first update makes a 16-byte buffer of four zero words, and later updates keep it. Until
    // then `material_data_buffer` returns null, unless the test has set `data` itself. The buffer
    // comes from the device given at construction, not from the one passed to the call.
    if (!data) {
      const std::uint32_t words[4]{};
      data = device->create_buffer_with_data("Material data", {}, std::as_bytes(std::span(words)));
    }
    // Hands the changes over once and leaves the list empty, so the next update reports none
    // unless the test queues more.
    return std::exchange(pending_changes, {});
  }
  std::vector<SharedMesh> meshes_with_material(const std::array<std::uint32_t, 2>& material) const override {
    const auto found = users.find(material);
    return found == users.end() ? std::vector<SharedMesh>{} : found->second;
  }
  std::vector<bool> emissive_parts(const SharedMesh& mesh) const override {
    const auto found = emissive.find(mesh.key().index);
    return found == emissive.end() ? std::vector<bool>{} : found->second;
  }
  std::vector<std::uint32_t> material_flags(const SharedMesh& mesh) const override {
    const auto found = flags.find(mesh.key().index);
    return found == flags.end() ? std::vector<std::uint32_t>{} : found->second;
  }
  std::shared_ptr<api::Buffer> material_data_buffer() const override { return data; }
  std::uint32_t binding_setting() const override { return setting; }
  std::array<std::shared_ptr<api::Buffer>, 3> binding_buffers() const override { return buffers; }
  std::shared_ptr<api::Texture> preintegrated_fg_texture() const override { return fg_texture; }

  // Shared ownership keeps the device alive as long as this database.
  std::shared_ptr<api::Device> device;
  std::shared_ptr<api::Texture> fg_texture;
  std::shared_ptr<api::Buffer> data;
  std::uint32_t setting = 0;
  std::array<std::shared_ptr<api::Buffer>, 3> buffers;
  // What the next `update` returns; set it before that update runs.
  std::vector<MaterialChange> pending_changes;
  // Keyed by the material's two words; the value lists the meshes that use it.
  std::map<std::array<std::uint32_t, 2>, std::vector<SharedMesh>> users;
  std::map<std::uint32_t, std::vector<bool>> emissive;        // per mesh key index, one entry per part
  std::map<std::uint32_t, std::vector<std::uint32_t>> flags;  // the same, material flags
};

struct RecordingProceduralTextures final : ProceduralTextures, Recorder {
  explicit RecordingProceduralTextures(CallLog l) : Recorder{std::move(l)} {}
  void generate_water_normals(api::Device&, const tavik_shader_database::ShaderPipelineSource&, api::DmaCommandEncoder*,
                              api::ComputeCommandEncoder&, float elapsed) override {
    // The time is part of the text, so an elapsed 0.5 gives
    // "procedural_textures.generate_water_normals 0.5", and a test matching the whole line must
    // use the exact value.
    record(fmt::format("procedural_textures.generate_water_normals {}", elapsed));
  }
};

struct RecordingProceduralMeshes final : ProceduralMeshSystem, Recorder {
  explicit RecordingProceduralMeshes(CallLog l) : Recorder{std::move(l)} {}
  void update(api::CommandBuffer&, const WorldGpuContext&, const TransformBuffers&, const std::shared_ptr<api::Buffer>&,
              Hierarchy&, tavik_entity::ComponentStore&, float, const WorldUpdateParams&,
              const ClockContext&) override {
    record("procedural_meshes.update");
  }
  void import_for_inspection(tavik_render_graph::RenderGraph&) const override {
    record("procedural_meshes.import_for_inspection");
  }
};

struct RecordingDrawBlocks final : DrawBlockComposer, Recorder {
  explicit RecordingDrawBlocks(CallLog l) : Recorder{std::move(l)} {}
  void update() override { record("draw_blocks.update"); }
};

// Holds no draw instances: the count is 0 and both instance buffers are null, however many nodes
// were updated.
struct RecordingRasterWorld final : RasterWorld, Recorder {
  explicit RecordingRasterWorld(CallLog l) : Recorder{std::move(l)} {}
  void update_node(NodeHandle node, const RasterNodeSource&, const SharedMesh* mesh) override {
    // The last word tells whether a mesh pointer was passed; a null one gives "none", and which
    // mesh it was isn't recorded.
    record(fmt::format("raster.update_node {} {}", node.index, mesh ? "mesh" : "none"));
  }
  void add_mesh_triangles(const SharedMesh& mesh, const MeshComposer&, std::uint64_t count) override {
    // Writes the mesh key's index and then the count: 12 triangles for key index 5 give
    // "raster.add_mesh_triangles 5 12".
    record(fmt::format("raster.add_mesh_triangles {} {}", mesh.key().index, count));
  }
  void remove_mesh_triangles(const SharedMesh& mesh) override {
    record(fmt::format("raster.remove_mesh_triangles {}", mesh.key().index));
  }
  void update(const WorldGpuContext&, api::ComputeCommandEncoder&, const DrawBlockComposer&, const TransformBuffers&,
              const std::shared_ptr<api::Buffer>&) override {
    record("raster.update");
  }
  std::shared_ptr<api::Buffer> per_draw_instance_data() const override { return nullptr; }
  std::shared_ptr<api::Buffer> draw_instance_to_node() const override { return nullptr; }
  std::uint32_t draw_instance_count() const override { return 0; }
};

struct RecordingBlasComposer final : BlasComposer, Recorder {
  explicit RecordingBlasComposer(CallLog l) : Recorder{std::move(l)} {}
  std::unique_ptr<api::CommandBuffer> update(std::unique_ptr<api::CommandBuffer> command_buffer, const WorldGpuContext&,
                                             WorldUpdateParams&, const blas_composer::SkeletonStates&,
                                             std::optional<std::uint64_t>) override {
    record("blas.update");
    // Ownership of the command buffer passes in and straight back out, so the caller goes on with
    // the same buffer, neither submitted nor replaced.
    return command_buffer;
  }
  // It builds nothing.
  bool has_blas(MeshKey) const override { return false; }
};

// Keeps no instances, so `tlas` is null for every request, even after nodes were attached and the
// world updated.
struct RecordingRayTracedWorld final : RayTracedWorld, Recorder {
  explicit RecordingRayTracedWorld(CallLog l) : Recorder{std::move(l)} {}
  void attach_blas_instance(NodeHandle node, const SharedMesh* mesh) override {
    record(fmt::format("ray_traced.attach_blas_instance {} {}", node.index, mesh ? "mesh" : "none"));
  }
  void update(const WorldGpuContext&, const WorldUpdateParams&, Hierarchy&, const TransformBuffers&,
              api::CommandBuffer&, bool changed, bool animated, void*, const std::shared_ptr<api::Buffer>&) override {
    // `changed` is written as true or false, while `animated` adds a word only when set:
    // "ray_traced.update true animated" against "ray_traced.update false".
    record(fmt::format("ray_traced.update {}{}", changed, animated ? " animated" : ""));
  }
  std::shared_ptr<api::TopLevelAccelerationStructure> tlas(const TlasRequest&) const override { return nullptr; }
};

// Every neighbour recording into `log`; ray tracing included.
inline WorldNeighbours recording_neighbours(const CallLog& log, const std::shared_ptr<api::Device>& device) {
  // Each of the ten recorders gets its own copy of the log pointer, not of the log. Only the
  // material database needs the device. The settable answers are fields of the concrete recorder
  // types, so a test has to reach them through those types.
  WorldNeighbours n;
  n.physics_composer = std::make_unique<RecordingPhysics>(log);
  n.animation_composer = std::make_unique<RecordingAnimationComposer>(log);
  n.animation_system = std::make_unique<RecordingAnimationSystem>(log);
  n.material_database = std::make_unique<RecordingMaterialDatabase>(log, device);
  n.procedural_textures = std::make_unique<RecordingProceduralTextures>(log);
  n.procedural_meshes = std::make_unique<RecordingProceduralMeshes>(log);
  n.draw_block_composer = std::make_unique<RecordingDrawBlocks>(log);
  n.raster_world = std::make_unique<RecordingRasterWorld>(log);
  n.blas_composer = std::make_unique<RecordingBlasComposer>(log);
  n.ray_traced_world = std::make_unique<RecordingRayTracedWorld>(log);
  return n;
}

}  // namespace tavik_scene_runtime::world::testing
