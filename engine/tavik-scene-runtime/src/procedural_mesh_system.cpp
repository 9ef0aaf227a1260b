/*
 * Keeps a pool of procedural mesh instances of three kinds (wind, water and cloth) and deforms an
 * animated copy of the mesh that each placed instance's first node shows. New instances wait in a
 * queue until their base mesh is composed, then get the copy and a row in a GPU table. The
 * per-frame update delivers node links, drops released instances, places waiting ones, uploads the
 * rows and runs cloth, and after that the gated wind and water compute passes. Those passes depend
 * on distances measured on the GPU and read back later, which switch nodes between base mesh and
 * copy. Node lists, index tables and read-backs are tied together by a dirty flag and a generation
 * number.
 */
#include "tavik_scene_runtime/procedural_mesh_system.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/world.hpp"

namespace tavik_scene_runtime::procedural_mesh {

namespace api = tavik_render_backend_api;
namespace readback = tavik_gpu_shared::request_readback;

namespace {

constexpr api::BufferCreateDesc kGpuOnly{.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage};
constexpr api::BufferCreateDesc kUpload{.location = api::MemoryLocation::CpuToGpu, .usage = api::BufferUsage::Storage};
constexpr const char* kLogTarget = "tavik_scene_runtime::procedural_mesh";
// Must equal the thread count per group that the kernels are built with, because group_count turns
// item counts into dispatch sizes with it.
constexpr std::uint32_t kGroupSize = 64;
// Turns the byte size of a position buffer into a vertex count: 3600 bytes give 300 vertices.
constexpr std::uint32_t kPositionStride = 12;
// Has to match the number of words make_infos writes per instance, since generate_infos sizes the
// GPU-written buffer of the same records from it.
constexpr std::size_t kApplicationInfoWords = 12;

// Rounds up so a partly filled last group still runs: 0 items give 0 groups, 64 give 1 and 65 give
// 2. The 64-bit parameter keeps the addition from wrapping when a caller passes a 32-bit count
// near its maximum.
std::uint32_t group_count(std::uint64_t items) {
  return static_cast<std::uint32_t>((items + kGroupSize - 1) / kGroupSize);
}

// The result only views the caller's storage, which must outlive the call it is passed to. Callers
// spell out std::span<const T> because T cannot be deduced from a vector or an array.
template <typename T>
std::span<const std::byte> bytes_of(std::span<const T> values) {
  return std::as_bytes(values);
}

// Cloth is left out of the node tables and of activation by distance; run_cloth handles it on its
// own path.
bool is_gpu_kind(ProceduralKind kind) { return kind != ProceduralKind::Cloth; }

// Lets shader tables name buffers that may be absent, such as the normals of a mesh that has none:
// a null pointer becomes the invalid handle instead of being dereferenced.
std::uint32_t bindless_or_none(const std::shared_ptr<api::Buffer>& buffer) {
  return buffer ? buffer->render_handle().raw() : api::RenderResourceHandle::kInvalid;
}

// The clock's override wins over the one in the params, and the running clock is asked only when
// neither is set. With no source at all the time is zero. Seconds are computed in double and
// narrowed once at the end.
float world_time_seconds(const world::WorldUpdateParams& params, const world::ClockContext& clock) {
  std::optional<tavik_global_time::Duration> elapsed = clock.time_override ? clock.time_override : params.time_override;
  if (!elapsed && clock.time != nullptr) elapsed = clock.time->elapsed();
  if (!elapsed) return 0.0F;
  return static_cast<float>(std::chrono::duration<double>(*elapsed).count());
}

}  // namespace

// The mesh composer and database stay null until attach is called. Instances can be stored before
// that, but update places and deforms nothing until both are set.
ProceduralMeshes::ProceduralMeshes(std::shared_ptr<api::Device> device) : device_(std::move(device)) {}

// Keeps plain pointers without ownership, so both objects must outlive their use here.
void ProceduralMeshes::attach(world::MeshComposer& meshes, world::MeshDatabase& database) {
  meshes_ = &meshes;
  database_ = &database;
}

// Every instance is created here. It gets two identities: the pool key, used for lookups, and a
// dense index that selects its row in the GPU tables. Freed indices are reused last in, first out:
// with 0, 1 and 2 in use and 1 released, the next instance takes 1 and the one after it takes 3.
hierarchy::SharedMesh ProceduralMeshes::store(ProceduralKind kind, float payload) {
  Instance value;
  value.kind = kind;
  value.payload = payload;
  if (!free_indices_.empty()) {
    value.index = free_indices_.back();
    free_indices_.pop_back();
    value.placement = Placement::Reused;
  } else {
    value.index = next_index_++;
    value.placement = Placement::Appended;
  }
  hierarchy::SharedMesh handle = instances_.insert(std::move(value));
  // The key exists only once the pool has taken the value, so it is written into the stored
  // instance afterwards.
  Instance* instance = instances_.get_mut(handle.key());
  TAVIK_ASSERT(instance != nullptr, "a new procedural instance is stored");
  instance->key = handle.key();
  keys_.push_back(handle.key());
  // This copy of the handle keeps the instance alive while it waits, which is what place_pending's
  // assertion relies on.
  pending_.push_back(handle);
  return handle;
}

// Only the wind kind uses mesh_data, whose bits are reinterpreted as a float rather than
// converted: 0x3F800000 becomes 1.0, not 1065353216.0.
std::optional<hierarchy::SharedMesh> ProceduralMeshes::add_instance(
    const tavik_model_api::ProceduralMeshAsset& description) {
  switch (description.mesh_type) {
    case 0: return store(ProceduralKind::Wind, std::bit_cast<float>(description.mesh_data));
    case 1: return store(ProceduralKind::Water, 0.0F);
    case 2: return store(ProceduralKind::Cloth, 0.0F);
    default:
      // The archive refuses other kinds; nothing animates them.
      return std::nullopt;
  }
}

hierarchy::SharedMesh ProceduralMeshes::add_cloth_instance() { return store(ProceduralKind::Cloth, 0.0F); }

// Unknown handles and nodes already listed are ignored, so repeated calls are harmless. The order
// of calls matters: the first node supplies the base mesh in place_pending and stands for the
// instance in the cloth and vertex passes. The hierarchy itself learns of the link in the next
// update.
void ProceduralMeshes::add_node(const hierarchy::SharedMesh& handle, hierarchy::NodeHandle node) {
  Instance* instance = instances_.get_mut(handle.key());
  if (instance == nullptr || std::ranges::find(instance->nodes, node) != instance->nodes.end()) return;
  instance->nodes.push_back(node);
  node_links_.push_back({handle, node});
  node_tables_dirty_ = true;
}

// Queues an empty link, which makes the node give up its handle on the instance in the next
// update. Links are applied in the order they were queued, so removing and then re-adding a node
// in one frame ends with it linked.
void ProceduralMeshes::remove_node(const hierarchy::SharedMesh& handle, hierarchy::NodeHandle node) {
  Instance* instance = instances_.get_mut(handle.key());
  if (instance == nullptr) return;
  const auto at = std::ranges::find(instance->nodes, node);
  if (at == instance->nodes.end()) return;
  instance->nodes.erase(at);
  node_links_.push_back({std::nullopt, node});
  node_tables_dirty_ = true;
}

// Empty until place_pending has written the row. That flag also guarantees that rows_ is long
// enough for the lookup by index.
std::optional<ProceduralMeshes::InstanceState> ProceduralMeshes::instance_state(
    const hierarchy::SharedMesh& handle) const {
  const Instance* instance = instances_.get(handle.key());
  if (instance == nullptr || !instance->row_written) return std::nullopt;
  return InstanceState{instance->index, instance->active, instance->animated, rows_[instance->index]};
}

// Switches the instance's live nodes to the given mesh, either its copy or its base. Nodes that
// show no mesh stay that way, and nodes already showing this one are skipped to spare a hierarchy
// change. A refused change panics, because the tables here would no longer agree with the scene.
void ProceduralMeshes::show(const Instance& instance, const hierarchy::SharedMesh& mesh,
                            world::Hierarchy& hierarchy) const {
  for (const hierarchy::NodeHandle node : instance.nodes) {
    if (!hierarchy.is_live(node)) continue;
    const std::optional<hierarchy::SharedMesh>& shown = hierarchy.node(node.index).mesh;
    if (!shown || shown->key() == mesh.key()) continue;
    if (auto done = hierarchy.update_node(node, hierarchy::node_change::Mesh{mesh}); !done) {
      TAVIK_PANIC("{}", hierarchy::debug_text(done.error()));
    }
  }
}

// Undoes what store and place_pending set up for instances whose last handle has gone. It has to
// run before anything walks keys_ in the frame, since several of those loops dereference the
// looked-up instance without a null check.
void ProceduralMeshes::drop_released(world::Hierarchy& hierarchy) {
  for (const Instance& ended : instances_.drain_released()) {
    std::erase(keys_, ended.key);
    if (ended.kind == ProceduralKind::Cloth) cloth_.remove({ended.key.index, ended.key.version});
    // Its wind record goes back to the pass: removed instances would otherwise
    // keep theirs for good, and the buffer would grow with every placement.
    if (ended.kind == ProceduralKind::Wind && ended.pass_data != kNoPassData) wind_.release_parameters(ended.pass_data);
    // An active instance has its nodes showing the deformed copy, so they are put back on the base
    // mesh before the copy goes away with the instance.
    if (ended.active && ended.base) show(ended, *ended.base, hierarchy);
    // Every placed row is cleared, whichever way it was placed, so a stale
    // record never outlives its instance.
    if (ended.row_written) {
      rows_[ended.index] = kEmptyWindInstance;
      rows_dirty_ = true;
    }
    // The index is handed back only after its row is cleared, so the next owner starts from an
    // empty row. The node tables go stale as well, because the offsets are looked up by this
    // index.
    free_indices_.push_back(ended.index);
    node_tables_dirty_ = true;
  }
}

// Gives each waiting instance its animated copy, its pass parameters and its row. It uses meshes_
// unchecked, so update calls it only after testing that pointer.
void ProceduralMeshes::place_pending(world::Hierarchy& hierarchy) {
  // In arrival order; an instance whose mesh is not composed yet holds up those behind it.
  std::size_t placed = 0;
  for (; placed < pending_.size(); ++placed) {
    const hierarchy::SharedMesh& handle = pending_[placed];
    Instance* instance = instances_.get_mut(handle.key());
    TAVIK_ASSERT(instance != nullptr, "a pending procedural instance is stored");
    // The instance deforms the mesh its node shows.
    if (instance->nodes.empty() || !hierarchy.is_live(instance->nodes.front())) break;
    const std::optional<hierarchy::SharedMesh>& base = hierarchy.node(instance->nodes.front().index).mesh;
    // Also stops when the node shows no mesh yet. The instance stays at the head of the queue and
    // is tried again in the next update.
    if (!base || meshes_->mesh_data(base->key()) == nullptr) break;
    const world::StreamedMesh* streamed = meshes_->streamed_mesh(base->key());
    instance->base = *base;
    // The copy's name joins the source mesh and the pool index: a mesh called "flag" with key
    // index 7 gives "flag procedural 7".
    instance->animated = meshes_->create_animated_copy(
        *base, fmt::format("{} procedural {}", streamed != nullptr ? streamed->name : "mesh", handle.key().index));
    if (copy_observer_) copy_observer_(*base, *instance->animated);
    // Stays 0 when the base mesh has no streamed position buffer; the row is still written with
    // that count.
    std::uint32_t vertices = 0;
    if (streamed != nullptr && streamed->buffers.positions) {
      vertices = static_cast<std::uint32_t>(streamed->buffers.positions->size_in_bytes() / kPositionStride);
    }
    // Wind keeps the returned record number in pass_data, which later reaches the row and the
    // application info. Cloth state is keyed by the pool key instead, and water needs no
    // parameters of its own.
    switch (instance->kind) {
      case ProceduralKind::Wind: instance->pass_data = wind_.allocate_parameters(instance->payload); break;
      case ProceduralKind::Cloth:
        cloth_.allocate_parameters({handle.key().index, handle.key().version}, *base, *meshes_, *device_);
        break;
      case ProceduralKind::Water: break;
    }
    // Indices can arrive beyond the end of the table, and the gap is filled with empty rows: index
    // 5 with 3 rows grows the table to 6, leaving 3 and 4 empty.
    if (rows_.size() <= instance->index) rows_.resize(instance->index + 1, kEmptyWindInstance);
    rows_[instance->index] = {kind_code(instance->kind), instance->index, vertices, instance->pass_data};
    instance->row_written = true;
    if (instance->placement == Placement::Appended) instance->placement = Placement::Placed;
    rows_dirty_ = true;
  }
  // Erasing the placed prefix also drops the queue's handles, so from here on the instances live
  // only as long as their other holders keep them.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(placed));
}

// Copies the whole table whenever a row has changed, not just the changed rows. That is also what
// fills a newly created buffer, whose contents do not carry over from the old one.
void ProceduralMeshes::upload_rows(api::CommandBuffer& command_buffer) {
  if (rows_dirty_ && !rows_.empty()) {
    const std::span<const std::byte> data = bytes_of(std::span<const WindInstanceData>(rows_));
    // The table only grows, to twice what it needs, so a few placements share one buffer.
    if (!table_ || table_->size_in_bytes() < data.size()) {
      // With 160 bytes of rows the buffer gets 320, so it is replaced only once the rows pass 320
      // bytes.
      table_ = device_->create_buffer("Wind Instance Data", 2 * data.size(), kGpuOnly);
    }
    auto upload = device_->create_buffer_with_data("Wind Instance Data Upload", kUpload, data);
    auto copies = command_buffer.begin_dma();
    copies->copy_buffer_to_buffer_range(upload, 0, table_, 0, data.size());
    command_buffer.end_dma(std::move(copies));
  }
  rows_dirty_ = false;
  // Runs even when no row changed, since the wind parameters are tracked apart from the rows.
  wind_.upload(*device_, command_buffer);
}

// Collects the placed cloth instances and advances them together in one call. It comes before the
// gate for the wind and water passes in update, so cloth keeps moving while those are off.
void ProceduralMeshes::run_cloth(api::CommandBuffer& command_buffer, const world::WorldGpuContext& gpu,
                                 world::Hierarchy& hierarchy, tavik_entity::ComponentStore& components, float dt,
                                 std::uint32_t write_slot, std::uint64_t frame_index) {
  std::vector<cloth::ClothTarget> targets;
  for (const hierarchy::MeshKey key : keys_) {
    const Instance* instance = instances_.get(key);
    // An instance whose node left waits for its last handle to go.
    if (instance == nullptr || instance->kind != ProceduralKind::Cloth || !instance->animated ||
        instance->nodes.empty()) {
      continue;
    }
    // The target points at the animated handle inside the stored instance, so instances_ must not
    // be changed until cloth_.update has returned.
    targets.push_back({{key.index, key.version}, instance->nodes.front(), &*instance->animated});
  }
  // With nothing to simulate, the component and hierarchy inputs are not gathered either.
  if (targets.empty()) return;
  cloth_.gather_inputs(components, hierarchy);
  // Cloth takes the same wind settings as the wind pass and needs them set before its update.
  cloth_.wind = wind_.settings();
  const std::vector<cloth::ClothInstanceKey> written = cloth_.update({.device = *gpu.device,
                                                                      .shaders = *gpu.shaders,
                                                                      .command_buffer = command_buffer,
                                                                      .hierarchy = hierarchy,
                                                                      .meshes = *meshes_,
                                                                      .database = *database_,
                                                                      .write_slot = write_slot,
                                                                      .dt = dt,
                                                                      .paused = false},
                                                                     targets);
  // Only instances the simulation reports as written get the new frame number; the others keep the
  // frame of their last deformation. The cloth key's generation is the pool key's version.
  for (const cloth::ClothInstanceKey& key : written) {
    if (const Instance* instance = instances_.get(hierarchy::MeshKey{.version = key.generation, .index = key.index})) {
      instance->written->frame = frame_index;
    }
  }
}

// Flattens the node lists of wind and water instances into one array and records where each
// instance starts. A wind instance with two nodes, a cloth one and a water one with one node get
// offsets 0, 2 and 2, with three slots in all. Any change to a node list must set the dirty flag,
// or activate would read the wrong distances.
void ProceduralMeshes::rebuild_node_tables() {
  node_slots_.clear();
  for (const hierarchy::MeshKey key : keys_) {
    Instance* instance = instances_.get_mut(key);
    instance->node_offset = static_cast<std::uint32_t>(node_slots_.size());
    if (!is_gpu_kind(instance->kind)) continue;
    for (const hierarchy::NodeHandle node : instance->nodes) node_slots_.push_back(node.index);
  }
  // With no slots both buffers stay null. Nothing binds them then, because update returns early on
  // an empty slot list.
  node_slots_buffer_ = nullptr;
  node_offsets_buffer_ = nullptr;
  if (!node_slots_.empty()) {
    node_slots_buffer_ = device_->create_buffer_with_data("Procedural Node Indices", kGpuOnly,
                                                          bytes_of(std::span<const std::uint32_t>(node_slots_)));
    // By instance index, as the passes' kernels find an instance.
    std::vector<std::uint32_t> offsets(next_index_, 0U);
    for (const hierarchy::MeshKey key : keys_) {
      const Instance* instance = instances_.get(key);
      offsets[instance->index] = instance->node_offset;
    }
    node_offsets_buffer_ = device_->create_buffer_with_data("Procedural Node Node Offsets", kGpuOnly,
                                                            bytes_of(std::span<const std::uint32_t>(offsets)));
  }
  // The new number makes activate reject read-backs requested for the previous layout, whose
  // positions no longer match the nodes.
  ++node_table_generation_;
  node_tables_dirty_ = false;
}

// Turns measured distances into active flags. The buffer holds one word per node slot, followed by
// the generation of the table it was measured for. An instance is active when at least one of its
// nodes has a finite distance: infinity and 12.5 make it active at 12.5, while two infinities make
// it inactive.
void ProceduralMeshes::activate(std::span<const std::uint32_t> distances, world::Hierarchy& hierarchy) {
  const std::size_t count = node_slots_.size();
  // A read-back made for another node table says nothing of this one's nodes.
  if (distances.size() < count + 1 || distances[count] != node_table_generation_) return;
  for (const hierarchy::MeshKey key : keys_) {
    Instance* instance = instances_.get_mut(key);
    // An instance whose copy has not been made yet waits for a later read-back.
    if (!is_gpu_kind(instance->kind) || instance->nodes.empty() || !instance->animated || !instance->base) continue;
    float nearest = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < instance->nodes.size(); ++i) {
      // The words hold float bits. Indexing relies on the nodes being in the same order as when
      // the table was built, which the generation check above ensures.
      const float d = std::bit_cast<float>(distances[instance->node_offset + i]);
      if (d < nearest) nearest = d;  // a NaN loses to any number
    }
    const bool active = std::isfinite(nearest);
    // Nodes are changed only when the flag flips, so a steady state costs no hierarchy updates.
    if (active != instance->active) show(*instance, active ? *instance->animated : *instance->base, hierarchy);
    instance->active = active;
    instance->distance = nearest;
  }
  TAVIK_TRACE(kLogTarget, "activation over {} nodes of {} instances: {} wind instances active", count, keys_.size(),
              deformed(ProceduralKind::Wind).size());
}

