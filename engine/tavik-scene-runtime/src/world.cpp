/*
 * Builds the world and runs its per-frame update, which records physics, streaming, animation,
 * transforms, level-of-detail choice, draw lists and ray tracing into one command buffer. Order
 * matters throughout: each stage reads what earlier ones wrote, such as world transforms computed
 * after animation and mesh tables filled before levels of detail are chosen. The frame counter is
 * the shared clock, and its parity picks which of two mesh-data buffers and skinned pools is
 * current. One toggle chooses between the classical path, with a bottom-level structure per mesh,
 * and the cluster path, and the steps of the two are gated against each other. Mesh changes from
 * the hierarchy are applied at the end as removals first and additions second.
 */
#include "tavik_scene_runtime/world.hpp"

#include <imgui.h>
#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/scope.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_scene_runtime/raster_world.hpp"
#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/world_meshlet_raster.hpp"
#include "tavik_scene_runtime/world_meshlet_raytracing.hpp"
#include "tavik_scene_runtime/world_update_helpers.hpp"

namespace tavik_scene_runtime::world {

// Read during creation, where it decides whether the cluster queue and worlds are built, and again
// in every update, where it turns the classical structure steps off and the cluster steps on.
TAVIK_FEATURE_TOGGLE(kClusterPath, "8346366783e4de96", false);
// Read when a world is created. Turning it off there drops the meshlet ray-traced world even on a
// device that supports cluster structures.
TAVIK_FEATURE_TOGGLE(kMeshletRaytracing, "57fea4e1cf609a05", true);
TAVIK_FEATURE_TOGGLE(kUnusedWorldSetting, "3e34d76a63b76a76", false);
TAVIK_FEATURE_TOGGLE(kGBufferSceneFlag, "7c081c60f6b32e50", false);

namespace {

constexpr std::string_view kLogTarget = "tavik_scene_runtime::world";
constexpr api::BufferCreateDesc kCreateFlags{.location = api::MemoryLocation::GpuOnly,
                                             .usage = api::BufferUsage::Storage};

// Shaders receive a plain number, so a missing buffer has to become the reserved `kNoBuffer` value
// instead of a null pointer.
std::uint32_t bindless_or_none(const std::shared_ptr<api::Buffer>& buffer) {
  return buffer ? buffer->render_handle().raw() : kNoBuffer;
}

// Keeps both position buffers, because the one to read depends on the frame's parity. The box
// offset is narrowed to 32 bits to fit the shader's words.
AnimatedMeshWords animated_words(const AnimatedMeshBuffers& buffers) {
  return {{bindless_or_none(buffers.positions[0]), bindless_or_none(buffers.positions[1])},
          bindless_or_none(buffers.normals),
          bindless_or_none(buffers.tangents),
          static_cast<std::uint32_t>(buffers.aabbs.offset)};
}

// The animated copy a composed mesh is drawn from, as its structures read it; none for a mesh drawn from its own
// buffers.
std::optional<blas_composer::AnimatedMesh> animated_copy(const MeshComposer& meshes, const MeshDatabase& database,
                                                         MeshKey mesh) {
  // A mesh without runtime data or without an animated copy gives none. A copy that is recorded
  // but has no buffers breaks the composer's own bookkeeping, so that case asserts instead.
  const MeshRuntimeData* data = meshes.mesh_data(mesh);
  if (data == nullptr || !data->animated_buffers) return std::nullopt;
  const AnimatedMeshBuffers* buffers = database.mesh_buffers(*data->animated_buffers);
  TAVIK_ASSERT(buffers != nullptr, "a composed animated copy has its buffers");
  return blas_composer::AnimatedMesh{*data->animated_buffers, buffers->positions};
}

// How far each animated copy has been written, by whichever system writes it: the animation composer skins,
// the procedural-mesh system simulates.
class AnimatedCopyStates final : public blas_composer::SkeletonStates {
 public:
  AnimatedCopyStates(const AnimationComposer& animation, const ProceduralMeshSystem* procedural)
      : animation_(&animation), procedural_(procedural) {}
  std::shared_ptr<const hierarchy::SkeletonState> skeleton_state(
      blas_composer::AnimatedInstance instance) const override {
    // The animation composer is asked first and its answer wins; the procedural system is
    // consulted only for instances it does not know. Null means neither system has a state for the
    // instance.
    if (auto skinned = animation_->skeleton_state(instance)) return skinned;
    return procedural_ != nullptr ? procedural_->deformation_state(instance) : nullptr;
  }

