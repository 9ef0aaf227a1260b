/*
 * Prepares the input of a cloth solver and turns its output into render vertices. On the way in,
 * it picks a simulation mesh, finds and pins the top vertices, splits the frame into solver steps
 * and moves the pins a little further in each one. On the way out, it rebuilds tangents, then
 * blends simulation vertices into each render vertex, either on the CPU or through a compute
 * dispatch. Resets and teleports rewrite the solver's positions, so pin moves have to be taken
 * after them. Mismatched sizes and out-of-range vertices are mostly caught by assertions.
 */
#include "tavik_scene_runtime/cloth_pass.hpp"

#include <meshoptimizer.h>
#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/compute_encoder.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"

namespace tavik_scene_runtime::cloth {

namespace {

// A float's bits reordered so that integer order is the total order of floats.
std::int32_t cloth_total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  // For a negative value the shift yields 0x7FFFFFFF, which flips all bits but the sign and so
  // reverses the order of negatives. -0 maps to -1 and +0 to 0, and even a NaN gets a fixed place.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Divides by the length when that gives a unit vector.
bool cloth_normalise(glm::vec3& v) {
  const float inverse = 1.0F / glm::length(v);
  // A zero vector gives an infinite inverse and an infinite one gives 0; both fail, as does NaN,
  // and v is left unchanged for the caller's fallback.
  if (!(std::isfinite(inverse) && inverse > 0.0F)) return false;
  v *= inverse;
  return true;
}

// trunc((c x 0.5 + 0.5) x 65535), NaN as 0, kept within 16 bits.
std::uint32_t cloth_unorm16(float c) {
  // -1 maps to 0, 0 to 32767 after truncation, and 1 to 65535.
  const float scaled = (c * 0.5F + 0.5F) * 65535.0F;
  if (!(scaled > 0.0F)) return 0;
  if (scaled >= 65535.0F) return 65535;
  return static_cast<std::uint32_t>(scaled);
}

}  // namespace

// A NaN fails the comparison and so becomes the cap, while a negative time passes through and
// later yields no steps.
float capped_frame_time(float dt) { return dt < kMaxClothFrameTime ? dt : kMaxClothFrameTime; }

std::uint32_t solver_step_count(float solver_frequency, float dt, bool paused) {
  if (paused || !(dt > 0.0F)) return 0;
  // Rounding up keeps each step no longer than the solver's period, as long as the cap does not
  // cut in: 100 Hz over 0.025 s wants 2.5 and gets 3.
  const float wanted = std::ceil(solver_frequency * dt);
  // Negative and NaN give no step here and so one below.
  const std::uint32_t steps = wanted > 0.0F ? static_cast<std::uint32_t>(std::min(wanted, 4294967040.0F)) : 0;
  return std::clamp<std::uint32_t>(steps, 1, kMaxClothStepsPerFrame);
}

bool ResetEpochs::reset_requested(ClothInstanceKey key, std::uint32_t epoch) {
  // The generation fills the high half, so a reused index with a new generation counts as a new
  // instance.
  const std::uint64_t packed = (std::uint64_t{key.generation} << 32) | key.index;
  const auto [at, inserted] = last_.try_emplace(packed, epoch);
  // The first sighting only records the epoch. Later, any different value, even a lower one,
  // reports a reset exactly once, because it is stored at the same time.
  if (inserted) return false;
  const bool changed = at->second != epoch;
  at->second = epoch;
  return changed;
}

ClothNodeFrame ClothNodeFrame::of(const glm::mat4& world) {
  ClothNodeFrame frame;
  frame.world = world;
  frame.inverse = glm::inverse(world);
  // Scale is read from the x axis alone, so a node is taken to be uniformly scaled. The floor
  // keeps the division in to_node_acceleration away from zero.
  frame.scale = std::max(glm::length(glm::vec3(world[0])), 1.1920929e-7F);
  // The quaternion conversion expects unit axes, so the scale is taken out of each column first; a
  // column that cannot be normalised stays as it is.
  glm::mat3 basis(world);
  for (int column = 0; column < 3; ++column) {
    glm::vec3 axis = basis[column];
    if (cloth_normalise(axis)) basis[column] = axis;
  }
  frame.rotation = glm::quat_cast(basis);
  return frame;
}

glm::vec3 ClothNodeFrame::to_node_acceleration(glm::vec3 world_acceleration) const {
  // The conjugate undoes a unit rotation, and the division turns world units into node units: 10
  // at scale 2 becomes 5.
  return (glm::conjugate(rotation) * world_acceleration) / scale;
}

std::vector<ClothPinMove> pin_moves(const std::array<std::vector<std::size_t>, 2>& corner_groups,
                                    std::span<const glm::vec3> pin_targets, std::span<const glm::vec3> positions,
                                    std::span<const glm::vec3> rest_positions) {
  std::vector<ClothPinMove> moves;
  // Surplus groups or targets are ignored.
  for (std::size_t group = 0; group < corner_groups.size() && group < pin_targets.size(); ++group) {
    const std::vector<std::size_t>& vertices = corner_groups[group];
    if (vertices.empty()) continue;
    const glm::vec3 first = rest_positions[vertices.front()];
    for (const std::size_t v : vertices) {
      TAVIK_ASSERT(v < positions.size() && v < rest_positions.size(), "cloth pin vertex {} is past the mesh", v);
      // The group moves as a rigid piece: its first vertex lands on the target and the others keep
      // their rest offsets from it. A vertex resting 0.2 to the side of the first ends 0.2 to the
      // side of the target.
      moves.push_back({v, positions[v], rest_positions[v] - first + pin_targets[group]});
    }
  }
  return moves;
}

void pins_for_step(std::span<const ClothPinMove> moves, std::uint32_t step, std::uint32_t steps,
                   std::vector<tavik_cloth::ClothPin>& pins) {
  pins.clear();
  // Step 1 of 4 goes a quarter of the way and step 4 of 4 lands on the target. steps must not be
  // zero.
  const float t = static_cast<float>(step) / static_cast<float>(steps);
  for (const ClothPinMove& move : moves) pins.push_back({move.vertex, move.start * (1.0F - t) + move.target * t});
}

glm::vec2 advance_wind_offset(glm::vec2 offset, glm::vec3 node_translation, glm::vec2 wind_direction,
                              float noise_scroll_speed, float dt) {
  // The sentinel marks an offset that was never placed. This call then only derives a start from
  // the node's position, so that cloths in different places start at different offsets, and
  // applies no scrolling. An x of 23 gives 0.3, and -3 gives 0.7 because floor rounds down.
  if (offset == kUnplacedWindOffset) {
    const glm::vec2 place(node_translation.x / 10.0F, node_translation.z / 10.0F);
    return place - glm::floor(place);
  }
  const glm::vec2 moved = offset + noise_scroll_speed * wind_direction * dt;
  // Wrapping keeps the float small enough for a short frame's movement to still register. fmod
  // keeps the sign, so the offset stays between -3600 and 3600.
  return {std::fmod(moved.x, 3600.0F), std::fmod(moved.y, 3600.0F)};
}

float rest_diagonal(std::span<const glm::vec3> positions) {
  // An infinite diagonal can never be exceeded, so an empty mesh never triggers a teleport.
  if (positions.empty()) return std::numeric_limits<float>::infinity();
  glm::vec3 low(std::numeric_limits<float>::max());
  glm::vec3 high(-std::numeric_limits<float>::max());
  for (const glm::vec3& p : positions) {
    low = glm::min(low, p);
    high = glm::max(high, p);
  }
  return glm::length(high - low);
}

void reset_to_rest(tavik_cloth::ClothSolver& solver, std::span<const glm::vec3> rest_positions,
                   std::span<const glm::vec3> rest_normals) {
  TAVIK_ASSERT(rest_positions.size() == solver.positions.size() && rest_normals.size() == solver.normals.size(),
               "cloth rest pose has {} positions and {} normals for {} vertices", rest_positions.size(),
               rest_normals.size(), solver.positions.size());
  // Copies into the solver's existing arrays, which is why the sizes must match. Masses and pins
  // are not touched.
  std::copy(rest_positions.begin(), rest_positions.end(), solver.positions.begin());
  std::copy(rest_normals.begin(), rest_normals.end(), solver.normals.begin());
  // Without this the cloth would leave its rest pose with the speed it had before the reset.
  std::fill(solver.velocities.begin(), solver.velocities.end(), glm::vec3(0.0F));
}

bool teleport_to_pin_target(tavik_cloth::ClothSolver& solver, std::span<const std::size_t> first_corner_group,
                            std::span<const glm::vec3> pin_targets, std::span<const glm::vec3> rest_positions,
                            std::span<const glm::vec3> rest_normals, float diagonal) {
  if (first_corner_group.empty() || pin_targets.empty()) return false;
  const std::size_t corner = first_corner_group.front();
  TAVIK_ASSERT(corner < solver.positions.size() && corner < rest_positions.size(),
               "cloth corner vertex {} is past the mesh", corner);
  // Only a jump longer than the cloth's own diagonal counts; a shorter one is left to the pins.
  // The negated test also keeps a NaN distance from teleporting.
  if (!(glm::distance(pin_targets.front(), solver.positions[corner]) > diagonal)) return false;
  reset_to_rest(solver, rest_positions, rest_normals);
  // A pure translation, so the rest normals remain valid and the corner ends on its target.
  const glm::vec3 shift = pin_targets.front() - rest_positions[corner];
  for (glm::vec3& p : solver.positions) p += shift;
  return true;
}

ClothPinSets find_pin_sets(std::span<const glm::vec3> positions) {
  ClothPinSets sets;
  float highest = -std::numeric_limits<float>::infinity();
  for (const glm::vec3& p : positions) highest = std::max(highest, p.y);  // a NaN y is passed over
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // The tolerance gathers vertices whose heights differ only by rounding. If every y is NaN,
    // nothing passes and all sets stay empty.
    if (positions[i].y >= highest - 0.0001F) sets.top_edge.push_back(i);
  }
  // Sorting by the key rather than by the raw floats keeps the ordering valid when an x is NaN.
  // Equal keys stay in index order.
  std::stable_sort(sets.top_edge.begin(), sets.top_edge.end(), [&](std::size_t a, std::size_t b) {
    return cloth_total_order_key(positions[a].x) < cloth_total_order_key(positions[b].x);
  });
  const std::size_t t = sets.top_edge.size();
  // Half the edge at most, so the two corners share no vertex once there are two or more. Seven
  // vertices give three per corner with the middle one in neither, twelve give five, and a single
  // one serves both corners.
  const std::size_t k = std::min(t < 2 ? std::size_t{1} : t / 2, std::size_t{5});
  for (std::size_t i = 0; i < k && i < t; ++i) {
    sets.corners[0].push_back(sets.top_edge[i]);
    // Taken from the far end inwards, so the front of each group is its outermost vertex, the one
    // pin_moves and the teleport measure from.
    sets.corners[1].push_back(sets.top_edge[t - 1 - i]);
  }
  return sets;
}