// Lists the active instances of a kind in keys_ order. The references point into the pool and hold
// only until an instance is added or removed.
std::vector<std::reference_wrapper<const ProceduralMeshes::Instance>> ProceduralMeshes::deformed(
    ProceduralKind kind) const {
  std::vector<std::reference_wrapper<const Instance>> out;
  for (const hierarchy::MeshKey key : keys_) {
    const Instance* instance = instances_.get(key);
    // Active instances can lose their last node before they are released. Leaving those out
    // matters because the passes read nodes.front() without a check.
    if (instance->kind == kind && instance->active && !instance->nodes.empty()) out.emplace_back(*instance);
  }
  return out;
}

// Searches all instances in turn, so the cost grows with the total number of nodes. A node listed
// by two instances yields the one stored first.
std::optional<ProceduralMeshes::NodeInstance> ProceduralMeshes::instance_of_node(hierarchy::NodeHandle node) const {
  for (const hierarchy::MeshKey key : keys_) {
    const Instance* instance = instances_.get(key);
    if (std::ranges::find(instance->nodes, node) == instance->nodes.end()) continue;
    return NodeInstance{instance->distance, instance->animated, instance->base, instance->index};
  }
  return std::nullopt;
}

// Records the distance measurement for every node slot and asks for a copy back to the CPU. The
// result reaches activate in a later update, so activation trails the camera by at least one
// frame.
void ProceduralMeshes::measure_region(api::CommandBuffer& command_buffer,
                                      const tavik_shader_database::ShaderPipelineSource& shaders,
                                      const world::TransformBuffers& transforms,
                                      const world::WorldUpdateParams& params) {
  const auto count = static_cast<std::uint32_t>(node_slots_.size());
  const std::array<float, 6> region{kWindRegionMin.x, kWindRegionMin.y, kWindRegionMin.z,
                                    kWindRegionMax.x, kWindRegionMax.y, kWindRegionMax.z};
  // A locked camera replaces the frame's own, which holds the measured region still while the view
  // moves.
  const std::array<float, 16>& measured_from = locked_camera_ ? *locked_camera_ : params.procedural_camera.matrix;
  auto camera = device_->create_buffer_with_data("Procedural Camera Transform", kUpload,
                                                 bytes_of(std::span<const float>(measured_from)));
  auto box = device_->create_buffer_with_data("Wind Region", kUpload, bytes_of(std::span<const float>(region)));
  // One word more than there are nodes: activate expects the table generation, pushed to the
  // kernel below, in that last place.
  auto distances = device_->create_buffer("Procedural Mesh Distances From Camera", 4 * (count + 1), kGpuOnly);
  const auto pipeline = shaders.get_pipeline("find_wind_affected_nodes");
  const auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                                  .bind_buffer(0, camera)
                                                  .bind_buffer(1, box)
                                                  .bind_buffer(2, node_slots_buffer_)
                                                  .bind_buffer(3, transforms.world)
                                                  .bind_rw_buffer(4, distances),
                                              command_buffer);
  auto compute = command_buffer.begin_compute();
  const std::array<std::uint32_t, 2> push{count, node_table_generation_};
  compute->dispatch(pipeline, set, group_count(count), 1, 1, std::span(push));
  command_buffer.end_compute(std::move(compute));
  auto copies = command_buffer.begin_dma();
  readback::request(distances_, *device_, *copies, distances);
  command_buffer.end_dma(std::move(copies));
}

