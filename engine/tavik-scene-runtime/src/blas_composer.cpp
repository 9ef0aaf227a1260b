/*
 * Owns the bottom-level acceleration structures of streamed meshes and keeps them built, refitted
 * and compacted. compose_blas allocates one structure per LOD, publishes their addresses in a
 * handle table and queues a rebuild; the GPU work itself is recorded later by update, which is
 * meant to run with a growing frame index. Structures that replace others go through a swap queue
 * and take over three frames later, so the key and handle range of a BLAS stay the same while its
 * LODs change. Queues hold plain slot keys, so the code that drains them looks each key up again
 * and copes with a BLAS released in the meantime.
 */
#include "tavik_scene_runtime/blas_composer.hpp"

#include <fmt/format.h>
#include <tavik_foundation/panic.hpp>
#include <tavik_profiler/scope.hpp>
#include <tavik_render_backend_api/acceleration_structure_encoder.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/opacity_micromap.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_scene_runtime::blas_composer {

TAVIK_FEATURE_TOGGLE(kBlasCompactionSettings, "3e381d229e20fb0e", BlasCompactionSettings::AllGeometry);

namespace {

constexpr api::BufferCreateDesc storage_in(api::MemoryLocation location) {
  return {.location = location, .usage = api::BufferUsage::AccelerationStructure};
}

}  // namespace

// AllGeometry answers true for animated geometry too, but compose_blas clears the flag again when
// the request names an animated instance.
bool requires_compaction(BlasCompactionSettings settings, bool animated) {
  switch (settings) {
    case BlasCompactionSettings::Disabled: return false;
    case BlasCompactionSettings::OnlyStaticGeometry: return !animated;
    case BlasCompactionSettings::AllGeometry: return true;
  }
  return true;
}

// Room for the LOD handles of a few hundred meshes (8 KB) from the start, so
// that meshes streaming in one by one do not remake the buffer each time.
constexpr std::uint64_t kInitialHandles = 1024;

BlasComposer::BlasComposer(std::optional<api::BuildFlags> build_flags_override, std::shared_ptr<api::Device> device,
                           std::shared_ptr<api::Pipeline> freelist_pipeline)
    : handles_(std::move(freelist_pipeline), "Blas Handles", 0, kInitialHandles, false),
      build_flags_override_(build_flags_override),
      device_(std::move(device)) {}

// Returns either an empty vector, meaning no micromaps at all, or exactly one entry per mesh part
// of LOD 0, with nullopt for a part that has no baked data. create_build_infos relies on that: it
// panics if a non-empty list differs in length from the part count.
std::vector<std::optional<OmmPart>> BlasComposer::create_omm_parts(
    const tavik_acceleration_structures::AccelerationStructureBuilder& builder, const StreamedMesh& mesh,
    const std::string& name) const {
  const auto& capabilities = device_->capabilities();
  if (!(capabilities.supports_pipeline_opacity_micromaps || capabilities.supports_inline_opacity_micromaps)) return {};
  if (mesh.num_mesh_parts_per_lod.empty() || mesh.lod_part_offsets.empty() || !mesh.has_opacity_micromaps()) {
    return {};
  }
  std::vector<std::optional<OmmPart>> parts;
  for (std::uint32_t p = 0; p < mesh.num_mesh_parts_per_lod[0]; ++p) {
    // Baked data is indexed across the whole mesh, not per LOD: with an offset of 4, part 2 reads
    // entry 6. An index past the end counts as a part without micromaps.
    const std::size_t index = mesh.lod_part_offsets[0] + p;
    const auto& baked = index < mesh.mesh_part_omm.size() ? mesh.mesh_part_omm[index] : std::nullopt;
    if (!baked) {
      parts.emplace_back();
      continue;
    }
    api::OpacityMicromapInputDesc input;
    for (const auto& entry : baked->histogram) {
      input.histogram_entries.push_back(
          {entry.count, entry.subdivision_level, static_cast<api::OpacityMicromapFormat>(entry.format)});
    }
    input.input_buffer = baked->data_buffer;
    input.per_omm_descs_buffer = baked->desc_buffer;
    auto info = builder.opacity_micromap_build_info(*device_, api::BuildFlags::FAST_TRACE, input);
    auto buffer = device_->create_buffer(fmt::format("{} - OMM backing buffer {}", name, p),
                                         info->build_sizes().acceleration_structure_size_in_bytes,
                                         storage_in(api::MemoryLocation::GpuOnly));
    // Nothing is built here. The build info is kept beside the array because batch_process_blases
    // needs it to build the micromaps ahead of the structures that read them.
    parts.push_back(
        OmmPart{builder.create_opacity_micromap_array(*device_, name, std::move(buffer)), info, baked->index_buffer});
  }
  return parts;
}

