/*
 * Plans and records the work that keeps a multi-level irradiance clipmap centred on the camera.
 * Each update reads the toggles, fits tracing to the device, moves the level origins, then asks
 * clipmap_update_plan for an ordered pass list and turns it into render graph passes. Plan and
 * recorder are joined by pass names: update() picks bindings and clear targets by comparing those
 * strings, so the two have to change together. Buffers that must outlive a frame sit behind
 * persistent handles, and a newly made one gets a clearing or initializing pass first. The
 * resulting ClipmapCacheResources can be bound by other passes or drawn by visualize_clipmap.
 */
#include "tavik_global_illumination/clipmap_cache.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_global_illumination/frame_values.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_gpu_shared/trace_form.hpp"
#include "tavik_render_graph/binding_step.hpp"

namespace tavik_global_illumination {

namespace {

// Rays per entry a ray kernel may take.
constexpr std::uint32_t kMaxRaysPerEntry = 16;
// Groups of the per-entry kernels, 256 threads each.
constexpr std::uint32_t kEntryGroups = 256;
// Slots the unused light sampling keeps in the ray passes.
constexpr std::size_t kCdfSlots = 6;
// Slots for the light BVH. A ray pass binds either these or the CDF slots and leaves the other
// group empty, so later bindings keep their positions.
constexpr std::size_t kBvhSlots = 5;
// Clipmap words a block of the kernels that give the asked cells entries, and blocks a row of their groups.
constexpr std::uint64_t kAskedBlockWords = 256;
constexpr std::uint32_t kAskedBlockRow = 64;

// The cluster world supplies a different number of geometry bindings, and bind_exactly is given
// the count that matches the scene.
std::size_t geometry_slots(const ClipmapSceneInputs& scene) {
  return scene.cluster_world ? kClusterGeometryBindingSlots : kGeometryBindingSlots;
}

// The geometry, mesh buffer and scene sets, each with the slots the kernels read.
rg::PassBuilder bind_scene_sets(rg::PassBuilder b, const ClipmapSceneInputs& scene) {
  // Geometry, mesh, then scene is the slot order. Swapping two calls would shift the resources the
  // kernels see.
  b = rg::bind_exactly(std::move(b), scene.geometry, geometry_slots(scene), "geometry bindings");
  b = rg::bind_exactly(std::move(b), scene.mesh, kMeshBufferBindingSlots, "mesh buffer bindings");
  return rg::bind_exactly(std::move(b), scene.scene, kSceneBindingSlots, "scene bindings");
}

constexpr std::uint64_t kDeterminismOriginsBytes = 524284;
// 64 bytes for each cache entry, widened to 64 bits before the multiplication.
constexpr std::uint64_t kDeterminismSeedsBytes = std::uint64_t{kClipmapEntryCount} * 64;
// One indirect launch is three 32-bit counts (x, y, z), which is also the stride between launches
// in the ray argument buffer.
constexpr std::uint64_t kIndirectArgsBytes = 12;

// The largest f32 that still fits an i32; anything above saturates.
constexpr float kMaxExactFloat = 2147483520.0f;
// Exactly -2^31, which a float can represent, so the lower bound itself still converts.
constexpr float kMinFloat = -2147483648.0f;

// Converting an out-of-range float or a NaN to an integer is undefined in C++, so those cases are
// settled before the cast: NaN gives 0, 3e9 gives INT32_MAX and -3e9 gives INT32_MIN.
std::int32_t saturating_int(float value) {
  if (std::isnan(value)) return 0;
  if (value > kMaxExactFloat) return INT32_MAX;
  if (value < kMinFloat) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// Subtracts in unsigned arithmetic because signed overflow is undefined. INT32_MIN minus 32 wraps
// to 2147483616, which can happen once saturating_int has clamped a far position.
std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// The returned text becomes part of a kernel name in ray_kernel_name, so it has to match the names
// in the shader database.
std::string_view quality_name(GlobalIlluminationQualitySettings quality) {
  switch (quality) {
    case GlobalIlluminationQualitySettings::Low: return "low";
    case GlobalIlluminationQualitySettings::Medium: return "medium";
    case GlobalIlluminationQualitySettings::High: break;
  }
  // High, and any value outside the enum, ends here.
  return "high";
}

}  // namespace

// Settles how rays are traced on this device. A result from the helper picks inline or pipeline
// tracing; an empty result means neither works, and can_trace is cleared so the plan drops its
// tracing passes.
void fit_tracing_to_device(ClipmapSettings& settings,
                           const tavik_render_backend_api::DeviceCapabilities& capabilities) {
  const std::optional<bool> inline_tracing =
      tavik_gpu_shared::fit_inline_tracing_to_device(kClipmapTraceWithRayQuery, capabilities, kLogTarget);
  if (inline_tracing) {
    // The device's answer replaces what the toggle asked for.
    settings.trace_with_ray_query = *inline_tracing;
    return;
  }
  // trace_with_ray_query keeps its old value here, so callers must test can_trace before relying
  // on it.
  settings.can_trace = false;
  // Shared by all calls in the process. The atomic exchange lets one caller log, even if several
  // threads arrive together, and keeps the warning from repeating every frame.
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    TAVIK_WARN(kLogTarget,
               "The device traces rays neither inline nor by pipeline: the irradiance cache traces no rays");
  }
}

// Takes one snapshot of the toggles so that a whole update works with the same values. can_trace
// has no toggle and is left at its default for fit_tracing_to_device to clear.
ClipmapSettings ClipmapSettings::from_toggles() {
  return {
      .resolution = kClipmapResolution.get(),
      .cell_size = kClipmapVoxelSize.get(),
      .diffuse_rays = kClipmapSampleCount.get(),
      .validation_rays = kClipmapValidationCount.get(),
      .validation = kClipmapValidation.get(),
      .trace_with_ray_query = kClipmapTraceWithRayQuery.get(),
      .quality = kClipmapTraceQuality.get(),
      .skip_shadow_mask = kClipmapSkipShadowMask.get(),
      .shadow_mask_option = kClipmapUpdateFlag.get(),
      .determinism_check = kClipmapDeterminismCheck.get(),
      .indirect_light_multiplier = kIndirectLightMultiplier.get(),
  };
}

// Bytes for one 32-bit word per cell across the levels. At resolution 64 a level holds 262144
// cells, or 1048576 bytes.
std::uint64_t clipmap_buffer_size(std::uint32_t resolution) {
  // Widened first because the product can pass 32 bits: 1024 cubed times 4 is already 2^32.
  const std::uint64_t r = resolution;
  return r * r * r * kClipmapLevelCount * 4;
}

// Lowest cell index a level covers on one axis, with the camera's cell in the middle. Cells double
// in size per level: position 10, cell size 0.5 and level 2 give size 2 and camera cell 5, so at
// resolution 64 the origin is 5 - 32 = -27.
std::int32_t level_origin(float position, float cell_size, std::uint32_t resolution, std::uint32_t level) {
  const float size = cell_size * static_cast<float>(1u << level);
  const std::int32_t half = static_cast<std::int32_t>(resolution) / 2;
  // floor rather than truncation keeps cells equally wide around zero: -0.5 / 2 lands in cell -1,
  // not 0.
  return wrapping_sub(saturating_int(std::floor(position / size)), half);
}

// One group per 4 cells on an axis, rounded up, with the levels laid side by side along x.
// Resolution 64 gives 16 groups per axis and level, and 66 gives 17.
std::array<std::uint32_t, 3> update_clipmap_groups(std::uint32_t resolution) {
  const std::uint32_t g = (resolution + 3) / 4;
  return {kClipmapLevelCount * g, g, g};
}

// Number of 256-word blocks that cover the clipmap, rounded up so a partial last block still
// counts. Resolution 64 gives 1024 blocks per level. The same number sizes the per-block buffer in
// update().
std::uint32_t asked_cell_blocks(std::uint32_t resolution) {
  return static_cast<std::uint32_t>((clipmap_buffer_size(resolution) / 4 + kAskedBlockWords - 1) / kAskedBlockWords);
}

// Lays the blocks out in rows of 64 groups instead of one long row. At resolution 256 a single
// level already has 65536 blocks, just over the 65535 groups per axis that graphics APIs commonly
// guarantee. The last row may reach past the final block.
std::array<std::uint32_t, 3> asked_cell_groups(std::uint32_t resolution) {
  return {kAskedBlockRow, (asked_cell_blocks(resolution) + kAskedBlockRow - 1) / kAskedBlockRow, 1};
}

// Clamps the requested rays to 16 per entry and derives the total from the clamped value, so the
// two always agree.
ClipmapRayConstants ray_constants(ClipmapRays rays, const ClipmapSettings& settings) {
  const std::uint32_t wanted = rays == ClipmapRays::Validation ? settings.validation_rays : settings.diffuse_rays;
  std::uint32_t per_entry = std::min(wanted, kMaxRaysPerEntry);
  // Diffuse tracing uses at least one ray even if the setting is 0. Validation may stay at 0, in
  // which case the plan leaves its pass out.
  if (rays == ClipmapRays::Diffuse) per_entry = std::max(per_entry, 1u);
  return {
      .ray_count = per_entry * kClipmapEntryCount,
      .skip_shadow_mask = settings.skip_shadow_mask ? 1u : 0u,
      .indirect_light_multiplier = settings.indirect_light_multiplier,
      .rays_per_entry = per_entry,
      .one = 1.0f,
  };
}

// Byte offset of a launch inside the shared argument buffer. Inline validation and diffuse sit at
// 0 and 12, pipeline validation and diffuse at 24 and 36. The kernel that lists traced entries has
// to write its arguments in this layout.
std::uint64_t ray_arguments_offset(ClipmapRays rays, bool trace_with_ray_query) {
  const std::uint64_t launch = (trace_with_ray_query ? 0 : 2) + (rays == ClipmapRays::Validation ? 0 : 1);
  return launch * kIndirectArgsBytes;
}

// Builds the shader database key, with suffixes in a fixed order: quality, then pipeline, then
// light BVH. High-quality diffuse rays by pipeline with a light BVH give
// "trace-cache-diffuse-rays-high-pipeline-lightbvh".
std::string ray_kernel_name(ClipmapRays rays, GlobalIlluminationQualitySettings quality, bool trace_with_ray_query,
                            bool light_bvh) {
  std::string name = rays == ClipmapRays::Validation ? "trace-cache-validation-rays-" : "trace-cache-diffuse-rays-";
  name += quality_name(quality);
  if (!trace_with_ray_query) name += "-pipeline";
  if (light_bvh) name += "-lightbvh";
  return name;
}

// Works from its arguments alone and touches no graph, so the pass order can be checked without a
// device. The order matters: clears come before the kernels that use the buffers, entries are
// handed out before anything is traced for them, and harmonics are built last from the traced
// data.
std::vector<ClipmapPass> clipmap_update_plan(const ClipmapSettings& settings, const ClipmapCreated& created,
                                             bool light_bvh) {
  std::vector<ClipmapPass> passes;
  const auto fill = [&](bool when, std::string_view name, std::uint32_t value) {
    if (when) passes.push_back({name, ClipmapPassKind::Fill, {}, {}, value});
  };
  const auto dispatch = [&](std::string_view name, std::string kernel, std::array<std::uint32_t, 3> groups) {
    passes.push_back({name, ClipmapPassKind::Dispatch, std::move(kernel), groups, 0});
  };
  // previous_clipmap reads the other way round from the remaining flags: true means history
  // exists. Without history, each word is set to kClipmapEntryCount, one past the last entry
  // index.
  fill(!created.previous_clipmap, "Clear clipmap buffer", kClipmapEntryCount);
  fill(settings.determinism_check, "Clear determinism buffer", 0);
  fill(settings.determinism_check, "Clear determinism index buffer", 0);
  fill(created.determinism_locations, "Clear determinism cache location indices buffer", 0);
  fill(created.lifetime, "Clear initial lifetime data", 0xffffffff);
  fill(created.entry_origins, "Clear cache origins", 0);
  fill(created.spherical_harmonics, "Clear spherical harmonics", 0);
  if (created.allocation) {
    // The allocation buffer is set up by a kernel that receives the entry count, not by a constant
    // fill.
    dispatch("Initialize irradiance cache indices", "initialize-allocation-indices", {kEntryGroups, 1, 1});
  }
  fill(created.cache_data, "Clear cache data", 0);
  fill(created.shadow_mask, "Clear shadow mask data", 0);

  dispatch("Clamp allocation indices", "clamp-allocation-indices", {1, 1, 1});
  dispatch("Update lifetimes", "update-lifetimes", {kEntryGroups, 1, 1});
  dispatch("Update votes", "update-clipmap", update_clipmap_groups(settings.resolution));
  // These three passes form a chain through the per-block buffer: the first writes it, the second
  // rewrites it and the allocation buffer, and the third reads it to give entries. None can move
  // ahead of its predecessor.
  dispatch("Count asked cells", "count-asked-cells", asked_cell_groups(settings.resolution));
  dispatch("Offset asked cells", "offset-asked-cells", {1, 1, 1});
  dispatch("Give asked cells entries", "give-asked-cells-entries", asked_cell_groups(settings.resolution));
  // The prepare pass must come first, since update() creates the indirect argument buffer while
  // recording it and the trace pass then dereferences it.
  if (settings.determinism_check && settings.can_trace) {
    dispatch("Determinism: Prepare indirect origin trace args", "prepare-determinism-trace-origins", {1, 1, 1});
    passes.push_back(
        {"Determinism: Trace cache origins", ClipmapPassKind::DispatchIndirect, "trace-determinism-origins", {}, 0});
  }
  // Runs every update, unlike the clear above that follows creation, so the mask is all zeros
  // whenever the trace below is left out.
  fill(true, "Clear shadow mask", 0);
  if (!settings.skip_shadow_mask && settings.can_trace)
    dispatch("Trace shadow mask", "trace-shadow-mask", {kEntryGroups, 1, 1});

  // Inline tracing runs as an indirect compute dispatch, while pipeline tracing needs an indirect
  // ray launch. Both take their size from the GPU-written argument buffer.
  const auto trace = [&](ClipmapRays rays, std::string_view name) {
    const bool inline_rays = settings.trace_with_ray_query;
    passes.push_back({name,
                      inline_rays ? ClipmapPassKind::DispatchIndirect : ClipmapPassKind::TraceRaysIndirect,
                      ray_kernel_name(rays, settings.quality, inline_rays, light_bvh),
                      {},
                      0,
                      ray_arguments_offset(rays, inline_rays)});
  };
  if (settings.can_trace) {
    // Has to precede both ray passes, because it writes the entry list and the launch arguments
    // they read.
    dispatch("List traced cache entries", "list-traced-cache-entries", {1, 1, 1});
    // Validation goes before diffuse tracing: it reads the cache location buffer that the diffuse
    // pass then overwrites.
    if (settings.validation && settings.validation_rays != 0) {
      trace(ClipmapRays::Validation, "Validate irradiance cache ReSTIR");
    }
    trace(ClipmapRays::Diffuse, "Trace cache diffuse rays");
  }
  // Planned even when the device cannot trace, so the harmonics are still rebuilt from whatever
  // the cache data holds.
  dispatch("Build spherical harmonics", "build-spherical-harmonics", {kEntryGroups, 1, 1});
  return passes;
}

// Constants take the first slot and the buffers follow. Use bind_buffers instead when the pass has
// bound its constants itself.
rg::PassBuilder ClipmapCacheResources::bind_to_pass(rg::PassBuilder builder) const {
  return bind_buffers(std::move(builder).constants(constants));
}

// Binds everything as writable in a fixed order. Passes that need read-only access, such as the
// harmonics build, repeat this same order by hand, so a change here has to be made there too.
rg::PassBuilder ClipmapCacheResources::bind_buffers(rg::PassBuilder builder) const {
  return std::move(builder)
      .write(allocation)
      .write(lifetime)
      .write(entry_origins)
      .write(cache_data)
      .write(shadow_mask)
      .write(spherical_harmonics)
      .write(clipmap);
}

// A null cache still uses up its slots, so bindings added afterwards land in the same place with
// or without a cache.
rg::PassBuilder bind_clipmap_or_empty(rg::PassBuilder builder, const ClipmapCacheResources* cache) {
  if (cache != nullptr) return cache->bind_to_pass(std::move(builder));
  return std::move(builder).bind_empty_n(kClipmapBindingSlots);
}

// Reserves the eight handles once for the cache's lifetime. The buffers behind them are requested
// in update(), where their sizes are known.
ClipmapCache::ClipmapCache(rg::RenderGraphPersistentStore& store) {
  const std::vector<rg::RenderGraphPersistentHandle> handles = store.allocate_persistent_handles(8);
  clipmap_handle = handles[0];
  lifetime_handle = handles[1];
  entry_origins_handle = handles[2];
  allocation_handle = handles[3];
  cache_data_handle = handles[4];
  shadow_mask_handle = handles[5];
  spherical_harmonics_handle = handles[6];
  determinism_locations_handle = handles[7];
}

// Stores the camera and shifts each level's current origin into the previous one before computing
// the new one. Call it once per update, ahead of constants() and update_constants(); a second call
// with the same camera would make every scroll offset zero.
void ClipmapCache::move_levels(const Float3& camera_position, std::uint32_t frame_index,
                               const ClipmapSettings& settings) {
  camera_position_ = camera_position;
  frame_index_ = frame_index;
  for (std::uint32_t level = 0; level < kClipmapLevelCount; ++level) {
    // Must be saved before the axis loop overwrites it.
    previous_origins_[level] = origins_[level];
    for (int axis = 2; axis >= 0; --axis) {
      origins_[level][axis] = level_origin(camera_position[axis], settings.cell_size, settings.resolution, level);
    }
  }
}

// How far each level moved since the last update, in that level's own cells. An origin going from
// -27 to -25 gives 2. A change of cell size or resolution also shows up here, because both feed
// the origins.
std::array<Int3, kClipmapLevelCount> ClipmapCache::scroll_offsets() const {
  std::array<Int3, kClipmapLevelCount> offsets{};
  for (std::uint32_t level = 0; level < kClipmapLevelCount; ++level) {
    for (int axis = 0; axis < 3; ++axis) {
      offsets[level][axis] = wrapping_sub(origins_[level][axis], previous_origins_[level][axis]);
    }
  }
  return offsets;
}

// Camera and frame index come from the last move_levels call, the rest from the settings passed
// in.
ClipmapCacheConstants ClipmapCache::constants(const ClipmapSettings& settings) const {
  return {
      .cell_size = settings.cell_size,
      .resolution = settings.resolution,
      .camera_position = camera_position_,
      .frame_index = frame_index_,
      .determinism_check = settings.determinism_check ? 1u : 0u,
  };
}

// Adds what the vote update needs to relate the previous clipmap to the new one. move_levels does
// not touch previous_camera_position_, so it still holds the older position here.
ClipmapUpdateConstants ClipmapCache::update_constants(const ClipmapSettings& settings) const {
  return {
      .camera_position = camera_position_,
      .previous_camera_position = previous_camera_position_,
      .resolution = settings.resolution,
      .cell_size = settings.cell_size,
      .scroll_offsets = scroll_offsets(),
  };
}

}  // namespace tavik_global_illumination

