#pragma once
// The per-frame decisions of the cloth pass and the shapes it hands to the
// render mesh: how many solver steps a frame runs, when a cloth returns to its
// rest pose or jumps to its pin target, which simulation vertices can be
// pinned and how a pin mode is applied, the simplified simulation mesh for a
// vertex budget, the packed normals and tangents of the render mesh, and the
// CPU form of the "cloth_skin" kernel that moves render vertices with their
// simulation triangle. Render thread only; every function but `ResetEpochs`
// is pure. Out-of-range indices stop the program (they are the caller's bug).

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "tavik_cloth/sim_mesh.hpp"
#include "tavik_cloth/solver.hpp"
#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_world_api/components.hpp"

namespace tavik_scene_runtime::cloth {

using tavik_world_api::components::ClothPinMode;

// ---------------------------------------------------------------------------
// Time

// The longest frame a cloth simulates; a longer (or NaN) frame time simulates this much.
inline constexpr float kMaxClothFrameTime = 1.0F / 15.0F;
// At most this many solver steps per cloth and frame.
inline constexpr std::uint32_t kMaxClothStepsPerFrame = 4;

float capped_frame_time(float dt);

// Solver steps for one frame of `dt` seconds (already capped): none when
// paused or when dt is not positive, else ceil(frequency x dt) kept within 1 … 4.
std::uint32_t solver_step_count(float solver_frequency, float dt, bool paused);

// The procedural instance a cloth belongs to.
struct ClothInstanceKey {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  bool operator==(const ClothInstanceKey&) const = default;
};

// The `reset_epoch` each instance showed at its previous update. The first
// value seen for a key never resets; every change afterwards resets once.
class ResetEpochs {
 public:
  bool reset_requested(ClothInstanceKey key, std::uint32_t epoch);

 private:
  std::unordered_map<std::uint64_t, std::uint32_t> last_;
};

// ---------------------------------------------------------------------------
// The node frame a cloth is simulated in

// A cloth node's world matrix taken apart: the scale is the length of its
// first basis vector (at least 2^-23, mirroring dropped), the rotation that of
// its normalised basis. Simulation happens in node space, scaled by 1 / scale.
struct ClothNodeFrame {
  glm::mat4 world{1.0F};
  glm::mat4 inverse{1.0F};
  glm::quat rotation{1.0F, 0.0F, 0.0F, 0.0F};
  float scale = 1.0F;