 private:
  // Both pointers are borrowed. The object is built as a temporary for a single composer update,
  // so the systems need only outlive that call.
  const AnimationComposer* animation_;
  const ProceduralMeshSystem* procedural_;
};

float seconds(tavik_global_time::Duration duration) { return std::chrono::duration<float>(duration).count(); }

template <class T>
void grow(std::vector<T>& values, std::size_t n, const T& fill) {
  // Only ever lengthens the list: existing entries keep their values and just the new slots take
  // `fill`. Slot-indexed tables rely on this, since a node's slot must keep its data while others
  // are added.
  if (values.size() < n) values.resize(n, fill);
}

}  // namespace

// Hands out the held buffer while it is large enough and otherwise creates a new one with an
// eighth to spare. A request for 80 elements allocates 90, so growth up to 90 needs no new buffer.
// A first request for 0 allocates one element, so the result can still be bound. Old contents are
// not carried over, so the caller must write the buffer again after a replacement.
const std::shared_ptr<api::Buffer>& NamedGpuBuffer::ensure(api::Device& device, std::uint64_t element_size,
                                                           std::uint64_t count) {
  ++requests_;
  if (buffer_ && buffer_->size_in_bytes() >= element_size * count) return buffer_;
  const std::uint64_t elements = count == 0 ? 1 : count + count / 8;
  buffer_ = device.create_buffer(name_, element_size * elements, kCreateFlags);
  return buffer_;
}

std::unique_ptr<World> World::create(WorldCreateInfo info, WorldNeighbours neighbours) {
  // These neighbours are used without null checks during updates. The terrain, motion matching and
  // ray tracing systems may be absent and are tested wherever they are used.
  TAVIK_ASSERT(neighbours.physics_composer && neighbours.animation_composer && neighbours.animation_system &&
                   neighbours.material_database && neighbours.procedural_textures && neighbours.procedural_meshes &&
                   neighbours.draw_block_composer && neighbours.raster_world,
               "a world needs its physics, animation, material, procedural, draw-block and raster systems");
  std::unique_ptr<World> world(new World());
  world->terrain_flag_ = info.terrain_flag;
  world->streaming_flag_ = info.streaming_flag;
  world->device_ = info.device;
  world->shaders_ = info.shaders;
  world->hierarchy_ = std::make_unique<Hierarchy>();
  const auto& capabilities = info.device->capabilities();
  const bool ray_tracing = capabilities.supports_pipeline_ray_tracing || capabilities.supports_inline_ray_tracing;
  // Dropping the systems here lets the rest of the code test a pointer instead of the device's
  // capabilities. Without any ray tracing all three go; with it, the meshlet world also needs
  // cluster structures and its toggle.
  if (!ray_tracing) {
    neighbours.blas_composer.reset();
    neighbours.ray_traced_world.reset();
    neighbours.meshlet_raytraced_world.reset();
  } else if (!(capabilities.supports_cluster_acceleration_structures && kMeshletRaytracing.get())) {
    neighbours.meshlet_raytraced_world.reset();
  }
  auto freelist_pipeline = info.freelist_pipeline;
  // The caller's pipeline takes precedence. With neither a pipeline nor shaders the database is
  // created with a null one.
  if (!freelist_pipeline && info.shaders != nullptr)
    freelist_pipeline = info.shaders->get_pipeline("patch_freelist_buffer");
  world->mesh_database_ = std::make_unique<MeshDatabase>(info.device, std::move(freelist_pipeline));
  // The composer is built on the database, so the database has to exist first.
  world->mesh_composer_ = std::make_unique<MeshComposer>(*world->mesh_database_);
  world->neighbours_ = std::move(neighbours);
  world->virtual_texture_system_ = std::make_unique<tavik_virtual_texture::VirtualTextureSystem>(
      *info.device, tavik_virtual_texture::world_virtual_texture_config());
  world->queue_ = info.device->graphics_queue();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // An inverted box, minimum at plus infinity and maximum at minus infinity, stands for empty: the
  // first mesh box merged in by minimum and maximum replaces it completely.
  world->scene_bounds_ = {kInf, kInf, kInf, -kInf, -kInf, -kInf};
  return world;
}

std::expected<std::unique_ptr<World>, tavik_streaming_system::StreamingSystemError> World::create(
    WorldCreateInfo info, WorldNeighbours neighbours, tavik_streaming_system::StreamingSystem& streaming) {
  // Tested before anything is created, so a failing recipe returns its error without a half-built
  // world.
  if (auto recipe = streaming.build_recipe(); !recipe) return std::unexpected(recipe.error());
  // Copied out first because `info` is moved into the other overload on the next line, while the
  // device is still needed for the queues below.
  auto device = info.device;
  std::unique_ptr<World> world = create(std::move(info), std::move(neighbours));
  if (kClusterPath.get()) {
    // The fields follow the order used for the texture tiles below: name, request size of 0x20000
    // (131072), 2048 requests in flight and 4 I/O threads.
    world->cluster_pages_queue_ = streaming.create_storage_queue(*device, {"cluster pages", 0x20000, 2048, 4});
    // The cluster world and the raster bookkeeping over it, unless the caller brought its own.
    if (!world->neighbours_.meshlet_raster_world) {
      world->neighbours_.meshlet_raster_world =
          std::make_unique<ClusterMeshletRasterWorld>(*device, *world->mesh_composer_, world->cluster_pages_queue_,
                                                      tavik_scene_runtime::meshlet_raster_world::kRasterCount.get());
    }
    // The CLAS composer over the cluster world; the meshlet ray-traced world
    // only where the device builds cluster structures (`create` dropped a
    // caller's otherwise).
    if (auto* raster = dynamic_cast<ClusterMeshletRasterWorld*>(world->neighbours_.meshlet_raster_world.get())) {
      // The cast fails for a caller's own kind of raster world. Residency and the CLAS composer
      // then stay null, and the cluster ray tracing steps return early. Residency is created first
      // because the composer is constructed over it.
      world->cluster_residency_ = std::make_unique<ClusterWorldResidency>(raster->cluster_world());
      world->meshlet_clas_ = std::make_unique<MeshletClas>(*world->cluster_residency_, world->cluster_residency_.get());
      const auto& capabilities = device->capabilities();
      const bool ray_tracing = capabilities.supports_pipeline_ray_tracing || capabilities.supports_inline_ray_tracing;
      // A meshlet ray-traced world supplied by the caller is kept. Otherwise one is made under the
      // same conditions the other overload uses to decide whether to keep it.
      if (!world->neighbours_.meshlet_raytraced_world && ray_tracing &&
          capabilities.supports_cluster_acceleration_structures && kMeshletRaytracing.get()) {
        world->neighbours_.meshlet_raytraced_world = std::make_unique<ClusterMeshletRaytracedWorld>();
      }
    }
  }
  // Setting the reader is what enables navmesh loading; a world made through the other overload
  // has none and reports an error when asked to record one.
  world->read_navmesh_ = nav_world::content_navmesh_reader(streaming.content_store());
  // Meshes requested before their data arrived wait for the mesh store's streamed-in events.
  if (auto* meshes = streaming.asset_database()->find(tavik_asset_streamer::asset_type_identity<StreamedMesh>())) {
    // The cast depends on the store registered under the `StreamedMesh` identity being a
    // `MeshStore`.
    world->mesh_database_->stream_from(static_cast<MeshStore&>(*meshes));
  }
  const auto tiles = tavik_virtual_texture::texture_tiles_queue_desc();
  world->texture_tiles_queue_ =
      streaming.create_storage_queue(*device, {tiles.name, tiles.request_size, tiles.max_in_flight, tiles.io_threads});
  return world;
}

void World::record_navmesh(const std::optional<tavik_content_addressable_storage::Cid>& navmesh,
                           tavik_asset_streamer::StreamingContext& requests) {
  // A scene without a navmesh is normal and passes silently. The failures below are logged and not
  // returned, so the caller carries on without navigation data.
  if (!navmesh) return;
  if (!read_navmesh_) {
    TAVIK_ERROR(kLogTarget, "Failed to read the world navmesh header: the world reads no assets");
    return;
  }
  auto asset = read_navmesh_(*navmesh);
  if (!asset) {
    TAVIK_ERROR(kLogTarget, "Failed to read the world navmesh header: {}", asset.error());
    return;
  }
  // `record` receives the request context along with the header, so the navmesh can ask for
  // further data through it.
  if (auto recorded = navmesh_.record(*navmesh, *asset, requests); !recorded) {
    TAVIK_ERROR(kLogTarget, "Failed to create the navigation world: {}", recorded.error().text);
  }
}

void World::refresh_navmesh(const std::optional<tavik_content_addressable_storage::Cid>& old_navmesh,
                            const std::optional<tavik_content_addressable_storage::Cid>& new_navmesh,
                            tavik_asset_streamer::StreamingContext& requests) {
  // Without a reader nothing was recorded, so there is nothing to refresh.
  if (!read_navmesh_) return;
  navmesh_.refresh(old_navmesh, new_navmesh, read_navmesh_, requests);
}

void World::info_ui(bool* open, const hierarchy_visualizer::NodeSelection& selection) {
  // A null `open` means the window cannot be closed and is drawn on each call; a pointer to false
  // skips it.
  if (open != nullptr && !*open) return;
  std::optional<PickedMeshPart> picked;
  if (const auto* pick = std::get_if<hierarchy_visualizer::node_selection::Picked>(&selection)) {
    picked = PickedMeshPart{pick->node_slot, pick->mesh_part};
  }
  if (ImGui::Begin("World Info", open)) {
    mesh_instance_stats_.draw(
        {*hierarchy_, *mesh_composer_, *mesh_database_, neighbours_.blas_composer.get(), streamed_mesh_count_}, picked);
  }
  // ImGui requires `End` after every `Begin`, even when `Begin` returned false for a collapsed
  // window, so this stays outside the branch.
  ImGui::End();
}

World::~World() {
  if (!queue_) return;
  // Everything submitted before must be done before the members' GPU objects go.
  std::lock_guard lock(queue_mutex_);
  // An empty submission serves as a marker: waiting for it also waits for the work queued before
  // it. The mutex is held through the wait.
  queue_->submit({}, {})->wait();
}

// Takes ownership of the command buffer and returns the one to go on with, which may be a
// different object because the structure composer consumes it and hands one back. Encoders must be
// ended before the buffer is passed on, which is why several are opened and closed along the way.
std::unique_ptr<api::CommandBuffer> World::update(std::unique_ptr<api::CommandBuffer> command_buffer,
                                                  const WorldGpuContext& gpu, const tavik_global_time::GlobalTime& time,
                                                  WorldUpdateParams& params, void* tlas_output) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::world::World::update");
  api::Device& device = *gpu.device;
  const auto& shaders = *gpu.shaders;
  WorldNeighbours& n = neighbours_;

