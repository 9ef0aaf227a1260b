#pragma once
// `StandaloneNrc`: a neural radiance cache that lives beside the hybrid frame
// renderer. Each frame `update` traces the cache's own training paths from
// the camera, trains on them and, when asked, renders a debug view of what
// the cache predicts at the first surfaces. The lighting passes that read it
// (diffuse GI, reflections) then make inference buffers with
// `prepare_inference_buffers`, write their queries into them and call one
// injection, which runs the network and writes the predicted radiance into
// their own output.
//
// The cache does not trace by itself: the frame's path tracer is handed in
// as `StandaloneNrcFrame::trace`, which records camera paths at the given
// resolution into the given buffers (training vertices into training-only
// buffers, first-hit queries into inference-only ones). A frame without a
// top-level structure or the classical world's mesh bindings is skipped,
// with one warning per cache.
//
// Render thread only, while the frame's graph is built; nothing executes here.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tavik_nrc/neural_radiance_cache.hpp"
#include "tavik_nrc/scene_scale.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"

namespace tavik_nrc {

inline constexpr std::string_view kStandaloneNrcCreateFailure =
    "failed to create neural radiance cache for standalone nrc";
inline constexpr std::string_view kStandaloneUpdateLabel = "Standalone NRC update";
inline constexpr std::string_view kStandaloneDebugLabel = "Standalone NRC debug render";
inline constexpr std::string_view kDiffuseGiLabel = "Diffuse GI";
inline constexpr std::string_view kReflectionsLabel = "Reflections";
inline constexpr std::string_view kDebugEncodedInputTexture = "Standalone nrc one blob debug texture";
inline constexpr std::string_view kDepthProjectedRadiance = "NRC depth projected radiance";
inline constexpr std::string_view kDiffuseGiResult = "NRC inject_radiance_for_diffuse_gi result";
inline constexpr std::string_view kReflectionsResult = "NRC inject_radiance_for_reflections result";
inline constexpr std::string_view kInjectDiffuseGiPass = "NRC inject radiance for diffuse gi";
inline constexpr std::string_view kInjectReflectionsPass = "NRC inject radiance for reflections";
inline constexpr std::string_view kInjectDiffuseGiPipeline = "inject-radiance-for-diffuse-gi";
inline constexpr std::string_view kInjectReflectionsPipeline = "inject-radiance-for-reflections";
inline constexpr std::string_view kVisualizeRawOutputPipeline = "nrc-visualize-raw-output";
// Queries per group of the diffuse-GI injection; pixels per group side of the image passes.
inline constexpr std::uint32_t kInjectQueryGroup = 64;
inline constexpr std::uint32_t kInjectPixelGroup = 8;

// One camera trace the standalone cache asks of the frame's path tracer.
struct StandaloneNrcTrace {
  const NrcBindings* buffers = nullptr;
  Resolution resolution{};
  std::uint32_t bounces = 0;
  // Inference-only buffers (the debug render's first-hit queries); otherwise training paths.
  bool inference = false;
  // The wavefront tracer (toggle 675cc34108b63fec); otherwise the pipeline tracer.
  bool wavefront = true;
};

// What one `update` reads from the hybrid renderer's frame.
struct StandaloneNrcFrame {
  const tavik_nn::Pipelines* pipelines = nullptr;
  NrcSceneBounds scene_bounds{};
  bool has_tlas = false;
  bool has_mesh_bindings = false;
  std::function<void(const StandaloneNrcTrace&)> trace{};
};

struct DiffuseGiInjection {
  const NrcBindings* buffers = nullptr;
  // "Diffuse Ray and results buffer": 16 bytes a ray, radiance rgb first.
  const tavik_render_graph::RenderGraphBuffer* output = nullptr;
  std::uint32_t query_count = 0;
  std::optional<Resolution> debug_size{};
};

class StandaloneNrc {
 public:
  // `kStandaloneNrcCreateFailure` followed by the cache's error (a bounce
  // toggle below 2, a configuration the device cannot run, a zero size).
  static std::expected<StandaloneNrc, std::string> create(tavik_render_backend_api::Device& device,
                                                          tavik_render_graph::RenderGraph& graph,
                                                          Resolution resolution);