BlasComposer::BlasBuildInfos BlasComposer::create_build_infos(
    const tavik_acceleration_structures::AccelerationStructureBuilder& builder, const BlasRequest& request,
    std::uint32_t lod, std::span<const std::optional<OmmPart>> omm_parts) const {
  const StreamedMesh& mesh = *request.mesh;
  if (!mesh.buffers.positions) tavik_panic("classical BLAS build requires source position buffer");
  // A LOD beyond the last one falls back to the last: with three offsets, LOD 5 uses the parts of
  // LOD 2.
  const std::uint32_t clamped =
      std::min<std::uint32_t>(lod, static_cast<std::uint32_t>(mesh.lod_part_offsets.size()) - 1);
  const std::uint32_t parts = mesh.num_mesh_parts_per_lod[clamped];
  // Parts are matched to micromaps by position in the loop below, so the two lists must have equal
  // length, and micromaps exist for LOD 0 alone.
  if (!omm_parts.empty()) {
    if (clamped != 0) tavik_panic("We don't expect OMMs for LODs other than 0");
    if (omm_parts.size() != parts) {
      TAVIK_PANIC(
          "We expect an exact mapping between OMM parts and mesh parts for LOD {} of mesh {}. Num mesh parts: {} - "
          "Num OMMs: {}",
          clamped, mesh.name, parts, omm_parts.size());
    }
  }
  if (!mesh.buffers.index) tavik_panic("classical BLAS build requires source index buffer");
  api::BuildFlags flags = api::BuildFlags::FAST_TRACE;
  if (request.animated_instance) flags = flags | api::BuildFlags::ALLOW_REFIT;
  if (request.requires_compaction && !request.animated_instance) flags = flags | api::BuildFlags::ALLOW_COMPACTION;
  // An override replaces the whole set, including the refit and compaction bits chosen just above;
  // it is not merged with them.
  if (build_flags_override_) flags = *build_flags_override_;
  // If each entry is empty, no micromap build info is made and the result's omm stays unset.
  const bool uses_omms = std::ranges::any_of(omm_parts, [](const auto& part) { return part.has_value(); });
  // The plain build, and the same geometry with each part's micromaps attached.
  const auto info_over = [&](const std::shared_ptr<api::Buffer>& positions) {
    std::vector<std::shared_ptr<api::Geometry>> plain;
    std::vector<std::shared_ptr<api::Geometry>> with_omms;
    for (std::uint32_t p = 0; p < parts; ++p) {
      const auto& part = mesh.mesh_part(p, clamped);
      api::TriangleGeometryCreateDesc desc;
      // A position takes 12 bytes, so a 1200-byte buffer gives 100 vertices. The count spans the
      // whole buffer, which all parts share; a part picks its triangles through the index offset
      // and count.
      desc.vertex_count = positions->size_in_bytes() / 12;
      desc.index_format = api::IndexFormat::Uint32;
      desc.index_offset_in_bytes = part.index_byte_offset;
      desc.index_count = part.triangle_count * 3;
      // The caller's flag list may be shorter than the part list; parts beyond its end get None.
      desc.geometry_flags = p < request.geometry_flags.size() ? request.geometry_flags[p] : api::GeometryFlags::None;
      plain.push_back(device_->create_triangle_geometry(fmt::format("Geometry: {}", mesh.name), positions,
                                                        mesh.buffers.index, nullptr, desc, nullptr));
      if (!uses_omms) continue;
      // A part without micromaps reuses its plain geometry, so both lists keep the same length and
      // order and a part has the same geometry index in either build.
      if (!omm_parts[p]) {
        with_omms.push_back(plain.back());
        continue;
      }
      if (!omm_parts[p]->index_buffer) {
        tavik_panic("Expected to exist if `OpacityMicromapArray`exists for this mesh part.");
      }
      const api::OpacityMicromapAttachment attachment{omm_parts[p]->index_buffer, omm_parts[p]->array, 0,
                                                      api::IndexFormat::Uint32};
      with_omms.push_back(device_->create_triangle_geometry(fmt::format("OMM Geometry: {}", mesh.name), positions,
                                                            mesh.buffers.index, nullptr, desc, &attachment));
    }
    std::pair<std::shared_ptr<api::BottomLevelBuildInfo>, std::shared_ptr<api::BottomLevelBuildInfo>> infos{
        builder.bottom_level_build_info(*device_, flags, plain), nullptr};
    if (uses_omms) infos.second = builder.bottom_level_build_info(*device_, flags, with_omms);
    return infos;
  };
  // An animated instance builds from the buffer its deformation wrote last;
  // both position buffers of a static mesh are its own: one build describes both.
  BlasBuildInfos result;
  if (request.animated_positions) {
    const auto& [first, second] = *request.animated_positions;
    TAVIK_ASSERT(first && second, "an animated instance has both position buffers");
    const auto [plain_0, omm_0] = info_over(first);
    const auto [plain_1, omm_1] = info_over(second);
    // Slot 0 describes the first position buffer and slot 1 the second. batch_process_blases picks
    // the slot from the parity of the frame index, so this order must not change on its own.
    result.plain = {plain_0, plain_1};
    if (omm_0) result.omm = BuildInfoSlots{omm_0, omm_1};
  } else {
    const auto [plain, omm] = info_over(mesh.buffers.positions);
    result.plain = {plain, plain};
    if (omm) result.omm = BuildInfoSlots{omm, omm};
  }
  return result;
}

