#pragma once
// The hybrid renderer's `hash-grid` and `nrc` backing caches: the standalone
// radiance cache, which the wavefront path tracer fills every frame at a
// fraction of the render extent, and the standalone neural radiance cache,
// which trains on the wavefront tracer's camera paths and answers the
// diffuse GI rays' queries. At most one of them exists at a time.
//
// Render thread only, while the frame's graph is built. A cache that cannot
// be made is reported once and the frame goes on without it; the renderer
// tries again only after the choice changes.

#include <cstdint>
#include <optional>
#include <string>

#include "tavik_camera/camera.hpp"
#include "tavik_global_illumination/diffuse_irradiance.hpp"
#include "tavik_hybrid_renderer/settings_types.hpp"
#include "tavik_nrc/standalone_nrc.hpp"
#include "tavik_path_tracer/path_tracer.hpp"
#include "tavik_radiance_cache_standalone/radiance_cache_standalone.hpp"
#include "tavik_ray_traced_reflections/reflections.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

namespace tavik_hybrid_renderer {

// The standalone NRC's extent: per axis the larger of the diffuse GI's and
// the reflections' trace extents, each the render extent shifted by its
// resolution toggle.
tavik_nrc::Resolution standalone_nrc_resolution(std::uint32_t width, std::uint32_t height);

// What one frame of the caches reads; the world is the tracer's bindings less
// the queue and the constants, which the caches make.
struct StandaloneCacheFrame {
  tavik_render_backend_api::Device* device = nullptr;
  tavik_render_graph::RenderGraph* graph = nullptr;
  const tavik_shader_database::ShaderPipelineSource* shaders = nullptr;
  const tavik_camera::Camera* camera = nullptr;
  std::uint32_t frame_index = 0;
  tavik_wavefront_path_tracer::WavefrontPathTracingBindings world{};
  // Absent: the frame asks for no accumulation reset.
  const tavik_temporal_accumulation::TemporalAccumulation* accumulation = nullptr;
  // The world's bounds, which the neural cache maps onto its encoding's range.
  tavik_nrc::NrcSceneBounds scene_bounds{};
};

// The diffuse GI's part of the neural cache in one frame: the inference
// buffers its rays write their queries into, and the injection of the
// answers. Valid while the frame's graph is built.
struct NrcDiffuseGi {
  tavik_nrc::NrcBindings buffers;
};

class StandaloneCaches {
 public:
  // Makes exactly the cache of `choice` exist (none for the clipmap or no
  // cache). A creation failure is returned, once per choice; the renderer
  // then runs without that cache.
  std::expected<void, std::string> prepare(GlobalIlluminationBackingCache choice,
                                           tavik_render_backend_api::Device& device,
                                           tavik_render_graph::RenderGraph& graph, std::uint32_t width,
                                           std::uint32_t height);

  // The neural cache's tracing and training of this frame; nothing without
  // the cache. Its paths go through the wavefront tracer, or with toggle
  // 675cc34108b63fec off through the ray-tracing-pipeline tracer.
  void update_nrc(const StandaloneCacheFrame& frame);
  // The radiance cache's buffers of this frame, filled by the tracer; none without the cache.
  std::optional<tavik_radiance_cache::HashGridCache> render_hash_grid(const StandaloneCacheFrame& frame);

  // The inference buffers of the diffuse GI rays; none without the neural cache.
  std::optional<NrcDiffuseGi> prepare_diffuse_gi(tavik_render_graph::RenderGraph& graph) const;
  // Fills the diffuse GI inputs' NRC binder and injection from `gi`, which must outlive the GI call.
  void bind_diffuse_gi(const NrcDiffuseGi& gi, tavik_global_illumination::DiffuseIrradianceInputs& inputs);
  // The reflections' part of the neural cache: their inference buffers,
  // made after their trace, and the injection of the answers; none without
  // the neural cache. Valid while the frame's graph is built.
  std::optional<tavik_ray_traced_reflections::ReflectionNrc> reflections_nrc();

  bool has_hash_grid() const { return hash_grid_.has_value(); }
  bool has_nrc() const { return nrc_.has_value(); }
  const tavik_radiance_cache_standalone::RadianceCacheStandalone* hash_grid() const {
    return hash_grid_ ? &*hash_grid_ : nullptr;
  }
  const tavik_nrc::StandaloneNrc* nrc() const { return nrc_ ? &*nrc_ : nullptr; }
  // For the cache's editor, which edits it between frames.
  tavik_nrc::StandaloneNrc* nrc() { return nrc_ ? &*nrc_ : nullptr; }

 private:
  std::optional<tavik_radiance_cache_standalone::RadianceCacheStandalone> hash_grid_;
  std::optional<tavik_nrc::StandaloneNrc> nrc_;
  std::optional<tavik_wavefront_path_tracer::WavefrontPathTracer> nrc_tracer_;
  // The neural cache's ray-tracing-pipeline tracer, made with the first frame
  // that asks for it on a device that has pipelines; the wavefront tracer
  // stands in elsewhere, said once.
  std::optional<tavik_path_tracer::PathTracer> nrc_pipeline_tracer_;
  bool warned_no_pipeline_tracer_ = false;

  // The tracer the neural cache's paths of `request` go through this frame.
  void trace_nrc_paths(const StandaloneCacheFrame& frame, const tavik_nrc::StandaloneNrcTrace& request);
  const tavik_path_tracer::PathTracer* nrc_pipeline_tracer(const StandaloneCacheFrame& frame);
  // The choice whose cache could not be made; not tried again until the choice changes.
  std::optional<GlobalIlluminationBackingCache> failed_;
  tavik_temporal_accumulation::TemporalAccumulation no_reset_;
};

}  // namespace tavik_hybrid_renderer