  static ClothNodeFrame of(const glm::mat4& world);
  // A world-space acceleration in the node's scaled frame.
  glm::vec3 to_node_acceleration(glm::vec3 world_acceleration) const;
};

// Where one pinned vertex goes during a frame: from where it is to its rest
// offset from the corner group's first vertex, placed at the pin target.
struct ClothPinMove {
  std::size_t vertex = 0;
  glm::vec3 start{0.0F};
  glm::vec3 target{0.0F};
};

// Corner group i follows pin target i (node space) for i = 0, 1; further
// targets are ignored, a missing one leaves its group alone.
std::vector<ClothPinMove> pin_moves(const std::array<std::vector<std::size_t>, 2>& corner_groups,
                                    std::span<const glm::vec3> pin_targets, std::span<const glm::vec3> positions,
                                    std::span<const glm::vec3> rest_positions);

// The solver's pins for step `step` (1 … steps): each move `step / steps` of the way.
void pins_for_step(std::span<const ClothPinMove> moves, std::uint32_t step, std::uint32_t steps,
                   std::vector<tavik_cloth::ClothPin>& pins);

// The wind noise offset of a cloth for a frame that simulates with wind: first
// placed from the node's world translation, then scrolled with the wind and
// kept within 3600 units.
glm::vec2 advance_wind_offset(glm::vec2 offset, glm::vec3 node_translation, glm::vec2 wind_direction,
                              float noise_scroll_speed, float dt);

// The offset of a cloth whose wind has not been sampled yet.
inline constexpr glm::vec2 kUnplacedWindOffset{-1.0F, -1.0F};

// ---------------------------------------------------------------------------
// Rest pose and teleport

// The length of the diagonal of the box around `positions`; +infinity when empty.
float rest_diagonal(std::span<const glm::vec3> positions);

// The solver back in its rest shape, at rest.
void reset_to_rest(tavik_cloth::ClothSolver& solver, std::span<const glm::vec3> rest_positions,
                   std::span<const glm::vec3> rest_normals);

// When the first pin target (node space) lies farther from the first corner
// vertex than the rest diagonal, the cloth is reset and moved whole so that
// the corner sits on the target; returns whether it was.
bool teleport_to_pin_target(tavik_cloth::ClothSolver& solver, std::span<const std::size_t> first_corner_group,
                            std::span<const glm::vec3> pin_targets, std::span<const glm::vec3> rest_positions,
                            std::span<const glm::vec3> rest_normals, float diagonal);

// ---------------------------------------------------------------------------
// Pinning

// The top edge: every vertex within 0.0001 of the highest y, left to right
// (equal x in index order). The corner groups: up to five top-edge vertices
// from each end, the outermost first.
struct ClothPinSets {
  std::vector<std::size_t> top_edge;
  std::array<std::vector<std::size_t>, 2> corners;
};

ClothPinSets find_pin_sets(std::span<const glm::vec3> positions);

// The solver's inverse masses as built, with the density they were built at.
struct ClothMassSnapshot {
  std::vector<float> inverse_masses;
  float density = 0.0F;

