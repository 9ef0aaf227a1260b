/*
 * Steps cloth on the CPU in the space of its scene node and writes the result into the vertex
 * buffers of an animated mesh. allocate_parameters builds a ClothInstance from a streamed mesh,
 * gather_inputs caches components, capsules and planes from the entity store, and update matches
 * targets with instances, rebuilds or re-pins solvers whose settings changed, simulates and
 * records the copies. A cloth that simulates the render mesh itself is copied straight into the
 * render buffers. One with its own simulation mesh goes to GPU-only buffers, and a skinning
 * dispatch carries it to the render vertices. update works from what the last gather_inputs
 * stored, so gathering comes first.
 */
#include "tavik_scene_runtime/cloth_simulation.hpp"

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tavik_entity/components.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/dma_encoder.hpp"
#include "tavik_scene_runtime/scene_components.hpp"
#include "tavik_scene_runtime/wind.hpp"

namespace tavik_scene_runtime::cloth {

namespace {

constexpr const char* kLogTarget = "tavik_scene_runtime::cloth";
// allocate_parameters returns this both when a cloth was built and when the mesh was rejected, so
// the value says nothing about success; instance() does.
constexpr std::uint32_t kNoParameters = 0xFFFFFFFF;
constexpr api::BufferCreateDesc kUpload{.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage};
constexpr api::BufferCreateDesc kGpuOnly{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};

glm::vec3 to_glm(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }
glm::mat4 to_glm(const hierarchy::Mat4& m) { return glm::make_mat4(m.data()); }
hierarchy::Mat4 from_glm(const glm::mat4& m) {
  hierarchy::Mat4 out{};
  std::memcpy(out.data(), glm::value_ptr(m), sizeof(out));
  return out;
}

// The result is a view, not a copy, so the source vector has to outlive it and must not reallocate
// meanwhile.
template <typename T>
std::span<const std::byte> bytes_of(std::span<const T> values) {
  return std::as_bytes(values);
}

// Copies `data` into the slot's upload buffer, reusing it while nothing else holds it.
void fill_staging_buffer(std::shared_ptr<api::Buffer>& slot, api::Device& device, std::string_view name,
                         std::span<const std::byte> data) {
  // Another holder of the pointer may still be reading the old bytes, so a shared buffer is
  // replaced instead of overwritten. The size must match exactly, and empty data still asks for 4
  // bytes.
  if (slot == nullptr || slot.use_count() != 1 || slot->size_in_bytes() != data.size()) {
    slot = device.create_buffer(name, std::max<std::uint64_t>(data.size(), 4), kUpload);
    TAVIK_ASSERT(slot.use_count() == 1, "a freshly created staging buffer has no other references");
  }
  const std::span<std::byte> mapped = slot->mapped_contents_unchecked();
  TAVIK_ASSERT(mapped.size() >= data.size(), "cloth staging buffer maps {} bytes for {}", mapped.size(), data.size());
  if (!data.empty()) std::memcpy(mapped.data(), data.data(), data.size());
}

// The staged bytes into the render buffer at the simulated part's first vertex.
void copy_into(api::DmaCommandEncoder& copies, const std::shared_ptr<api::Buffer>& staged, std::uint64_t size,
               const std::shared_ptr<api::Buffer>& target, std::uint64_t offset) {
  // Testing the offset first keeps the unsigned subtraction below from wrapping. The copy is then
  // clamped to the target: 240 bytes at offset 1080 of a 1200 byte buffer copy only 120.
  if (target == nullptr || size == 0 || offset >= target->size_in_bytes()) return;
  copies.copy_buffer_to_buffer_range(staged, 0, target, offset, std::min(size, target->size_in_bytes() - offset));
}

// The component stores x, y, z, w, while the glm constructor takes w first.
glm::quat rotation_of(const std::array<float, 4>& q) { return glm::quat(q[3], q[0], q[1], q[2]); }

}  // namespace

// These values serve twice: update uses them for a node with no cloth component on itself or an
// ancestor, and allocate_parameters builds each instance from them before any node is known.
ClothComponent ClothPass::default_component() {
  ClothComponent c{};
  c.density = 5.0F;
  c.stretch_compliance = 2.5e-7F;
  c.bend_compliance = 0.0004F;
  c.shear_compliance = 2.5e-7F;
  c.stretch_damping = 3.0F;
  c.bend_damping = 0.1F;
  c.friction = 0.3F;
  c.drag = 0.2F;
  c.use_tethers = false;
  c.tether_slack = 1.05F;
  c.tether_far_weight = 1.0F;
  c.max_tethers_per_vertex = 4;
  c.use_gravity = true;
  c.external_acceleration = {0.0F, 0.0F, 0.0F};
  c.random_acceleration = {0.0F, 0.0F, 0.0F};
  c.turbulence_seed = 1;
  c.substeps = 20;
  c.solver_iterations = 1;
  c.use_self_collision = false;
  c.self_collision_distance = 0.01F;
  c.self_collision_stiffness = 0.8F;
  c.self_collision_margin = 0.005F;
  c.solver_frequency = 60.0F;
  c.authored_sim_mesh = false;
  c.simplified_sim_mesh_vertices = 0;
  c.pin_mode = ClothPinMode::Corners;
  c.wind_enabled = false;
  c.wind_scale = 8.0F;
  c.wind_min_facing = 0.15F;
  c.reset_epoch = 0;
  return c;
}

ClothPass::ClothPass() : default_(default_component()) {}

// The mesh source and budget come in separately because the caller has already resolved them. Both
// accelerations are copied here in world axes; simulate overwrites them on the solver with
// node-space values before it steps.
tavik_cloth::ClothSolverSettings ClothPass::solver_settings(const ClothComponent& c, ClothMeshSource source,
                                                            std::uint32_t budget) {
  tavik_cloth::ClothSolverSettings s;
  s.mesh_source = static_cast<std::uint32_t>(source);
  s.simplified_sim_mesh_vertices = budget;
  s.density = c.density;
  s.stretch_compliance = c.stretch_compliance;
  s.bend_compliance = c.bend_compliance;
  s.shear_compliance = c.shear_compliance;
  s.stretch_damping = c.stretch_damping;
  s.bend_damping = c.bend_damping;
  s.friction = c.friction;
  s.drag = c.drag;
  s.tether_slack = c.tether_slack;
  s.tether_far_weight = c.tether_far_weight;
  s.max_tethers_per_vertex = c.max_tethers_per_vertex;
  s.external_acceleration = to_glm(c.external_acceleration);
  s.random_acceleration = to_glm(c.random_acceleration);
  s.turbulence_seed = c.turbulence_seed;
  s.substeps = c.substeps;
  s.solver_iterations = c.solver_iterations;
  s.self_collision_distance = c.self_collision_distance;
  s.self_collision_stiffness = c.self_collision_stiffness;
  s.self_collision_margin = c.self_collision_margin;
  s.solver_frequency = c.solver_frequency;
  s.use_tethers = c.use_tethers;
  s.use_gravity = c.use_gravity;
  s.use_self_collision = c.use_self_collision;
  return s;
}

// Builds with the default component, as the key and mesh name no node; update rebuilds later if
// the node's own component wants another mesh source or budget. Data that should have been
// streamed in but is absent panics, while malformed part data is logged and adds no instance, so
// update skips a key that has none. A second successful call for a key replaces its instance.
std::uint32_t ClothPass::allocate_parameters(ClothInstanceKey key, const hierarchy::SharedMesh& mesh,
                                             const world::MeshComposer& meshes, api::Device& device) {
  namespace streamed = tavik_model_streamer::mesh;
  if (meshes.mesh_data(mesh.key()) == nullptr)
    tavik_panic("base mesh must be streamed in by the time allocate_parameters is called");
  const streamed::StreamedMesh* base = meshes.streamed_mesh(mesh.key());
  if (base == nullptr) tavik_panic("Base mesh must be streamed in before ClothPass can initialize its solver.");
  if (!base->cpu_data) {
    tavik_panic(
        "Cloth-flagged meshes must retain a CPU copy of their mesh data (see the `options.cloth` gate in "
        "tavik-model-streamer's mesh).");
  }
  // The cooked mesh is outside data: a part reaching past its arrays leaves the cloth unsimulated.
  if (base->lodded_mesh_parts.empty() || base->num_mesh_parts_per_lod.empty() ||
      base->num_mesh_parts_per_lod.front() == 0) {
    TAVIK_ERROR(kLogTarget, "Cloth mesh {} has no mesh part to simulate", base->name);
    return kNoParameters;
  }
  // Only this first part is simulated. The checks above ensure that it exists.
  const streamed::LoddedMeshPart& part = base->mesh_part(0, 0);
  const auto positions = streamed::part_positions(*base->cpu_data, part);
  const auto indices = streamed::part_indices(*base->cpu_data, part);
  const auto uvs = streamed::part_texture_coordinates_0(*base->cpu_data, part);
  const auto tangents = streamed::part_tangents(*base->cpu_data, part);
  if (!positions || !indices || !uvs || !tangents) {
    TAVIK_ERROR(kLogTarget, "Cloth mesh {} cannot be simulated: {}", base->name,
                !positions ? positions.error()
                : !indices ? indices.error()
                : !uvs     ? uvs.error()
                           : tangents.error());
    return kNoParameters;
  }
  ClothRenderMesh render;
  render.positions.reserve(positions->size());
  for (const auto& p : *positions) render.positions.push_back(to_glm(p));
  render.indices.assign(indices->begin(), indices->end());
  // Drops trailing indices that do not form a whole triangle: 10 indices become 9.
  render.indices.resize(render.indices.size() / 3 * 3);
  // An empty stream leaves the UVs unset rather than empty, and rebuild_instance creates skinning
  // buffers only when they are set.
  if (!uvs->empty()) {
    std::vector<glm::vec2> copied;
    copied.reserve(uvs->size());
    for (const auto& uv : *uvs) copied.emplace_back(uv[0], uv[1]);
    render.uvs = std::move(copied);
  }
  // The lowest bit of each packed tangent carries its handedness, and the majority decides for the
  // whole cloth. With 100 tangents, 51 odd ones give 102 > 100 and set the flag; a tie or an empty
  // stream leaves it false.
  std::size_t odd = 0;
  for (const std::uint32_t t : *tangents) odd += t & 1U;

  const ClothMeshSource source = wanted_mesh_source(default_);
  const tavik_cloth::ClothSolverSettings settings =
      solver_settings(default_, source, default_.simplified_sim_mesh_vertices);
  // ClothInstance is constructed from a solver, so an empty one stands in until rebuild_instance
  // below installs the real one.
  auto empty = tavik_cloth::ClothSolver::create({}, {}, std::nullopt, settings);
  TAVIK_ASSERT(empty.has_value(), "an empty cloth builds");
  auto instance = std::make_unique<ClothInstance>(std::move(*empty));
  instance->render = std::move(render);
  // The part may start anywhere in the shared vertex buffers; output adds this offset when it
  // copies directly.
  instance->first_render_vertex = part.first_vertex;
  instance->tangent_handedness = 2 * odd > tangents->size();
  if (base->cloth_sim_mesh) {
    tavik_cloth::ClothSimMesh authored;
    for (const auto& p : base->cloth_sim_mesh->positions) authored.positions.push_back(to_glm(p));
    for (const auto& uv : base->cloth_sim_mesh->uvs) authored.uvs.emplace_back(uv[0], uv[1]);
    for (std::size_t i = 0; i + 2 < base->cloth_sim_mesh->indices.size(); i += 3) {
      const auto& at = base->cloth_sim_mesh->indices;
      authored.triangles.push_back({at[i], at[i + 1], at[i + 2]});
    }
    instance->authored = std::move(authored);
  }
  for (auto& slot : instance->staging) {
    for (auto& buffer : slot) buffer = device.create_buffer("Cloth Staging Placeholder", 12, kUpload);
  }
  rebuild_instance(*instance, source, default_.simplified_sim_mesh_vertices, settings, device);
  instances_[packed(key)] = std::move(instance);
  return kNoParameters;
}

// Replaces the solver, pins, rest pose, bindings and staging buffers together, because they all
// depend on the simulation vertices and must not mix two meshes. The cloth returns to its built
// shape with corner pins, and the caller applies any other pin mode afterwards.
void ClothPass::rebuild_instance(ClothInstance& instance, ClothMeshSource source, std::uint32_t budget,
                                 const tavik_cloth::ClothSolverSettings& settings, api::Device& device) {
  const std::optional<tavik_cloth::ClothSimMesh> separate =
      choose_simulation_mesh(instance.render, source, budget, instance.authored, simplify_with_meshoptimizer);
  std::vector<glm::vec3> positions;
  std::vector<tavik_cloth::ClothTriangle> triangles;
  std::optional<std::vector<glm::vec2>> uvs;
  // Without a separate mesh the render vertices themselves are simulated in the same order, which
  // is what lets output copy them straight into the render buffers.
  if (separate) {
    positions = separate->positions;
    triangles = separate->triangles;
    if (!separate->uvs.empty()) uvs = separate->uvs;
  } else {
    positions = instance.render.positions;
    for (std::size_t i = 0; i + 2 < instance.render.indices.size(); i += 3) {
      triangles.push_back({instance.render.indices[i], instance.render.indices[i + 1], instance.render.indices[i + 2]});
    }
    uvs = instance.render.uvs;
  }
  instance.pins = find_pin_sets(positions);
  auto solver = tavik_cloth::ClothSolver::create(positions, triangles, std::nullopt, settings);
  if (!solver) {
    // Out-of-range indices or non-finite positions in the cooked mesh: nothing to simulate.
    TAVIK_ERROR(kLogTarget, "Cloth mesh cannot be simulated: {}", solver.error().message(positions.size()));
    // An empty solver keeps the instance usable: the n > 0 test below turns skinning off, and
    // copy_into returns early on zero bytes. The pins are cleared too, since they were found on
    // vertices that this solver does not have.
    solver = tavik_cloth::ClothSolver::create({}, {}, std::nullopt, settings);
    TAVIK_ASSERT(solver.has_value(), "an empty cloth builds");
    instance.pins = {};
    uvs.reset();
  }
  instance.solver = std::move(*solver);
  // Captured before the first apply_pin_mode. Each later mode change passes this same snapshot, so
  // it does not build on the state that an earlier mode left behind.
  instance.built_masses = ClothMassSnapshot::of(instance.solver);
  // Read back from the solver rather than from the input, so the rest pose has the solver's vertex
  // count even after the fallback to an empty one.
  instance.rest_positions = instance.solver.positions;
  instance.rest_normals = instance.solver.normals;
  instance.diagonal = rest_diagonal(instance.rest_positions);
  instance.sim_uvs = uvs;
  // UVs are matched to vertices by index, so a set of another length is dropped and
  // accumulate_tangents gets none.
  if (uvs && uvs->size() != instance.solver.positions.size()) instance.sim_uvs.reset();
  instance.binding_margin = 0.0F;
  instance.sim_buffers.reset();
  const std::size_t n = instance.solver.positions.size();
  // The separate mesh is still set when the solver failed to build, so the vertex count has to be
  // tested as well.
  if (separate && instance.render.uvs && n > 0) {
    const std::vector<tavik_cloth::ClothRenderBinding> bindings = separate->build_render_bindings(
        instance.render.positions, *instance.render.uvs, source == ClothMeshSource::Simplified);
    // Keeps the largest distance of a render vertex from the simulated surface, to widen the
    // bounds in output. Offsets of -0.03 and 0.01 give 0.03; NaN offsets do not count.
    for (const auto& b : bindings) {
      if (!std::isnan(b.normal_offset))
        instance.binding_margin = std::max(instance.binding_margin, std::abs(b.normal_offset));
    }
    std::vector<std::uint32_t> indices;
    for (const auto& t : instance.solver.triangles()) {
      for (const std::size_t v : t) indices.push_back(static_cast<std::uint32_t>(v));
    }
    ClothSimBuffers buffers;
    buffers.bindings = device.create_buffer_with_data(
        "Cloth Skinning Bindings", kGpuOnly, bytes_of(std::span<const tavik_cloth::ClothRenderBinding>(bindings)));
    buffers.indices = device.create_buffer_with_data("Cloth Sim Indices", kGpuOnly,
                                                     bytes_of(std::span<const std::uint32_t>(indices)));
    // These hold tightly packed vec3 values, 12 bytes per vertex. They have no contents yet;
    // output copies into them before it queues the dispatch that reads them.
    buffers.positions = device.create_buffer("Cloth Sim Positions", 12 * n, kGpuOnly);
    buffers.normals = device.create_buffer("Cloth Sim Normals", 12 * n, kGpuOnly);
    buffers.tangents = device.create_buffer("Cloth Sim Tangents", 12 * n, kGpuOnly);
    buffers.render_vertex_count = static_cast<std::uint32_t>(bindings.size());
    instance.sim_buffers = std::move(buffers);
  }
  // The skinning path uploads normals and tangents as full vec3 values, the direct path as packed
  // 32-bit words. For 100 vertices that is 1200 or 400 bytes per buffer. The sizes must agree with
  // what output sends, or fill_staging_buffer allocates again on first use.
  const std::uint64_t packed_size = instance.sim_buffers ? 12 : 4;
  for (auto& slot : instance.staging) {
    slot[0] = device.create_buffer("Cloth Staging Positions", std::max<std::uint64_t>(12 * n, 4), kUpload);
    slot[1] = device.create_buffer("Cloth Staging Normals", std::max<std::uint64_t>(packed_size * n, 4), kUpload);
    slot[2] = device.create_buffer("Cloth Staging Tangents", std::max<std::uint64_t>(packed_size * n, 4), kUpload);
  }
  instance.mesh_source = source;
  instance.vertex_budget = budget;
  // Corners is the known starting mode after each build. Recording it lets update notice a
  // component that asks for another mode, including right after a rebuild.
  apply_pin_mode(instance.solver, instance.built_masses, instance.pins, ClothPinMode::Corners);
  instance.pin_mode = ClothPinMode::Corners;
}

// Starts from empty lists on each call, so removed components and colliders drop out. Capsules are
// stored in world space because one collider may serve several cloths, each with its own node
// frame.
void ClothPass::gather_inputs(const tavik_entity::ComponentStore& components, const hierarchy::Hierarchy& hierarchy) {
  namespace wc = tavik_world_api::components;
  using scene_system::NodeComponent;
  components_by_node_.clear();
  for (const auto& item : components.iter_pair<NodeComponent, ClothComponent>()) {
    // Keyed by the node's slot index alone. If two cloth components name the same node, the one
    // iterated last wins.
    components_by_node_.insert_or_assign(item.first.node.index, item.second);
  }
  colliders_.clear();
  for (const auto& item : components.iter<wc::ClothColliderComponent>()) {
    ClothWorldCollider collider;
    if (const auto* name = components.try_get<tavik_entity::components::NameComponent>(item.entity))
      collider.name = name->name;
    collider.capsule = {to_glm(item.component.p0), to_glm(item.component.p1), item.component.radius};
    // A collider with no live node keeps its coordinates as they are, which makes them world
    // coordinates.
    if (const auto* node = components.try_get<NodeComponent>(item.entity); node && hierarchy.is_live(node->node)) {
      const glm::mat4 w = to_glm(hierarchy.world_transform(node->node));
      collider.capsule.p0 = glm::vec3(w * glm::vec4(collider.capsule.p0, 1.0F));
      collider.capsule.p1 = glm::vec3(w * glm::vec4(collider.capsule.p1, 1.0F));
      // The scale is read from the length of the x axis alone, so a node scaled by 2 turns a
      // radius of 0.1 into 0.2.
      collider.capsule.radius *= glm::length(glm::vec3(w[0]));
    }
    colliders_.push_back(std::move(collider));
  }
  planes_.clear();
  for (const auto& item : components.iter<wc::ClothPlaneComponent>()) {
    // Planes are taken as world space directly; unlike capsules they follow no node.
    planes_.push_back({to_glm(item.component.normal), item.component.distance});
  }
}

// The nearest component wins, starting at the node itself and climbing through its parents, so one
// component on a parent can drive all cloth below it that has none of its own. The step count is
// bounded by the number of slots, which ends the walk even if the parent links form a loop.
std::optional<ClothComponent> ClothPass::cloth_component_for_node(hierarchy::NodeHandle node,
                                                                  const hierarchy::Hierarchy& hierarchy) const {
  std::optional<hierarchy::NodeHandle> at = node;
  for (std::uint32_t walked = 0; at && walked <= hierarchy.slot_count(); ++walked) {
    if (const auto found = components_by_node_.find(at->index); found != components_by_node_.end())
      return found->second;
    // The parent link is read by index, so the handle must be live first; a stale one ends the
    // search.
    if (!hierarchy.is_live(*at)) return std::nullopt;
    const std::optional<hierarchy::NodeHandle> parent = hierarchy.node(at->index).parent;
    if (parent && parent->index == at->index) return std::nullopt;
    at = parent;
  }
  return std::nullopt;
}

// The pointer is borrowed from the map, and allocating the same key again invalidates it. Null
// means that no cloth was built for the key.
const ClothInstance* ClothPass::instance(ClothInstanceKey key) const {
  const auto found = instances_.find(packed(key));
  return found != instances_.end() ? found->second.get() : nullptr;
}

// Returns only the keys whose output was recorded. Targets without an instance, mesh data, buffers
// or a live node are left out and tried afresh on the next call.
std::vector<ClothInstanceKey> ClothPass::update(const ClothFrame& frame, std::span<const ClothTarget> targets) {
  const float dt = capped_frame_time(frame.dt);
  std::vector<ClothInstanceKey> written;
  auto copies = frame.command_buffer.begin_dma();
  std::vector<ClothSkinDispatch> dispatches;
  std::vector<glm::vec3> pin_targets;
  for (const ClothTarget& target : targets) {
    if (!target.node) tavik_panic("cloth instance must have exactly one node");
    const hierarchy::NodeHandle node = *target.node;
    const ClothComponent component = cloth_component_for_node(node, frame.hierarchy).value_or(default_);
    // Asked before the instance lookup, so the epoch tracker sees every target, even one with no
    // cloth yet.
    const bool reset = reset_epochs_.reset_requested(target.key, component.reset_epoch);
    const std::uint32_t steps = solver_step_count(component.solver_frequency, dt, frame.paused);
    const auto found = instances_.find(packed(target.key));
    if (found == instances_.end()) continue;
    ClothInstance& instance = *found->second;

    const ClothMeshSource source = wanted_mesh_source(component);
    const std::uint32_t budget = component.simplified_sim_mesh_vertices;
    const tavik_cloth::ClothSolverSettings settings = solver_settings(component, source, budget);
    // The budget matters only for a simplified mesh. Changing it under another source must not
    // trigger a rebuild, which would throw away the current motion.
    if (source != instance.mesh_source || (source == ClothMeshSource::Simplified && budget != instance.vertex_budget)) {
      rebuild_instance(instance, source, budget, settings, frame.device);
    }
    instance.solver.apply_settings(settings);
    if (component.pin_mode != instance.pin_mode) {
      apply_pin_mode(instance.solver, instance.built_masses, instance.pins, component.pin_mode);
      instance.pin_mode = component.pin_mode;
    }
    // Has to follow the rebuild, so that the rest arrays belong to the solver being reset.
    if (reset) reset_to_rest(instance.solver, instance.rest_positions, instance.rest_normals);

    if (target.animated_mesh == nullptr) tavik_panic("filtered to instances with meshes.is_some()");
    const world::MeshRuntimeData* data = frame.meshes.mesh_data(target.animated_mesh->key());
    if (data == nullptr) continue;
    if (!data->animated_buffers) tavik_panic("Cloth-animated meshes always have animated mesh data buffers.");
    const world::AnimatedMeshBuffers* buffers = frame.database.mesh_buffers(*data->animated_buffers);
    if (buffers == nullptr) continue;
    // A node gone since the instance was listed has no frame to simulate in.
    if (!frame.hierarchy.is_live(node)) continue;

    const auto change = [&](hierarchy::NodeChange c) {
      if (auto done = frame.hierarchy.update_node(node, std::move(c)); !done) {
        TAVIK_PANIC("{}", hierarchy::debug_text(done.error()));
      }
    };
    // Done once per instance, because output sets the flag later in the same pass.
    if (!instance.uploaded) change(hierarchy::node_change::Mesh{*target.animated_mesh});
    // Captured once, before this pass has rotated the node. Each frame's rotation is applied to
    // this original, so a constant 10 degree rotation stays at 10 degrees instead of adding up.
    if (!instance.unrotated_node_transform)
      instance.unrotated_node_transform = frame.hierarchy.local_transform(node.index);
    if (component.node_rotation) {
      const glm::quat q = rotation_of(*component.node_rotation);
      glm::mat4 local = to_glm(*instance.unrotated_node_transform);
      // Multiplying on the right turns the cloth about the node's own axes, inside its existing
      // scale and orientation. Only the first three columns are replaced, so the translation
      // stays.
      const glm::mat3 basis = glm::mat3(local) * glm::mat3_cast(q);
      for (int c = 0; c < 3; ++c) local[c] = glm::vec4(basis[c], local[c].w);
      change(hierarchy::node_change::Transform{from_glm(local)});
      instance.rotation_applied = true;
      instance.applied_rotation = q;
    } else if (instance.rotation_applied) {
      change(hierarchy::node_change::Transform{*instance.unrotated_node_transform});
      instance.rotation_applied = false;
    }

    // Read after the rotation change above, since that change alters the frame in which everything
    // below is expressed.
    const ClothNodeFrame node_frame = ClothNodeFrame::of(to_glm(frame.hierarchy.world_transform(node)));
    // Targets are given in world space, but the solver's positions are in node space.
    pin_targets.clear();
    for (const auto& t : component.pin_targets)
      pin_targets.push_back(glm::vec3(node_frame.inverse * glm::vec4(to_glm(t), 1.0F)));

    // With zero steps the cloth stands still, yet output below still runs: the position buffer
    // chosen by write_slot may hold an older pose.
    if (steps > 0) {
      // This cloth's colliders: those named by the component, or all.
      instance.solver.capsules.clear();
      for (const ClothWorldCollider& collider : colliders_) {
        // An empty list accepts every collider. Once names are listed, a collider without a name
        // can no longer match.
        const bool wanted = component.colliders.empty() ||
                            (collider.name && std::find(component.colliders.begin(), component.colliders.end(),
                                                        *collider.name) != component.colliders.end());
        if (!wanted) continue;
        // World lengths shrink by the node's scale: a radius of 0.2 under scale 2 becomes 0.1.
        instance.solver.capsules.push_back({glm::vec3(node_frame.inverse * glm::vec4(collider.capsule.p0, 1.0F)),
                                            glm::vec3(node_frame.inverse * glm::vec4(collider.capsule.p1, 1.0F)),
                                            collider.capsule.radius / node_frame.scale});
      }
      instance.solver.planes.clear();
      for (const tavik_cloth::ClothPlane& plane : planes_) {
        glm::vec3 normal = glm::mat3(node_frame.inverse) * plane.normal;
        const float length = glm::length(normal);
        // Scaling changes the normal's length, so it is made unit length again. A zero or
        // non-finite one cannot be normalized and becomes straight up in node space.
        normal = std::isfinite(length) && length > 0.0F ? normal / length : glm::vec3(0.0F, 1.0F, 0.0F);
        // The distance is rebuilt from a point on the plane. For normal (0, 1, 0), distance 2 and
        // a node raised by 1, the point (0, 2, 0) becomes (0, 1, 0) and the new distance is 1.
        const glm::vec3 point = glm::vec3(node_frame.inverse * glm::vec4(plane.normal * plane.distance, 1.0F));
        instance.solver.planes.push_back({normal, glm::dot(normal, point)});
      }
      simulate(instance, component, node_frame, pin_targets, steps, dt);
    }
    output(instance, frame, *buffers, *copies, dispatches);
    written.push_back(target.key);
  }
  // The copies must be recorded before the skinning dispatches, which read the buffers they fill.
  frame.command_buffer.end_dma(std::move(copies));
  record_cloth_skin(frame.command_buffer, frame.shaders, dispatches);
  return written;
}

// Advances one cloth by dt in the given number of steps, which must not be zero because dt is
// divided by it. The order matters: carry, then teleport, then wind and pins, as each reads the
// positions left by the one before.
void ClothPass::simulate(ClothInstance& instance, const ClothComponent& component, const ClothNodeFrame& node,
                         std::span<const glm::vec3> pin_targets, std::uint32_t steps, float dt) {
  tavik_cloth::ClothSolver& solver = instance.solver;
  // Re-expresses the cloth in the node's new frame, so that it stays put in the world while the
  // node moves. If the node shifts by +1 in x, a vertex at x = 0 goes to x = -1. Velocities use w
  // = 0 to take the rotation and scale but not the shift. The stored transform changes only here,
  // so movement during frames without steps is made up at the next simulated one.
  if (instance.previous_node_transform) {
    const glm::mat4 carry = node.inverse * *instance.previous_node_transform;
    for (glm::vec3& p : solver.positions) p = glm::vec3(carry * glm::vec4(p, 1.0F));
    for (glm::vec3& v : solver.velocities) v = glm::vec3(carry * glm::vec4(v, 0.0F));
  }
  instance.previous_node_transform = node.world;
  // After a jump the flag makes output write both position buffers, so neither keeps the cloth at
  // its old place.
  if (teleport_to_pin_target(solver, instance.pins.corners[0], pin_targets, instance.rest_positions,
                             instance.rest_normals, instance.diagonal)) {
    instance.uploaded = false;
  }
  solver.gravity = component.use_gravity ? node.to_node_acceleration({0.0F, -9.81F, 0.0F}) : glm::vec3(0.0F);
  solver.settings.external_acceleration = node.to_node_acceleration(to_glm(component.external_acceleration));
  solver.settings.random_acceleration = node.to_node_acceleration(to_glm(component.random_acceleration));
  // Cleared even when no wind blows, or the last gust would keep pushing.
  solver.external_accelerations.clear();
  const wind::ClothWindSettings own{component.wind_enabled, component.wind_scale, component.wind_min_facing};
  const wind::ClothWindSettings blowing = wind::effective_cloth_wind(own);
  if (blowing.enabled) {
    // Wind is sampled once per frame from the starting pose, and all steps below share the result.
    instance.wind_offset = advance_wind_offset(instance.wind_offset, glm::vec3(node.world[3]),
                                               {wind.direction[0], wind.direction[1]}, wind.noise_scroll_speed, dt);
    wind::sample_cloth_wind(solver.positions, solver.normals, {node.world, node.rotation, node.scale}, wind,
                            instance.wind_offset, blowing, solver.external_accelerations);
  }
  const std::vector<ClothPinMove> moves =
      pin_moves(instance.pins.corners, pin_targets, solver.positions, instance.rest_positions);
  // Counting from 1 makes the last step pass j == steps, the end of the pin move, so pins travel
  // gradually instead of jumping. The steps add up to dt: 1/30 s in two steps gives 1/60 s each.
  for (std::uint32_t j = 1; j <= steps; ++j) {
    pins_for_step(moves, j, steps, solver.pins);
    solver.step(dt / static_cast<float>(steps));
  }
}

// Uploads the current pose, whether or not it was simulated this frame. Staging buffers are kept
// per write slot, so filling one slot leaves the other slot's bytes alone.
void ClothPass::output(ClothInstance& instance, const ClothFrame& frame, const world::AnimatedMeshBuffers& buffers,
                       api::DmaCommandEncoder& copies, std::vector<ClothSkinDispatch>& dispatches) {
  const tavik_cloth::ClothSolver& solver = instance.solver;
  const unsigned write = frame.write_slot & 1U;
  const unsigned other = write ^ 1U;
  // Tangents depend on the current positions and normals, so they are recomputed before either
  // path below uses them.
  accumulate_tangents(solver.positions, solver.normals, solver.triangles(), instance.sim_uvs, instance.tangents);
  auto& staging = instance.staging[write];
  const auto positions = bytes_of(std::span<const glm::vec3>(solver.positions));
  fill_staging_buffer(staging[0], frame.device, "Cloth Staging Positions", positions);
  if (instance.sim_buffers) {
    const ClothSimBuffers& sim = *instance.sim_buffers;
    fill_staging_buffer(staging[1], frame.device, "Cloth Staging Normals",
                        bytes_of(std::span<const glm::vec3>(solver.normals)));
    fill_staging_buffer(staging[2], frame.device, "Cloth Staging Tangents",
                        bytes_of(std::span<const glm::vec3>(instance.tangents)));
    copies.copy_buffer_to_buffer_range(staging[0], 0, sim.positions, 0, positions.size());
    // The byte count of the positions serves for normals and tangents too, as each has one vec3
    // per vertex.
    copies.copy_buffer_to_buffer_range(staging[1], 0, sim.normals, 0, positions.size());
    copies.copy_buffer_to_buffer_range(staging[2], 0, sim.tangents, 0, positions.size());
    // The second position buffer is passed only on the first output or after a teleport; otherwise
    // it keeps the pose written there before.
    dispatches.push_back({sim.positions, sim.normals, sim.tangents, sim.indices, sim.bindings, sim.render_vertex_count,
                          buffers.positions[write], buffers.normals, buffers.tangents,
                          instance.uploaded ? nullptr : buffers.positions[other], instance.tangent_handedness});
    instance.uploaded = true;
  } else {
    // Offsets count bytes per vertex: with first at 100, positions start at byte 1200 and the
    // packed normals and tangents at 400.
    const std::uint64_t first = instance.first_render_vertex;
    copy_into(copies, staging[0], positions.size(), buffers.positions[write], 12 * first);
    std::vector<std::uint32_t> packed(solver.normals.size());
    for (std::size_t i = 0; i < packed.size(); ++i) packed[i] = pack_unit_vector(solver.normals[i]);
    const auto packed_bytes = bytes_of(std::span<const std::uint32_t>(packed));
    fill_staging_buffer(staging[1], frame.device, "Cloth Staging Normals", packed_bytes);
    copy_into(copies, staging[1], packed_bytes.size(), buffers.normals, 4 * first);
    // Reuses the same storage, so packed_bytes now views tangents. This is fine only because the
    // normals were already copied into their own staging buffer.
    for (std::size_t i = 0; i < packed.size(); ++i)
      packed[i] = pack_tangent(instance.tangents[i], instance.tangent_handedness);
    fill_staging_buffer(staging[2], frame.device, "Cloth Staging Tangents", packed_bytes);
    copy_into(copies, staging[2], packed_bytes.size(), buffers.tangents, 4 * first);
    if (!instance.uploaded) copy_into(copies, staging[0], positions.size(), buffers.positions[other], 12 * first);
    instance.uploaded = true;
  }
  // The statistics loop over every vertex, so they are computed only when trace logging is on.
  if (tavik_foundation::log::enabled(tavik_foundation::log::Level::Trace, kLogTarget)) {
    const ClothBounds box = bounds_with_margin(solver.positions, instance.binding_margin);
    glm::vec3 sum(0.0F);
    std::size_t finite = 0;
    for (const glm::vec3& p : solver.positions) {
      // Non-finite vertices are included in the sum and spoil the mean, while the finite count
      // shows how many vertices are still good.
      sum += p;
      finite += std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) ? 1 : 0;
    }
    const glm::vec3 mean =
        solver.positions.empty() ? glm::vec3(0.0F) : sum / static_cast<float>(solver.positions.size());
    TAVIK_TRACE(kLogTarget,
                "cloth output: {} vertices, {} finite, mean ({:.6f}, {:.6f}, {:.6f}), box ({:.4f}, {:.4f}, {:.4f}) to "
                "({:.4f}, {:.4f}, {:.4f})",
                solver.positions.size(), finite, mean.x, mean.y, mean.z, box.minimum.x, box.minimum.y, box.minimum.z,
                box.maximum.x, box.maximum.y, box.maximum.z);
  }
}

}  // namespace tavik_scene_runtime::cloth
