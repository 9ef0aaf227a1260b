#pragma once
// Readbacks for the inspection tools: the local inspection server and the
// buffer inspector name a resource of a running frame; compilation turns each
// waiting request into a GPU-to-CPU buffer, a copy pass into it and a readback
// request, so the copy and everything the resource depends on are scheduled.
// Also the "Debug Copy" pass the debug composer copies textures with.
// Render thread only; the request channel is drained without blocking.

#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/pipeline_source.hpp"
#include "tavik_render_graph/render_graph.hpp"

namespace tavik_render_graph {

// An exact label first; otherwise the first label, in label order, whose lower
// case contains the lower-case name. Without a version, the version after the
// last write declared so far.
std::optional<RenderGraphHandle> resolve_inspection_name(const RenderGraph& graph, std::string_view name,
                                                         std::optional<std::uint32_t> version);

void add_inspection_buffer_readback(RenderGraph& graph, InspectionBufferRequest request);
void add_inspection_texture_readback(RenderGraph& graph, InspectionTextureRequest request);
// Handles every request waiting on the store's inspection link, in arrival order.
void drain_inspection_requests(RenderGraph& graph);
// Acts only on a requested name; moves the request to pending or not found.
void add_buffer_inspector_readback(RenderGraph& graph, DebugComposerHooks& debug_composer);

// Group counts of a dispatch of 8 x 8 threads per group over an extent.
inline std::uint32_t groups_of_8(std::uint32_t extent) { return (extent + 7) / 8; }

inline constexpr std::string_view kDebugCopyPipeline = "compute-copy-texture";

template <PipelineSource Source>
void add_debug_copy_pass(RenderGraph& graph, RenderGraphHandle source, const RenderGraphTexture& destination,
                         Source& pipelines) {
  const std::uint32_t width = destination.desc.width;
  const std::uint32_t height = destination.desc.height;
  const std::array<std::uint32_t, 3> constants{width, height, 0};
  std::shared_ptr<backend::Pipeline> pipeline = pipelines.get_pipeline(kDebugCopyPipeline);
  PassBuilder(graph, "Debug Copy")
      .constants(constants)
      .read_raw_handle(source.index, source.version)
      .write(destination)
      .dispatch(pipeline, groups_of_8(width), groups_of_8(height), 1);
}

}  // namespace tavik_render_graph