  // Incremented before anything else, so the first update runs as frame 1 and every stage of this
  // call sees the same parity.
  ++update_counter_;
  params.frame_index = update_counter_;
  // Remembers the frame at which playback began. If playing is off in frame 9 and on in frames 10
  // and 11, the start stays 10 for both; switching off clears it, so the next start counts afresh.
  if (!params.play_animations) {
    animation_start_frame_.reset();
  } else if (!animation_start_frame_) {
    animation_start_frame_ = update_counter_;
  }
  const float dt = seconds(time.delta_time());
  // Built anew for each stage, so each one gets its own context holding the same start frame,
  // override and counter.
  auto clock = [&] { return ClockContext{animation_start_frame_, params.time_override, &time, update_counter_}; };

  {
    TAVIK_PROFILE_SCOPE("update: physics");
    // New bodies join before the step, so they are simulated in this same frame. Writing the
    // results back now lets the hierarchy update further down see the moved nodes.
    n.physics_composer->process_added_bodies(components_, *hierarchy_);
    n.physics_composer->step(components_, time);
    n.physics_composer->write_back_transforms(components_, *hierarchy_);
  }
  std::unique_ptr<api::ComputeCommandEncoder> e1;
  {
    TAVIK_PROFILE_SCOPE("update: navmesh tiles");
    navmesh_.update(components_, *hierarchy_, dt);
    // This encoder stays open until the materials are done, except around motion matching, which
    // needs the command buffer to itself.
    e1 = command_buffer->begin_compute();
  }
  {
    TAVIK_PROFILE_SCOPE("update: streaming");
    streaming_update(device, *command_buffer);
  }
  {
    TAVIK_PROFILE_SCOPE("update: animations");
    n.animation_composer->add_new_controllers(device, components_, clock());
    n.animation_composer->sync_controllers(components_, clock());
    const auto changes = n.animation_composer->controller_changes(components_, hierarchy_->animation_cursor());
    // Applied before the hierarchy update below, so that update already covers the controllers
    // that changed in this frame.
    hierarchy_->apply_animation_changes(changes);
    if (n.terrain) n.terrain->refresh_pipeline(shaders);
  }
  const hierarchy::HierarchyGpuContext hierarchy_context{device, *command_buffer, shaders};
  hierarchy::HierarchyUpdate hierarchy_update;
  std::shared_ptr<api::Buffer> local_transforms;
  {
    TAVIK_PROFILE_SCOPE("update: hierarchy");
    // The upload gives one local transform buffer that the overrides, the node animations and the
    // skeleton parenting then share, before world transforms are computed from it. Moving any of
    // these after that computation would make their effect a frame late.
    hierarchy_update = hierarchy_->update();
    hierarchy_->flush_valid_and_parent_arrays(device, *command_buffer);
    local_transforms = hierarchy_->upload_local_transforms(device, *command_buffer);
    hierarchy_->apply_local_transform_overrides(hierarchy_context, *e1, local_transforms);
    if (!hierarchy_->parent_indices_buffer()) {
      tavik_panic("parent indices flushed above; the root node is always present");
    }
    // The motion-matching step, between two compute encoders: the world's characters, then the composer's.
    const bool matched_characters = n.motion_matching != nullptr && n.motion_matching->has_characters();
    if (matched_characters || n.animation_composer->has_motion_matching()) {
      // Motion matching records through the command buffer itself, so the open encoder is ended
      // first and a fresh one is begun afterwards for the remaining compute work.
      command_buffer->end_compute(std::move(e1));
      if (matched_characters) n.motion_matching->update(device, shaders, *command_buffer, dt);
      if (n.animation_composer->has_motion_matching()) {
        n.animation_composer->update_motion_matching(device, shaders, *command_buffer, dt);
      }
      e1 = command_buffer->begin_compute();
    }
  }
  std::unique_ptr<api::DmaCommandEncoder> d1;
  // Skinning moves a mesh's vertices, not its nodes: the instances keep their
  // transforms, and the top level is built again over the refitted structures.
  bool animated = false;
  {
    TAVIK_PROFILE_SCOPE("update: animation dma");
    if (n.animation_composer->has_animated_entities()) {
      d1 = command_buffer->begin_dma();
      // Without a DMA encoder the composer is skipped and `animated` stays false, so the
      // ray-traced world is not told that vertices moved.
      animated = d1 && n.animation_composer->update(device, *e1, *d1, shaders, animation_start_frame_, clock(),
                                                    *mesh_database_);
    }
    auto overwritten = n.animation_system->apply_node_animations(device, shaders, *e1, local_transforms, components_);
    const auto joints = collect_joints(*hierarchy_, hierarchy_->skeleton_attached_nodes());
    // Runs after the node animations, so attached nodes follow joints that already have this
    // frame's pose.
    const auto parented = n.animation_system->apply_skeleton_parenting(device, shaders, *e1, local_transforms, joints);
    overwritten.insert(overwritten.end(), parented.begin(), parented.end());
    // These transforms were changed on the GPU, so the hierarchy is told which slots were written
    // without its involvement.
    for (const std::uint32_t slot : overwritten) hierarchy_->mark_local_transform_dirty(slot);
    // Animated and parented nodes moved: their instances take the new transforms.
    if (!overwritten.empty()) hierarchy_update.changed = true;
    const auto& valid = hierarchy_->valid_node_indices_buffer();
    if (!valid) tavik_panic("valid node indices flushed above; the root node is always present");
    const auto& parents = hierarchy_->parent_indices_buffer();
    // The order is fixed by the data: world matrices need the parent indices and final local
    // transforms, and the inverse transposes need the world matrices.
    auto world = hierarchy_->calculate_world_space_transforms(hierarchy_context, *e1, local_transforms, parents);
    auto inverse_transpose = hierarchy_->calculate_inverse_transpose_transforms(hierarchy_context, *e1, world);
    parent_indices_buffer_ = parents;
    valid_node_indices_buffer_ = valid;
    std::shared_ptr<api::Buffer> previous;
    // Has to happen before the assignment below replaces the old set. When the hierarchy returns
    // the same buffer again there is no separate older copy, and `previous` stays null.
    if (transform_buffers_ && transform_buffers_->world != world) previous = transform_buffers_->world;
    transform_buffers_ = TransformBuffers{std::move(world), std::move(inverse_transpose), std::move(previous)};
  }
  std::vector<SharedMesh> streamed;
  std::unique_ptr<api::DmaCommandEncoder> d2;
  {
    TAVIK_PROFILE_SCOPE("update: materials");
    // Takes the meshes that `streaming_update` collected and leaves an empty list behind, so each
    // mesh gets its material setup once.
    streamed = std::exchange(streamed_meshes_, {});
    n.material_database->early_update();
    d2 = command_buffer->begin_dma();
  }
  hierarchy::MeshUpdate mesh_changes;
  {
    TAVIK_PROFILE_SCOPE("update: procedural textures");
    // The override replaces the running time, so the water can be evaluated at a chosen moment,
    // independent of real time.
    const auto elapsed = params.time_override ? *params.time_override : time.elapsed();
    n.procedural_textures->generate_water_normals(device, shaders, d2.get(), *e1, seconds(elapsed));
    std::vector<MeshKey> streamed_keys;
    for (const SharedMesh& mesh : streamed) streamed_keys.push_back(mesh.key());
    // Part ranges are gathered first because the material update needs them to place the newly
    // streamed meshes' parts.
    const auto ranges = mesh_part_ranges(*mesh_composer_, *mesh_database_, streamed_keys);
    const auto changes = n.material_database->update(device, d2.get(), *command_buffer, streamed, ranges, gpu);
    apply_material_changes(changes);
    // The materials of the meshes streamed in are known now, before their structures are composed: the
    // structures of meshes with cut-out parts are built with those parts non-opaque; others stay as they are.
    if (n.blas_composer) {
      for (const SharedMesh& mesh : streamed) {
        std::vector<api::GeometryFlags> flags = cut_out_geometry_flags(n.material_database->material_flags(mesh));
        if (std::ranges::any_of(flags, [](api::GeometryFlags f) { return f != api::GeometryFlags::None; })) {
          // Flags are sent only when at least one part differs from `None`; a fully opaque mesh
          // keeps the composer's existing setting.
          n.blas_composer->set_geometry_flags(mesh, std::move(flags));
        }
      }
    }
    command_buffer->end_dma(std::move(d2));
    command_buffer->end_compute(std::move(e1));
    if (d1) command_buffer->end_dma(std::move(d1));
    // Collected after streaming and materials, so a mesh that finished loading in this frame can
    // already appear among the additions.
    mesh_changes = hierarchy_->mesh_update(*mesh_composer_);
  }
  {
    TAVIK_PROFILE_SCOPE("update: mesh data");
    // Grows the tables to the current slot count before the next step writes entries by slot
    // index.
    step_mesh_data();
  }
  std::unique_ptr<api::ComputeCommandEncoder> e2;
  {
    TAVIK_PROFILE_SCOPE("update: mesh reupload");
    step_mesh_reupload(mesh_changes.added);
    e2 = command_buffer->begin_compute();
    hierarchy_->flush_nodes_with_mesh_array(device, *command_buffer);
  }
  {
    TAVIK_PROFILE_SCOPE("update: nodes with mesh");
    nodes_with_mesh_count_ = hierarchy_->nodes_with_mesh_count();
    nodes_with_mesh_buffer_ = hierarchy_->nodes_with_mesh_buffer();
    if (!nodes_with_mesh_buffer_) {
      // With no mesh nodes there is no list, yet later steps bind one. A single zero word stands
      // in for it, created once and reused.
      if (!empty_nodes_with_mesh_) {
        const std::uint32_t zero = 0;
        empty_nodes_with_mesh_ = upload("Nodes with mesh (empty placeholder)", std::as_bytes(std::span(&zero, 1)));
      }
      nodes_with_mesh_buffer_ = empty_nodes_with_mesh_;
    }
  }
  // The classical composer runs only while the cluster path is off, matching the test in
  // `streaming_update` that decides whether meshes are added to it at all.
  const bool blas_steps = n.blas_composer && !kClusterPath.get();
  {
    TAVIK_PROFILE_SCOPE("update: meshlet select");
    if (kClusterPath.get() && params.procedural_camera.present != 0) {
      // A static flag limits the warning to once per process, even with several worlds.
      static std::once_flag warned;
      std::call_once(warned, [] {
        TAVIK_WARN(kLogTarget,
                   "wind simulation is classical-only \xe2\x80\x94 procedural vegetation renders                      "
                   "unperturbed under meshlet-rendering");
      });
    }
    // Runs before the levels of detail are chosen and before the structure composer, which reads
    // the deformation state of the simulated meshes through `AnimatedCopyStates`.
    n.procedural_meshes->update(*command_buffer, gpu, *transform_buffers_, mesh_data_buffers(), *hierarchy_,
                                components_, dt, params, clock());
    current_node_aabbs_ =
        nodes_with_mesh_count_ > 0 ? calculate_node_aabbs(device, *command_buffer, *e2, shaders) : nullptr;
    TAVIK_ASSERT(nodes_with_mesh_buffer_ != nullptr);
    lod_outputs_ = designate_lods(*command_buffer, *e2, shaders, params);
    // Ended here because the composer below takes the command buffer over completely.
    command_buffer->end_compute(std::move(e2));
    if (blas_steps) {
      command_buffer = n.blas_composer->update(std::move(command_buffer), gpu, params,
                                               AnimatedCopyStates{*n.animation_composer, n.procedural_meshes.get()},
                                               animation_start_frame_);
    }
  }
  {
    TAVIK_PROFILE_SCOPE("update: draw blocks");
    n.draw_block_composer->update();
    step_draw_blocks(hierarchy_update.mirror_changed, mesh_changes);
  }
  {
    TAVIK_PROFILE_SCOPE("update: mesh bindings");
    TAVIK_ASSERT(lod_outputs_.has_value());
    // The position in the array is the meaning of each buffer, so the order must not change.
    // Entries may be null, such as the node boxes in a scene without mesh nodes.
    mesh_binding_record_ = std::array<std::shared_ptr<api::Buffer>, 8>{
        mesh_database_->mesh_parts_buffer(), lod_outputs_->mesh_part_offsets,
        lod_outputs_->selected_lod,          mesh_data_buffers(),
        previous_mesh_data_buffers(),        current_node_aabbs_,
        particle_system_properties_buffer_,  mesh_database_->mesh_aabb_buffer()};
    // The previous frame's references are released before new ones are requested from the material
    // database.
    material_bindings_.reset();
    material_bindings_ =
        MaterialBindings{n.material_database->binding_setting(), n.material_database->binding_buffers(),
                         n.material_database->material_data_buffer(), n.material_database->preintegrated_fg_texture()};
  }
  std::unique_ptr<api::ComputeCommandEncoder> e3;
  {
    TAVIK_PROFILE_SCOPE("update: world indices");
    geometry_instances_.update(*mesh_database_);
    if (blas_steps) {
      command_buffer = n.blas_composer->update(std::move(command_buffer), gpu, params,
                                               AnimatedCopyStates{*n.animation_composer, n.procedural_meshes.get()},
                                               animation_start_frame_);
    }
    e3 = command_buffer->begin_compute();
  }
  {
    TAVIK_PROFILE_SCOPE("update: raster world");
    if (!transform_buffers_) tavik_panic("set earlier in this function");
    // Comes after `step_draw_blocks`, so nodes added or removed in this frame are already
    // reflected in the draw blocks it reads.
    n.raster_world->update(gpu, *e3, *n.draw_block_composer, *transform_buffers_, mesh_data_buffers());
    command_buffer->end_compute(std::move(e3));
  }
  {
    TAVIK_PROFILE_SCOPE("update: rt systems");
    if (blas_steps && n.ray_traced_world) {
      TAVIK_ASSERT(lod_outputs_.has_value());
      n.ray_traced_world->update(gpu, params, *hierarchy_, *transform_buffers_, *command_buffer,
                                 hierarchy_update.changed, animated, tlas_output, lod_outputs_->selected_lod);
    }
    if (kClusterPath.get()) {
      // The parity of the buffers written this frame.
      const auto pool = static_cast<std::uint32_t>(~update_counter_ & 1);
      // Skinning is recorded first, so that the ray tracing step after it gets clusters in this
      // frame's pose.
      skin_meshlet_clusters(device, *command_buffer, shaders, pool);
      update_meshlet_raytracing(device, *command_buffer, shaders, params, pool);
    }
  }
  return command_buffer;
}

