#pragma once
// The upscaler of last resort: one compute pass "Linear upsample" that
// resamples a texture into an equal or larger storage texture with bilinear
// filtering, using the shader database's "fallback-upscaler" pipeline
// (shaders/fallback-upscaler.comp.glsl). Declares work only; render thread.

#include <array>
#include <cstdint>
#include <string_view>

#include "tavik_render_graph/inspection.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/pipeline_source.hpp"
#include "tavik_render_graph/render_graph.hpp"

namespace tavik_render_graph {

inline constexpr std::string_view kFallbackUpscalerPipeline = "fallback-upscaler";

// Bindings: the output extent (two words), the input (read), the output (written).
template <PipelineSource Source>
void fallback_linear_upsample(RenderGraph& graph, Source& pipelines, const RenderGraphTexture& input,
                              const RenderGraphTexture& output) {
  const std::uint32_t width = output.desc.width;
  const std::uint32_t height = output.desc.height;
  const std::array<std::uint32_t, 2> extent{width, height};
  std::shared_ptr<backend::Pipeline> pipeline = pipelines.get_pipeline(kFallbackUpscalerPipeline);
  PassBuilder(graph, "Linear upsample")
      .constants(extent)
      .read(input)
      .write(output)
      .dispatch(pipeline, groups_of_8(width), groups_of_8(height), 1);
}

}  // namespace tavik_render_graph
