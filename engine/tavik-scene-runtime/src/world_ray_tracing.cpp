/*
 * Composes a BLAS for each streamed mesh and keeps the ray-traced world's instances and TLAS over
 * them. Meshes and geometry flags are queued as they arrive, because building needs the frame's
 * acceleration-structure builder; `ComposedBlases::update` works the queues off and records each
 * mesh's BLAS key. `ComposedRayTracedWorld` looks structures up by mesh when a node is attached
 * and passes the composer's handle buffer on when it updates. In a frame without a builder both
 * updates leave their state alone, so queued work waits for a later one.
 */
#include "tavik_scene_runtime/world_ray_tracing.hpp"

#include <algorithm>

#include <tavik_foundation/log.hpp>
#include <tavik_foundation/panic.hpp>
#include <tavik_streaming_system/settings.hpp>

namespace tavik_scene_runtime::world {

ComposedBlases::ComposedBlases(std::shared_ptr<api::Device> device, std::shared_ptr<api::Pipeline> freelist_pipeline)
    : composer_(tavik_streaming_system::kBuildFlags3b11.get(), std::move(device), std::move(freelist_pipeline)) {}

// A mesh without positions, indices or any level of detail is not queued, so it never gets a
// structure from this call. The flags start empty, and `set_geometry_flags` can fill them in while
// the mesh waits.
void ComposedBlases::add_mesh(const SharedMesh& mesh, std::shared_ptr<const StreamedMesh> streamed,
                              std::optional<blas_composer::AnimatedMesh> animated) {
  // Structures need the update's builder: they are composed there.
  if (streamed && streamed->buffers.positions && streamed->buffers.index && !streamed->num_mesh_parts_per_lod.empty()) {
    pending_.push_back({mesh, std::move(streamed), {}, std::move(animated)});
  }
}

void ComposedBlases::set_geometry_flags(const SharedMesh& mesh, std::vector<api::GeometryFlags> geometry_flags) {
  // A structure still to be composed is built with the flags at once, not built twice.
  const auto waiting = std::ranges::find_if(pending_, [&](const PendingMesh& p) { return p.mesh.key() == mesh.key(); });
  if (waiting != pending_.end()) {
    // The whole list is replaced, so the last call before the build wins.
    waiting->geometry_flags = std::move(geometry_flags);
    return;
  }
  // The mesh may be composed already or not yet be known; `update` tells the two apart and keeps
  // the entry for as long as no structure exists.
  pending_flags_.emplace_back(mesh, std::move(geometry_flags));
}

bool ComposedBlases::has_blas(MeshKey mesh) const { return blas_of(mesh) != nullptr; }

// Two lookups can fail: the mesh may have no key yet, or the composer no structure for its key.
// Both give null. The structure belongs to the composer.
const blas_composer::Blas* ComposedBlases::blas_of(MeshKey mesh) const {
  const blas_composer::BlasKey* key = blases_.get(mesh);
  return key ? composer_.get(*key) : nullptr;
}

std::unique_ptr<api::CommandBuffer> ComposedBlases::update(std::unique_ptr<api::CommandBuffer> command_buffer,
                                                           const WorldGpuContext& gpu, WorldUpdateParams& params,
                                                           const blas_composer::SkeletonStates& skeletons,
                                                           std::optional<std::uint64_t> animation_start_frame) {
  (void)gpu;
  (void)animation_start_frame;
  const auto* builder = params.acceleration_structure_builder;
  // Returning before the queues are touched keeps their entries for the next frame that has a
  // builder.
  if (builder == nullptr) return command_buffer;
  (void)blases_.drain_released();
  // The queue is emptied by the exchange before the loop starts, so each entry can be moved from
  // and is composed once.
  for (PendingMesh& pending : std::exchange(pending_, {})) {
    // An animated copy's structures are built from its positions and refitted as its deformation writes them.
    const bool animated = pending.animated.has_value();
    blas_composer::BlasRequest request{
        .mesh = std::move(pending.streamed),
        .geometry_flags = std::move(pending.geometry_flags),
        .animated_instance = animated ? std::optional(pending.animated->instance) : std::nullopt,
        .requires_compaction =
            blas_composer::requires_compaction(blas_composer::kBlasCompactionSettings.get(), animated),
        .animated_positions = animated ? std::optional(pending.animated->positions) : std::nullopt};
    // From here on `blas_of` finds the mesh, which lets the flag updates below reach structures
    // composed in this same call.
    blases_.insert(pending.mesh, composer_.compose_blas(*builder, request));
  }
  // Updates of meshes whose structure is not composed yet wait for it.
  std::erase_if(pending_flags_, [&](auto& update) {
    const blas_composer::BlasKey* key = blases_.get(update.first.key());
    const blas_composer::Blas* blas = key ? composer_.get(*key) : nullptr;
    if (blas == nullptr) return false;
    // A structure marked for compaction is replaced, and any other is updated in place. `blases_`
    // is left alone in both cases, so the mesh is still looked up under the same key.
    if (!blas->requires_compaction) {
      composer_.update_geometry_flags(*builder, *key, std::move(update.second));
    } else {
      TAVIK_WARN(kMeshComposerLogTarget, "Compacted BLAS requires rebuild. A new BLAS is being created instead.");
      composer_.replace_with_geometry_flags(*builder, *key, std::move(update.second), params.frame_index);
    }
    return true;
  });
  // Runs in each frame that has a builder, even with empty queues, and after them, so that it
  // covers the structures just composed. The command buffer must not be null.
  composer_.update({.compaction_budget = std::nullopt,
                    .builder = builder,
                    .rebuild_all = false,
                    .rebuild_instead_of_refit = false,
                    .use_opacity_micromaps = false,
                    .rebuild_tlas = false},
                   *command_buffer, skeletons, params.frame_index);
  return command_buffer;
}

// Only a pointer to `blases` is kept, so it must outlive this object.
ComposedRayTracedWorld::ComposedRayTracedWorld(const ComposedBlases& blases)
    : blases_(&blases), world_(tavik_streaming_system::kBuildFlags2ae8.get()) {}

// The structure is looked up at the moment of the call. Without a mesh or a finished structure the
// node is attached with an empty source, and a structure composed later reaches it through another
// call.
void ComposedRayTracedWorld::attach_blas_instance(NodeHandle node, const SharedMesh* mesh) {
  const blas_composer::Blas* blas = mesh ? blases_->blas_of(mesh->key()) : nullptr;
  std::optional<ray_traced_world::BlasInstanceSource> source;
  if (blas != nullptr) {
    // These defaults, the origin and category 0, stay in place if the structure carries no mesh.
    std::array<float, 3> centre{};
    std::uint32_t category = 0;
    if (blas->mesh) {
      const auto& box = blas->mesh->bounding_box;
      // The midpoint is taken per axis: -1 to 3 gives 1.
      for (int axis = 0; axis < 3; ++axis) centre[axis] = 0.5F * (box.min[axis] + box.max[axis]);
      category = ray_traced_world::mask_category(blas->mesh->mesh_type);
    }
    source = ray_traced_world::BlasInstanceSource{static_cast<std::uint32_t>(blas->handles.offset), category, centre};
  }
  world_.attach_blas_instance({node.index, node.version}, source);
}

void ComposedRayTracedWorld::update(const WorldGpuContext& gpu, const WorldUpdateParams& params, Hierarchy& hierarchy,
                                    const TransformBuffers& transforms, api::CommandBuffer& command_buffer,
                                    bool changed, bool animated, void* tlas_output,
                                    const std::shared_ptr<api::Buffer>& selected_lods) {
  (void)tlas_output;
  if (params.acceleration_structure_builder == nullptr) return;
  // `changed` forces an update and `animated` a TLAS rebuild. The transform callback holds the
  // hierarchy by reference, so it may be used only while that hierarchy exists.
  world_.update(
      {.device = gpu.device,
       .shaders = gpu.shaders,
       .builder = params.acceleration_structure_builder,
       .command_buffer = &command_buffer,
       .node_transforms = transforms.world,
       .blas_handles = blases_->composer().blas_handles_buffer(),
       .node_selected_lod = selected_lods,
       .selection = params.selected_node ? std::optional(ray_traced_world::NodeKey{params.selected_node->index,
                                                                                   params.selected_node->version})
                                         : std::nullopt,
       .node_world_transform = [&hierarchy](ray_traced_world::NodeKey node) -> std::optional<std::array<float, 16>> {
         const NodeHandle handle{node.index, node.version};
         // A node removed since it was attached gives no transform, and the hierarchy is not asked
         // for one.
         if (!hierarchy.is_live(handle)) return std::nullopt;
         return hierarchy.world_transform(handle);
       },
       .force_update = changed,
       .rebuild_tlas = animated});
}

// The request's `separate` becomes the selection and its `level` the level of detail of the TLAS
// that is looked up.
std::shared_ptr<api::TopLevelAccelerationStructure> ComposedRayTracedWorld::tlas(const TlasRequest& request) const {
  return world_.tlas({.selection = request.separate, .lod = request.level});
}

}  // namespace tavik_scene_runtime::world