ClothMassSnapshot ClothMassSnapshot::of(const tavik_cloth::ClothSolver& solver) {
  return {solver.inverse_masses, solver.settings.density};
}

// Each call starts again from the snapshot, so vertices pinned by an earlier mode get their mass
// back. The snapshot must therefore be taken before anything is pinned.
void apply_pin_mode(tavik_cloth::ClothSolver& solver, const ClothMassSnapshot& built, const ClothPinSets& pins,
                    ClothPinMode mode) {
  TAVIK_ASSERT(built.inverse_masses.size() == solver.inverse_masses.size(),
               "cloth mass snapshot holds {} entries for {} vertices", built.inverse_masses.size(),
               solver.inverse_masses.size());
  // Inverse mass falls as density rises; the solver rescaled its own masses
  // when the density changed, the snapshot was not.
  const float current = solver.settings.density;
  // A snapshot built at density 0.2 is halved when the solver is now at 0.4. Densities that give
  // no usable ratio leave the masses unscaled.
  const float scale =
      built.density > 0.0F && current > 0.0F && std::isfinite(built.density / current) ? built.density / current : 1.0F;
  for (std::size_t i = 0; i < built.inverse_masses.size(); ++i)
    solver.inverse_masses[i] = built.inverse_masses[i] * scale;
  const auto pin = [&](std::span<const std::size_t> vertices) {
    for (const std::size_t v : vertices) {
      TAVIK_ASSERT(v < solver.inverse_masses.size(), "cloth pin vertex {} is past the mesh", v);
      // An inverse mass of zero stands for infinite mass, so forces and constraints cannot move
      // the vertex.
      solver.inverse_masses[v] = 0.0F;
    }
  };
  switch (mode) {
    case ClothPinMode::Corners:
      pin(pins.corners[0]);
      pin(pins.corners[1]);
      break;
    case ClothPinMode::TopEdge: pin(pins.top_edge); break;
    case ClothPinMode::Unpinned: break;
  }
  // Comes last so that the rebuild sees the final masses.
  solver.rebuild_kernel_data();
}

