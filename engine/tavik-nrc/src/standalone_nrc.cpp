/*
 * Runs the neural radiance cache on its own: it trains the cache once per frame and injects its
 * predictions into diffuse GI and reflections. Training goes through update, which applies the
 * current config, traces paths into fresh buffers and trains on them. For inference, a caller
 * prepares buffers, has paths traced into them and passes them to an inject method, which infers
 * and records the pass that writes the result. The vertex ids in those buffers link each query or
 * pixel to its prediction.
 */
#include "tavik_nrc/standalone_nrc.hpp"

#include <array>
#include <utility>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"
#include "tavik_nrc/toggles.hpp"
#include "tavik_nrc_config/toggle.hpp"

namespace tavik_nrc {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
using tavik_nn::ceil_div;
using tavik_nn::PassBuilder;

namespace {

constexpr const char* kLogTarget = "tavik_nrc::standalone_nrc";

struct ImageExtent {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct QueryCount {
  std::uint32_t count = 0;
};

// Rounds the group counts up, so a partly filled tile at the right or bottom edge is still
// dispatched. The builder is taken by value and consumed.
void dispatch_image(PassBuilder builder, const tavik_nn::Pipelines& pipelines, std::string_view pipeline,
                    std::uint32_t width, std::uint32_t height) {
  std::move(builder).dispatch(pipelines.get_pipeline(pipeline), ceil_div(width, kInjectPixelGroup),
                              ceil_div(height, kInjectPixelGroup), 1);
}

const tavik_nn::Tensor& infer_queries(NeuralRadianceCache& cache, rg::RenderGraph& graph,
                                      const tavik_nn::Pipelines& pipelines, const NrcBindings& buffers) {
  return cache.infer(graph, pipelines, buffers, NrcQueryMode::Inference).output;
}

// The kernels read one vertex id per query or pixel.
void check_query_capacity(const NrcBindings& buffers, std::uint64_t queries) {
  // Widening the first factor makes the product 64-bit; in 32 bits, 65536 x 65536 would wrap to
  // zero and the check would fail for valid counts.
  const std::uint64_t ids = std::uint64_t{buffers.constants.inference_width} * buffers.constants.inference_height;
  TAVIK_ASSERT(queries <= ids, "{} queries exceed the {} x {} inference buffers", queries,
               buffers.constants.inference_width, buffers.constants.inference_height);
}

}  // namespace

// Returns the cache's error with a prefix instead of a half-built object. The bounce limit is read
// from its toggle here and again in each trained frame.
std::expected<StandaloneNrc, std::string> StandaloneNrc::create(api::Device& device, rg::RenderGraph& graph,
                                                                Resolution resolution) {
  const std::uint32_t bounces = kStandaloneNrcMaxTrainingBounces.get();
  const NrcCreateInfo info = NrcCreateInfo::from_toggle(resolution.width, resolution.height, false, 1, bounces);
  auto cache = NeuralRadianceCache::create(info, graph, device);
  if (!cache) return std::unexpected(std::string(kStandaloneNrcCreateFailure) + ": " + cache.error());
  return StandaloneNrc(std::move(*cache));
}

// The order matters: config first, then buffers, cleared counters, tracing and training. Pipelines
// and the tracer are required even on a frame that ends up being skipped.
void StandaloneNrc::update(rg::RenderGraph& graph, api::Device& device, const StandaloneNrcFrame& frame) {
  TAVIK_ASSERT(frame.pipelines != nullptr && frame.trace, "the standalone nrc needs the frame's pipelines and tracer");
  // The cache's paths need the classical world's bindings and a structure to
  // trace against; a frame without them trains nothing.
  if (!frame.has_tlas || !frame.has_mesh_bindings) {
    // exchange returns the old flag, so only the first skipped frame logs, even if a later one
    // lacks something else. When both inputs are missing, the message names the acceleration
    // structure.
    if (!std::exchange(warned_missing_world_, true))
      TAVIK_WARN(kLogTarget, "the standalone nrc skips frames without {}",
                 frame.has_tlas ? "the classical world's mesh bindings" : "a top-level acceleration structure");
    return;
  }
  const std::uint32_t bounces = kStandaloneNrcMaxTrainingBounces.get();
  // A failed config change is only logged, and the frame goes on with the cache as it stands. That
  // is why the trace below takes its resolution and bounces from create_info and not from the
  // toggle.
  if (auto applied = cache_.apply_config(graph, device, frame.scene_bounds, false, 1, bounces); !applied)
    TAVIK_WARN(kLogTarget, "{}", applied.error());

  const NrcBindings training = cache_.create_frame_buffers(graph, NrcFrameMode::TrainingOnly, kStandaloneUpdateLabel);
  // Recorded ahead of the trace so that new paths start from cleared counters; the trace and the
  // training then share these buffers.
  NeuralRadianceCache::clear_training_counters(training, graph);
  // The request points to a local, so the tracer must not keep that pointer after update returns.
  frame.trace({.buffers = &training,
               .resolution = cache_.create_info().training_resolution,
               .bounces = cache_.create_info().max_training_bounces,
               .inference = false,
               .wavefront = kStandaloneNrcWavefront.get()});
  // The debug render also asks training for its propagation textures.
  const bool debug = tavik_nrc_config::kStandaloneNrcDebug.get();
  (void)cache_.train(graph, *frame.pipelines, training, debug);

  // Recorded after training, and with buffers of its own, so the debug queries leave the training
  // buffers alone.
  if (debug) debug_render(graph, frame);
}

// Runs a full inference round for display: prepare, trace one bounce at inference resolution,
// infer, then draw the prediction as an image.
void StandaloneNrc::debug_render(rg::RenderGraph& graph, const StandaloneNrcFrame& frame) {
  const NrcBindings queries = prepare_inference_buffers(graph, kStandaloneDebugLabel);
  const Resolution size = inference_resolution();
  frame.trace({.buffers = &queries,
               .resolution = size,
               .bounces = 1,
               .inference = true,
               .wavefront = kStandaloneNrcWavefront.get()});
  // Asks inference to also write one channel of the encoded input, picked by a toggle, into a
  // half-float texture of the same size.
  const NrcDebugOutput encoded{
      .texture = graph.create_texture(std::string(kDebugEncodedInputTexture),
                                      rg::TextureDesc::storage(rg::TextureDimension::d2(size.width, size.height),
                                                               api::TextureFormat::R16g16b16a16Sfloat)),
      .first_channel = kStandaloneNrcDebugOutput.get(),
      .channels = 1,
      .display = 0};
  // Calls infer directly because infer_queries has no way to pass the debug output.
  const tavik_nn::Tensor& radiance =
      cache_.infer(graph, *frame.pipelines, queries, NrcQueryMode::Inference, &encoded).output;
  visualize_raw_output(kDepthProjectedRadiance, graph, *frame.pipelines, queries.buffers[2], size.width, size.height,
                       radiance);
}

// Call this before tracing: the clear is recorded here, and the inject methods expect buffers that
// the tracer has since filled.
NrcBindings StandaloneNrc::prepare_inference_buffers(rg::RenderGraph& graph, std::string_view label) const {
  NrcBindings buffers = cache_.create_frame_buffers(graph, NrcFrameMode::InferenceOnly, label);
  NeuralRadianceCache::clear_inference_buffers(buffers, graph);
  return buffers;
}

// Predicts radiance for the traced queries and writes it to the request's output buffer. Both
// pointers are required.
void StandaloneNrc::inject_radiance_for_diffuse_gi(rg::RenderGraph& graph, const tavik_nn::Pipelines& pipelines,
                                                   const DiffuseGiInjection& request) {
  TAVIK_ASSERT(request.buffers != nullptr && request.output != nullptr,
               "the diffuse gi injection needs its inference buffers and its ray buffer");
  const NrcBindings& buffers = *request.buffers;
  // Checked before any pass is recorded, because the injection reads one id per query.
  check_query_capacity(buffers, request.query_count);
  const tavik_nn::Tensor& radiance = infer_queries(cache_, graph, pipelines, buffers);
  record_diffuse_gi_injection(graph, pipelines, radiance, buffers.buffers[2], *request.output, request.query_count);
  // The image is optional: a size lays the same predictions out in two dimensions, and without one
  // no extra pass is recorded.
  if (request.debug_size)
    visualize_raw_output(kDiffuseGiResult, graph, pipelines, buffers.buffers[2], request.debug_size->width,
                         request.debug_size->height, radiance);
}

// The image counterpart of the diffuse path, with one query per pixel. It also takes the hits
// texture and always records the visualisation.
void StandaloneNrc::inject_radiance_for_reflections(rg::RenderGraph& graph, const tavik_nn::Pipelines& pipelines,
                                                    const NrcBindings& buffers, const rg::RenderGraphTexture& target,
                                                    const rg::RenderGraphTexture& hits, std::uint32_t width,
                                                    std::uint32_t height) {
  // Widened before multiplying for the same reason as in the capacity check; a 1920 x 1080 target
  // needs 2073600 ids.
  check_query_capacity(buffers, std::uint64_t{width} * height);
  const tavik_nn::Tensor& radiance = infer_queries(cache_, graph, pipelines, buffers);
  record_reflections_injection(graph, pipelines, radiance, buffers.buffers[2], target, hits, width, height);
  visualize_raw_output(kReflectionsResult, graph, pipelines, buffers.buffers[2], width, height, radiance);
}

void StandaloneNrc::record_diffuse_gi_injection(rg::RenderGraph& graph, const tavik_nn::Pipelines& pipelines,
                                                const tavik_nn::Tensor& radiance,
                                                const rg::RenderGraphBuffer& vertex_ids,
                                                const rg::RenderGraphBuffer& output, std::uint32_t query_count) {
  // The exact count travels as an inline constant because the dispatch is rounded up to whole
  // groups and may cover more slots than there are queries.
  PassBuilder pass =
      tavik_nn::inline_constants(PassBuilder(graph, std::string(kInjectDiffuseGiPass)), QueryCount{query_count});
  tavik_nn::bind_tensor(std::move(pass), radiance)
      .read(vertex_ids)
      .write(output)
      .dispatch(pipelines.get_pipeline(kInjectDiffuseGiPipeline), ceil_div(query_count, kInjectQueryGroup), 1, 1);
}

void StandaloneNrc::record_reflections_injection(rg::RenderGraph& graph, const tavik_nn::Pipelines& pipelines,
                                                 const tavik_nn::Tensor& radiance,
                                                 const rg::RenderGraphBuffer& vertex_ids,
                                                 const rg::RenderGraphTexture& target,
                                                 const rg::RenderGraphTexture& hits, std::uint32_t width,
                                                 std::uint32_t height) {
  PassBuilder pass =
      tavik_nn::inline_constants(PassBuilder(graph, std::string(kInjectReflectionsPass)), ImageExtent{width, height});
  // bind_tensor consumes the pass, so everything else is chained onto the builder it returns.
  dispatch_image(tavik_nn::bind_tensor(std::move(pass), radiance).read(hits).read(vertex_ids).write(target), pipelines,
                 kInjectReflectionsPipeline, width, height);
}

// The label names both the texture and the pass, while the pipeline is the same for all callers.
void StandaloneNrc::visualize_raw_output(std::string_view label, rg::RenderGraph& graph,
                                         const tavik_nn::Pipelines& pipelines, const rg::RenderGraphBuffer& vertex_ids,
                                         std::uint32_t width, std::uint32_t height, const tavik_nn::Tensor& radiance) {
  // An 8-bit unorm format stores only 0 to 1, so brighter radiance saturates in this view; the
  // injected results do not pass through it.
  const rg::RenderGraphTexture image = graph.create_texture(
      std::string(label),
      rg::TextureDesc::storage(rg::TextureDimension::d2(width, height), api::TextureFormat::R8g8b8a8Unorm));
  PassBuilder pass = tavik_nn::inline_constants(PassBuilder(graph, std::string(label)), ImageExtent{width, height});
  dispatch_image(tavik_nn::bind_tensor(std::move(pass), radiance).read(vertex_ids).write(image), pipelines,
                 kVisualizeRawOutputPipeline, width, height);
}

}  // namespace tavik_nrc