  // One frame of tracing and training, then the debug render when toggle
  // 66b0088151128927 is on. A configuration the cache refuses keeps the old one.
  void update(tavik_render_graph::RenderGraph& graph, tavik_render_backend_api::Device& device,
              const StandaloneNrcFrame& frame);

  // Inference-only buffers under `label`, their counter and ids cleared.
  NrcBindings prepare_inference_buffers(tavik_render_graph::RenderGraph& graph, std::string_view label) const;

  // The network's answers written into the rays named by the vertex ids.
  void inject_radiance_for_diffuse_gi(tavik_render_graph::RenderGraph& graph, const tavik_nn::Pipelines& pipelines,
                                      const DiffuseGiInjection& request);
  // The answers written into `target` ("Reflection Incoming Radiance") at the
  // pixels whose vertex ids name a query; `hits` is read by the kernel.
  void inject_radiance_for_reflections(tavik_render_graph::RenderGraph& graph, const tavik_nn::Pipelines& pipelines,
                                       const NrcBindings& buffers, const tavik_render_graph::RenderGraphTexture& target,
                                       const tavik_render_graph::RenderGraphTexture& hits, std::uint32_t width,
                                       std::uint32_t height);

  // The injection passes alone, over a radiance tensor the caller has.
  static void record_diffuse_gi_injection(tavik_render_graph::RenderGraph& graph, const tavik_nn::Pipelines& pipelines,
                                          const tavik_nn::Tensor& radiance,
                                          const tavik_render_graph::RenderGraphBuffer& vertex_ids,
                                          const tavik_render_graph::RenderGraphBuffer& output,
                                          std::uint32_t query_count);
  static void record_reflections_injection(tavik_render_graph::RenderGraph& graph, const tavik_nn::Pipelines& pipelines,
                                           const tavik_nn::Tensor& radiance,
                                           const tavik_render_graph::RenderGraphBuffer& vertex_ids,
                                           const tavik_render_graph::RenderGraphTexture& target,
                                           const tavik_render_graph::RenderGraphTexture& hits, std::uint32_t width,
                                           std::uint32_t height);

  // An `R8g8b8a8Unorm` image named `label` of the radiance at each pixel's
  // query (black where none), for the render graph's debug composer.
  static void visualize_raw_output(std::string_view label, tavik_render_graph::RenderGraph& graph,
                                   const tavik_nn::Pipelines& pipelines,
                                   const tavik_render_graph::RenderGraphBuffer& vertex_ids, std::uint32_t width,
                                   std::uint32_t height, const tavik_nn::Tensor& radiance);

  // The "Nrc Editor" window of this cache (`NeuralRadianceCache::editor_window`).
  void editor_window(tavik_interface::ExtendedContext& ui, bool* open, bool& changed,
                     const tavik_nn::Pipelines& pipelines, tavik_render_graph::RenderGraph& graph,
                     tavik_render_backend_api::Device& device) {
    NeuralRadianceCache::editor_window(ui, open, cache_, changed, pipelines, graph, device);
  }

  NeuralRadianceCache& cache() { return cache_; }
  const NeuralRadianceCache& cache() const { return cache_; }
  Resolution inference_resolution() const { return cache_.create_info().inference_resolution; }

 private:
  explicit StandaloneNrc(NeuralRadianceCache cache) : cache_(std::move(cache)) {}
  void debug_render(tavik_render_graph::RenderGraph& graph, const StandaloneNrcFrame& frame);

  NeuralRadianceCache cache_;
  bool warned_missing_world_ = false;
};

}  // namespace tavik_nrc