// Gathers the buffers a deformation reads and writes, or nothing when a required one is missing.
// Base positions and the copy's positions for this write slot are required; normals and tangents
// may be null.
std::optional<ProceduralMeshes::DeformTarget> ProceduralMeshes::deform_target(const Instance& instance,
                                                                              std::uint32_t write_slot) const {
  if (!instance.animated || !instance.base) return std::nullopt;
  const world::StreamedMesh* streamed = meshes_->streamed_mesh(instance.base->key());
  const world::MeshRuntimeData* data = meshes_->mesh_data(instance.animated->key());
  if (streamed == nullptr || !streamed->buffers.positions || data == nullptr || !data->animated_buffers) {
    return std::nullopt;
  }
  const world::AnimatedMeshBuffers* buffers = database_->mesh_buffers(*data->animated_buffers);
  if (buffers == nullptr || !buffers->positions[write_slot]) return std::nullopt;
  // The smaller buffer sets the vertex count, so a dispatch runs past the end of neither: 1200 and
  // 960 bytes give 80 vertices.
  const std::uint64_t bytes =
      std::min(streamed->buffers.positions->size_in_bytes(), buffers->positions[write_slot]->size_in_bytes());
  const auto vertices = static_cast<std::uint32_t>(bytes / kPositionStride);
  if (vertices == 0) return std::nullopt;
  return DeformTarget{streamed->buffers.positions,
                      streamed->buffers.normals,
                      streamed->buffers.tangents,
                      buffers->positions[write_slot],
                      buffers->normals,
                      buffers->tangents,
                      vertices,
                      static_cast<std::uint32_t>(buffers->aabbs.offset)};
}