// Allocates a structure without building it. One buffer has to serve both the plain and the
// micromap build, because the setting that chooses between them can change later; hence the larger
// size is taken, for example 1200 bytes for a plain size of 1000 and a micromap size of 1200.
BlasLod BlasComposer::create_lod(const tavik_acceleration_structures::AccelerationStructureBuilder& builder,
                                 const std::string& name, BuildInfoSlots infos,
                                 std::optional<BuildInfoSlots> omm_infos) const {
  std::uint64_t size = infos[0]->build_sizes().acceleration_structure_size_in_bytes;
  if (omm_infos) size = std::max(size, (*omm_infos)[0]->build_sizes().acceleration_structure_size_in_bytes);
  auto buffer = device_->create_buffer(fmt::format("{} backing buffer", name), size,
                                       storage_in(builder.acceleration_structure_memory_location()));
  BlasLod lod;
  lod.bottom_level = builder.create_bottom_level(*device_, name, std::move(buffer));
  // The infos are stored twice, copied first and moved second. Compaction swaps in infos made for
  // the compacted size but carries the full ones over unchanged, so that a later rebuild can still
  // allocate a full-size structure.
  lod.build_infos = infos;
  lod.full_build_infos = std::move(infos);
  lod.omm_build_infos = omm_infos;
  lod.full_omm_build_infos = std::move(omm_infos);
  return lod;
}

// Requires a streamed-in mesh with at least one LOD. The returned key is usable at once and its
// handles already hold addresses, but the structures have no contents until the next update
// records the queued rebuild.
BlasKey BlasComposer::compose_blas(const tavik_acceleration_structures::AccelerationStructureBuilder& builder,
                                   const BlasRequest& request) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::blas_composer::BlasComposer::compose_blas");
  if (!request.mesh) tavik_panic("when compose_blas is called mesh data should be streamed in!");
  const StreamedMesh& mesh = *request.mesh;
  Blas blas;
  blas.name = fmt::format("{} blas", mesh.name);
  blas.mesh = request.mesh;
  // A structure that follows an animated instance is refitted in place each time
  // the instance is written, so it is never compacted: the compacted copy holds
  // the shape of the frame it was taken in and would replace, three frames
  // later, the refits made in between (a writer that stops leaves the rays on
  // a stale shape), and an update into a compacted structure is not allowed
  // by every Vulkan version.
  blas.requires_compaction = request.requires_compaction && !request.animated_instance;
  blas.geometry_flags = request.geometry_flags;
  blas.animated_instance = request.animated_instance;
  blas.animated_positions = request.animated_positions;
  blas.omm_parts = create_omm_parts(builder, mesh, blas.name);
  std::vector<std::uint64_t> handles;
  for (std::uint32_t lod = 0; lod < mesh.num_mesh_parts_per_lod.size(); ++lod) {
    auto infos = create_build_infos(
        builder, request, lod,
        lod == 0 ? std::span<const std::optional<OmmPart>>(blas.omm_parts) : std::span<const std::optional<OmmPart>>());
    blas.lods.push_back(create_lod(builder, blas.name, std::move(infos.plain), std::move(infos.omm)));
    handles.push_back(blas.lods.back().bottom_level->gpu_address(builder.builds_on_host()));
  }
  TAVIK_ASSERT(!handles.empty(), "a ray-traced mesh has at least one LOD");
  // The handles form one range in LOD order, so entry i belongs to lods[i]. update_geometry_flags
  // and apply_swaps depend on this when they overwrite single entries.
  blas.handles = handles_.insert(handles);
  BlasKey key = blases_.insert(std::move(blas));
  // Only keys entered here are considered by queue_animated_refits; other structures are refitted
  // only when refit is called for them.
  if (request.animated_instance) animated_blases_.insert(key, *request.animated_instance);
  rebuild(key);
  return key;
}