void World::skin_meshlet_clusters(api::Device& device, api::CommandBuffer& command_buffer,
                                  const tavik_shader_database::ShaderPipelineSource& shaders, std::uint32_t pool) {
  auto* raster = dynamic_cast<ClusterMeshletRasterWorld*>(neighbours_.meshlet_raster_world.get());
  if (raster == nullptr) return;
  // Switched before the early returns below, so the raster world follows the frame's parity even
  // while nothing is skinned.
  raster->set_skinned_pool(pool);
  if (skinned_meshlet_instances_.empty()) return;
  const auto buffers = raster->skinning_buffers(pool);
  if (!buffers) return;
  // Samples are keyed by animated mesh so that the jobs can look up the pose of each instance.
  // They are moved out of the records, not copied.
  SkeletonSamples samples;
  for (SkinnedMeshRecord& record : neighbours_.animation_composer->skinned_meshes()) {
    samples.emplace(record.animated_mesh, std::move(record.sample));
  }
  const std::vector<tavik_animation::ClusterSkinningWork> jobs =
      cluster_skinning_jobs(skinned_meshlet_instances_, *raster, samples, pool);
  tavik_animation::animation_system::apply_cluster_skinning(device, shaders, command_buffer, jobs, *buffers);
}

void World::update_meshlet_raytracing(api::Device& device, api::CommandBuffer& command_buffer,
                                      const tavik_shader_database::ShaderPipelineSource& shaders,
                                      const WorldUpdateParams& params, std::uint32_t skinned_pool) {
  // Null whenever the cluster path was not set up at creation, in which case there is nothing to
  // build.
  if (!meshlet_clas_) return;
  TAVIK_ASSERT(transform_buffers_.has_value());
  MeshletRaytracingFrame frame{.device = device,
                               .command_buffer = command_buffer,
                               .shaders = shaders,
                               .builder = params.acceleration_structure_builder,
                               .hierarchy = *hierarchy_,
                               .transforms = transform_buffers_->world,
                               .camera = std::nullopt,
                               .frame_counter = update_counter_,
                               .skinned_pool = skinned_pool};
  // The camera's matrix and the LOD scale stored after it.
  if (params.skinned_culling) {
    frame.camera = MeshletRaytracingFrame::Camera{params.skinned_culling->view_projection,
                                                  params.lod_view.camera_position, params.skinned_culling->value};
  }
  // The local variable owns the builder through the step below, which gets only a raw pointer. The
  // ray-traced world is also passed as a pointer and may be null.
  const auto builder = meshlet_clas_->frame_builder(device, command_buffer, shaders);
  step_meshlet_raytracing(*meshlet_clas_, neighbours_.meshlet_raytraced_world.get(), frame, builder.get());
}