namespace tavik_global_illumination {

// Records one frame of cache work and returns the buffers for later passes. Nothing runs on the
// GPU during this call; the function only declares resources and passes in the graph.
ClipmapCacheResources ClipmapCache::update(rg::RenderGraph& graph,
                                           const tavik_shader_database::ShaderPipelineSource& pipelines,
                                           const Float3& camera_position, std::uint32_t frame_index,
                                           tavik_render_backend_api_types::ShaderFeatureFlags features,
                                           const ClipmapSceneInputs& scene) {
  using Features = tavik_render_backend_api_types::ShaderFeatureFlags;
  namespace api = tavik_render_backend_api;
  constexpr auto kGpuOnly = api::MemoryLocation::GpuOnly;
  constexpr auto kStorage = api::BufferUsage::Storage;
  ClipmapSettings settings = ClipmapSettings::from_toggles();
  // Without capabilities the toggles' choice of tracing stands.
  if (scene.capabilities != nullptr) fit_tracing_to_device(settings, *scene.capabilities);
  // Both constant blocks below read the state this call updates.
  move_levels(camera_position, frame_index, settings);
  const ClipmapCacheConstants k = constants(settings);
  const ClipmapUpdateConstants update_k = update_constants(settings);
  // The trace passes dereference or bind these inputs, so an absent one stops here and not midway
  // through recording.
  TAVIK_ASSERT(scene.tlas != nullptr && scene.geometry && scene.mesh && scene.scene && scene.sky && scene.lights,
               "the clipmap cache needs every scene input");

  // The graph hands back this frame's buffer and, if there is one, last frame's. The vote update
  // reads the old and writes the new.
  auto [clipmap, previous] =
      graph.persistent_buffer_with_history(clipmap_handle, "Irradiance cache clipmap buffer data",
                                           clipmap_buffer_size(settings.resolution), kGpuOnly, kStorage);
  std::optional<rg::RenderGraphBuffer> origins_to_test;
  std::optional<rg::RenderGraphBuffer> seeds;
  // These buffers exist only while the check is on. Code that dereferences them relies on the plan
  // adding its passes under the same setting.
  if (settings.determinism_check) {
    origins_to_test =
        graph.create_buffer("Determinism origins to test", kDeterminismOriginsBytes, {kGpuOnly, kStorage});
    seeds = graph.create_buffer("Determinism random number seeds", kDeterminismSeedsBytes, {kGpuOnly, kStorage});
  }
  // Fetches a persistent buffer and reports through created whether its contents are new, which is
  // what makes the plan clear it.
  const auto persistent = [&](rg::RenderGraphPersistentHandle handle, const char* name, std::uint64_t entry_bytes,
                              bool& created) {
    auto [buffer, kept] = graph.persistent_buffer(handle, name, entry_bytes, kGpuOnly, kStorage);
    created = !kept;
    return std::move(buffer);
  };
  ClipmapCreated created{.previous_clipmap = previous.has_value()};
  constexpr std::uint64_t kEntries = kClipmapEntryCount;
  rg::RenderGraphBuffer locations = persistent(determinism_locations_handle, "Determinism cache location indices",
                                               kEntries * 4, created.determinism_locations);
  auto lifetime = persistent(lifetime_handle, "Irradiance cache lifetime data", kEntries * 4, created.lifetime);
  auto entry_origins =
      persistent(entry_origins_handle, "Irradiance cache entry origins", kEntries * 16, created.entry_origins);
  auto harmonics = persistent(spherical_harmonics_handle, "Irradiance spherical harmonics", kEntries * 24,
                              created.spherical_harmonics);
  // One word longer than the entry count, unlike the other per-entry buffers.
  auto allocation = persistent(allocation_handle, "Allocation buffer", (kEntries + 1) * 4, created.allocation);
  auto cache_data = persistent(cache_data_handle, "Irradiance cache data", kEntries * 512, created.cache_data);
  auto shadow_mask = persistent(shadow_mask_handle, "Shadow mask", kEntries * 4, created.shadow_mask);
  // Positional initialization: the order has to follow the members of ClipmapCacheResources. The
  // last two stay empty unless tracing is possible.
  ClipmapCacheResources out{
      std::move(allocation),  std::move(lifetime),  std::move(entry_origins), std::move(cache_data),
      std::move(shadow_mask), std::move(harmonics), std::move(clipmap),       k,
      std::nullopt,           std::nullopt};

  // The scene decides on meshlet rendering, whatever the caller's flags say: the bit is stripped
  // first and put back only for a cluster world.
  const Features tracing =
      (features & ~Features::MeshletRendering) | (scene.cluster_world ? Features::MeshletRendering : Features::None);
  std::optional<rg::RenderGraphBuffer> indirect_args;
  std::optional<rg::MutRenderGraphHandle> validation_sbt;
  std::optional<rg::MutRenderGraphHandle> diffuse_sbt;
  // Rebuilds the kernel name from the same settings the plan used, so the pipeline matches both
  // the planned pass and its binding table.
  const auto ray_pipeline = [&](ClipmapRays rays) {
    return pipelines.get_pipeline_with_features(
        ray_kernel_name(rays, settings.quality, settings.trace_with_ray_query, scene.light_bvh), tracing);
  };
  // Binding tables are needed only for pipeline tracing. Inline tracing leaves both optionals
  // empty.
  if (!settings.trace_with_ray_query && settings.can_trace) {
    // Indices into the pipeline's shader groups: ray generation 0, one hit group at 1, and two
    // miss shaders at 2 and 3. The ray pipelines must keep that order.
    const api::ShaderBindingTableRecords records{
        .hit_group_entries = {1}, .miss_entries = {2, 3}, .ray_generation_entry = 0};
    validation_sbt =
        graph.import_shared_resource("Cache validation rays SBT", ray_pipeline(ClipmapRays::Validation), records);
    diffuse_sbt = graph.import_shared_resource("Cache diffuse rays SBT", ray_pipeline(ClipmapRays::Diffuse), records);
  }

  // Maps a clear pass to its buffer by name. A new fill in the plan needs a line here, or
  // recording panics.
  const auto fill_target = [&](std::string_view name) -> const rg::RenderGraphBuffer& {
    if (name == "Clear clipmap buffer") return out.clipmap;
    if (name == "Clear determinism buffer") return *origins_to_test;
    if (name == "Clear determinism index buffer") return *seeds;
    if (name == "Clear determinism cache location indices buffer") return locations;
    if (name == "Clear initial lifetime data") return out.lifetime;
    if (name == "Clear cache origins") return out.entry_origins;
    if (name == "Clear spherical harmonics") return out.spherical_harmonics;
    if (name == "Clear cache data") return out.cache_data;
    if (name == "Clear shadow mask data" || name == "Clear shadow mask") return out.shadow_mask;
    tavik_foundation::panic_missing_value();
  };
  // Consumers outside this function have to check these two optionals, since a device without
  // tracing leaves them empty.
  if (settings.can_trace) {
    out.traced_entries = graph.create_buffer("Traced cache entries", kClipmapTracedListBytes, {kGpuOnly, kStorage});
    out.ray_arguments = graph.create_buffer("Cache ray arguments", kClipmapRayArgumentsBytes,
                                            {kGpuOnly, api::BufferUsage::IndirectArgs});
  }
  const std::uint32_t entry_word[] = {kClipmapEntryCount};
  // One 32-bit word per block, made anew each update.
  const rg::RenderGraphBuffer asked_blocks = graph.create_buffer(
      "Asked cells per block", std::uint64_t{asked_cell_blocks(settings.resolution)} * 4, {kGpuOnly, kStorage});
  // Shared by both ray passes and both ways of tracing. The order of calls fixes the slots, so
  // every branch must use up the same number of them.
  const auto trace_bindings = [&](rg::PassBuilder b, ClipmapRays rays) {
    b = std::move(b).read(*scene.tlas).constants(ray_constants(rays, settings)).constants(k);
    b = out.bind_buffers(std::move(b));
    b = bind_scene_sets(std::move(b), scene);
    b = rg::bind_exactly(std::move(b), scene.sky, kSkyBindingSlots, "sky's bindings");
    // Empty CDF slots come before the BVH, while empty BVH slots come after the CDF, so the light
    // section spans 6 + 5 = 11 slots either way.
    if (scene.light_bvh) b = std::move(b).bind_empty_n(kCdfSlots);
    b = rg::bind_exactly(std::move(b), scene.lights, scene.light_bvh ? kBvhSlots : kCdfSlots, "light bindings");
    if (!scene.light_bvh) b = std::move(b).bind_empty_n(kBvhSlots);
    if (rays == ClipmapRays::Validation) {
      // Validation only reads the locations; the diffuse pass records new ones. Declaring the
      // access correctly lets the graph order the two passes.
      b = std::move(b).read(locations).read_optional(seeds ? &*seeds : nullptr);
    } else {
      b = std::move(b).write(locations);
      b = seeds ? std::move(b).write(*seeds) : std::move(b).bind_empty();
    }
    b = std::move(b).read(*out.traced_entries);
    b = rg::bind_words_exactly(std::move(b), scene.virtual_textures, kVirtualTextureBindingWords, "virtual textures");
    return std::move(b).push_constants({scene.material_model});
  };

  // Passes are recorded in plan order. Branches ending in continue have already submitted their
  // pass; the others fall through to the direct dispatch at the bottom.
  for (const ClipmapPass& pass : clipmap_update_plan(settings, created, scene.light_bvh)) {
    rg::PassBuilder b(graph, rg::DebugName::borrowed(pass.name));
    const std::string_view name = pass.name;
    if (pass.kind == ClipmapPassKind::Fill) {
      std::move(b).clear_buffer(fill_target(name), pass.fill_value);
      continue;
    }
    if (name == "Initialize irradiance cache indices") {
      b = std::move(b).write(out.allocation).push_constants(entry_word);
    } else if (name == "Clamp allocation indices") {
      b = std::move(b).write(out.allocation);
    } else if (name == "Update lifetimes") {
      b = out.bind_buffers(std::move(b).constants(k)).push_constants(entry_word);
    } else if (name == "Update votes") {
      b = std::move(b)
              .constants(update_k)
              .constants(k)
              .read_optional(previous ? &*previous : nullptr)
              .write(out.clipmap)
              .write(out.lifetime);
      // Fills the slot even when the determinism check is off, so the binding layout stays the
      // same.
      b = origins_to_test ? std::move(b).write(*origins_to_test) : std::move(b).bind_empty();
    } else if (name == "Count asked cells") {
      b = std::move(b).constants(k).read(out.clipmap).write(asked_blocks);
    } else if (name == "Offset asked cells") {
      b = std::move(b).constants(k).write(out.allocation).write(asked_blocks);
    } else if (name == "Give asked cells entries") {
      b = out.bind_buffers(std::move(b).constants(k)).read(asked_blocks);
    } else if (name == "Determinism: Prepare indirect origin trace args") {
      // Created while recording this pass and used by the determinism trace that follows it in the
      // plan.
      indirect_args = graph.create_buffer("Determinism GI indirect args", kIndirectArgsBytes,
                                          {kGpuOnly, api::BufferUsage::IndirectArgs});
      std::move(b).read(*origins_to_test).write(*indirect_args).dispatch(pipelines.get_pipeline(pass.kernel), 1, 1, 1);
      continue;
    } else if (name == "Determinism: Trace cache origins") {
      // Bound by hand because the origins are the only cache buffer this pass writes.
      b = rg::bind_exactly(
          rg::bind_exactly(std::move(b).read(*scene.tlas), scene.geometry, geometry_slots(scene), "geometry bindings"),
          scene.mesh, kMeshBufferBindingSlots, "mesh buffer bindings");
      std::move(b)
          .constants(k)
          .read(out.allocation)
          .read(out.lifetime)
          .write(out.entry_origins)
          .read(out.cache_data)
          .read(out.shadow_mask)
          .read(out.spherical_harmonics)
          .read(out.clipmap)
          .read(*origins_to_test)
          .dispatch_indirect(pipelines.get_pipeline_with_features(
                                 pass.kernel, Features::RayQuery |
                                                  (scene.cluster_world ? Features::MeshletRendering : Features::None)),
                             *indirect_args, 0);
      continue;
    } else if (name == "Trace shadow mask") {
      b = std::move(b)
              .read(*scene.tlas)
              .constants(ClipmapShadowMaskConstants{.option = settings.shadow_mask_option ? 1u : 0u})
              .constants(k)
              .read(out.allocation)
              .read(out.lifetime)
              .read(out.entry_origins)
              .read(out.cache_data)
              .write(out.shadow_mask)
              .read(out.spherical_harmonics)
              .read(out.clipmap);
      b = rg::bind_exactly(std::move(b), scene.sky, kSkyBindingSlots, "sky's bindings");
    } else if (name == "List traced cache entries") {
      // Both counts are pushed after clamping, so the launch sizes the kernel writes agree with
      // the constants the ray passes receive.
      const std::uint32_t rays_per_entry[] = {ray_constants(ClipmapRays::Validation, settings).rays_per_entry,
                                              ray_constants(ClipmapRays::Diffuse, settings).rays_per_entry};
      b = out.bind_buffers(std::move(b).constants(k))
              .write(*out.traced_entries)
              .write(*out.ray_arguments)
              .push_constants(rays_per_entry);
    } else if (name == "Build spherical harmonics") {
      b = std::move(b)
              .constants(kClipmapEntryCount)
              .constants(k)
              .read(out.allocation)
              .read(out.lifetime)
              .read(out.entry_origins)
              .read(out.cache_data)
              .read(out.shadow_mask)
              .write(out.spherical_harmonics)
              .read(out.clipmap);
    } else {
      // Every name not matched above ends up here and is treated as a diffuse ray pass unless it
      // is the validation one. A new plan pass therefore needs its own branch.
      const ClipmapRays rays =
          name == "Validate irradiance cache ReSTIR" ? ClipmapRays::Validation : ClipmapRays::Diffuse;
      b = trace_bindings(std::move(b), rays);
      if (pass.kind == ClipmapPassKind::TraceRaysIndirect) {
        // The binding table is present here: the plan uses this kind only when tracing is possible
        // and not inline, the condition under which the tables were imported.
        std::move(b).raytrace_indirect(ray_pipeline(rays),
                                       rays == ClipmapRays::Validation ? *validation_sbt : *diffuse_sbt,
                                       *out.ray_arguments, pass.arguments_offset);
      } else {
        std::move(b).dispatch_indirect(ray_pipeline(rays), *out.ray_arguments, pass.arguments_offset);
      }
      continue;
    }
    // Reached only by passes with fixed group counts from the plan.
    std::move(b).dispatch(pipelines.get_pipeline(pass.kernel), pass.groups[0], pass.groups[1], pass.groups[2]);
  }
  // Comes last, after the constants that depend on the previous frame's state have been taken.
  finish_update();
  return out;
}

}  // namespace tavik_global_illumination