// Active instances without a usable target are dropped. The order of the result is binding: an
// instance's position here is its row in the distance, box and info buffers of the pass.
std::vector<ProceduralMeshes::Deformation> ProceduralMeshes::deformations(
    std::span<const std::reference_wrapper<const Instance>> active, std::uint32_t write_slot) const {
  std::vector<Deformation> out;
  for (const Instance& instance : active) {
    if (std::optional<DeformTarget> target = deform_target(instance, write_slot)) {
      out.push_back({&instance, std::move(*target)});
    }
  }
  return out;
}

// Built anew for each frame that uses the batched path, because the copy's position buffer changes
// with the write slot. Words start out invalid and stay so for free indices and for instances
// without a target.
void ProceduralMeshes::build_vertex_tables(std::uint32_t write_slot) {
  // Three words per instance index for the base mesh; the copy's entry
  // carries its box in the mesh box buffer as a fourth word, since the node's
  // mesh data still names the static mesh in the frame it activates.
  std::vector<std::uint32_t> base(3 * rows_.size(), api::RenderResourceHandle::kInvalid);
  std::vector<std::uint32_t> perturbed(4 * rows_.size(), api::RenderResourceHandle::kInvalid);
  for (const hierarchy::MeshKey key : keys_) {
    const Instance* instance = instances_.get(key);
    // Waiting instances already have an index but perhaps no row yet, and writing their words
    // would run past the tables.
    if (instance->index >= rows_.size()) continue;
    const std::optional<DeformTarget> target = deform_target(*instance, write_slot);
    if (!target) continue;
    // Index 2 owns words 6 to 8 of the base table and words 8 to 11 of the copy table.
    const std::size_t i = instance->index;
    base[3 * i] = bindless_or_none(target->base);
    base[3 * i + 1] = bindless_or_none(target->base_normals);
    base[3 * i + 2] = bindless_or_none(target->base_tangents);
    perturbed[4 * i] = bindless_or_none(target->positions);
    perturbed[4 * i + 1] = bindless_or_none(target->normals);
    perturbed[4 * i + 2] = bindless_or_none(target->tangents);
    perturbed[4 * i + 3] = target->box;
  }
  base_table_ = device_->create_buffer_with_data("Wind Base Vertex Positions Buffers", kUpload,
                                                 bytes_of(std::span<const std::uint32_t>(base)));
  perturbed_table_ = device_->create_buffer_with_data("Wind Perturbed Vertex Positions Buffers", kUpload,
                                                      bytes_of(std::span<const std::uint32_t>(perturbed)));
}

