#pragma once
// The radiance cache the pipeline and wavefront path-tracing frames trace
// with: the neural radiance cache while toggle `d70d22b776f78269` is set,
// the hash-grid radiance cache otherwise. Each frame `choose` makes the
// chosen cache exist (a neural cache made for another render size is made
// anew), then `frame_bindings` gives this frame's buffers and the values the
// tracers' constants carry. A neural cache that cannot be made is reported
// once and the frames trace with the hash-grid cache until the request
// changes (size, bounces, samples, or the toggle switched off and on).
//
// Render thread only, while the frame's graph is built.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tavik_camera/camera.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_nrc/create_info.hpp"
#include "tavik_nrc/frame_buffers.hpp"
#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_nrc/scene_scale.hpp"
#include "tavik_radiance_cache/radiance_cache.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace orsane_path_tracing_frame {

// The hash-grid cache of one frame owner, sized by a fraction of the render extent.
struct RadianceCacheState {
  std::optional<tavik_radiance_cache::RadianceCache> cache;
  std::uint32_t capacity = 0;
  float fraction = 0.1f;
};

// ceil(width × height × fraction), saturated.
std::uint32_t hash_grid_capacity(std::uint32_t width, std::uint32_t height, float fraction);

// With toggle `c604325b68207823` off: no cache, capacity 0, none. Otherwise
// the cache is made anew when its capacity changes, and this frame's upkeep
// passes are recorded; returns the frame's buffers.
std::optional<tavik_radiance_cache::HashGridCache> prepare_hash_grid(
    RadianceCacheState& state, tavik_render_graph::RenderGraph& graph,
    const tavik_shader_database::ShaderPipelineSource& shaders, const tavik_camera::CameraMatrices& camera,
    std::uint32_t frame_counter, std::uint32_t width, std::uint32_t height);

// What the tracers get from the cache in one frame.
struct PathTracerCacheBindings {
  std::optional<tavik_radiance_cache::HashGridCache> hash_grid;
  std::optional<tavik_nrc::NrcBindings> nrc_frame_buffers;
  // The hash-grid capacity fraction; 0 with the neural cache.
  float cache_value = 0.0f;
  // Toggle `811b0f81eb3bb2ba`; 0 with the hash-grid cache.
  float nrc_value = 0.0f;
  // Toggle `f7d12b0a4055f365`; false with the neural cache.
  bool cache_flag = false;
  // Toggle `219bb96bcf6e1fd2`; false with the hash-grid cache.
  bool nrc_flag = false;
};

// How a tracer asks for the neural cache.
struct NrcRequest {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool deferred = false;
  std::uint32_t spp = 1;
  std::uint32_t bounces = 0;
  friend bool operator==(const NrcRequest&, const NrcRequest&) = default;
};

inline constexpr std::string_view kNrcCreateFailure = "failed to create the neural radiance cache from `nrc-config`";
// The label of the neural cache's per-frame buffers, for both tracers.
inline constexpr std::string_view kNrcFrameLabel = "WFPT inference+training";

class PathTracerRadianceCache {
 public:
  enum class Kind : std::uint8_t { Neural, HashGrid, Empty };

  // Makes the cache of this frame's choice exist.
  void choose(bool nrc_enabled, const NrcRequest& request, tavik_render_graph::RenderGraph& graph,
              tavik_render_backend_api::Device& device);

  // This frame's buffers and constant values; `choose` ran before. The
  // neural cache's configuration is re-applied first (a refused edit is
  // reported once and the cache keeps its configuration).
  PathTracerCacheBindings frame_bindings(tavik_render_graph::RenderGraph& graph,
                                         tavik_render_backend_api::Device& device,
                                         const tavik_shader_database::ShaderPipelineSource& shaders,
                                         const tavik_camera::CameraMatrices& camera, std::uint32_t frame_counter,
                                         const tavik_nrc::NrcSceneBounds& scene_bounds, const NrcRequest& request);

  // Trains the neural cache on the paths traced into `buffers`.
  void train(tavik_render_graph::RenderGraph& graph, const tavik_shader_database::ShaderPipelineSource& shaders,
             const tavik_nrc::NrcBindings& buffers);

  // The "Nrc Editor" of the neural cache while that is the cache in use; its
  // edits record into `graph`. True when an edit changed the cache. Nothing
  // with the hash-grid cache or none.
  bool editor_window(tavik_interface::ExtendedContext& ui, bool* open, tavik_render_graph::RenderGraph& graph,
                     tavik_render_backend_api::Device& device,
                     const tavik_shader_database::ShaderPipelineSource& shaders);

  Kind kind() const;
  tavik_nrc::NeuralRadianceCache* neural() { return std::get_if<tavik_nrc::NeuralRadianceCache>(&slot_); }
  const tavik_nrc::NeuralRadianceCache* neural() const { return std::get_if<tavik_nrc::NeuralRadianceCache>(&slot_); }
  const RadianceCacheState* hash_grid() const { return std::get_if<RadianceCacheState>(&slot_); }

 private:
  std::variant<std::monostate, tavik_nrc::NeuralRadianceCache, RadianceCacheState> slot_;
  // The request whose neural cache could not be made; not tried again while it stays.
  std::optional<NrcRequest> refused_;
  bool config_refusal_reported_ = false;
};

}  // namespace orsane_path_tracing_frame
