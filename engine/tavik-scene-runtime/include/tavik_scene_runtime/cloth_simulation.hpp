#pragma once
// The cloth pass: one cloth simulation per procedural instance of the cloth
// kind. Each instance simulates part 0 of level of detail 0 of its streamed
// mesh (or a separate, coarser simulation mesh) in the space of its one scene
// node, with the settings of the nearest `ClothComponent` above the node, and
// hands the simulated shape every frame to the animated copy of the mesh that
// the node shows: directly through upload copies, or through the small
// simulation mesh and the "cloth_skin" kernel. The procedural-mesh system owns
// the pass and drives it once per frame. Render thread only; a broken
// invariant (a cloth without a node, an animated mesh without its buffers)
// stops the program.

#include <tavik_entity/component_store.hpp>
#include <tavik_render_backend_api/command_buffer.hpp>
#include <tavik_render_backend_api/device.hpp>
#include <tavik_shader_database/shader_pipeline_source.hpp>
#include <tavik_world_api/components.hpp>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tavik_scene_runtime/cloth_pass.hpp"
#include "tavik_scene_runtime/hierarchy.hpp"
#include "tavik_scene_runtime/mesh_composer.hpp"
#include "tavik_scene_runtime/mesh_database.hpp"
#include "tavik_scene_runtime/settings.hpp"

namespace tavik_scene_runtime::cloth {

namespace api = tavik_render_backend_api;
using tavik_world_api::components::ClothComponent;

// The buffers of a cloth whose render mesh follows a separate simulation mesh.
struct ClothSimBuffers {
  std::shared_ptr<api::Buffer> bindings;   // "Cloth Skinning Bindings"
  std::shared_ptr<api::Buffer> indices;    // "Cloth Sim Indices"
  std::shared_ptr<api::Buffer> positions;  // "Cloth Sim Positions"
  std::shared_ptr<api::Buffer> normals;    // "Cloth Sim Normals"
  std::shared_ptr<api::Buffer> tangents;   // "Cloth Sim Tangents"
  std::uint32_t render_vertex_count = 0;
};

// One simulated cloth.
struct ClothInstance {
  explicit ClothInstance(tavik_cloth::ClothSolver built) : solver(std::move(built)) {}

  bool rotation_applied = false;
  glm::quat applied_rotation{1.0F, 0.0F, 0.0F, 0.0F};
  std::optional<glm::mat4> previous_node_transform;
  std::optional<hierarchy::Mat4> unrotated_node_transform;
  tavik_cloth::ClothSolver solver;
  // Per frame slot: positions, normals, tangents.
  std::array<std::array<std::shared_ptr<api::Buffer>, 3>, 2> staging;
  ClothPinSets pins;
  std::vector<glm::vec3> tangents;
  ClothMassSnapshot built_masses;
  std::vector<glm::vec3> rest_positions;
  std::vector<glm::vec3> rest_normals;
  ClothRenderMesh render;
  // Where the simulated part's vertices start in the mesh's vertex buffers.
  std::uint32_t first_render_vertex = 0;
  std::vector<glm::vec3> wind_accelerations;
  std::optional<std::vector<glm::vec2>> sim_uvs;
  std::optional<tavik_cloth::ClothSimMesh> authored;
  std::optional<ClothSimBuffers> sim_buffers;
  ClothMeshSource mesh_source = ClothMeshSource::RenderMesh;
  std::uint32_t vertex_budget = 0;
  glm::vec2 wind_offset = kUnplacedWindOffset;
  float diagonal = 0.0F;
  float binding_margin = 0.0F;
  bool uploaded = false;
  bool tangent_handedness = false;
  ClothPinMode pin_mode = ClothPinMode::Corners;
};

// A cloth instance as the procedural-mesh system lists it for a frame.
struct ClothTarget {
  ClothInstanceKey key;
  std::optional<hierarchy::NodeHandle> node;             // the first node of its set; none when the set is empty
  const hierarchy::SharedMesh* animated_mesh = nullptr;  // its animated copy, once made
};

// What one frame gives the pass.
struct ClothFrame {
  api::Device& device;
  const tavik_shader_database::ShaderPipelineSource& shaders;
  api::CommandBuffer& command_buffer;
  hierarchy::Hierarchy& hierarchy;
  const world::MeshComposer& meshes;
  const world::MeshDatabase& database;
  unsigned write_slot = 0;  // 1 minus the frame index's lowest bit
  float dt = 0.0F;
  bool paused = false;
};

// A capsule of the world with its entity's name.
struct ClothWorldCollider {
  std::optional<std::string> name;
  tavik_cloth::ClothCapsule capsule;
};

class ClothPass {
 public:
  ClothPass();

  // The component of a cloth with none in its node's ancestry.
  static ClothComponent default_component();
  // The solver settings of a component for a mesh source and vertex budget.
  static tavik_cloth::ClothSolverSettings solver_settings(const ClothComponent& component, ClothMeshSource source,
                                                          std::uint32_t budget);

  // Builds the cloth of a newly placed instance from the CPU copy of its
  // composed base mesh; returns 0xFFFFFFFF (no GPU parameters).
  std::uint32_t allocate_parameters(ClothInstanceKey key, const hierarchy::SharedMesh& mesh,
                                    const world::MeshComposer& meshes, api::Device& device);
  // Refills the cloth components by node, the world's capsules and planes.
  void gather_inputs(const tavik_entity::ComponentStore& components, const hierarchy::Hierarchy& hierarchy);
  // One frame of every listed cloth; returns the cloths whose animated copies it wrote.
  std::vector<ClothInstanceKey> update(const ClothFrame& frame, std::span<const ClothTarget> targets);

  // The component of the nearest node at or above `node` that has one.
  std::optional<ClothComponent> cloth_component_for_node(hierarchy::NodeHandle node,
                                                         const hierarchy::Hierarchy& hierarchy) const;

  const ClothInstance* instance(ClothInstanceKey key) const;
  // Drops the cloth of an instance that ended.
  void remove(ClothInstanceKey key) { instances_.erase(packed(key)); }
  // The scene's wind, which the system writes before every update.
  wind::WindSettings wind;

 private:
  static std::uint64_t packed(ClothInstanceKey key) { return (std::uint64_t{key.generation} << 32) | key.index; }
  void rebuild_instance(ClothInstance& instance, ClothMeshSource source, std::uint32_t budget,
                        const tavik_cloth::ClothSolverSettings& settings, api::Device& device);
  void simulate(ClothInstance& instance, const ClothComponent& component, const ClothNodeFrame& node,
                std::span<const glm::vec3> pin_targets, std::uint32_t steps, float dt);
  void output(ClothInstance& instance, const ClothFrame& frame, const world::AnimatedMeshBuffers& buffers,
              api::DmaCommandEncoder& copies, std::vector<ClothSkinDispatch>& dispatches);

  ClothComponent default_;
  std::vector<ClothWorldCollider> colliders_;
  std::vector<tavik_cloth::ClothPlane> planes_;
  std::unordered_map<std::uint64_t, std::unique_ptr<ClothInstance>> instances_;
  std::unordered_map<std::uint64_t, ClothComponent> components_by_node_;
  ResetEpochs reset_epochs_;
};

}  // namespace tavik_scene_runtime::cloth