// Records one dispatch per instance and binds its buffers directly, so neither the vertex tables
// nor the indirect arguments are needed. The box buffer comes from the kind's pass frame, which
// run_pass must have filled first.
void ProceduralMeshes::dispatch_per_instance(ProceduralKind kind, api::ComputeCommandEncoder& compute,
                                             api::CommandBuffer& command_buffer,
                                             const tavik_shader_database::ShaderPipelineSource& shaders,
                                             const world::TransformBuffers& transforms,
                                             std::span<const Deformation> targets,
                                             const std::shared_ptr<api::Buffer>& pass_state) const {
  const PassFrame& frame = pass_frame(kind);
  const bool wind = kind == ProceduralKind::Wind;
  const auto apply =
      shaders.get_pipeline(wind ? "apply_wind_to_instance_vertices" : "apply_water_to_instance_vertices");
  for (std::uint32_t row = 0; row < targets.size(); ++row) {
    const auto& [instance, target] = targets[row];
    const std::uint32_t node = instance->nodes.front().index;
    api::DescriptorSetBuilder set = api::DescriptorSetBuilder(apply).bind_buffer(0, pass_state);
    if (wind) {
      set =
          std::move(set).bind_buffer(1, table_).bind_buffer(2, wind_.gpu_parameters()).bind_buffer(3, transforms.world);
    } else {
      set = std::move(set).bind_buffer(1, transforms.world);
    }
    // The shared bindings continue after those of the kind: wind has used 0 to 3, so base,
    // positions and boxes land on 4, 5 and 6; for water they land on 2, 3 and 4.
    const auto slot = static_cast<std::uint32_t>(set.bindings().size());
    set = std::move(set)
              .bind_buffer(slot, target.base)
              .bind_rw_buffer(slot + 1, target.positions)
              .bind_rw_buffer(slot + 2, frame.boxes);
    // The row is pushed last and tells the kernel which box to grow. Water's kernel takes no
    // instance index, so its push starts at the second word and is three words long.
    const std::array<std::uint32_t, 4> push{instance->index, node, target.vertices, row};
    compute.dispatch(apply, api::DescriptorSet::create(std::move(set), command_buffer), group_count(target.vertices), 1,
                     1, wind ? std::span<const std::uint32_t>(push) : std::span<const std::uint32_t>(push).subspan(1));
  }
}

