// `MeshletRaytracedWorld::update_tlas`: the per-frame TLAS update of the
// meshlet ray-traced world, as named phases in program order.

#include <tavik_foundation/log.hpp>
#include <tavik_profiler/scope.hpp>

#include <algorithm>
#include <bit>
#include <cstring>

#include "log_target.hpp"
#include "tavik_meshlet_rt_world/toggles.hpp"
#include "tavik_meshlet_rt_world/world.hpp"
#include "tavik_render_backend_api/command_encoders.hpp"

namespace tavik_meshlet_rt_world {
namespace {

using api::BufferUsage;
using api::BuildFlags;
using api::MemoryLocation;

// Fills each word of a new tier-state buffer, so growing that buffer resets the tier state of all
// instances.
constexpr std::uint32_t kNoTierYet = 0x7FFFFFFF;
constexpr std::uint64_t kTierRangeRecordBytes = 64;
constexpr std::uint64_t kTierWorldBoundsBytes = 16;
constexpr std::uint64_t kMinEmptyScratch = 256;
constexpr std::array<float, 12> kEmptyTlasIdentityRows{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// The smallest power of two at least max(x, 1).
std::uint32_t tier_capacity(std::uint64_t count) {
  // A count of 0 gives 1 and 5 gives 8. Counts must not exceed 2^31, or the rounded value no
  // longer fits the 32-bit result.
  return static_cast<std::uint32_t>(std::bit_ceil(std::max<std::uint64_t>(count, 1)));
}

// Builds the words on the CPU and uploads them, for buffers whose first reader must find a defined
// value.
std::shared_ptr<api::Buffer> tier_words_buffer(api::Device& device, std::string_view name, std::uint64_t count,
                                               std::uint32_t word) {
  const std::vector<std::uint32_t> words(count, word);
  return device.create_buffer_with_data(name, {MemoryLocation::GpuOnly, BufferUsage::Storage},
                                        std::as_bytes(std::span(words)));
}

// For buffers whose initial contents are left undefined; a reader must not rely on a word before
// something has written it.
std::shared_ptr<api::Buffer> tier_buffer_uninitialised(api::Device& device, std::string_view name,
                                                       std::uint64_t bytes) {
  return device.create_buffer(name, bytes, {MemoryLocation::GpuOnly, BufferUsage::Storage});
}

// One scratch buffer is kept with the TLAS and used for the full build and for later refits, so it
// takes the larger of the two sizes.
std::uint64_t tlas_scratch_size(const api::AccelerationStructureSizeInfo& sizes) {
  return std::max(sizes.scratch_size_in_bytes, sizes.refit_scratch_size_in_bytes);
}

bool tlas_refit_enabled() { return kTlasRefit.get(); }

}  // namespace

// Brings the staging up to date, assembles and caps the instance list, then records the GPU work
// in dependency order: tier buffers, cluster BLAS batches, instance upload, read-back copies, and
// last the TLAS itself. Each phase uses what the earlier ones left in the members, so the order is
// fixed.
void MeshletRaytracedWorld::update_tlas(const TlasUpdateContext& context) {
  TAVIK_PROFILE_SCOPE("update_tlas");
  ++book_.frame_index;
  // Runs after the frame index has advanced, so an object's age is measured against the frame
  // being recorded now.
  deferred_releases_.release_retired(book_.frame_index);

  // Tier selection needs a view, so a frame without one runs with tiers off even when the toggle
  // is on.
  const bool tiers_on = context.view.has_value() && kSkinnedTierSelection.get();
  if (tiers_on != lod_tiers_enabled_) {
    lod_tiers_enabled_ = tiers_on;
    const std::vector<MeshletInstance>& records = book_.refresh.instances;
    // Staged entries differ between the two modes, so a switch queues each static instance for
    // restaging. This must come before apply_staging_updates for the switch to take effect in this
    // same frame.
    for (std::uint32_t i = 0; i < records.size(); ++i) {
      if (records[i].state == MeshletInstanceState::Static) book_.pending_static.insert(i);
    }
  }

  apply_staging_updates(book_, context.composer, tiers_on);
  const SkinnedBatchSources skinned = assemble_staged(assembled_, book_.staging, book_.refresh);
  const bool partitioned = context.device.capabilities().supports_partitioned_acceleration_structures.has_value();
  // The cap shortens the assembled list in place, so the spans and the static count read from
  // assembled_ below describe the capped list.
  const std::uint64_t instance_count = apply_instance_cap(assembled_, cap_, partitioned);
  // Leaves before any tier buffer, batch or read-back is touched; the read-back ring keeps
  // pointing at its last written slot.
  if (instance_count == 0) {
    publish_empty(context, partitioned);
    return;
  }

  ensure_tier_state(context.device, instance_count);
  // Must precede the upload, which takes the destination addresses of both batches and the count
  // of static builds.
  build_cblas_batch(context.device, context.command_buffer, skinned);

  const InstanceUploadResult uploaded = [&] {
    TAVIK_PROFILE_SCOPE("upload_and_patch_instances");
    return upload_.upload_and_patch_instances(
        context.device, context.command_buffer, context.shaders,
        {.staging = &book_.staging,
         .instances = assembled_.tlas,
         .lods = assembled_.lod,
         .patch_inputs = assembled_.patch,
         .static_count = assembled_.static_count,
         .static_batches_built = static_batches_built_,
         .instance_buffer_location = context.builder.acceleration_structure_memory_location(),
         .transforms = context.transforms,
         .tiers = {.tier_state = tier_buffers_.tier_state.buffer,
                   .offscreen_state = tier_buffers_.offscreen_state.buffer,
                   .world_bounds = tier_buffers_.world_bounds.buffer,
                   .range_records = tier_buffers_.range_records,
                   .range_list = tier_buffers_.range_list,
                   .tier_demand = tier_buffers_.tier_demand.buffer},
         .static_blas_addresses = static_batch_.dst_addresses(),
         .skinned_blas_addresses = skinned_batch_.dst_addresses(),
         .view = context.view,
         .lod_tiers = tiers_on});
  }();
  if (kTierStateReadback.get()) {
    copy_to_readback(context.device, context.command_buffer, tier_state_ring_, tier_buffers_.tier_state.buffer,
                     "MeshletRaytraced tier state readback");
  }
  // Recorded after the upload, which is handed the same demand buffer. Unlike the tier state, this
  // copy is made on each non-empty update, because collect_tier_demand reads from its ring.
  copy_to_readback(context.device, context.command_buffer, tier_demand_ring_, tier_buffers_.tier_demand.buffer,
                   "MeshletRaytraced tier demand readback");

  // The partitioned path owns its structure and decides itself whether there is something new to
  // publish. The skinned count is what remains after the static prefix: 15 instances with 10
  // static ones leave 5.
  if (partitioned) {
    TAVIK_PROFILE_SCOPE("update_ptlas");
    PtlasFrameResult result =
        ptlas_.update(context.device, context.command_buffer, context.shaders,
                      {.instances = uploaded.instances,
                       .instance_lod = uploaded.lods,
                       .instance_count = static_cast<std::uint32_t>(instance_count),
                       .instance_records = static_cast<std::uint32_t>(book_.refresh.instances.size()),
                       .skinned_count = static_cast<std::uint32_t>(instance_count - assembled_.static_count),
                       .assembled_instances = assembled_.instances,
                       .assembled_version = assembled_.version,
                       .moved_slots = book_.staging.take_moved_slots(),
                       .lod_range_args = upload_.lod_range_args(),
                       .lod_patch_flags = upload_.lod_patch_flags(),
                       .range_list = tier_buffers_.range_list,
                       .structure_location = context.builder.acceleration_structure_memory_location(),
                       .frame_index = book_.frame_index});
    for (std::shared_ptr<const void>& object : result.retired) retire(std::move(object));
    // A null publish leaves the current TLAS in place.
    if (result.publish) publish(std::move(result.publish));
    return;
  }
  build_or_refit_tlas(context, uploaded.instances, static_cast<std::uint32_t>(instance_count));
}

// Swaps in the new structure and retires the old one instead of dropping it, since earlier frames
// may still trace against it. Passing the current structure again does nothing, which is the usual
// case after a refit.
void MeshletRaytracedWorld::publish(std::shared_ptr<api::TopLevelAccelerationStructure> tlas) {
  if (tlas == tlas_) return;
  retire(std::exchange(tlas_, std::move(tlas)));
}

// Shows a world without instances. With partitioned structures the published TLAS becomes null;
// otherwise a TLAS of zero instances is built on first use, kept in empty_tlas_ and published
// again on later empty frames.
void MeshletRaytracedWorld::publish_empty(const TlasUpdateContext& context, bool partitioned) {
  if (partitioned) {
    retire(std::exchange(tlas_, nullptr));
    return;
  }
  if (!empty_tlas_) {
    api::Device& device = context.device;
    const auto& builder = context.builder;
    // The build below is given an instance count of 0, so this record is not part of the
    // structure; it only gives the instance buffer a non-zero size.
    const api::TlasInstance record = api::TlasInstance::make(kEmptyTlasIdentityRows, 0, 0xFF, 0, 1, 0);
    auto instances = device.create_buffer_with_data(
        "MeshletRaytraced empty TLAS instances",
        {builder.acceleration_structure_memory_location(), BufferUsage::Storage}, std::as_bytes(std::span(&record, 1)));
    auto info = builder.top_level_build_info(device, BuildFlags::FAST_BUILD, instances, 0);
    const api::AccelerationStructureSizeInfo sizes = info->build_sizes();
    auto storage =
        device.create_buffer("MeshletRaytraced empty TLAS", sizes.acceleration_structure_size_in_bytes,
                             {builder.acceleration_structure_memory_location(), BufferUsage::AccelerationStructure});
    empty_tlas_ = builder.create_top_level(device, "MeshletRaytraced empty TLAS", std::move(storage));
    // The lower bound keeps the buffer from being created with size zero if the reported scratch
    // size is 0.
    auto scratch = device.create_buffer("MeshletRaytraced empty TLAS scratch",
                                        std::max(kMinEmptyScratch, sizes.scratch_size_in_bytes),
                                        {MemoryLocation::GpuOnly, BufferUsage::ScratchBuild});
    auto encoder = context.command_buffer.begin_acceleration_structure();
    encoder->build_top_level({empty_tlas_, info}, scratch);
    context.command_buffer.end_acceleration_structure(std::move(encoder));
  }
  publish(empty_tlas_);
}

// Grows the tier buffers to fit this frame's instances and slots. Capacities are powers of two and
// do not shrink, so 1000 instances allocate 1024 entries and the next growth comes at 1025. Old
// contents are not copied over.
void MeshletRaytracedWorld::ensure_tier_state(api::Device& device, std::uint64_t instance_count) {
  TAVIK_PROFILE_SCOPE("ensure_tier_state");
  LodTierBuffers& tiers = tier_buffers_;
  const std::uint32_t capacity = tier_capacity(instance_count);
  // Returns true only when the buffer was replaced, so that dependent buffers can follow. On first
  // use the old pointer is null, which the release queue ignores.
  const auto replace = [&](TierBuffer& slot, std::uint32_t needed, auto create) {
    if (slot.buffer && slot.capacity >= needed) return false;
    const std::uint32_t grown = tier_capacity(needed);
    retire(std::exchange(slot.buffer, create(grown)));
    // Stores the rounded capacity that was allocated, not the requested one, so later requests up
    // to it reuse the buffer.
    slot.capacity = grown;
    return true;
  };
  replace(tiers.tier_state, capacity, [&](std::uint32_t count) {
    return tier_words_buffer(device, "MeshletRaytraced TLAS LOD tier state", count, kNoTierYet);
  });
  replace(tiers.offscreen_state, capacity, [&](std::uint32_t count) {
    return tier_words_buffer(device, "MeshletRaytraced TLAS LOD off-screen state", count, 0);
  });
  const bool bounds_replaced = replace(tiers.world_bounds, capacity, [&](std::uint32_t count) {
    return tier_buffer_uninitialised(device, "MeshletRaytraced TLAS LOD world bounds", kTierWorldBoundsBytes * count);
  });
  // The range buffers have no capacity of their own: they are sized from the world bounds and must
  // be replaced together with them.
  if (bounds_replaced) {
    // One range covers 256 instances, rounded up. A capacity of 1024 gives 4 ranges, hence 64
    // zeroed record words and a 16-byte list; a capacity of 1 still gives one range.
    const std::uint64_t ranges = std::max<std::uint64_t>(1, (tiers.world_bounds.capacity + 255) / 256);
    retire(std::exchange(tiers.range_records, tier_words_buffer(device, "MeshletRaytraced TLAS LOD range records",
                                                                ranges * kTierRangeRecordBytes / 4, 0)));
    retire(std::exchange(tiers.range_list,
                         tier_buffer_uninitialised(device, "MeshletRaytraced TLAS LOD range list", 4 * ranges)));
  }
  // Demand is stored per batch slot, not per instance, so this buffer grows with the slot table.
  // An empty table still gets one word.
  const auto slots = static_cast<std::uint32_t>(book_.staging.slots().source_records().size());
  replace(tiers.tier_demand, tier_capacity(slots), [&](std::uint32_t count) {
    return tier_buffer_uninitialised(device, "MeshletRaytraced tier demand per batch slot", 4ull * count);
  });
}

// Builds the static batch from the retained slot table and the skinned batch from this frame's
// assembled sources. What either build replaces is handed to the release queue.
void MeshletRaytracedWorld::build_cblas_batch(api::Device& device, api::CommandBuffer& command_buffer,
                                              const SkinnedBatchSources& skinned) {
  TAVIK_PROFILE_SCOPE("build_cblas_batch");
  // Reads and clears the request in one step, so a forced skinned rebuild happens once per
  // request.
  const bool force_skinned = std::exchange(book_.refresh.skinned_batch_rebuild, false);
  const ClusterBlasSlotTable& slots = book_.staging.slots();
  ClusterBlasBatchResult built = static_batch_.build(device, command_buffer,
                                                     {.sources = slots.source_records(),
                                                      .slot_meshes = slots.slot_mesh(),
                                                      .total_references = slots.reference_total(),
                                                      .build_flags = kStaticClusterBlasFlags,
                                                      .force = false,
                                                      .frame_index = book_.frame_index});
  // Counts only builds that really ran; the upload receives the count next to the static
  // addresses.
  if (built.built) ++static_batches_built_;
  // Has to empty this result before the skinned build assigns over it below, otherwise the
  // replaced static objects would be dropped at once.
  for (std::shared_ptr<const void>& object : built.retired) retire(std::move(object));
  built = skinned_batch_.build(device, command_buffer,
                               {.sources = skinned.records,
                                .slot_meshes = skinned.meshes,
                                .total_references = skinned.reference_total,
                                .build_flags = kSkinnedClusterBlasFlags,
                                .force = force_skinned,
                                .frame_index = book_.frame_index});
  for (std::shared_ptr<const void>& object : built.retired) retire(std::move(object));
}

// Copies a GPU buffer into the ring slot picked by the frame index, so successive frames write
// different slots and the CPU can read an older copy while a newer one is in flight.
void MeshletRaytracedWorld::copy_to_readback(api::Device& device, api::CommandBuffer& command_buffer,
                                             TierReadbackRing& ring, const std::shared_ptr<api::Buffer>& source,
                                             const char* name) {
  const std::size_t slot = book_.frame_index % kTierReadbackSlots;
  std::shared_ptr<api::Buffer>& readback = ring.slots[slot];
  // The source can be replaced by a larger buffer in ensure_tier_state, so a slot is recreated
  // when the sizes differ. The old one is retired because an earlier copy into it may still be
  // pending.
  if (!readback || readback->size_in_bytes() != source->size_in_bytes()) {
    retire(std::exchange(readback, device.create_buffer(name, source->size_in_bytes(),
                                                        {MemoryLocation::GpuToCpu, BufferUsage::Storage})));
  }
  auto dma = command_buffer.begin_dma();
  dma->copy_buffer_to_buffer(source, readback);
  dma->mark_buffer_for_readback(readback);
  command_buffer.end_dma(std::move(dma));
  // Readers start their search at this slot and walk backwards to older ones.
  ring.last_written = slot;
}

// Refits the existing TLAS when it holds the same instances in the same order, and builds in full
// otherwise. A full build reuses the old storage if it is large enough. Either way the result ends
// in tlas_state_ and is published.
void MeshletRaytracedWorld::build_or_refit_tlas(const TlasUpdateContext& context,
                                                const std::shared_ptr<api::Buffer>& instances,
                                                std::uint32_t instance_count) {
  TAVIK_PROFILE_SCOPE("build_or_refit_tlas");
  api::Device& device = context.device;
  const auto& builder = context.builder;
  const bool refit_allowed = tlas_refit_enabled();
  // A structure can be refitted only if it was built with ALLOW_REFIT, so the flag is set on full
  // builds as well.
  const BuildFlags flags =
      (instance_count < kFastBuildInstanceCount.get() ? BuildFlags::FAST_TRACE : BuildFlags::FAST_BUILD) |
      (refit_allowed ? BuildFlags::ALLOW_REFIT : BuildFlags::None);
  auto info = builder.top_level_build_info(device, flags, instances, instance_count);

  // An equal version and static count stand for an unchanged static prefix, so only the skinned
  // tail is compared id by id. With static_count 1, the lists {0, 6} and {0, 5} force a full build
  // although their sizes match.
  const std::span<const std::uint32_t> assembled = assembled_.instances;
  // A frame whose cap changed cannot refit: its records may differ from the
  // structure's even where both versions read "forced".
  const bool refit = refit_allowed && tlas_state_ && assembled_.version != kForceRecopy &&
                     tlas_state_->assembled_version == assembled_.version &&
                     tlas_state_->static_count == assembled_.static_count &&
                     tlas_state_->instances.size() == assembled.size() &&
                     std::ranges::equal(std::span(tlas_state_->instances).subspan(assembled_.static_count),
                                        assembled.subspan(assembled_.static_count));
  auto encoder = context.command_buffer.begin_acceleration_structure();
  if (refit) {
    // Updates the structure in place with the scratch buffer kept from its full build.
    encoder->refit_top_level({tlas_state_->tlas, info}, tlas_state_->scratch);
    context.command_buffer.end_acceleration_structure(std::move(encoder));
    // Matters after an empty frame, when the published TLAS is the empty one while tlas_state_
    // still holds this structure.
    publish(tlas_state_->tlas);
    return;
  }

  TAVIK_INFO(kLogTarget, "meshlet TLAS full build: {} instances", instance_count);
  // Takes the state out so that its buffers are either moved into the new state or retired as a
  // whole.
  std::optional<TlasBuildState> old = std::exchange(tlas_state_, std::nullopt);
  const api::AccelerationStructureSizeInfo sizes = info->build_sizes();
  TlasBuildState state;
  // Both the structure and the scratch must fit. If only one does, both are allocated anew.
  if (old && old->structure_size >= sizes.acceleration_structure_size_in_bytes &&
      old->scratch->size_in_bytes() >= tlas_scratch_size(sizes)) {
    state.tlas = std::move(old->tlas);
    state.scratch = std::move(old->scratch);
    state.structure_size = old->structure_size;
  } else {
    // Moving the whole state into one shared object keeps the structure and its scratch alive for
    // the same number of frames.
    if (old) retire(std::make_shared<TlasBuildState>(std::move(*old)));
    // Sized for every instance record, so staging more of the existing
    // instances needs no reallocation.
    const auto capacity =
        static_cast<std::uint32_t>(std::max<std::uint64_t>(instance_count, book_.refresh.instances.size()));
    // Asked only for its sizes. With 10 staged instances out of 500 records the storage is sized
    // for 500, while the build below still uses info with its count of 10.
    const api::AccelerationStructureSizeInfo full =
        builder.top_level_build_info(device, flags, instances, capacity)->build_sizes();
    TAVIK_INFO(kLogTarget, "meshlet TLAS allocation: {} instances ({} staged), {} MB structure, {} MB scratch",
               capacity, instance_count, full.acceleration_structure_size_in_bytes >> 20,
               tlas_scratch_size(full) >> 20);
    auto storage =
        device.create_buffer("MeshletRaytraced TLAS", full.acceleration_structure_size_in_bytes,
                             {builder.acceleration_structure_memory_location(), BufferUsage::AccelerationStructure});
    state.tlas = builder.create_top_level(device, "MeshletRaytraced TLAS", std::move(storage));
    state.scratch = device.create_buffer("MeshletRaytraced TLAS scratch", tlas_scratch_size(full),
                                         {MemoryLocation::GpuOnly, BufferUsage::ScratchBuild});
    // Records the allocated size rather than the size this build needs, so that the reuse test
    // above can accept a later, larger build.
    state.structure_size = full.acceleration_structure_size_in_bytes;
  }
  encoder->build_top_level({state.tlas, info}, state.scratch);
  context.command_buffer.end_acceleration_structure(std::move(encoder));
  // Copied because assembled points into assembled_, which the next update rewrites; the refit
  // test needs the ids this structure was built with.
  state.instances.assign(assembled.begin(), assembled.end());
  state.assembled_version = assembled_.version;
  state.static_count = assembled_.static_count;
  tlas_state_ = std::move(state);
  publish(tlas_state_->tlas);
}

}  // namespace tavik_meshlet_rt_world