// Prepares ray tracing for placements the raster world has just accepted. It must run after
// `attach_instances`, because the join looks the nodes up there. A mesh without streamed data or
// without a cluster page layout is skipped.
void World::add_meshlet_raytraced_instances(std::span<const NodeHandle> nodes, const SharedMesh& mesh) {
  MeshletRasterWorld* raster = neighbours_.meshlet_raster_world.get();
  MeshletRaytracedWorld* traced = neighbours_.meshlet_raytraced_world.get();
  const StreamedMesh* streamed = mesh_composer_->streamed_mesh(mesh.key());
  if (!meshlet_clas_ || raster == nullptr || streamed == nullptr) return;
  const auto& layout = streamed->cluster_page_layout;
  if (!layout || !layout->has_value()) return;
  const auto& box = streamed->bounding_box;
  const std::array<float, 6> bounds{box.min[0], box.min[1], box.min[2], box.max[0], box.max[1], box.max[2]};
  for (const MeshletRaytracedJoin& join : join_meshlet_raytraced_instances(nodes, *raster)) {
    // Several placements share one mesh, so the plan is built only for the first of them and later
    // calls go straight to adding instances.
    if (!meshlet_clas_->registered(join.mesh)) {
      // A skinned mesh gets the skinned CLAS entry whichever of its placements comes first.
      std::shared_ptr<const tavik_clas_composer::ClasTierPlan> plan =
          cooked_clas_plan(**layout, bounds, join.skinned_mesh, streamed->name);
      if (auto micromaps = cooked_cluster_micromaps(streamed->meshlet_omm)) {
        // The plan is held as const and may be shared with other holders, so the micromaps go into
        // a copy that then replaces the local pointer.
        auto with_micromaps = std::make_shared<tavik_clas_composer::ClasTierPlan>(*plan);
        with_micromaps->micromaps = std::move(micromaps);
        plan = std::move(with_micromaps);
      }
      meshlet_clas_->register_mesh(join.mesh, std::move(plan), streamed->name,
                                   static_cast<std::uint32_t>(streamed->mesh_type));
    }
    // The mesh stays registered even without a ray-traced world; only the placements are left out.
    if (traced == nullptr) continue;
    if (!join.still.empty()) traced->add_instances(join.still, join.mesh, false, *meshlet_clas_);
    if (!join.skinned.empty()) traced->add_instances(join.skinned, join.mesh, true, *meshlet_clas_);
  }
}