// Creates the buffers both dispatch paths share, with one entry per target in target order.
void ProceduralMeshes::begin_pass_frame(PassFrame& frame, std::span<const Deformation> targets) const {
  // Per instance: its index and distance; the empty box, three minimum words
  // above every float's code and three maximum words below them.
  std::vector<std::uint32_t> closest;
  std::vector<std::uint32_t> empty;
  for (const auto& [instance, target] : targets) {
    closest.insert(closest.end(), {instance->index, std::bit_cast<std::uint32_t>(instance->distance)});
    // Starting minima at the highest code and maxima at the lowest means the first vertex replaces
    // all six words.
    empty.insert(empty.end(), {~0U, ~0U, ~0U, 0U, 0U, 0U});
  }
  frame.instances = static_cast<std::uint32_t>(targets.size());
  frame.closest = device_->create_buffer_with_data("Wind Closest Distances from Camera", kUpload,
                                                   bytes_of(std::span<const std::uint32_t>(closest)));
  frame.boxes = device_->create_buffer_with_data("Animated Meshes bounding boxes", kGpuOnly,
                                                 bytes_of(std::span<const std::uint32_t>(empty)));
}

// Lets the GPU write the per-instance records, the vertex prefix sums and the indirect dispatch
// size. The vertex tables must have been built for the same write slot, since the kernel reads
// buffer handles from them.
void ProceduralMeshes::generate_infos(PassFrame& frame, api::ComputeCommandEncoder& compute,
                                      api::CommandBuffer& command_buffer,
                                      const tavik_shader_database::ShaderPipelineSource& shaders,
                                      const std::shared_ptr<api::Buffer>& mesh_data) const {
  const std::uint32_t count = frame.instances;
  frame.infos = device_->create_buffer("Procedural Application Infos", 4 * kApplicationInfoWords * count, kGpuOnly);
  frame.prefix_sums = device_->create_buffer("Procedural Vertex Prefix Sum", 4 * count, kGpuOnly);
  // Twelve bytes hold the three 32-bit group counts of an indirect dispatch, and the buffer needs
  // the indirect usage flag to serve as its arguments.
  frame.indirect =
      device_->create_buffer("Procedural Indirect Dispatch", 12,
                             {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::IndirectArgs});
  const auto generate = shaders.get_pipeline("generate_procedural_instance_info");
  compute.dispatch(generate,
                   api::DescriptorSet::create(api::DescriptorSetBuilder(generate)
                                                  .bind_rw_buffer(0, table_)
                                                  .bind_buffer(1, frame.closest)
                                                  .bind_buffer(2, base_table_)
                                                  .bind_buffer(3, perturbed_table_)
                                                  .bind_rw_buffer(4, frame.prefix_sums)
                                                  .bind_rw_buffer(5, frame.infos)
                                                  .bind_rw_buffer(6, frame.indirect)
                                                  .bind_buffer(7, node_offsets_buffer_)
                                                  .bind_buffer(8, node_slots_buffer_)
                                                  .bind_buffer(9, database_->mesh_aabb_buffer())
                                                  .bind_optional_buffer(10, mesh_data),
                                              command_buffer),
                   1, 1, 1, std::span(&count, 1));
}

// CPU counterpart of generate_infos for the per-instance path. It creates no prefix sums or
// indirect arguments, so those stay null in the frame. Each record's word order must match what
// the advance and resolve kernels read.
void ProceduralMeshes::make_infos(PassFrame& frame, std::span<const Deformation> targets) const {
  // The records "generate_procedural_instance_info" writes, made here.
  std::vector<std::uint32_t> infos;
  // Running sum of the vertex counts before each record: targets with 100, 50 and 30 vertices
  // start at 0, 100 and 150.
  std::uint32_t first_vertex = 0;
  for (const auto& [instance, target] : targets) {
    infos.insert(
        infos.end(),
        {target.box, instance->index, instance->nodes.front().index, target.vertices, first_vertex, instance->pass_data,
         bindless_or_none(target.base), bindless_or_none(target.base_normals), bindless_or_none(target.base_tangents),
         bindless_or_none(target.positions), bindless_or_none(target.normals), bindless_or_none(target.tangents)});
    first_vertex += target.vertices;
  }
  frame.infos = device_->create_buffer_with_data("Procedural Application Infos", kGpuOnly,
                                                 bytes_of(std::span<const std::uint32_t>(infos)));
}

// Updates the per-instance wind parameters from the current time and settings. It has to be
// recorded before the vertices are deformed, as the apply kernels read those parameters. The world
// state buffer is returned because the apply step binds it too.
std::shared_ptr<api::Buffer> ProceduralMeshes::advance_wind(const PassFrame& frame, api::ComputeCommandEncoder& compute,
                                                            api::CommandBuffer& command_buffer,
                                                            const tavik_shader_database::ShaderPipelineSource& shaders,
                                                            const world::TransformBuffers& transforms,
                                                            const std::shared_ptr<api::Buffer>& mesh_data,
                                                            float time) const {
  const WindWorldState state = wind_world_state(time, wind_.settings());
  auto world_state = device_->create_buffer_with_data("Wind World State GPU", kUpload,
                                                      std::as_bytes(std::span<const WindWorldState, 1>(&state, 1)));
  const auto advance = shaders.get_pipeline("advance_wind_parameters");
  compute.dispatch(advance,
                   api::DescriptorSet::create(api::DescriptorSetBuilder(advance)
                                                  .bind_buffer(0, frame.infos)
                                                  .bind_buffer(1, world_state)
                                                  .bind_buffer(2, transforms.world)
                                                  .bind_optional_buffer(3, mesh_data)
                                                  .bind_buffer(4, database_->mesh_aabb_buffer())
                                                  .bind_rw_buffer(5, wind_.gpu_parameters()),
                                              command_buffer),
                   group_count(frame.instances), 1, 1, std::span(&frame.instances, 1));
  return world_state;
}