// Two cases give null: the key is not in the map, or its slot exists but holds no BLAS.
const Blas* BlasComposer::get(const BlasKey& key) const {
  const auto* value = blases_.get(key.key());
  return value && *value ? &**value : nullptr;
}

Blas* BlasComposer::slot(SlotKey key) {
  auto* value = blases_.get_mut(key);
  return value && *value ? &**value : nullptr;
}

// Only queues the key. Queuing it twice is harmless, since batch_process_blases drops duplicates
// before recording.
void BlasComposer::refit(const BlasKey& key) {
  TAVIK_PROFILE_SCOPE("refit");
  refit_queue_.push_back(key.key());
}

void BlasComposer::rebuild(const BlasKey& key) {
  TAVIK_PROFILE_SCOPE("rebuild");
  rebuild_queue_.push_back(key.key());
}

void BlasComposer::queue_for_swap(BlasSwap swap) {
  TAVIK_PROFILE_SCOPE("queue_for_swap");
  Blas* target = slot(swap.target);
  if (target == nullptr) tavik_panic("This should exist");
  // Counts the swaps still on their way to this BLAS. compact leaves the BLAS alone while the
  // count is above zero, and apply_swaps takes one off for each swap it carries out.
  ++target->pending_swaps;
  swap_queue_.push_back(std::move(swap));
}

// Changes flags in place: the key stays, build infos are made anew from the fields stored in the
// BLAS, and a rebuild is queued. A BLAS that requires compaction is refused;
// replace_with_geometry_flags also accepts those, since it builds a second structure.
void BlasComposer::update_geometry_flags(const tavik_acceleration_structures::AccelerationStructureBuilder& builder,
                                         const BlasKey& key, std::vector<api::GeometryFlags> geometry_flags) {
  TAVIK_PROFILE_SCOPE("update_geometry_flags");
  Blas* blas = slot(key.key());
  if (blas == nullptr) {
    tavik_panic("Cannot modify geometries for blas that has not been created yet (mesh data still streaming).");
  }
  if (blas->requires_compaction) tavik_panic("A BLAS that requires compaction should not end up in this code path");
  blas->geometry_flags = std::move(geometry_flags);
  const BlasRequest request{.mesh = blas->mesh,
                            .geometry_flags = blas->geometry_flags,
                            .animated_instance = blas->animated_instance,
                            .requires_compaction = false,
                            .animated_positions = blas->animated_positions};
  for (std::uint32_t lod = 0; lod < blas->lods.size(); ++lod) {
    auto infos = create_build_infos(builder, request, lod,
                                    lod == 0 ? std::span<const std::optional<OmmPart>>(blas->omm_parts)
                                             : std::span<const std::optional<OmmPart>>());
    std::uint64_t size = infos.plain[0]->build_sizes().acceleration_structure_size_in_bytes;
    if (infos.omm) size = std::max(size, (*infos.omm)[0]->build_sizes().acceleration_structure_size_in_bytes);
    // The existing structure is kept if the new size fits. With a 4096-byte buffer, a size of 4000
    // reuses it and a size of 5000 allocates a new one, whose address must then go into the handle
    // table.
    if (size > blas->lods[lod].bottom_level->buffer()->size_in_bytes()) {
      // New flags can need more room: the LOD gets a structure of the new size.
      blas->lods[lod] = create_lod(builder, blas->name, infos.plain, infos.omm);
      handles_.get_mut(blas->handles)[lod] = blas->lods[lod].bottom_level->gpu_address(builder.builds_on_host());
    }
    // Needed for the reused structure, whose infos still describe the old flags. The copies come
    // before the moves, because a moved-from source could no longer be copied.
    blas->lods[lod].build_infos = infos.plain;
    blas->lods[lod].full_build_infos = std::move(infos.plain);
    blas->lods[lod].omm_build_infos = infos.omm;
    blas->lods[lod].full_omm_build_infos = std::move(infos.omm);
  }
  rebuild(key);
}

