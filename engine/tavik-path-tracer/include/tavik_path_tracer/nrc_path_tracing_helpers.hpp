#pragma once
// The path tracers' own per-frame buffers for a neural radiance cache, beside
// the cache's frame buffers: per-pixel collector state, shadow-ray
// contributions, photon densities, the depths of the inference and training
// vertices and, for deferred inference, each sample's radiance and
// throughput. The pipeline and wavefront tracers create them once per frame
// in which the cache takes part and bind them to their passes.
//
// Render thread only, while the frame's graph is built. The buffers are
// transient graph buffers; nothing survives the frame.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "tavik_nrc/frame_buffers.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"

namespace tavik_path_tracer {

// What a tracer hands the cache besides its frame buffers: the cache's flag
// and scalar of the tracing inputs and whether the two depth buffers are wanted.
struct NrcTracingValues {
  bool nrc_flag = false;
  bool depth_request = false;
  float nrc_scalar = 0.1f;
};

// The tracer's own NRC buffers of one frame, bound after the cache's frame
// buffers: three words, then seven buffers, absent ones as empty slots.
struct NrcPtBuffers {
  static constexpr std::size_t kSlots = 10;

  std::array<std::optional<tavik_render_graph::RenderGraphBuffer>, 7> buffers{};
  std::uint32_t nrc_flag = 0;
  std::uint32_t depth_request = 0;
  float nrc_scalar = 0.0f;

  tavik_render_graph::PassBuilder bind_to_pass(tavik_render_graph::PassBuilder builder) const;
};

// "NRC pt collector state", "... shadow ray contribution", "... photon
// densities" (not in deferred inference), the two depth buffers on request,
// and the inference radiance and throughput when the cache answers queries,
// at the larger of the cache's two resolutions. Stops the program when those
// resolutions do not belong to the render extent.
NrcPtBuffers create_nrc_buffers(tavik_render_graph::RenderGraph& graph, const tavik_nrc::NrcConstants& cache,
                                bool deferred_inference, const NrcTracingValues& values, std::uint32_t render_width,
                                std::uint32_t render_height);

}  // namespace tavik_path_tracer
