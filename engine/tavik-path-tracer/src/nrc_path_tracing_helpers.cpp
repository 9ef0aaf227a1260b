/*
 * Sizes and creates the buffers a frame needs to pass neural radiance cache data between its
 * passes, then binds them in a fixed slot order. Creation decides from the cache's constants and
 * the tracing values which buffers exist and leaves the other entries empty. Binding turns each
 * empty entry into an empty slot, so the slot layout is the same for every combination of options.
 */
#include "tavik_path_tracer/nrc_path_tracing_helpers.hpp"

#include <algorithm>
#include <utility>

#include "tavik_foundation/panic.hpp"

namespace tavik_path_tracer {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

NrcPtBuffers create_nrc_buffers(rg::RenderGraph& graph, const tavik_nrc::NrcConstants& cache, bool deferred_inference,
                                const NrcTracingValues& values, std::uint32_t render_width,
                                std::uint32_t render_height) {
  // A mode counts as present only when both of its dimensions are nonzero.
  const bool inference = cache.inference_width != 0 && cache.inference_height != 0;
  const bool training = cache.training_width != 0 && cache.training_height != 0;
  TAVIK_ASSERT(inference || training, "the cache's frame buffers infer or train");
  if (inference) {
    TAVIK_ASSERT(cache.inference_width == render_width, "the inference width is the render width");
    TAVIK_ASSERT(cache.inference_height == render_height, "the inference height is the render height");
    TAVIK_ASSERT(cache.training_width <= cache.inference_width, "the training width is at most the inference width");
    TAVIK_ASSERT(cache.training_height <= cache.inference_height,
                 "the training height is at most the inference height");
  } else {
    // Without inference the training size must cover the render exactly, since it alone then
    // decides the pixel count below.
    TAVIK_ASSERT(cache.training_width == render_width, "the render width is the training width");
    TAVIK_ASSERT(cache.training_height == render_height, "the render height is the training height");
  }
  // Widened to 64 bits before multiplying, so large sizes cannot wrap. A 1920 × 1080 render gives
  // 2,073,600 pixels, and a buffer of 4 bytes per pixel then takes 8,294,400 bytes.
  const std::uint64_t pixels = std::uint64_t{std::max(cache.inference_width, cache.training_width)} *
                               std::max(cache.inference_height, cache.training_height);
  const std::uint64_t samples = pixels * cache.spp;
  const bool depth = values.depth_request;
  const auto buffer = [&](const char* name, std::uint64_t size) {
    return graph.create_buffer(name, size, {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  };
  NrcPtBuffers out;
  if (!deferred_inference) {
    out.buffers[0] = buffer("NRC pt collector state", pixels * 4);
    out.buffers[1] = buffer("NRC pt shadow ray contribution", pixels * 4);
    out.buffers[2] = buffer("NRC pt photon densities", pixels * 16);
  }
  if (depth) {
    out.buffers[3] = buffer("NRC pt inference depth", pixels * 4);
    out.buffers[4] = buffer("NRC pt training depth", pixels * 4);
  }
  // Sized per sample, not per pixel: with 2 samples, 1024 pixels need 2048 × 12 = 24,576 bytes of
  // radiance.
  if (cache.inference_vertex_count != 0) {
    out.buffers[5] = buffer("NRC pt inference radiance", samples * 12);
    out.buffers[6] = buffer("NRC pt inference throughput", samples * 4);
  }
  out.nrc_flag = values.nrc_flag ? 1 : 0;
  out.depth_request = depth ? 1 : 0;
  out.nrc_scalar = values.nrc_scalar;
  return out;
}

// The three constants come first, then the buffers by index, so reordering either shifts the
// slots.
rg::PassBuilder NrcPtBuffers::bind_to_pass(rg::PassBuilder builder) const {
  builder = std::move(builder).constants(nrc_flag).constants(depth_request).constants(nrc_scalar);
  for (const std::optional<rg::RenderGraphBuffer>& buffer : buffers) {
    builder = buffer ? std::move(builder).write(*buffer) : std::move(builder).bind_empty();
  }
  return builder;
}

}  // namespace tavik_path_tracer