ClothMeshSource wanted_mesh_source(const tavik_world_api::components::ClothComponent& component) {
  // An authored mesh wins over a vertex budget, and a budget of zero means no simplification.
  if (component.authored_sim_mesh) return ClothMeshSource::Authored;
  if (component.simplified_sim_mesh_vertices != 0) return ClothMeshSource::Simplified;
  return ClothMeshSource::RenderMesh;
}

std::vector<std::uint32_t> simplify_with_meshoptimizer(std::span<const std::uint32_t> indices,
                                                       std::span<const glm::vec3> positions,
                                                       std::size_t target_index_count) {
  // meshopt_simplify needs room for as many indices as it is given; the buffer is cut to the
  // returned count afterwards.
  std::vector<std::uint32_t> simplified(indices.size());
  if (indices.empty() || positions.empty()) return simplified;
  for (const std::uint32_t index : indices) {
    TAVIK_ASSERT(index < positions.size(), "cloth render index {} is past the {} vertices", index, positions.size());
  }
  // The error limit of 1 is relative to the mesh's extent, so in practice the index count decides
  // where it stops. The result may still lie above the target, and it refers to the original
  // vertices.
  const std::size_t kept = meshopt_simplify(simplified.data(), indices.data(), indices.size(), &positions.front().x,
                                            positions.size(), sizeof(glm::vec3), target_index_count, 1.0F, 0, nullptr);
  simplified.resize(kept);
  return simplified;
}

