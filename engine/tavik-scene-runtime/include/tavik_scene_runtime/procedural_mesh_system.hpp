#pragma once
// The world's procedural-mesh system: the scene system asks it for one
// instance per procedural mesh placement (foliage swaying in the wind, water,
// cloth) and tells it the instance's nodes; once a node's mesh has been
// composed the system makes the instance's animated copy of it and gives the
// instance its row of "Wind Instance Data" (an index freed by a removed
// instance is taken again first, the most recently freed first). Every frame
// it runs the cloth pass over the cloth instances, and, with the GPU passes
// on and a camera given, measures on the GPU which procedural nodes lie in
// the wind region around the camera. A read-back of those distances, taken
// frames later without waiting, activates the instances near the camera
// (their nodes show the animated copy, which the wind or water pass deforms) and
// deactivates the rest (their nodes show the static mesh again, and cost no
// work). Each of the wind and water passes deforms all its active instances
// in one indirect dispatch: a single GPU group first writes each instance's
// application info (which buffers its vertices are read from and written to,
// found through the per-instance vertex-buffer tables), the prefix sums of
// their vertex counts and the dispatch's group counts. The wind and water
// passes grow the box of every copy they deform, in the mesh box buffer that
// culling and the node boxes read, by the positions they write, so what the
// deformation moves out of the static box is not culled with it. An instance lives while the scene holds its handle;
// the update after its last handle went drops it, clears its row and frees its wind record. The frame each copy was
// last written in (by the cloth, wind or water pass) is kept for its structures' refits. Render thread only.

#include <tavik_collections/tracking_map.hpp>
#include <tavik_gpu_shared/request_readback.hpp>
#include <tavik_model_api/model_asset.hpp>
#include <tavik_render_backend_api/device.hpp>

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "tavik_scene_runtime/cloth_simulation.hpp"
#include "tavik_scene_runtime/procedural_wind.hpp"
#include "tavik_scene_runtime/world_neighbours.hpp"

namespace tavik_scene_runtime::procedural_mesh {

class ProceduralMeshes final : public world::ProceduralMeshSystem {
 public:
  explicit ProceduralMeshes(std::shared_ptr<tavik_render_backend_api::Device> device);

  // The world's mesh composer and database, which outlive this system's use.
  // Until they are given, instances wait.
  void attach(world::MeshComposer& meshes, world::MeshDatabase& database);
  // Asked every frame whether the GPU passes (the wind-region test,
  // activation and the wind pass) run; without a gate they do not.
  void set_gpu_passes_gate(std::function<bool()> gate) { gpu_passes_gate_ = std::move(gate); }
  // Told of every animated copy as it is made, with the mesh it copies: the
  // copy is a mesh of its own, which is drawn and traced with its base's
  // materials only once the owner of those materials gives them to it too.
  using CopyObserver = std::function<void(const hierarchy::SharedMesh& base, const hierarchy::SharedMesh& copy)>;
  void set_copy_observer(CopyObserver observer) { copy_observer_ = std::move(observer); }

  // An instance of the description's kind (wind payload: the wind parameter's
  // bits); none for a kind no pass serves. It ends when the last copy of the
  // handle is dropped.
  std::optional<hierarchy::SharedMesh> add_instance(const tavik_model_api::ProceduralMeshAsset& description);
  hierarchy::SharedMesh add_cloth_instance();
  void add_node(const hierarchy::SharedMesh& instance, hierarchy::NodeHandle node);
  void remove_node(const hierarchy::SharedMesh& instance, hierarchy::NodeHandle node);

  void update(tavik_render_backend_api::CommandBuffer& command_buffer, const world::WorldGpuContext& gpu,
              const world::TransformBuffers& transforms,
              const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_data, world::Hierarchy& hierarchy,
              tavik_entity::ComponentStore& components, float dt, const world::WorldUpdateParams& params,
              const world::ClockContext& clock) override;
  std::shared_ptr<const hierarchy::SkeletonState> deformation_state(
      blas_composer::AnimatedInstance instance) const override;
  // With the inspection toggle on: "Wind Instance Data", the wind pass's
  // parameter records, both position buffers of every animated copy, and the
  // application infos, prefix sums and boxes of the last update's passes.
  void import_for_inspection(tavik_render_graph::RenderGraph& graph) const override;