// Composes a second BLAS with the new flags and lets its LODs take over the old one's slot and
// handles once the swap falls due. Until then the old structures stay in place under the same key.
void BlasComposer::replace_with_geometry_flags(
    const tavik_acceleration_structures::AccelerationStructureBuilder& builder, const BlasKey& key,
    std::vector<api::GeometryFlags> geometry_flags, std::uint64_t frame_index) {
  const Blas* old = slot(key.key());
  if (old == nullptr) tavik_panic("We should not have a BlasKey without a Blas");
  BlasKey replacement = compose_blas(builder, {.mesh = old->mesh,
                                               .geometry_flags = std::move(geometry_flags),
                                               .animated_instance = old->animated_instance,
                                               .requires_compaction = old->requires_compaction,
                                               .animated_positions = old->animated_positions});
  const Blas* built = slot(replacement.key());
  if (built == nullptr) tavik_panic("We just created it!");
  // The swap carries the replacement's key as well as its slot, because apply_swaps looks the
  // source up again and panics if it is gone.
  queue_for_swap({built->lods, key.key(), frame_index, replacement.key(), replacement});
}

// The order of the steps matters. compact reads the rebuild queue that the rebuild batch empties,
// swaps come before the batches so that these work on the structures just put in place, and the
// handle table is updated last so that it includes the addresses changed this frame.
void BlasComposer::update(const BlasUpdateSettings& settings, api::CommandBuffer& command_buffer,
                          const SkeletonStates& skeletons, std::uint64_t frame_index) {
  TAVIK_PROFILE_SCOPE("tavik_scene_runtime::blas_composer::BlasComposer::update");
  TAVIK_ASSERT(settings.builder != nullptr, "BLAS builds need an acceleration-structure builder");
  bool rebuild_all = settings.rebuild_all;
  // The first call merely records the setting. A later change rebuilds everything, since each
  // structure was built from either its plain or its micromap geometry and a refit would not
  // switch between them.
  if (!use_opacity_micromaps_) {
    use_opacity_micromaps_ = settings.use_opacity_micromaps;
  } else if (*use_opacity_micromaps_ != settings.use_opacity_micromaps) {
    use_opacity_micromaps_ = settings.use_opacity_micromaps;
    rebuild_all = true;
  }
  std::vector<Blas> removed;
  // The handle range is given back right away, while the structures move on to retired_blases_
  // together with the frame index instead of being destroyed in this loop.
  for (auto& value : blases_.drain_released()) {
    if (!value) continue;
    handles_.remove(value->handles);
    removed.push_back(std::move(*value));
  }
  (void)retired_blases_.update(frame_index, std::move(removed));
  (void)animated_blases_.drain_released();
  {
    TAVIK_PROFILE_SCOPE("Animated blases");
    queue_animated_refits(skeletons);
  }
  {
    TAVIK_PROFILE_SCOPE("Rebuild queue append");
    if (settings.rebuild_instead_of_refit && !rebuild_all) {
      rebuild_queue_.insert(rebuild_queue_.end(), refit_queue_.begin(), refit_queue_.end());
      refit_queue_.clear();
    }
  }
  // The live keys replace whatever was queued, and pending refits are dropped because a full build
  // already takes in the current positions.
  if (rebuild_all) {
    rebuild_queue_.assign(blases_.keys().begin(), blases_.keys().end());
    refit_queue_.clear();
  }
  {
    TAVIK_PROFILE_SCOPE("BLAS Compaction");
    compact(settings, command_buffer, frame_index);
  }
  {
    TAVIK_PROFILE_SCOPE("BLAS swaps");
    apply_swaps(frame_index);
  }
  {
    TAVIK_PROFILE_SCOPE("Batch rebuilds");
    // Rebuilds go first. A new animated BLAS is normally in both queues on its first update, and a
    // refit needs a structure that has already been built.
    batch_process_blases(settings, command_buffer, frame_index, true);
  }
  {
    TAVIK_PROFILE_SCOPE("Batch refits");
    batch_process_blases(settings, command_buffer, frame_index, false);
  }
  handles_.update(*device_, command_buffer);
}