// Carries material edits over to the meshes that use them. Type 1 refreshes structure opacity and
// the raster world's nodes, while other types rewrite the parts of existing geometry instances. It
// runs before `step_draw_blocks`, so nodes attached later in the frame are not covered here.
void World::apply_material_changes(std::span<const MaterialChange> changes) {
  for (const MaterialChange& change : changes) {
    for (const SharedMesh& mesh : neighbours_.material_database->meshes_with_material(change.material)) {
      // Type 0 touches only meshes that are streamed in.
      if (change.change_type != 1 && mesh_composer_->streamed_mesh(mesh.key()) == nullptr) continue;
      // A part that is cut out now, or no longer, changes its structure's opacity.
      if (change.change_type == 1 && neighbours_.blas_composer) {
        neighbours_.blas_composer->set_geometry_flags(
            mesh, cut_out_geometry_flags(neighbours_.material_database->material_flags(mesh)));
      }
      for (const NodeHandle node : hierarchy_->nodes_of_mesh(mesh)) {
        if (change.change_type == 1) {
          neighbours_.raster_world->update_node(node, raster_source(), &mesh);
          continue;
        }
        const auto* record =
            dynamic_cast<const MeshInstanceRecordHolder*>(hierarchy_->node(node.index).geometry_instance_record.get());
        // For these change types each node of a streamed mesh must already be registered, which
        // `step_draw_blocks` does when the mesh is attached. A missing record means that order was
        // broken.
        if (record == nullptr) tavik_panic("This should exist at this point.");
        // Every part takes the material's new state, of which only the finest level's parts emit.
        const std::size_t parts = geometry_instances_.mesh_instance_geometry_flags(record->handle.key()).size();
        const StreamedMesh* streamed = mesh_composer_->streamed_mesh(mesh.key());
        (void)geometry_instances_.insert_or_update_mesh_instance(
            record->handle.key(),
            part_registrations(0, std::vector<bool>(parts, change.second != 0), node.index,
                               streamed != nullptr ? finest_level_parts(*streamed) : SIZE_MAX),
            record->mesh, nullptr, *mesh_database_);
      }
    }
  }
}

void World::streaming_update(api::Device& device, api::CommandBuffer& command_buffer) {
  std::vector<SharedMesh> finished;
  {
    TAVIK_PROFILE_SCOPE("streaming: meshes");
    // Returns the meshes that became ready in this call; the loop at the end of this method
    // introduces them to the other systems.
    finished = mesh_composer_->update(device, command_buffer, update_counter_);
  }
  // Both are needed: the queue exists only when the cluster path was on at creation, and the
  // raster world may be missing.
  if (cluster_pages_queue_ && neighbours_.meshlet_raster_world) {
    TAVIK_PROFILE_SCOPE("streaming: cluster pages");
    neighbours_.meshlet_raster_world->update_streamed_clusters(device, command_buffer);
  }
  {
    TAVIK_PROFILE_SCOPE("streaming: virtual textures");
    neighbours_.material_database->register_streamed_textures(device, command_buffer, *virtual_texture_system_);
    // The terrain, when there is one, draws the pages of its generated textures here.
    if (neighbours_.terrain && shaders_ != nullptr) neighbours_.terrain->refresh_pipeline(*shaders_);
    // Textures are registered and the terrain's pipeline refreshed beforehand, because servicing
    // may draw generated terrain pages right away.
    virtual_texture_system_->service(device, command_buffer, texture_tiles_queue_.get(),
                                     neighbours_.terrain ? neighbours_.terrain->tile_update() : nullptr);
  }
  {
    TAVIK_PROFILE_SCOPE("streaming: terrain and physics");
    for (SharedMesh& mesh : finished) {
      const StreamedMesh* streamed = mesh_composer_->streamed_mesh(mesh.key());
      // Only the classical path builds a structure per mesh. An animated copy is passed along so
      // that the structure reads the deformed positions.
      if (neighbours_.blas_composer && !kClusterPath.get()) {
        neighbours_.blas_composer->add_mesh(mesh, mesh_composer_->shared_streamed_mesh(mesh.key()),
                                            animated_copy(*mesh_composer_, *mesh_database_, mesh.key()));
      }
      if (streamed && streamed->physics_shape)
        neighbours_.physics_composer->insert_physics_mesh(mesh, streamed->physics_shape);
      // Moved last, as every use of `mesh` above needs it intact. The list is picked up by the
      // materials stage later in the same update.
      streamed_meshes_.push_back(std::move(mesh));
      ++streamed_mesh_count_;
    }
    if (neighbours_.terrain) {
      // Runs after the tile service above, so tiles invalidated by a terrain change wait for a
      // later service call.
      neighbours_.terrain->streaming_update();
      // The terrain draws the tiles of its virtual textures; a changed terrain redraws them.
      if (neighbours_.terrain->take_changed()) virtual_texture_system_->invalidate_generated("terrain");
    }
  }
}

bool World::coarsest_textures_resident() const {
  // Generated textures count only when a terrain exists, offers a tile update and has it enabled;
  // otherwise the check is told they are not drawn.
  const bool generated_drawn = neighbours_.terrain && neighbours_.terrain->tile_update() != nullptr &&
                               neighbours_.terrain->tile_update()->enabled();
  return virtual_texture_system_->coarsest_levels_resident(generated_drawn);
}