std::optional<tavik_cloth::ClothSimMesh> simplify_for_budget(std::span<const glm::vec3> render_positions,
                                                             std::span<const glm::vec2> render_uvs,
                                                             std::span<const std::uint32_t> render_indices,
                                                             std::uint32_t budget, const ClothSimplifier& simplifier) {
  constexpr int kMaxPasses = 3;
  // A regular grid has about two triangles, or six indices, per vertex, which makes this a first
  // guess for the budget.
  std::uint64_t target = 6 * std::uint64_t{budget};
  std::optional<tavik_cloth::ClothSimMesh> kept;
  for (int pass = 1; pass <= kMaxPasses; ++pass) {
    const std::vector<std::uint32_t> indices = simplifier(render_indices, render_positions, target);
    tavik_cloth::ClothSimMesh candidate =
        tavik_cloth::ClothSimMesh::from_simplified_indices(render_positions, render_uvs, indices);
    const std::size_t vertices = candidate.positions.size();
    // An empty result, or one with no fewer vertices than the render mesh, is no gain. This drops
    // a candidate kept from an earlier pass as well.
    if (vertices == 0 || vertices >= render_positions.size()) return std::nullopt;
    kept = std::move(candidate);
    if (vertices <= budget) break;
    // Scales the target by how far the pass overshot: with a budget of 100, a target of 600 that
    // left 150 vertices becomes 400. One triangle is the floor, and a target that can no longer
    // shrink ends the loop.
    std::uint64_t lower = std::uint64_t{budget} * target / vertices;
    if (lower < 4) lower = 3;
    if (lower >= target) break;
    target = lower;
  }
  // After the last pass the mesh may still exceed the budget; the closest attempt so far is used
  // anyway.
  return kept;
}

std::optional<tavik_cloth::ClothSimMesh> choose_simulation_mesh(
    const ClothRenderMesh& render, ClothMeshSource source, std::uint32_t budget,
    const std::optional<tavik_cloth::ClothSimMesh>& authored, const ClothSimplifier& simplifier) {
  // Checked first, so a render mesh without texture coordinates rules out even an authored
  // simulation mesh.
  if (!render.uvs || source == ClothMeshSource::RenderMesh) return std::nullopt;
  if (source == ClothMeshSource::Authored) return authored;
  if (budget >= render.positions.size()) return std::nullopt;
  return simplify_for_budget(render.positions, *render.uvs, render.indices, budget, simplifier);
}