  const cloth::ClothPass& cloth_pass() const { return cloth_; }
  cloth::ClothPass& cloth_pass() { return cloth_; }
  const WindPass& wind_pass() const { return wind_; }
  WindPass& wind_pass() { return wind_; }

  // A camera (its world-to-view transform, column-major) that replaces the
  // frame's own in the wind-region test while it is locked, so the region
  // stays where it was as the live camera moves away from it.
  void lock_camera(const std::array<float, 16>& world_to_view) { locked_camera_ = world_to_view; }
  void unlock_camera() { locked_camera_.reset(); }
  const std::optional<std::array<float, 16>>& locked_camera() const { return locked_camera_; }

  // The first stored instance one of whose nodes is `node` (the generations
  // compared only where both carry one), as the wind editor shows it: its
  // distance from the camera at the last read-back (positive infinity when it
  // was not measured), its copy, its base mesh and its row.
  struct NodeInstance {
    float distance = 0.0F;
    std::optional<hierarchy::SharedMesh> animated;
    std::optional<hierarchy::SharedMesh> base;
    std::uint32_t index = 0;
  };
  std::optional<NodeInstance> instance_of_node(hierarchy::NodeHandle node) const;

  // What a placed instance looks like from outside; none for an unknown or
  // not yet placed one.
  struct InstanceState {
    std::uint32_t index = 0;
    bool active = false;
    std::optional<hierarchy::SharedMesh> animated;
    WindInstanceData row;
  };
  std::optional<InstanceState> instance_state(const hierarchy::SharedMesh& instance) const;
  // "Wind Instance Data": one row per instance index; absent until a row was written.
  const std::shared_ptr<tavik_render_backend_api::Buffer>& instance_table() const { return table_; }

  // How the wind and water passes dispatch their vertex kernels: one indirect
  // dispatch per pass over all its active instances (what the program runs),
  // or one dispatch per instance; both write the same vertices and boxes.
  enum class DeformDispatch : std::uint8_t { Batched, PerInstance };
  void set_deform_dispatch(DeformDispatch form) { dispatch_ = form; }

  // A GPU-kind pass's per-instance buffers of the last update, one entry per
  // instance it deformed; all absent when it deformed none.
  struct PassFrame {
    std::shared_ptr<tavik_render_backend_api::Buffer> closest;      // instance index, distance
    std::shared_ptr<tavik_render_backend_api::Buffer> infos;        // 48 bytes each
    std::shared_ptr<tavik_render_backend_api::Buffer> prefix_sums;  // batched only
    std::shared_ptr<tavik_render_backend_api::Buffer> indirect;     // batched only
    std::shared_ptr<tavik_render_backend_api::Buffer> boxes;        // the boxes the vertex kernel grew
    std::uint32_t instances = 0;
  };
  const PassFrame& pass_frame(ProceduralKind kind) const {
    return kind == ProceduralKind::Water ? water_frame_ : wind_frame_;
  }
  // The instances the wind and water passes deformed in the last update.
  std::uint32_t wind_deformed() const { return wind_frame_.instances; }
  std::uint32_t water_deformed() const { return water_frame_.instances; }