void BlasComposer::queue_animated_refits(const SkeletonStates& skeletons) {
  // The live keys are walked for the animated ones: the secondary map is not iterable.
  for (const SlotKey key : blases_.keys()) {
    const AnimatedInstance* instance = animated_blases_.get(key);
    if (instance == nullptr) continue;
    const Blas* blas = slot(key);
    if (blas == nullptr) continue;
    const auto skeleton = skeletons.skeleton_state(*instance);
    const std::optional<std::uint64_t> posed = skeleton ? skeleton->last_pose_update_frame() : std::nullopt;
    // A BLAS never updated is queued in any case. Otherwise the pose must be newer than the last
    // update: a pose from frame 12 queues a BLAS updated in frame 11, but not one updated in frame
    // 12.
    if (!blas->last_update_frame || (posed && *posed > *blas->last_update_frame)) refit_queue_.push_back(key);
  }
}

// Compaction spans several frames. This call first turns size readbacks that have arrived into
// compacted copies, then requests sizes for structures that have become ready, and finally notes
// which structures are about to be rebuilt.
void BlasComposer::compact(const BlasUpdateSettings& settings, api::CommandBuffer& command_buffer,
                           std::uint64_t frame_index) {
  const auto& builder = *settings.builder;
  std::vector<PendingCompaction> waiting;
  for (PendingCompaction& pending : pending_compactions_) {
    // No contents yet means the GPU has not delivered the sizes, so the entry waits for a later
    // call.
    const auto bytes = pending.sizes->readback_contents();
    if (!bytes) {
      waiting.push_back(std::move(pending));
      continue;
    }
    if (bytes->size() % 8 != 0) tavik_panic("compacted sizes are 64-bit values");
    const std::size_t count = bytes->size() / 8;
    std::size_t index = 0;
    // Sizes lie in one flat list, by key and then by LOD, as they were requested. If the first key
    // has three LODs and the second two, the second one's sizes are entries 3 and 4. This is why a
    // released BLAS must still advance the index by its recorded LOD count.
    for (std::size_t k = 0; k < pending.keys.size(); ++k) {
      const SlotKey key = pending.keys[k];
      Blas* blas = slot(key);
      if (blas == nullptr) {
        // Released while its sizes were read back: its sizes are skipped.
        index += pending.lod_counts[k];
        continue;
      }
      std::vector<BlasLod> compacted;
      for (const BlasLod& lod : blas->lods) {
        if (index >= count) tavik_panic("assertion failed: request_idx <= num_requests");
        std::uint64_t size = 0;
        std::memcpy(&size, bytes->data() + 8 * index, 8);
        ++index;
        const auto buffer = lod.bottom_level->buffer();
        const std::string base = buffer && !buffer->name().empty() ? std::string(buffer->name()) : "Unnamed Blas";
        const std::string name = fmt::format("{} - Compacted", base);
        BlasLod copy;
        copy.bottom_level = builder.create_bottom_level(
            *device_, name,
            device_->create_buffer(name, size, storage_in(builder.acceleration_structure_memory_location())));
        copy.build_infos = {lod.build_infos[0]->with_value(size), lod.build_infos[1]->with_value(size)};
        copy.full_build_infos = lod.full_build_infos;
        if (lod.omm_build_infos) {
          copy.omm_build_infos =
              BuildInfoSlots{(*lod.omm_build_infos)[0]->with_value(size), (*lod.omm_build_infos)[1]->with_value(size)};
        }
        copy.full_omm_build_infos = lod.full_omm_build_infos;
        copy.compacted = true;
        auto encoder = command_buffer.begin_acceleration_structure();
        encoder->compact_bottom_level(lod.bottom_level, copy.bottom_level);
        command_buffer.end_acceleration_structure(std::move(encoder));
        compacted.push_back(std::move(copy));
      }
      // The copy is recorded now, but the BLAS keeps its full-size LODs until the swap is due. No
      // source is named, so the build and update frames of the target stay untouched.
      queue_for_swap({std::move(compacted), key, frame_index, std::nullopt, std::nullopt});
    }
  }
  pending_compactions_ = std::move(waiting);

  // The budget counts BLASes per call, not LODs. Without one there is no limit, and with zero
  // nothing is selected.
  const std::uint32_t budget = settings.compaction_budget.value_or(std::numeric_limits<std::uint32_t>::max());
  std::vector<SlotKey> selected;
  // Returning true takes a key off the queue, either because it was released or because it was
  // selected. The rest stay for a later call: a BLAS last built in frame 10 can be selected from
  // frame 13 on, if no swap is pending and the budget allows it.
  std::erase_if(compaction_queue_, [&](const SlotKey key) {
    const Blas* found = slot(key);
    if (found == nullptr) return true;
    const Blas& blas = *found;
    if (!blas.requires_compaction)
      tavik_panic("A BLAS that doesn't require compaction ended up in the compaction queue.");
    // A structure with a swap still queued would be compacted from the objects the swap replaces.
    if (!blas.last_build_frame || frame_index < *blas.last_build_frame + 3 || blas.pending_swaps > 0) return false;
    if (selected.size() >= budget) return false;
    selected.push_back(key);
    return true;
  });
  std::vector<std::shared_ptr<api::BottomLevelAccelerationStructure>> structures;
  std::vector<std::size_t> lod_counts;
  for (const SlotKey key : selected) {
    for (const BlasLod& lod : slot(key)->lods) structures.push_back(lod.bottom_level);
    // The LOD count is stored with the keys because the BLAS may be gone by the time its sizes are
    // read.
    lod_counts.push_back(slot(key)->lods.size());
  }
  if (!structures.empty()) {
    auto dma = command_buffer.begin_dma();
    auto encoder = command_buffer.begin_acceleration_structure();
    auto readback =
        device_->create_acceleration_structure_properties_readback(static_cast<std::uint32_t>(structures.size()), *dma);
    encoder->write_blas_compacted_sizes(structures, readback);
    command_buffer.end_dma(std::move(dma));
    command_buffer.end_acceleration_structure(std::move(encoder));
    // The copy for the readback goes into a second DMA pass, after the acceleration-structure pass
    // has ended, because it reads what that pass writes.
    auto copy = command_buffer.begin_dma();
    auto sizes = readback->record_readback(*device_, *copy);
    command_buffer.end_dma(std::move(copy));
    pending_compactions_.push_back({std::move(selected), std::move(lod_counts), std::move(readback), std::move(sizes)});
  }
  // Runs after the selection, so these keys are first looked at in the next update. By then the
  // rebuild batch has stamped last_build_frame with the frame they were built in.
  for (const SlotKey key : rebuild_queue_) {
    const Blas* blas = slot(key);
    if (blas != nullptr && blas->requires_compaction) compaction_queue_.push_back(key);
  }
}

