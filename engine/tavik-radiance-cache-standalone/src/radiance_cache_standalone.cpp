#include "tavik_radiance_cache_standalone/radiance_cache_standalone.hpp"

#include <cmath>
#include <cstring>
#include <utility>

#include "tavik_foundation/panic.hpp"
#include "tavik_radiance_cache/toggles.hpp"
#include "tavik_radiance_cache_standalone/toggles.hpp"
#include "tavik_wavefront_path_tracer/toggles.hpp"

namespace tavik_radiance_cache_standalone {

namespace rg = tavik_render_graph;
namespace wf = tavik_wavefront_path_tracer;
namespace rc = tavik_radiance_cache;

namespace {

// The cache's own cell size and the frames a slot may stay unused.
constexpr float kCellSize = 0.016f;
constexpr std::uint32_t kMaxEntryAge = 64;

std::uint32_t ceil_saturated(float value) {
  const float up = std::ceil(value);
  if (std::isnan(up) || up <= 0.0f) return 0;
  if (up >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(up);
}

void copy_matrix(std::array<float, 48>& out, std::size_t slot, const glm::mat4& matrix) {
  std::memcpy(out.data() + slot * 16, &matrix[0][0], 16 * sizeof(float));
}

}  // namespace

CacheExtent cache_extent(std::uint32_t render_width, std::uint32_t render_height, float scale) {
  return {ceil_saturated(static_cast<float>(render_width) * scale),
          ceil_saturated(static_cast<float>(render_height) * scale)};
}

rc::RadianceCacheCreateInfo cache_create_info(CacheExtent extent) {
  const rc::RadianceCacheSettings settings = rc::RadianceCacheSettings::from_toggles();
  return {.grid_float_a = kCellSize,
          .grid_count_a = settings.grid_count_a,
          .grid_count_b = settings.grid_count_b,
          .grid_float_b = kCellSize,
          .max_entry_age = kMaxEntryAge,
          .path_capacity = extent.width * extent.height};
}

wf::WavefrontPathTracerConstants trace_settings(const tavik_camera::CameraMatrices& camera, std::uint32_t frame_counter,
                                                CacheExtent extent, std::uint32_t light_sampling) {
  wf::WavefrontPathTracerConstants settings;
  // The tracer's kernels read these three, in this order.
  copy_matrix(settings.camera_matrices, 0, camera.world_to_clip);
  copy_matrix(settings.camera_matrices, 1, camera.clip_to_world);
  copy_matrix(settings.camera_matrices, 2, camera.view_to_world);
  settings.frame_counter = frame_counter;
  settings.reserved = 0;
  settings.accumulation_width = settings.render_width = extent.width;
  settings.accumulation_height = settings.render_height = extent.height;
  settings.bounces = kBounces.get();
  settings.samples_per_pixel = 1;
  settings.one = 1.0f;
  settings.light_sampling = light_sampling;
  settings.settings_flags = 9;
  settings.accumulated_frames = 0;
  settings.always_one = 1;
  settings.hash_grid_value = 1.0f;
  settings.hash_grid_flag = rc::kTracerFlag.get() ? 1 : 0;
  settings.caller_flag = wf::kStandaloneCacheFlag.get() ? 1 : 0;
  return settings;
}

std::expected<RadianceCacheStandalone, std::string> RadianceCacheStandalone::create(
    const tavik_render_backend_api::Device& device, rg::RenderGraphPersistentStore& store, CacheExtent extent) {
  rc::RadianceCache cache(store, cache_create_info(extent));
  auto tracer = wf::WavefrontPathTracer::create(device, store);
  if (!tracer) return std::unexpected(std::string(kTracerCreateFailure) + ": " + tracer.error());
  const wf::WavefrontAccumulation history = wf::WavefrontAccumulation::create(store);
  return RadianceCacheStandalone(std::move(cache), *tracer, history, extent);
}

RadianceCacheStandaloneOutput RadianceCacheStandalone::render(const RadianceCacheStandaloneFrame& frame,
                                                              std::uint32_t light_sampling) {
  TAVIK_ASSERT(
      frame.graph != nullptr && frame.shaders != nullptr && frame.camera != nullptr && frame.accumulation != nullptr,
      "the standalone radiance cache needs the frame's graph, shaders, camera and accumulation");
  rg::RenderGraph& graph = *frame.graph;
  const tavik_camera::CameraMatrices& camera = *frame.camera;
  const wf::WavefrontPathTracerConstants settings =
      trace_settings(camera, frame.frame_counter, extent_, light_sampling);
  const wf::PrimaryRayQueue queue = wf::create_primary_queue(graph, extent_.width, extent_.height);
  wf::WavefrontPathTracer::write_camera_rays(graph, *frame.shaders, settings, queue);

  const glm::vec4& position = camera.position;
  const glm::vec4 view_axis = camera.view_to_world[2];
  rc::HashGridCache buffers = cache_.create_buffers(
      graph, *frame.shaders, {{position.x, position.y, position.z}, {view_axis.x, view_axis.y, view_axis.z}},
      frame.frame_counter);

  if (!frame.world.mesh_bindings) TAVIK_PANIC("classical world builds mesh bindings");
  wf::WavefrontPathTracingBindings tracing = frame.world;
  tracing.primary_queue = &queue;
  tracing.constants = &settings;
  tracing.hash_grid = &buffers;
  const rg::RenderGraphBuffer accumulated = tracer_.trace_paths(graph, *frame.shaders, tracing, false, 0);
  rg::RenderGraphTexture resolved = wf::WavefrontPathTracer::resolve(
      history_, graph, *frame.shaders, settings, accumulated, frame.accumulation->reset_requested());
  return {std::move(buffers), std::move(resolved)};
}

}  // namespace tavik_radiance_cache_standalone
