/*
 * Records the first and last stages of a path-traced frame: writing camera rays into a queue, and
 * resolving gathered radiance into an accumulation texture that persists from frame to frame. The
 * tracer is obtained through a factory that first checks device support for the texture's format.
 * The accumulation state is held by the caller and passed to each resolve, which either restarts
 * it or continues from its frame count.
 */
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_wavefront_path_tracer/pass_names.hpp"

namespace tavik_wavefront_path_tracer {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

// The factory checks this same format for storage support, so change both together.
const api::TextureFormat kAccumulationFormat =
    api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);

// Takes the builder by value because recording the dispatch consumes it.
void dispatch_per_pixel(rg::PassBuilder builder, const std::shared_ptr<api::Pipeline>& pipeline,
                        std::uint64_t pixel_count) {
  const Dispatch groups = per_pixel_dispatch(pixel_count);
  std::move(builder).dispatch(pipeline, groups.x, groups.y, groups.z);
}

}  // namespace

// The key lets later graphs find the same texture again; a frame limit of 0 means unlimited.
WavefrontAccumulation WavefrontAccumulation::create(rg::RenderGraphPersistentStore& store) {
  return {.persistent_key = store.allocate_persistent_handles(1).at(0), .accumulated_frames = 0, .frame_limit = 0};
}

std::expected<WavefrontPathTracer, std::string> WavefrontPathTracer::create(const api::Device& device,
                                                                            rg::RenderGraphPersistentStore& store) {
  const api::TextureFormatSupport support =
      device.must_query_format_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);
  // Resolve binds the texture for storage writes. Failing here returns before a persistent handle
  // is allocated.
  if (!api::contains_any(support, api::TextureFormatSupport::STORAGE)) {
    return std::unexpected(std::string("R32g32b32a32Sfloat does not support STORAGE"));
  }
  return WavefrontPathTracer(store.allocate_persistent_handles(1).at(0));
}

void WavefrontPathTracer::write_camera_rays(rg::RenderGraph& graph,
                                            const tavik_shader_database::ShaderPipelineSource& shaders,
                                            const WavefrontPathTracerConstants& constants,
                                            const PrimaryRayQueue& queue) {
  rg::PassBuilder builder =
      rg::PassBuilder(graph, std::string(kWriteCameraRaysPass)).constants(constants.frame_counter).constants(constants);
  dispatch_per_pixel(queue.queue.bind_to_pass(std::move(builder)), shaders.get_pipeline(kCameraRayPipeline),
                     queue.pixel_count());
}

rg::RenderGraphTexture WavefrontPathTracer::resolve(WavefrontAccumulation& accumulation, rg::RenderGraph& graph,
                                                    const tavik_shader_database::ShaderPipelineSource& shaders,
                                                    const WavefrontPathTracerConstants& constants,
                                                    const rg::RenderGraphBuffer& accumulated, bool reset) {
  const std::uint32_t width = constants.accumulation_width;
  const std::uint32_t height = constants.accumulation_height;
  auto [texture, reused] =
      graph.persistent_texture(accumulation.persistent_key, std::string(kAccumulationOutputName),
                               rg::TextureDesc::create(rg::TextureDimension::d2(width, height), kAccumulationFormat,
                                                       api::TextureUsage::STORAGE | api::TextureUsage::SAMPLED));
  std::uint32_t index = 0;
  // Without a reused texture there is no earlier sum to continue, so the count restarts together
  // with the clear. This branch skips the limit check, so a reset always resolves one frame.
  if (reset || !reused) {
    accumulation.accumulated_frames = 0;
    rg::PassBuilder(graph, std::string(kClearAccumulationPass)).clear_texture_unchecked(texture);
  } else {
    // With a limit of 4, indices 0 to 3 are resolved; at index 4, 3 < 4 returns the texture
    // untouched and the count stays at 4.
    index = accumulation.accumulated_frames;
    // Unsigned on purpose: a limit of 0 wraps to the largest value and never stops.
    if (accumulation.frame_limit - 1u < index) return std::move(texture);
  }
  rg::PassBuilder builder = rg::PassBuilder(graph, std::string(kResolvePass))
                                .constants(constants)
                                .read(accumulated)
                                .write(texture)
                                .push_constants({index, constants.samples_per_pixel});
  // Widened before multiplying: 65536 × 65536 would wrap to 0 in 32 bits.
  dispatch_per_pixel(std::move(builder), shaders.get_pipeline(kResolvePipeline), std::uint64_t{width} * height);
  // Advances when the pass is recorded, not when the GPU runs it, so each recorded graph should be
  // executed.
  accumulation.accumulated_frames = index + 1;
  return std::move(texture);
}

}  // namespace tavik_wavefront_path_tracer