// Deforms the vertices of all targets of a kind in a single dispatch, whose size comes from the
// arguments generate_infos had the GPU write. It therefore works only after that step in the same
// frame.
void ProceduralMeshes::dispatch_batched(ProceduralKind kind, const PassFrame& frame,
                                        api::ComputeCommandEncoder& compute, api::CommandBuffer& command_buffer,
                                        const tavik_shader_database::ShaderPipelineSource& shaders,
                                        const world::TransformBuffers& transforms,
                                        const std::shared_ptr<api::Buffer>& pass_state) const {
  const bool wind = kind == ProceduralKind::Wind;
  const auto apply = shaders.get_pipeline(wind ? "apply_wind_to_vertices" : "apply_water_to_vertices");
  api::DescriptorSetBuilder set = api::DescriptorSetBuilder(apply)
                                      .bind_buffer(0, pass_state)
                                      .bind_buffer(1, frame.prefix_sums)
                                      .bind_buffer(2, frame.infos)
                                      .bind_rw_buffer(3, frame.boxes);
  if (wind) set = std::move(set).bind_buffer(4, frame.closest).bind_buffer(5, wind_.gpu_parameters());
  // The node transforms come last: the kernels place each vertex in the world.
  const auto slot = static_cast<std::uint32_t>(set.bindings().size());
  set = std::move(set).bind_buffer(slot, transforms.world);
  compute.dispatch_indirect(apply, api::DescriptorSet::create(std::move(set), command_buffer), frame.indirect, 0,
                            std::span(&frame.instances, 1));
}

// Carries the boxes gathered while deforming into the shared mesh box buffer. It must follow the
// apply dispatches, because before them the boxes still hold their empty start values.
void ProceduralMeshes::resolve_boxes(const PassFrame& frame, api::ComputeCommandEncoder& compute,
                                     api::CommandBuffer& command_buffer,
                                     const tavik_shader_database::ShaderPipelineSource& shaders,
                                     const std::shared_ptr<api::Buffer>& mesh_data, std::uint32_t write_slot) const {
  const auto resolve = shaders.get_pipeline("resolve_procedural_aabbs");
  const std::array<std::uint32_t, 2> push{frame.instances, write_slot};
  compute.dispatch(resolve,
                   api::DescriptorSet::create(api::DescriptorSetBuilder(resolve)
                                                  .bind_buffer(0, frame.infos)
                                                  .bind_optional_buffer(1, mesh_data)
                                                  .bind_buffer(2, frame.boxes)
                                                  .bind_rw_buffer(3, database_->mesh_aabb_buffer()),
                                              command_buffer),
                   group_count(frame.instances), 1, 1, std::span<const std::uint32_t>(push));
}

// Runs one kind's pass in a fixed order: shared buffers, instance infos, pass state, vertex
// deformation, box resolve. Each step reads what an earlier one wrote, and all dispatches go into
// a single compute encoder.
void ProceduralMeshes::run_pass(ProceduralKind kind, api::CommandBuffer& command_buffer,
                                const tavik_shader_database::ShaderPipelineSource& shaders,
                                const world::TransformBuffers& transforms,
                                const std::shared_ptr<api::Buffer>& mesh_data, float time, std::uint32_t write_slot,
                                std::uint64_t frame_index) {
  const bool wind = kind == ProceduralKind::Wind;
  PassFrame& frame = wind ? wind_frame_ : water_frame_;
  // Resetting first means an early return leaves an empty frame rather than buffers of an earlier
  // one.
  frame = {};
  const std::vector<std::reference_wrapper<const Instance>> active = deformed(kind);
  // Without a row table or, for wind, a parameter buffer there is nothing valid to bind, so the
  // pass is skipped.
  if (active.empty() || !table_ || (wind && !wind_.gpu_parameters())) return;
  const std::vector<Deformation> targets = deformations(active, write_slot);
  if (targets.empty()) return;
  TAVIK_ASSERT(database_->mesh_aabb_buffer() != nullptr, "a deformed copy has a box in the mesh box buffer");
  const bool batched = dispatch_ == DeformDispatch::Batched;

  begin_pass_frame(frame, targets);
  auto compute = command_buffer.begin_compute();
  if (batched) {
    generate_infos(frame, *compute, command_buffer, shaders, mesh_data);
  } else {
    make_infos(frame, targets);
  }
  // Wind's state comes from advancing its parameters; water's is just the time, as a single float.
  const std::shared_ptr<api::Buffer> pass_state =
      wind ? advance_wind(frame, *compute, command_buffer, shaders, transforms, mesh_data, time)
           : device_->create_buffer_with_data("Water Frame State", kUpload,
                                              std::as_bytes(std::span<const float, 1>(&time, 1)));
  if (batched) {
    dispatch_batched(kind, frame, *compute, command_buffer, shaders, transforms, pass_state);
  } else {
    dispatch_per_instance(kind, *compute, command_buffer, shaders, transforms, targets, pass_state);
  }
  resolve_boxes(frame, *compute, command_buffer, shaders, mesh_data, write_slot);
  command_buffer.end_compute(std::move(compute));
  // Marks the copies as deformed in this frame. The record is shared with whoever got it from
  // deformation_state, so they see the new number without asking again.
  for (const Deformation& deformation : targets) deformation.instance->written->frame = frame_index;
  TAVIK_TRACE(kLogTarget, "{} pass: {} active instances, {} deformed, time {:.4f} s", wind ? "wind" : "water",
              active.size(), frame.instances, time);
}