std::uint32_t pack_unit_vector(glm::vec3 v) {
  // Octahedral mapping: the direction is projected onto the octahedron where the absolute
  // coordinates sum to 1, and x and y are stored. (0, 0, 1) packs to 0x7FFF7FFF.
  v /= std::abs(v.x) + std::abs(v.y) + std::abs(v.z);
  glm::vec2 folded(v.x, v.y);
  if (v.z < 0.0F) {
    // Zero must count as positive here. A sign of 0 would send (0, 0, -1) to the same point as (0,
    // 0, 1) instead of to the corner (1, 1).
    const float sx = v.x >= 0.0F ? 1.0F : -1.0F;
    const float sy = v.y >= 0.0F ? 1.0F : -1.0F;
    folded = {(1.0F - std::abs(v.y)) * sx, (1.0F - std::abs(v.x)) * sy};
  }
  return cloth_unorm16(folded.x) | (cloth_unorm16(folded.y) << 16);
}

std::uint32_t pack_tangent(glm::vec3 tangent, bool handedness) {
  // The lowest bit of the x half gives way to the handedness, at the cost of one step of
  // precision.
  return (pack_unit_vector(tangent) & ~1U) | (handedness ? 1U : 0U);
}

void accumulate_tangents(std::span<const glm::vec3> positions, std::span<const glm::vec3> normals,
                         std::span<const tavik_cloth::ClothTriangle> triangles,
                         const std::optional<std::vector<glm::vec2>>& uvs, std::vector<glm::vec3>& tangents) {
  TAVIK_ASSERT(positions.size() == normals.size(), "vertex- and tangent-arrays must have equal length");
  TAVIK_ASSERT(!uvs || uvs->size() == positions.size(), "cloth has {} texture coordinates for {} vertices",
               uvs ? uvs->size() : 0, positions.size());
  // Clears whatever the caller's vector held, since the loop below adds to it.
  tangents.assign(positions.size(), glm::vec3(0.0F));
  for (const tavik_cloth::ClothTriangle& triangle : triangles) {
    for (const std::size_t v : triangle) {
      TAVIK_ASSERT(v < positions.size(), "cloth triangle vertex {} is past the {} vertices", v, positions.size());
    }
    const std::array<glm::vec3, 3> corners{positions[triangle[0]], positions[triangle[1]], positions[triangle[2]]};
    const std::array<glm::vec3, 3> corner_normals{normals[triangle[0]], normals[triangle[1]], normals[triangle[2]]};
    std::array<glm::vec2, 3> corner_uvs{};
    if (uvs) corner_uvs = {(*uvs)[triangle[0]], (*uvs)[triangle[1]], (*uvs)[triangle[2]]};
    const std::array<glm::vec3, 3> corner_tangents =
        tavik_cloth::triangle_tangent_contributions(corners, corner_normals, uvs ? &corner_uvs : nullptr);
    for (int k = 0; k < 3; ++k) {
      const glm::vec3 n = corner_normals[k];
      // Removes the part along the normal, so the tangent lies in the surface. Each corner then
      // adds a unit vector, and a large triangle weighs no more than a small one.
      glm::vec3 projected = corner_tangents[k] - n * glm::dot(n, corner_tangents[k]);
      // A zero-area corner has no direction; dividing would spread NaN over
      // every tangent the vertex collects from its good triangles.
      if (cloth_normalise(projected)) tangents[triangle[k]] += projected;
    }
  }
  for (std::size_t v = 0; v < tangents.size(); ++v) {
    // Catches vertices that no triangle uses and those whose contributions cancel out.
    if (!cloth_normalise(tangents[v])) tangents[v] = tavik_cloth::orthonormal_tangent(normals[v]);
  }
}

ClothBounds bounds_with_margin(std::span<const glm::vec3> positions, float margin) {
  // Starts inside out so that the first point sets both ends. With no positions the box stays
  // inverted.
  ClothBounds bounds{glm::vec3(std::numeric_limits<float>::max()), glm::vec3(-std::numeric_limits<float>::max())};
  for (const glm::vec3& p : positions) {
    bounds.minimum = glm::min(bounds.minimum, p);
    bounds.maximum = glm::max(bounds.maximum, p);
  }
  bounds.minimum -= glm::vec3(margin);
  bounds.maximum += glm::vec3(margin);
  return bounds;
}

std::uint32_t cloth_skin_group_count(std::uint32_t render_vertex_count) {
  // Rounds up to groups of 64: 64 vertices need one, 65 need two. Subtracting first avoids the
  // overflow that adding 63 could cause.
  return render_vertex_count == 0 ? 0 : ((render_vertex_count - 1) >> 6) + 1;
}