void BlasComposer::apply_swaps(std::uint64_t frame_index) {
  std::vector<BlasLod> retired;
  std::erase_if(swap_queue_, [&](BlasSwap& swap) {
    // A swap queued in frame 20 is applied from frame 23 on.
    if (frame_index < swap.queued_frame + 3) return false;
    Blas* found = slot(swap.target);
    // The target was released while the swap waited. Its new LODs were never put in place, but
    // they are retired like replaced ones, since GPU work that wrote them was recorded earlier.
    if (found == nullptr) {
      retired.insert(retired.end(), std::make_move_iterator(swap.new_lods.begin()),
                     std::make_move_iterator(swap.new_lods.end()));
      return true;
    }
    Blas& target = *found;
    if (swap.source) {
      const Blas* source = slot(*swap.source);
      if (source == nullptr) tavik_panic("This should exist");
      // The target now holds the source's structures, so it also takes over the frames in which
      // those were built and updated. Without this, queue_animated_refits would compare poses with
      // the age of the old structures.
      target.last_update_frame = source->last_update_frame;
      target.last_build_frame = source->last_build_frame;
      target.requires_compaction = false;
    }
    if (swap.new_lods.size() > target.lods.size() || swap.new_lods.size() > target.handles.count) {
      tavik_panic("a swap carries more LODs than its target has");
    }
    auto handles = handles_.get_mut(target.handles);
    // A swap may carry fewer LODs than the target has; those beyond its end keep their structure
    // and handle. After std::swap the swap entry holds the old LOD, which is then retired.
    for (std::size_t i = 0; i < swap.new_lods.size(); ++i) {
      handles[i] = swap.new_lods[i].bottom_level->gpu_address(false);
      std::swap(target.lods[i], swap.new_lods[i]);
      retired.push_back(std::move(swap.new_lods[i]));
    }
    --target.pending_swaps;
    return true;
  });
  (void)retired_lods_.update(frame_index, std::move(retired));
}

