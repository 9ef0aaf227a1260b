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
// dispatch). The wind and water passes grow the box of every copy they
// deform, in the mesh box buffer that culling and the node boxes read, by the
// positions they write, so what the deformation moves out of the static box
// is not culled with it. An instance lives while the scene holds its handle; the update
// after its last handle went drops it, clears its row and frees its wind
// record. The frame each copy was last written in (by the cloth, wind or
// water pass) is kept for its structures' refits. Render thread only.

#include <tavik_collections/tracking_map.hpp>
#include <tavik_gpu_shared/request_readback.hpp>
#include <tavik_model_api/model_asset.hpp>
#include <tavik_render_backend_api/device.hpp>

#include <functional>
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
  // parameter records and both position buffers of every animated copy.
  void import_for_inspection(tavik_render_graph::RenderGraph& graph) const override;

  const cloth::ClothPass& cloth_pass() const { return cloth_; }
  cloth::ClothPass& cloth_pass() { return cloth_; }
  const WindPass& wind_pass() const { return wind_; }
  WindPass& wind_pass() { return wind_; }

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
  // Per-vertex dispatches the wind and water passes recorded in the last update.
  std::uint32_t wind_dispatches() const { return wind_dispatches_; }
  std::uint32_t water_dispatches() const { return water_dispatches_; }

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
    float distance = 0.0F;  // from the camera, at the read-back that last activated it
    std::shared_ptr<WrittenCopy> written = std::make_shared<WrittenCopy>();
  };
  // The base mesh's positions a deformation reads, the animated copy's it
  // writes, and the copy's box in the mesh box buffer.
  struct DeformTarget {
    std::shared_ptr<tavik_render_backend_api::Buffer> base;
    std::shared_ptr<tavik_render_backend_api::Buffer> positions;
    std::uint32_t vertices = 0;
    std::uint32_t box = 0;
  };
  // One deformed instance of a pass; its row in the pass's per-instance buffers is its place in the list.
  struct Deformation {
    const Instance* instance = nullptr;
    DeformTarget target;
  };
  // A pass's per-instance buffers for one frame: the boxes its kernels grow,
  // starting empty, and the records that tell the fold where each box goes.
  struct PassBoxes {
    std::shared_ptr<tavik_render_backend_api::Buffer> boxes;
    std::shared_ptr<tavik_render_backend_api::Buffer> infos;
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
  void run_wind(tavik_render_backend_api::CommandBuffer& command_buffer,
                const tavik_shader_database::ShaderPipelineSource& shaders, const world::TransformBuffers& transforms,
                float time, std::uint32_t write_slot, std::uint64_t frame_index);
  void run_water(tavik_render_backend_api::CommandBuffer& command_buffer,
                 const tavik_shader_database::ShaderPipelineSource& shaders, const world::TransformBuffers& transforms,
                 float time, std::uint32_t write_slot, std::uint64_t frame_index);
  std::optional<DeformTarget> deform_target(const Instance& instance, std::uint32_t write_slot) const;
  // The instances of `active` that have a copy to write this frame.
  std::vector<Deformation> deformations(std::span<const std::reference_wrapper<const Instance>> active,
                                        std::uint32_t write_slot) const;
  PassBoxes pass_boxes(std::span<const Deformation> deformations) const;
  // Folds the boxes the pass's kernels grew into the copies' boxes; recorded
  // after the deformation's compute pass has ended.
  void resolve_boxes(tavik_render_backend_api::CommandBuffer& command_buffer,
                     const tavik_shader_database::ShaderPipelineSource& shaders, const PassBoxes& boxes,
                     std::uint32_t count) const;
  // The active instances of a kind that some node shows, in store order:
  // derived from the store each frame, so a removed or released instance
  // never reaches a pass.
  std::vector<std::reference_wrapper<const Instance>> deformed(ProceduralKind kind) const;

  std::shared_ptr<tavik_render_backend_api::Device> device_;
  world::MeshComposer* meshes_ = nullptr;
  world::MeshDatabase* database_ = nullptr;
  std::function<bool()> gpu_passes_gate_;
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
  // The node tables: every instance's nodes in store order, and a generation
  // that tells read-backs of an earlier table apart.
  std::vector<std::uint32_t> node_slots_;
  std::shared_ptr<tavik_render_backend_api::Buffer> node_slots_buffer_;
  bool node_tables_dirty_ = false;
  std::uint32_t node_table_generation_ = 0;
  tavik_gpu_shared::request_readback::ReadbackRing distances_{"Procedural Mesh Distances From Camera"};
  std::vector<std::uint32_t> readback_;
  std::uint32_t wind_dispatches_ = 0;
  std::uint32_t water_dispatches_ = 0;
  WindPass wind_;
  cloth::ClothPass cloth_;
};

}  // namespace tavik_scene_runtime::procedural_mesh