namespace tavik_global_illumination {

// Draws two debug views of the cache with one kernel, told apart by the mode value, and returns
// their textures in mode order. The cache must already have been updated in this graph.
std::vector<rg::RenderGraphTexture> visualize_clipmap(rg::RenderGraph& graph,
                                                      const tavik_shader_database::ShaderPipelineSource& pipelines,
                                                      const ClipmapCacheResources& cache,
                                                      const ClipmapViewInputs& inputs) {
  namespace api = tavik_render_backend_api;
  TAVIK_ASSERT(inputs.view_texture != nullptr && inputs.shading_normals != nullptr && inputs.diffuse_result != nullptr,
               "the clipmap views need the depth, the shading normals and the diffuse result");
  // The views take their size from the depth texture.
  const auto [width, height] = tavik_gpu_shared::resolutions::texture_resolution(inputs.view_texture->desc);
  const auto desc =
      rg::TextureDesc::storage(rg::TextureDimension::d2(width, height), api::TextureFormat::R16g16b16a16Sfloat);
  std::vector<rg::RenderGraphTexture> views;
  views.push_back(graph.create_texture(rg::DebugName::borrowed("New Clipmap Visualization Depth Projected"), desc));
  views.push_back(graph.create_texture(rg::DebugName::borrowed("New Clipmap Visualization votes Projected"), desc));
  constexpr std::array<std::string_view, 2> kPasses = {"Visualize Irradiance Cache", "Visualize Irradiance votes"};
  // mode selects the pass name, the output texture and the kernel's behaviour, so the arrays must
  // keep the same order.
  for (std::uint32_t mode = 0; mode < 2; ++mode) {
    const std::array records{ClipmapVisualizationConstants{.width = width,
                                                           .height = height,
                                                           .mode = mode,
                                                           .camera_position = inputs.camera_position,
                                                           .matrix = inputs.matrix}};
    // A separate upload per mode, since the contents differ between the two passes.
    const rg::RenderGraphBuffer constants = graph.create_buffer_from_data(
        rg::DebugName::borrowed("constants"), api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
        std::span<const ClipmapVisualizationConstants>(records));
    // One group covers 8 by 8 pixels, rounded up to include the edges: 1920 by 1080 gives 240 by
    // 135 groups. The diffuse result is declared as read but takes no binding slot.
    rg::PassBuilder(graph, rg::DebugName::borrowed(kPasses[mode]))
        .read(constants)
        .constants(cache.constants)
        .read(cache.allocation)
        .read(cache.lifetime)
        .read(cache.entry_origins)
        .read(cache.cache_data)
        .read(cache.shadow_mask)
        .read(cache.spherical_harmonics)
        .read(cache.clipmap)
        .read(*inputs.view_texture)
        .read(*inputs.shading_normals)
        .write(views[mode])
        .read_without_binding(*inputs.diffuse_result)
        .dispatch(pipelines.get_pipeline(kClipmapViewKernel), (width + 7) / 8, (height + 7) / 8, 1);
  }
  return views;
}

}  // namespace tavik_global_illumination