// Records a compute pass that derives a box for each node with a mesh from that mesh's own box.
// The result holds six floats, 24 bytes, for every hierarchy slot, not just for the listed nodes,
// so it can be indexed by slot.
std::shared_ptr<api::Buffer> World::calculate_node_aabbs(api::Device& device, api::CommandBuffer& command_buffer,
                                                         api::ComputeCommandEncoder& compute,
                                                         const tavik_shader_database::ShaderPipelineSource& shaders) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::world::World::calculate_node_aabbs");
  auto buffer = node_aabb_buffer_.ensure(device, sizeof(std::array<float, 6>), hierarchy_->slot_count());
  if (nodes_with_mesh_count_ == 0) return buffer;
  const auto& nodes = hierarchy_->nodes_with_mesh_buffer();
  const auto& mesh_boxes = mesh_database_->mesh_aabb_buffer();
  TAVIK_ASSERT(nodes != nullptr && mesh_boxes != nullptr, "node bounds need the node list and the mesh boxes");
  auto pipeline = shaders.get_pipeline("calculate_node_aabbs");
  auto set = api::DescriptorSet::create(api::DescriptorSetBuilder(pipeline)
                                            .bind_buffer(0, nodes)
                                            .bind_buffer(1, mesh_data_buffers())
                                            .bind_buffer(2, mesh_boxes)
                                            .bind_rw_buffer(3, buffer),
                                        command_buffer);
  const auto count = static_cast<std::uint32_t>(nodes_with_mesh_count_);
  // Rounds up to groups of 64 nodes: 64 nodes need one group, 65 need two and 130 need three. The
  // exact count is passed as well, since the last group may be only partly filled.
  compute.dispatch(pipeline, set, (count + 63) / 64, 1, 1, std::span(&count, 1));
  return buffer;
}

const std::shared_ptr<api::Buffer>& World::mesh_data_buffers() const {
  // Frame 7 selects index 0 and frame 8 index 1; `previous_mesh_data_buffers` takes the other one.
  // Both are filled by the same upload, so the panic can only occur before the first one.
  const auto& buffer = mesh_data_buffers_[(~update_counter_) & 1];
  if (!buffer) tavik_panic("World update must be called at least once before retrieving mesh data buffers.");
  return buffer;
}

const std::shared_ptr<api::Buffer>& World::previous_mesh_data_buffers() const {
  const auto& buffer = mesh_data_buffers_[update_counter_ & 1];
  if (!buffer) tavik_panic("World update must be called at least once before retrieving mesh data buffers.");
  return buffer;
}

// Creates a new buffer on each call instead of writing into an old one, so anything still holding
// the earlier buffer keeps unchanged data.
std::shared_ptr<api::Buffer> World::upload(std::string_view name, std::span<const std::byte> bytes) {
  return device_->create_buffer_with_data(name, kCreateFlags, bytes);
}

void World::step_mesh_data() {
  const std::size_t n = hierarchy_->slot_count();
  // Both sets are grown together, so the size of the first speaks for both.
  if (mesh_data_pointers_[0].size() < n) {
    grow(mesh_data_pointers_[0], n, MeshDataPointers{});
    grow(mesh_data_pointers_[1], n, MeshDataPointers{});
  }
  grow(mesh_types_, n, 0u);
}

void World::step_mesh_reupload(const std::vector<hierarchy::MeshRegistration>& added) {
  const std::size_t n = hierarchy_->slot_count();
  if (!added.empty()) {
    // These tables are indexed by node slot, not by mesh, so two nodes sharing a mesh each hold
    // their own copy of its values.
    grow(mesh_lod_info_offsets_, n, 0u);
    grow(particle_system_properties_, n, std::uint64_t{0});
    for (const auto& [node, mesh] : added) {
      const std::uint32_t i = node.index;
      const MeshRuntimeData* data = mesh_composer_->mesh_data(mesh.key());
      TAVIK_ASSERT(data != nullptr, "an attached mesh has runtime data");
      const MeshDatabaseEntry* entry = mesh_database_->get(data->database_key);
      TAVIK_ASSERT(entry != nullptr, "an attached mesh has a database entry");
      const StreamedMesh* streamed = mesh_database_->streamed_mesh(data->database_key);
      // Meshes reach this step only once their data has arrived, since the pointers written below
      // describe that data.
      if (streamed == nullptr) tavik_panic("Mesh must be streamed in.");
      const StreamedMeshSlots slots = streamed_mesh_slots(*streamed);
      // An animated copy (skinned or simulated) is drawn from the vertex buffers its deformation writes:
      // set s reads the positions written in frames of parity s.
      std::optional<AnimatedMeshWords> animated;
      if (data->animated_buffers) {
        const AnimatedMeshBuffers* buffers = mesh_database_->mesh_buffers(*data->animated_buffers);
        TAVIK_ASSERT(buffers != nullptr, "an attached animated copy has its buffers");
        animated = animated_words(*buffers);
      }
      // Writes one entry per parity. For an animated copy the two differ in the position buffer
      // they name; the remaining inputs are the same for both.
      for (unsigned set = 0; set < 2; ++set) {
        mesh_data_pointers_[set][i] = world::mesh_data_pointers(slots, entry->value, animated, set);
      }
      const auto type = static_cast<std::uint32_t>(streamed->mesh_type);
      mesh_types_[i] = type;
      mesh_lod_info_offsets_[i] = entry->lod_info_offset;
      // Only mesh type 2 has particle properties. Others write 0, which also clears what an
      // earlier mesh in a reused slot left behind.
      particle_system_properties_[i] = type == 2 ? particle_system_properties(*streamed) : 0;
    }
    mesh_lod_info_offsets_buffer_ = upload("Mesh LOD Info offsets", std::as_bytes(std::span(mesh_lod_info_offsets_)));
  }
  // The second condition forces an upload in the first update even without any mesh, so that the
  // buffer accessors have something to return.
  if (!added.empty() || !mesh_data_buffers_[0]) {
    mesh_data_buffers_[0] = upload("MeshData pointers", std::as_bytes(std::span(mesh_data_pointers_[0])));
    mesh_data_buffers_[1] = upload("MeshData pointers", std::as_bytes(std::span(mesh_data_pointers_[1])));
    mesh_types_buffer_ = upload("Mesh Types", std::as_bytes(std::span(mesh_types_)));
    // Repeated because the block above is skipped when nothing was added, while this table still
    // has to cover all slots.
    grow(particle_system_properties_, n, std::uint64_t{0});
    particle_system_properties_buffer_ =
        upload("Particle System Properties", std::as_bytes(std::span(particle_system_properties_)));
  }
}

// Bundles references for the raster world's node updates. It owns nothing and is built fresh for
// each call.
RasterNodeSource World::raster_source() {
  return {*hierarchy_, *mesh_composer_, *mesh_database_, *neighbours_.material_database,
          *neighbours_.draw_block_composer};
}