  static ClothMassSnapshot of(const tavik_cloth::ClothSolver& solver);
};

// Restores the built masses, scaled to the solver's current density (a
// component may have changed it since the snapshot), pins the mode's vertices
// and rebuilds the solver's constraint data.
void apply_pin_mode(tavik_cloth::ClothSolver& solver, const ClothMassSnapshot& built, const ClothPinSets& pins,
                    ClothPinMode mode);

// ---------------------------------------------------------------------------
// Simulation mesh

// Which mesh a cloth simulates (the `mesh_source` of its solver settings).
enum class ClothMeshSource : std::uint32_t { RenderMesh = 0, Authored = 1, Simplified = 2 };

ClothMeshSource wanted_mesh_source(const tavik_world_api::components::ClothComponent& component);

// Simplifies a triangle list towards `target_index_count` indices over `positions`.
using ClothSimplifier = std::function<std::vector<std::uint32_t>(
    std::span<const std::uint32_t> indices, std::span<const glm::vec3> positions, std::size_t target_index_count)>;

// meshoptimizer's simplifier at target error 1.0, no options.
std::vector<std::uint32_t> simplify_with_meshoptimizer(std::span<const std::uint32_t> indices,
                                                       std::span<const glm::vec3> positions,
                                                       std::size_t target_index_count);

// The render mesh simplified towards `budget` vertices: up to three passes,
// each aiming lower by the ratio of budget to vertices kept. None when the
// simplifier keeps no vertex or every vertex (the render mesh is then simulated).
std::optional<tavik_cloth::ClothSimMesh> simplify_for_budget(std::span<const glm::vec3> render_positions,
                                                             std::span<const glm::vec2> render_uvs,
                                                             std::span<const std::uint32_t> render_indices,
                                                             std::uint32_t budget, const ClothSimplifier& simplifier);

// The render mesh as it was taken from the streamed mesh.
struct ClothRenderMesh {
  std::vector<glm::vec3> positions;
  std::vector<std::uint32_t> indices;  // consecutive triangles
  std::optional<std::vector<glm::vec2>> uvs;
};

// The separate mesh a cloth simulates, or none when it simulates its render
// mesh: always without render texture coordinates (render vertices are bound
// to simulation triangles through them), otherwise as the source asks.
std::optional<tavik_cloth::ClothSimMesh> choose_simulation_mesh(
    const ClothRenderMesh& render, ClothMeshSource source, std::uint32_t budget,
    const std::optional<tavik_cloth::ClothSimMesh>& authored, const ClothSimplifier& simplifier);

// ---------------------------------------------------------------------------
// Render output

// Octahedral unit vector in 2 x 16 bits: the first component in bits 0-15.
std::uint32_t pack_unit_vector(glm::vec3 v);
// The packed tangent with bit 0 holding the handedness.
std::uint32_t pack_tangent(glm::vec3 tangent, bool handedness);

// Per-vertex tangents of the simulated shape: each triangle corner adds its
// tangent made perpendicular to the vertex normal, as a unit vector; a corner
// whose tangent vanishes (a degenerate triangle) adds nothing. A vertex left
// without a direction takes the basis tangent of its normal.
void accumulate_tangents(std::span<const glm::vec3> positions, std::span<const glm::vec3> normals,
                         std::span<const tavik_cloth::ClothTriangle> triangles,
                         const std::optional<std::vector<glm::vec2>>& uvs, std::vector<glm::vec3>& tangents);

struct ClothBounds {
  glm::vec3 minimum{0.0F};
  glm::vec3 maximum{0.0F};
};

// The box around `positions`, widened by `margin` (inverted for no positions).
ClothBounds bounds_with_margin(std::span<const glm::vec3> positions, float margin);

// Thread groups of 64 render vertices for one skinning dispatch.
std::uint32_t cloth_skin_group_count(std::uint32_t render_vertex_count);

// One render vertex as "cloth_skin" writes it.
struct ClothSkinnedVertex {
  glm::vec3 position{0.0F};
  std::uint32_t normal = 0;
  std::uint32_t tangent = 0;
};

// The CPU form of "cloth_skin": the Phong-projected bound point of the
// simulation triangle, offset along the interpolated normal, with the
// interpolated normal and tangent packed.
ClothSkinnedVertex skin_render_vertex(const tavik_cloth::ClothRenderBinding& binding,
                                      std::span<const std::uint32_t> sim_indices,
                                      std::span<const glm::vec3> sim_positions, std::span<const glm::vec3> sim_normals,
                                      std::span<const glm::vec3> sim_tangents, bool handedness);

// One skinned cloth's work of a frame: its simulation buffers, and the render
// mesh's buffers of the write slot. `first_upload_target` (the other slot's
// positions) receives the skinned positions too on the cloth's first output.
struct ClothSkinDispatch {
  std::shared_ptr<tavik_render_backend_api::Buffer> sim_positions;  // "Cloth Sim Positions"
  std::shared_ptr<tavik_render_backend_api::Buffer> sim_normals;    // "Cloth Sim Normals"
  std::shared_ptr<tavik_render_backend_api::Buffer> sim_tangents;   // "Cloth Sim Tangents"
  std::shared_ptr<tavik_render_backend_api::Buffer> sim_indices;    // "Cloth Sim Indices"
  std::shared_ptr<tavik_render_backend_api::Buffer> bindings;       // "Cloth Skinning Bindings"
  std::uint32_t render_vertex_count = 0;
  std::shared_ptr<tavik_render_backend_api::Buffer> positions;
  std::shared_ptr<tavik_render_backend_api::Buffer> normals;
  std::shared_ptr<tavik_render_backend_api::Buffer> tangents;
  std::shared_ptr<tavik_render_backend_api::Buffer> first_upload_target;
  bool tangent_handedness = false;
};

// Records every dispatch of "cloth_skin" in order in one compute encoder, then
// the first-upload copies in one copy encoder. A cloth without render vertices
// records nothing; nothing at all for no dispatches.
void record_cloth_skin(tavik_render_backend_api::CommandBuffer& command_buffer,
                       const tavik_shader_database::ShaderPipelineSource& shaders,
                       std::span<const ClothSkinDispatch> dispatches);

}  // namespace tavik_scene_runtime::cloth