// Per-frame entry point, and the order of its steps matters. Links and releases are settled even
// when no meshes or shaders are available, so handles do not pile up; everything after that needs
// them.
void ProceduralMeshes::update(api::CommandBuffer& command_buffer, const world::WorldGpuContext& gpu,
                              const world::TransformBuffers& transforms, const std::shared_ptr<api::Buffer>& mesh_data,
                              world::Hierarchy& hierarchy, tavik_entity::ComponentStore& components, float dt,
                              const world::WorldUpdateParams& params, const world::ClockContext& clock) {
  // Links first: a node that left its instance holds the instance's handle until then.
  for (NodeLink& link : node_links_) {
    // A node that died since the link was queued has nothing to update. The handle in its link is
    // dropped by the clear below.
    if (!hierarchy.is_live(link.node)) continue;
    if (auto done = hierarchy.update_node(link.node, hierarchy::node_change::ProceduralMesh{std::move(link.instance)});
        !done) {
      TAVIK_PANIC("{}", hierarchy::debug_text(done.error()));
    }
  }
  // Has to come before drop_released: links to dead nodes still hold handles here, and an instance
  // cannot be released while one remains.
  node_links_.clear();
  drop_released(hierarchy);
  // Emptied before the early returns below, so import_for_inspection does not offer last frame's
  // buffers when no pass runs.
  wind_frame_ = {};
  water_frame_ = {};
  if (meshes_ == nullptr || database_ == nullptr || gpu.shaders == nullptr) return;
  place_pending(hierarchy);
  upload_rows(command_buffer);

  // Alternates between the copy's two position buffers: frame 6 writes slot 1 and frame 7 writes
  // slot 0, which leaves the previous frame's positions intact.
  const std::uint32_t write_slot = 1U - static_cast<std::uint32_t>(params.frame_index & 1U);
  run_cloth(command_buffer, gpu, hierarchy, components, dt, write_slot, params.frame_index);

  // An unset gate counts as closed. The passes also stay off while the cluster path is enabled,
  // without a procedural camera, or before the node transforms have a buffer.
  const bool gpu_passes = gpu_passes_gate_ && gpu_passes_gate_() && !world::kClusterPath.get() &&
                          params.procedural_camera.present != 0 && transforms.world != nullptr;
  if (!gpu_passes) return;
  // Must come before activate, which indexes distances through node_offset and compares against
  // the current generation.
  if (node_tables_dirty_) rebuild_node_tables();
  if (node_slots_.empty()) return;
  // Applies the newest finished measurement, if there is one, before requesting another. Without
  // one the instances keep their previous active state.
  if (readback::collect_latest(distances_, readback_)) activate(readback_, hierarchy);
  measure_region(command_buffer, *gpu.shaders, transforms, params);
  const float time = world_time_seconds(params, clock);
  // Only generate_infos reads these tables, so the per-instance path goes without them.
  if (dispatch_ == DeformDispatch::Batched && !rows_.empty()) build_vertex_tables(write_slot);
  for (const ProceduralKind kind : {ProceduralKind::Wind, ProceduralKind::Water}) {
    run_pass(kind, command_buffer, *gpu.shaders, transforms, mesh_data, time, write_slot, params.frame_index);
  }
}

// Registers the buffers of the current frame with the render graph when the setting asks for it.
// It belongs after update, which creates or clears the pass buffers. Each buffer is tested for
// null, since which ones exist depends on the dispatch path and on whether a pass ran.
void ProceduralMeshes::import_for_inspection(tavik_render_graph::RenderGraph& graph) const {
  if (!kInspectionImports.get()) return;
  if (table_) (void)graph.import_buffer(table_);
  if (wind_.gpu_parameters()) (void)graph.import_buffer(wind_.gpu_parameters());
  for (const PassFrame* frame : {&wind_frame_, &water_frame_}) {
    for (const std::shared_ptr<api::Buffer>& buffer : {frame->infos, frame->prefix_sums, frame->boxes}) {
      if (buffer) (void)graph.import_buffer(buffer);
    }
  }
  if (meshes_ == nullptr || database_ == nullptr) return;
  for (const hierarchy::MeshKey key : keys_) {
    const Instance* instance = instances_.get(key);
    if (!instance->animated) continue;
    const world::MeshRuntimeData* data = meshes_->mesh_data(instance->animated->key());
    if (data == nullptr || !data->animated_buffers) continue;
    const world::AnimatedMeshBuffers* buffers = database_->mesh_buffers(*data->animated_buffers);
    if (buffers == nullptr) continue;
    // Both position slots are offered, not just the one written this frame.
    for (const std::shared_ptr<api::Buffer>& positions : buffers->positions) {
      if (positions) (void)graph.import_buffer(positions);
    }
  }
}

// Finds the instance that owns the given animated copy by comparing buffer identities, and returns
// its shared record of the last deformed frame. Null means that no procedural instance owns the
// copy.
std::shared_ptr<const hierarchy::SkeletonState> ProceduralMeshes::deformation_state(
    blas_composer::AnimatedInstance copy) const {
  if (meshes_ == nullptr) return nullptr;
  for (const hierarchy::MeshKey key : keys_) {
    const Instance* instance = instances_.get(key);
    if (instance == nullptr || !instance->animated) continue;
    if (meshes_->animated_buffers(instance->animated->key()) == copy) return instance->written;
  }
  return nullptr;
}

}  // namespace tavik_scene_runtime::procedural_mesh