void BlasComposer::batch_process_blases(const BlasUpdateSettings& settings, api::CommandBuffer& command_buffer,
                                        std::uint64_t frame_index, bool rebuild) {
  TAVIK_PROFILE_SCOPE("batch_process_blases");
  const auto& builder = *settings.builder;
  // The exchange empties the queue, so a key queued after this point waits for the next update.
  std::vector<SlotKey> keys = std::exchange(rebuild ? rebuild_queue_ : refit_queue_, {});
  // A key can be queued twice in one frame (a skeleton's refit and its deforming
  // system's, or a refit taken as a rebuild of a new structure): one batch names
  // each structure once, as a build may not write one structure twice.
  std::unordered_set<std::uint64_t> seen;
  // Slot index and version are packed into one number, so a reused slot with a new version does
  // not count as a duplicate of the old key.
  std::erase_if(keys,
                [&](const SlotKey key) { return !seen.insert(std::uint64_t{key.index} << 32 | key.version).second; });
  // Even frames use slot 1 and odd frames slot 0. For a static mesh both slots hold the same build
  // info, so the choice matters only for animated instances.
  const std::size_t slot_index = 1 - frame_index % 2;
  std::vector<api::BottomLevelBuildRequest> requests;
  for (const SlotKey key : keys) {
    Blas* found = slot(key);
    if (found == nullptr) continue;  // released since it was queued
    Blas& blas = *found;
    blas.last_update_frame = frame_index;
    if (rebuild) blas.last_build_frame = frame_index;
    std::vector<BlasLod> replacements;
    for (BlasLod& lod : blas.lods) {
      if (rebuild && lod.compacted) {
        // A compacted structure's buffer holds only the compacted size: a full build
        // goes into a new full-size structure that takes the compacted one's place.
        BlasLod replacement = create_lod(builder, blas.name, lod.full_build_infos, lod.full_omm_build_infos);
        const auto& infos = settings.use_opacity_micromaps && replacement.omm_build_infos ? *replacement.omm_build_infos
                                                                                          : replacement.build_infos;
        requests.push_back({replacement.bottom_level, infos[slot_index]});
        replacements.push_back(std::move(replacement));
        continue;
      }
      const auto& info =
          (settings.use_opacity_micromaps && lod.omm_build_infos ? *lod.omm_build_infos : lod.build_infos)[slot_index];
      // Guards the buffer against overrun: the size chosen in create_lod comes from slot 0, while
      // the info used here may come from slot 1.
      if (info->build_sizes().acceleration_structure_size_in_bytes > lod.bottom_level->buffer()->size_in_bytes()) {
        tavik_panic(
            "assertion failed: build_info.size_requirements().acceleration_structure_size_in_bytes as usize\n    <= "
            "blas_lod.bottom_level.buffer().size_in_bytes()");
      }
      requests.push_back({lod.bottom_level, info});
    }
    // apply_swaps pairs LODs by position, so a list with only some LODs would put structures in
    // the wrong places. compact always copies each LOD of a BLAS, which makes compaction all or
    // nothing.
    if (!replacements.empty()) {
      TAVIK_ASSERT(replacements.size() == blas.lods.size(), "a compacted structure has every LOD compacted");
      queue_for_swap({std::move(replacements), key, frame_index, std::nullopt, std::nullopt});
    }
  }
  if (requests.empty()) return;
  const tavik_acceleration_structures::BuildArguments arguments{device_, command_buffer};
  if (rebuild) {
    // The micromaps of the rebuilt structures are built first, in one call, for the builds that read them.
    std::vector<api::OpacityMicromapArrayBuildRequest> micromaps;
    // Micromaps are built with rebuilds only; the refit batch leaves them as they are.
    if (settings.use_opacity_micromaps) {
      for (const SlotKey key : keys) {
        const Blas* blas = slot(key);
        if (blas == nullptr) continue;
        for (const auto& part : blas->omm_parts) {
          if (part) micromaps.push_back({part->array, part->build_info});
        }
      }
    }
    if (!micromaps.empty()) builder.build_opacity_micromap_array(arguments, micromaps);
    builder.build_bottom_level(arguments, requests);
  } else {
    builder.refit_bottom_level(arguments, requests);
  }
}

}  // namespace tavik_scene_runtime::blas_composer
