#include "tavik_global_illumination/clipmap_cache.hpp"

#include <algorithm>
#include <cmath>

namespace tavik_global_illumination {

namespace {

// Rays per entry a ray kernel may take.
constexpr std::uint32_t kMaxRaysPerEntry = 16;
// Threads per group of the per-entry kernels and of the inline ray kernels.
constexpr std::uint32_t kEntryGroups = 256;
constexpr std::uint32_t kRayGroupSize = 64;

// The largest f32 that still fits an i32; anything above saturates.
constexpr float kMaxExactFloat = 2147483520.0f;
constexpr float kMinFloat = -2147483648.0f;

std::int32_t saturating_int(float value) {
  if (std::isnan(value)) return 0;
  if (value > kMaxExactFloat) return INT32_MAX;
  if (value < kMinFloat) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

std::int32_t wrapping_sub(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::string_view quality_name(GlobalIlluminationQualitySettings quality) {
  switch (quality) {
    case GlobalIlluminationQualitySettings::Low: return "low";
    case GlobalIlluminationQualitySettings::Medium: return "medium";
    case GlobalIlluminationQualitySettings::High: break;
  }
  return "high";
}

}  // namespace

ClipmapSettings ClipmapSettings::from_toggles() {
  return {
      .resolution = kClipmapResolution.get(),
      .cell_size = kClipmapVoxelSize.get(),
      .diffuse_rays = kClipmapSampleCount.get(),
      .validation_rays = kClipmapValidationCount.get(),
      .validation = kClipmapValidation.get(),
      // Registered under the cache's tracing-form identifier.
      .trace_with_ray_query = kClipmapCache.get(),
      .quality = kClipmapTraceQuality.get(),
      .skip_shadow_mask = kClipmapSkipShadowMask.get(),
      .shadow_mask_option = kClipmapUpdateFlag.get(),
      .determinism_check = kClipmapDeterminismCheck.get(),
      .indirect_light_multiplier = kIndirectLightMultiplier.get(),
  };
}

std::uint64_t clipmap_buffer_size(std::uint32_t resolution) {
  const std::uint64_t r = resolution;
  return r * r * r * kClipmapLevelCount * 4;
}

std::int32_t level_origin(float position, float cell_size, std::uint32_t resolution, std::uint32_t level) {
  const float size = cell_size * static_cast<float>(1u << level);
  const std::int32_t half = static_cast<std::int32_t>(resolution) / 2;
  return wrapping_sub(saturating_int(std::floor(position / size)), half);
}

std::array<std::uint32_t, 3> update_clipmap_groups(std::uint32_t resolution) {
  const std::uint32_t g = (resolution + 3) / 4;
  return {kClipmapLevelCount * g, g, g};
}

ClipmapRayConstants ray_constants(ClipmapRays rays, const ClipmapSettings& settings) {
  const std::uint32_t wanted = rays == ClipmapRays::Validation ? settings.validation_rays : settings.diffuse_rays;
  std::uint32_t per_entry = std::min(wanted, kMaxRaysPerEntry);
  if (rays == ClipmapRays::Diffuse) per_entry = std::max(per_entry, 1u);
  return {
      .ray_count = per_entry * kClipmapEntryCount,
      .skip_shadow_mask = settings.skip_shadow_mask ? 1u : 0u,
      .indirect_light_multiplier = settings.indirect_light_multiplier,
      .rays_per_entry = per_entry,
      .one = 1.0f,
  };
}

std::string ray_kernel_name(ClipmapRays rays, GlobalIlluminationQualitySettings quality, bool trace_with_ray_query,
                            bool light_bvh) {
  std::string name = rays == ClipmapRays::Validation ? "trace-cache-validation-rays-" : "trace-cache-diffuse-rays-";
  name += quality_name(quality);
  if (!trace_with_ray_query) name += "-pipeline";
  if (light_bvh) name += "-lightbvh";
  return name;
}

std::vector<ClipmapPass> clipmap_update_plan(const ClipmapSettings& settings, const ClipmapCreated& created,
                                             bool light_bvh) {
  std::vector<ClipmapPass> passes;
  const auto fill = [&](bool when, std::string_view name, std::uint32_t value) {
    if (when) passes.push_back({name, ClipmapPassKind::Fill, {}, {}, value});
  };
  const auto dispatch = [&](std::string_view name, std::string kernel, std::array<std::uint32_t, 3> groups) {
    passes.push_back({name, ClipmapPassKind::Dispatch, std::move(kernel), groups, 0});
  };
  fill(!created.previous_clipmap, "Clear clipmap buffer", kClipmapEntryCount);
  fill(settings.determinism_check, "Clear determinism buffer", 0);
  fill(settings.determinism_check, "Clear determinism index buffer", 0);
  fill(created.determinism_locations, "Clear determinism cache location indices buffer", 0);
  fill(created.lifetime, "Clear initial lifetime data", 0xffffffff);
  fill(created.entry_origins, "Clear cache origins", 0);
  fill(created.spherical_harmonics, "Clear spherical harmonics", 0);
  if (created.allocation) {
    dispatch("Initialize irradiance cache indices", "initialize-allocation-indices", {kEntryGroups, 1, 1});
  }
  fill(created.cache_data, "Clear cache data", 0);
  fill(created.shadow_mask, "Clear shadow mask data", 0);

  dispatch("Clamp allocation indices", "clamp-allocation-indices", {1, 1, 1});
  dispatch("Update lifetimes", "update-lifetimes", {kEntryGroups, 1, 1});
  dispatch("Update votes", "update-clipmap", update_clipmap_groups(settings.resolution));
  if (settings.determinism_check) {
    dispatch("Determinism: Prepare indirect origin trace args", "prepare-determinism-trace-origins", {1, 1, 1});
    passes.push_back(
        {"Determinism: Trace cache origins", ClipmapPassKind::DispatchIndirect, "trace-determinism-origins", {}, 0});
  }
  fill(true, "Clear shadow mask", 0);
  if (!settings.skip_shadow_mask) dispatch("Trace shadow mask", "trace-shadow-mask", {kEntryGroups, 1, 1});

  const auto trace = [&](ClipmapRays rays, std::string_view name) {
    const std::uint32_t n = ray_constants(rays, settings).ray_count;
    std::string kernel = ray_kernel_name(rays, settings.quality, settings.trace_with_ray_query, light_bvh);
    if (settings.trace_with_ray_query) {
      dispatch(name, std::move(kernel), {(n + kRayGroupSize - 1) / kRayGroupSize, 1, 1});
    } else {
      passes.push_back({name, ClipmapPassKind::TraceRays, std::move(kernel), {n, 1, 1}, 0});
    }
  };
  if (settings.validation && settings.validation_rays != 0) {
    trace(ClipmapRays::Validation, "Validate irradiance cache ReSTIR");
  }
  trace(ClipmapRays::Diffuse, "Trace cache diffuse rays");
  dispatch("Build spherical harmonics", "build-spherical-harmonics", {kEntryGroups, 1, 1});
  return passes;
}

rg::PassBuilder ClipmapCacheResources::bind_to_pass(rg::PassBuilder builder) const {
  return std::move(builder)
      .constants(constants)
      .write(allocation)
      .write(lifetime)
      .write(entry_origins)
      .write(cache_data)
      .write(shadow_mask)
      .write(spherical_harmonics)
      .write(clipmap);
}

rg::PassBuilder bind_clipmap_or_empty(rg::PassBuilder builder, const ClipmapCacheResources* cache) {
  if (cache != nullptr) return cache->bind_to_pass(std::move(builder));
  return std::move(builder).bind_empty_n(kClipmapBindingSlots);
}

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

void ClipmapCache::move_levels(const Float3& camera_position, std::uint32_t frame_index,
                               const ClipmapSettings& settings) {
  camera_position_ = camera_position;
  frame_index_ = frame_index;
  for (std::uint32_t level = 0; level < kClipmapLevelCount; ++level) {
    previous_origins_[level] = origins_[level];
    for (int axis = 2; axis >= 0; --axis) {
      origins_[level][axis] = level_origin(camera_position[axis], settings.cell_size, settings.resolution, level);
    }
  }
}

std::array<Int3, kClipmapLevelCount> ClipmapCache::scroll_offsets() const {
  std::array<Int3, kClipmapLevelCount> offsets{};
  for (std::uint32_t level = 0; level < kClipmapLevelCount; ++level) {
    for (int axis = 0; axis < 3; ++axis) {
      offsets[level][axis] = wrapping_sub(origins_[level][axis], previous_origins_[level][axis]);
    }
  }
  return offsets;
}

ClipmapCacheConstants ClipmapCache::constants(const ClipmapSettings& settings) const {
  return {
      .cell_size = settings.cell_size,
      .resolution = settings.resolution,
      .camera_position = camera_position_,
      .frame_index = frame_index_,
      .determinism_check = settings.determinism_check ? 1u : 0u,
  };
}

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
