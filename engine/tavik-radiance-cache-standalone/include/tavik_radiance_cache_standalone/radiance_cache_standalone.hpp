#pragma once
// `RadianceCacheStandalone`: the hash-grid radiance cache of the hybrid
// renderer's `hash-grid` backing cache, filled once per frame by the
// wavefront path tracer tracing camera paths at a small fraction of the
// render extent. `render` returns the frame's cache buffers, which the
// lighting passes then read, and the tracer's resolved image.
//
// Render thread only, while the frame's graph is built. The cache's state and
// the accumulation history persist through their persistent handles; a
// device the tracer cannot run on is refused at creation.

#include <cstdint>
#include <expected>
#include <string>

#include "tavik_camera/camera.hpp"
#include "tavik_radiance_cache/radiance_cache.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

namespace tavik_radiance_cache_standalone {

inline constexpr std::string_view kTracerCreateFailure = "failed to create path tracer for standalone radiance cache";

struct CacheExtent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const CacheExtent&, const CacheExtent&) = default;
};

// Per axis ceil(scale × d), converted with saturation (NaN and negatives give 0).
CacheExtent cache_extent(std::uint32_t render_width, std::uint32_t render_height, float scale);

// The radiance cache's create information: the toggles' grid counts, the
// cache's own cell size and age, and one path a texel of the extent.
tavik_radiance_cache::RadianceCacheCreateInfo cache_create_info(CacheExtent extent);

// The tracer's per-frame block for the cache's camera trace: the camera's
// world-to-clip, clip-to-world and camera-to-world matrices, one sample of
// the bounce toggle's length at the cache extent, and the two tracer flags.
tavik_wavefront_path_tracer::WavefrontPathTracerConstants trace_settings(const tavik_camera::CameraMatrices& camera,
                                                                         std::uint32_t frame_counter,
                                                                         CacheExtent extent,
                                                                         std::uint32_t light_sampling);

// What one frame's trace reads; the world's bindings are the tracer's, less
// the queue and the block, which the cache makes.
struct RadianceCacheStandaloneFrame {
  tavik_render_graph::RenderGraph* graph = nullptr;
  const tavik_shader_database::ShaderPipelineSource* shaders = nullptr;
  const tavik_camera::CameraMatrices* camera = nullptr;
  std::uint32_t frame_counter = 0;
  const tavik_temporal_accumulation::TemporalAccumulation* accumulation = nullptr;
  tavik_wavefront_path_tracer::WavefrontPathTracingBindings world{};
};

struct RadianceCacheStandaloneOutput {
  tavik_radiance_cache::HashGridCache cache;
  tavik_render_graph::RenderGraphTexture resolved;
};

class RadianceCacheStandalone {
 public:
  // Takes the radiance cache's handles, then the tracer's, then the
  // accumulation history's, consecutively. The error is `kTracerCreateFailure`
  // followed by the tracer's.
  static std::expected<RadianceCacheStandalone, std::string> create(
      const tavik_render_backend_api::Device& device, tavik_render_graph::RenderGraphPersistentStore& store,
      CacheExtent extent);

  // Stops the program when the frame has no mesh bindings: the cache's paths
  // are traced against the classical world only.
  RadianceCacheStandaloneOutput render(const RadianceCacheStandaloneFrame& frame, std::uint32_t light_sampling);

  CacheExtent extent() const { return extent_; }
  const tavik_radiance_cache::RadianceCache& cache() const { return cache_; }
  const tavik_wavefront_path_tracer::WavefrontPathTracer& tracer() const { return tracer_; }
  const tavik_wavefront_path_tracer::WavefrontAccumulation& history() const { return history_; }

 private:
  RadianceCacheStandalone(tavik_radiance_cache::RadianceCache cache,
                          tavik_wavefront_path_tracer::WavefrontPathTracer tracer,
                          tavik_wavefront_path_tracer::WavefrontAccumulation history, CacheExtent extent)
      : cache_(std::move(cache)), tracer_(tracer), history_(history), extent_(extent) {}

  tavik_radiance_cache::RadianceCache cache_;
  tavik_wavefront_path_tracer::WavefrontPathTracer tracer_;
  tavik_wavefront_path_tracer::WavefrontAccumulation history_;
  CacheExtent extent_;
};

}  // namespace tavik_radiance_cache_standalone