 private:
  enum class Placement : std::uint8_t { Reused, Appended, Placed };
  // The frame in which a pass last wrote an instance's animated copy.
  struct WrittenCopy final : hierarchy::SkeletonState {
    std::optional<std::uint64_t> last_pose_update_frame() const override { return frame; }
    std::optional<std::uint64_t> frame;
  };
  struct Instance {
    hierarchy::MeshKey key;
    ProceduralKind kind = ProceduralKind::Cloth;
    float payload = 0.0F;
    std::uint32_t index = 0;
    Placement placement = Placement::Appended;
    bool row_written = false;
    std::vector<hierarchy::NodeHandle> nodes;
    std::optional<hierarchy::SharedMesh> animated;
    std::optional<hierarchy::SharedMesh> base;
    std::uint32_t pass_data = kNoPassData;
    std::uint32_t node_offset = 0;
    bool active = false;
    // From the camera at the last read-back that measured it; infinite before one did.
    float distance = std::numeric_limits<float>::infinity();
    std::shared_ptr<WrittenCopy> written = std::make_shared<WrittenCopy>();
  };
  // The base mesh's buffers a deformation reads, the animated copy's it
  // writes (positions of this frame's slot), and the copy's box in the mesh
  // box buffer. Normals and tangents may be absent.
  struct DeformTarget {
    std::shared_ptr<tavik_render_backend_api::Buffer> base;
    std::shared_ptr<tavik_render_backend_api::Buffer> base_normals;
    std::shared_ptr<tavik_render_backend_api::Buffer> base_tangents;
    std::shared_ptr<tavik_render_backend_api::Buffer> positions;
    std::shared_ptr<tavik_render_backend_api::Buffer> normals;
    std::shared_ptr<tavik_render_backend_api::Buffer> tangents;
    std::uint32_t vertices = 0;
    std::uint32_t box = 0;
  };
  // One deformed instance of a pass; its row in the pass's per-instance buffers is its place in the list.
  struct Deformation {
    const Instance* instance = nullptr;
    DeformTarget target;
  };
  struct NodeLink {
    std::optional<hierarchy::SharedMesh> instance;  // none: the node leaves its instance
    hierarchy::NodeHandle node;
  };

  hierarchy::SharedMesh store(ProceduralKind kind, float payload);
  void drop_released(world::Hierarchy& hierarchy);
  void place_pending(world::Hierarchy& hierarchy);
  void upload_rows(tavik_render_backend_api::CommandBuffer& command_buffer);
  void run_cloth(tavik_render_backend_api::CommandBuffer& command_buffer, const world::WorldGpuContext& gpu,
                 world::Hierarchy& hierarchy, tavik_entity::ComponentStore& components, float dt,
                 std::uint32_t write_slot, std::uint64_t frame_index);
  void rebuild_node_tables();
  void activate(std::span<const std::uint32_t> readback, world::Hierarchy& hierarchy);
  void show(const Instance& instance, const hierarchy::SharedMesh& mesh, world::Hierarchy& hierarchy) const;
  void measure_region(tavik_render_backend_api::CommandBuffer& command_buffer,
                      const tavik_shader_database::ShaderPipelineSource& shaders,
                      const world::TransformBuffers& transforms, const world::WorldUpdateParams& params);
  // "Wind Base Vertex Positions Buffers" and "Wind Perturbed Vertex
  // Positions Buffers": per instance index the bindless indices of what the
  // batched kernels read and write.
  void build_vertex_tables(std::uint32_t write_slot);
  // One frame of the wind or water pass over its active instances, in steps:
  // the frame's per-instance buffers, the application infos (written on the
  // GPU with the prefix sums and group counts in the batched form, made on the
  // CPU in the per-instance one), the wind records' advance, the vertex
  // kernel's dispatches and the fold of the boxes into the copies' boxes.
  void begin_pass_frame(PassFrame& frame, std::span<const Deformation> targets) const;
  void generate_infos(PassFrame& frame, tavik_render_backend_api::ComputeCommandEncoder& compute,
                      tavik_render_backend_api::CommandBuffer& command_buffer,
                      const tavik_shader_database::ShaderPipelineSource& shaders,
                      const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_data) const;
  void make_infos(PassFrame& frame, std::span<const Deformation> targets) const;
  // "Wind World State GPU", after the dispatch that advances the records by it.
  std::shared_ptr<tavik_render_backend_api::Buffer> advance_wind(
      const PassFrame& frame, tavik_render_backend_api::ComputeCommandEncoder& compute,
      tavik_render_backend_api::CommandBuffer& command_buffer,
      const tavik_shader_database::ShaderPipelineSource& shaders, const world::TransformBuffers& transforms,
      const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_data, float time) const;
  void dispatch_batched(ProceduralKind kind, const PassFrame& frame,
                        tavik_render_backend_api::ComputeCommandEncoder& compute,
                        tavik_render_backend_api::CommandBuffer& command_buffer,
                        const tavik_shader_database::ShaderPipelineSource& shaders,
                        const world::TransformBuffers& transforms,
                        const std::shared_ptr<tavik_render_backend_api::Buffer>& pass_state) const;
  void resolve_boxes(const PassFrame& frame, tavik_render_backend_api::ComputeCommandEncoder& compute,
                     tavik_render_backend_api::CommandBuffer& command_buffer,
                     const tavik_shader_database::ShaderPipelineSource& shaders,
                     const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_data,
                     std::uint32_t write_slot) const;
  void run_pass(ProceduralKind kind, tavik_render_backend_api::CommandBuffer& command_buffer,
                const tavik_shader_database::ShaderPipelineSource& shaders, const world::TransformBuffers& transforms,
                const std::shared_ptr<tavik_render_backend_api::Buffer>& mesh_data, float time,
                std::uint32_t write_slot, std::uint64_t frame_index);
  // The per-instance vertex dispatches of a pass, one per deformed instance.
  void dispatch_per_instance(ProceduralKind kind, tavik_render_backend_api::ComputeCommandEncoder& compute,
                             tavik_render_backend_api::CommandBuffer& command_buffer,
                             const tavik_shader_database::ShaderPipelineSource& shaders,
                             const world::TransformBuffers& transforms, std::span<const Deformation> targets,
                             const std::shared_ptr<tavik_render_backend_api::Buffer>& pass_state) const;
  std::optional<DeformTarget> deform_target(const Instance& instance, std::uint32_t write_slot) const;
  // The instances of `active` that have a copy to write this frame.
  std::vector<Deformation> deformations(std::span<const std::reference_wrapper<const Instance>> active,
                                        std::uint32_t write_slot) const;
  // The active instances of a kind that some node shows, in store order:
  // derived from the store each frame, so a removed or released instance
  // never reaches a pass.
  std::vector<std::reference_wrapper<const Instance>> deformed(ProceduralKind kind) const;