// Brings the drawing, ray tracing and physics systems in line with the frame's mesh changes.
// Removals are handled before additions, so a node whose mesh was swapped is fully detached from
// the old mesh before it joins the new one.
void World::step_draw_blocks(std::span<const NodeHandle> mirror_changed, const hierarchy::MeshUpdate& changes) {
  WorldNeighbours& n = neighbours_;
  const bool cluster = kClusterPath.get();
  const bool blas_steps = n.blas_composer && n.ray_traced_world && !cluster;
  for (const NodeHandle node : mirror_changed) {
    // A node mirrored and then removed (its slot perhaps reused) since the
    // last update has nothing left to redraw; a new node in its slot is
    // attached through the mesh changes.
    if (node.version != 0 && !hierarchy_->is_live(node)) continue;
    // A mirrored node without a mesh has nothing to draw, so only nodes with one are refreshed.
    if (const auto& mesh = hierarchy_->node(node.index).mesh)
      n.raster_world->update_node(node, raster_source(), &*mesh);
  }
  for (const auto& [node, old_mesh] : changes.undone) {
    if (blas_steps) n.ray_traced_world->attach_blas_instance(node, nullptr);
    n.raster_world->remove_mesh_triangles(old_mesh);
    // Looked up before `release_node_instance` below, because the ray-traced world and the skinned
    // set both need the instance that the node is about to lose.
    const auto instance = n.meshlet_raster_world ? n.meshlet_raster_world->instance_of(node) : std::nullopt;
    if (cluster && n.blas_composer && n.meshlet_raytraced_world && instance) {
      n.meshlet_raytraced_world->remove_instance(*instance);
    }
    if (instance) skinned_meshlet_instances_.erase(*instance);
    if (cluster && n.meshlet_raster_world) n.meshlet_raster_world->release_node_instance(node);
    n.raster_world->update_node(node, raster_source(), nullptr);
    n.physics_composer->remove_static_collider(node);
    // A removed node or one left without a mesh leaves the geometry-instance
    // lists at the next update.
    if (!hierarchy_->is_live(node) || !hierarchy_->node(node.index).mesh) {
      // A node that already has a replacement mesh keeps its record, so the additions below update
      // that record instead of registering a second one.
      hierarchy_->set_geometry_instance_record(node.index, nullptr);
    }
  }

  std::vector<std::uint64_t> meshes;
  std::vector<NodeHandle> added_nodes;
  meshes.reserve(changes.added.size());
  added_nodes.reserve(changes.added.size());
  for (const auto& [node, mesh] : changes.added) {
    const MeshKey key = mesh.key();
    // Packs index and version into one number with the version in the upper half, so a reused
    // index gives a different group. Index 5 with version 2 becomes 2 * 4294967296 + 5 =
    // 8589934597.
    meshes.push_back(static_cast<std::uint64_t>(key.index) | static_cast<std::uint64_t>(key.version) << 32);
    added_nodes.push_back(node);
  }
  std::vector<std::uint64_t> keys;
  keys.reserve(added_nodes.size());
  for (const SpatialKeyRecord& record : spatial_keys(*hierarchy_, added_nodes)) keys.push_back(record.key);
  // Each group lists positions in `changes.added`, so `meshes`, `keys` and `added_nodes` must stay
  // in the same order as that list.
  const auto groups = group_by_mesh(meshes, keys);
  // Gathered once for all groups, since the check for static colliders needs it for every node.
  const auto moving = moving_node_slots();

  for (const MeshGroup& group : groups) {
    // The entries of a group share one mesh, so the first one can stand for all.
    const SharedMesh& mesh = changes.added[group.entries.front()].second;
    std::vector<NodeHandle> nodes;
    nodes.reserve(group.entries.size());
    for (const std::size_t entry : group.entries) nodes.push_back(changes.added[entry].first);

    if (const StreamedMesh* streamed = mesh_composer_->streamed_mesh(mesh.key())) {
      // Bounds only grow in this method; the removals above leave them as they are.
      for (const NodeHandle node : nodes) grow_scene_bounds(hierarchy_->world_transform(node), *streamed);
    }
    if (blas_steps) {
      for (const NodeHandle node : nodes) n.ray_traced_world->attach_blas_instance(node, &mesh);
    }
    // Adds one count per placement, while the removal loop takes triangles off one node at a time.
    n.raster_world->add_mesh_triangles(mesh, *mesh_composer_, nodes.size());
    if (cluster && n.meshlet_raster_world) {
      const std::vector<std::uint32_t> part_flags = n.material_database->material_flags(mesh);
      // The first part's flags decide for the whole mesh, as does the first entry for emission
      // below. Empty lists mean neither cut out nor emissive.
      const bool cut_out = !part_flags.empty() && (part_flags.front() & raster_world::material_flag::kAlphaTested) != 0;
      const std::vector<bool> emissive_parts = n.material_database->emissive_parts(mesh);
      const bool emissive = !emissive_parts.empty() && emissive_parts.front();
      // A refusal is logged and the group goes on, so its nodes still get their raster entries,
      // colliders and geometry instances.
      if (auto attached = n.meshlet_raster_world->attach_instances(nodes, mesh, cut_out, emissive); !attached) {
        TAVIK_WARN(kLogTarget, "meshlet_world.attach_instances failed: {}", attached.error());
      } else {
        add_meshlet_raytraced_instances(nodes, mesh);
      }
    }
    const bool has_physics_mesh = n.physics_composer->has_physics_mesh(mesh);
    std::vector<NodeHandle> unregistered;
    for (const NodeHandle node : nodes) {
      if (n.meshlet_raster_world) {
        if (const auto instance = n.meshlet_raster_world->instance_of(node);
            instance && n.meshlet_raster_world->is_live(*instance)) {
          // The set follows the instance's present state: a live one that is not animated is taken
          // out again, so no skinning job is made for it.
          if (n.meshlet_raster_world->is_live_animated(*instance)) {
            skinned_meshlet_instances_.insert(*instance);
          } else {
            skinned_meshlet_instances_.erase(*instance);
          }
        }
      }
      n.raster_world->update_node(node, raster_source(), &mesh);
      // Nodes that move get no static collider, which would stay behind at the place where it was
      // added.
      if (has_physics_mesh && !moves(node, moving)) n.physics_composer->add_static_collider(node, mesh, *hierarchy_);
      // A record left from an earlier mesh is updated in place. Nodes without one are collected
      // and registered together after the loop, in one call per mesh.
      if (hierarchy_->node(node.index).geometry_instance_record) {
        update_mesh_instance(node, mesh);
      } else {
        unregistered.push_back(node);
      }
    }
    if (!unregistered.empty()) register_mesh_instances(unregistered, mesh);
  }
}

}  // namespace tavik_scene_runtime::world