ClothSkinnedVertex skin_render_vertex(const tavik_cloth::ClothRenderBinding& binding,
                                      std::span<const std::uint32_t> sim_indices,
                                      std::span<const glm::vec3> sim_positions, std::span<const glm::vec3> sim_normals,
                                      std::span<const glm::vec3> sim_tangents, bool handedness) {
  TAVIK_ASSERT(std::size_t{binding.triangle} * 3 + 2 < sim_indices.size(),
               "cloth binding names triangle {} of {} triangles", binding.triangle, sim_indices.size() / 3);
  // The third weight is derived, so the three sum to 1 up to rounding.
  const std::array<float, 3> w{binding.b0, binding.b1, 1.0F - binding.b0 - binding.b1};
  std::array<glm::vec3, 3> p, n, t;
  for (int k = 0; k < 3; ++k) {
    const std::uint32_t v = sim_indices[std::size_t{binding.triangle} * 3 + k];
    TAVIK_ASSERT(v < sim_positions.size() && v < sim_normals.size() && v < sim_tangents.size(),
                 "cloth simulation index {} is past the mesh", v);
    p[k] = sim_positions[v];
    n[k] = sim_normals[v];
    t[k] = sim_tangents[v];
  }
  glm::vec3 normal = w[0] * n[0] + w[1] * n[1] + w[2] * n[2];
  if (!cloth_normalise(normal)) normal = {0.0F, 0.0F, 1.0F};
  glm::vec3 tangent = w[0] * t[0] + w[1] * t[1] + w[2] * t[2];
  // Blending can tilt the tangent towards the normal, so it is made perpendicular again before
  // normalising.
  tangent -= normal * glm::dot(normal, tangent);
  if (!cloth_normalise(tangent)) tangent = tavik_cloth::orthonormal_tangent(normal);
  // Projecting with the corner normals follows a curved surface instead of the flat triangle; the
  // binding's offset is then added along the blended normal.
  const glm::vec3 bound = tavik_cloth::phong_project(w, p, n);
  return {bound + normal * binding.normal_offset, pack_unit_vector(normal), pack_tangent(tangent, handedness)};
}

void record_cloth_skin(tavik_render_backend_api::CommandBuffer& command_buffer,
                       const tavik_shader_database::ShaderPipelineSource& shaders,
                       std::span<const ClothSkinDispatch> dispatches) {
  namespace api = tavik_render_backend_api;
  if (dispatches.empty()) return;
  const auto pipeline = shaders.get_pipeline("cloth_skin");
  auto compute = command_buffer.begin_compute();
  for (const ClothSkinDispatch& d : dispatches) {
    // No group to dispatch; the encoder refuses empty dispatches.
    if (d.render_vertex_count == 0) continue;
    const auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                                    .bind_buffer(0, d.sim_positions)
                                                    .bind_buffer(1, d.sim_normals)
                                                    .bind_buffer(2, d.sim_tangents)
                                                    .bind_buffer(3, d.sim_indices)
                                                    .bind_buffer(4, d.bindings)
                                                    .bind_rw_buffer(5, d.positions)
                                                    .bind_rw_buffer(6, d.normals)
                                                    .bind_rw_buffer(7, d.tangents),
                                                command_buffer);
    // Groups are rounded up to 64, so the exact vertex count travels along with the dispatch.
    const std::array<std::uint32_t, 2> push{d.render_vertex_count, d.tangent_handedness ? 1U : 0U};
    compute->dispatch(pipeline, set, cloth_skin_group_count(d.render_vertex_count), 1, 1, std::span(push));
  }
  command_buffer.end_compute(std::move(compute));
  // Avoids opening a copy encoder that would have nothing to record.
  if (std::none_of(dispatches.begin(), dispatches.end(), [](const ClothSkinDispatch& d) {
        return d.first_upload_target != nullptr && d.render_vertex_count != 0;
      })) {
    return;
  }
  // The copies read the positions the dispatches write, so they are recorded after the compute
  // encoder has ended.
  auto copies = command_buffer.begin_dma();
  for (const ClothSkinDispatch& d : dispatches) {
    if (d.first_upload_target != nullptr && d.render_vertex_count != 0)
      copies->copy_buffer_to_buffer(d.positions, d.first_upload_target);
  }
  command_buffer.end_dma(std::move(copies));
}

}  // namespace tavik_scene_runtime::cloth