  std::shared_ptr<tavik_render_backend_api::Device> device_;
  world::MeshComposer* meshes_ = nullptr;
  world::MeshDatabase* database_ = nullptr;
  std::function<bool()> gpu_passes_gate_;
  std::optional<std::array<float, 16>> locked_camera_;
  CopyObserver copy_observer_;
  tavik_collections::TrackingSlotMap<Instance> instances_;
  std::vector<hierarchy::MeshKey> keys_;  // store order
  std::vector<hierarchy::SharedMesh> pending_;
  std::vector<NodeLink> node_links_;
  std::vector<std::uint32_t> free_indices_;  // last freed first
  std::uint32_t next_index_ = 0;
  std::vector<WindInstanceData> rows_;
  bool rows_dirty_ = false;
  std::shared_ptr<tavik_render_backend_api::Buffer> table_;
  // The node tables: every instance's nodes in store order, where each
  // instance's first node is among them, and a generation that tells
  // read-backs of an earlier table apart.
  std::vector<std::uint32_t> node_slots_;
  std::shared_ptr<tavik_render_backend_api::Buffer> node_slots_buffer_;
  bool node_tables_dirty_ = false;
  std::uint32_t node_table_generation_ = 0;
  tavik_gpu_shared::request_readback::ReadbackRing distances_{"Procedural Mesh Distances From Camera"};
  std::vector<std::uint32_t> readback_;
  std::shared_ptr<tavik_render_backend_api::Buffer> node_offsets_buffer_;  // per instance index
  std::shared_ptr<tavik_render_backend_api::Buffer> base_table_;
  std::shared_ptr<tavik_render_backend_api::Buffer> perturbed_table_;
  DeformDispatch dispatch_ = DeformDispatch::Batched;
  PassFrame wind_frame_;
  PassFrame water_frame_;
  WindPass wind_;
  cloth::ClothPass cloth_;
};

}  // namespace tavik_scene_runtime::procedural_mesh
