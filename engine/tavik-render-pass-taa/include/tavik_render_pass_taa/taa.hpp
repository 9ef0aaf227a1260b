#pragma once
// `TaaSystem`: temporal anti-aliasing as one compute pass "TAA". The current
// colour is blended with last frame's result, reprojected by the frame's
// per-pixel motion and clamped to the range its neighbourhood has shown, into
// "TAA target", which the render graph keeps as next frame's history. That
// range is the current 3 × 3 neighbourhood's widened by what earlier frames
// showed where nothing moved ("TAA range low", "TAA range high"), so that
// light drawn in only some of the jittered frames keeps its share of the
// resolved image, while moving surfaces are clamped to this frame's
// neighbourhood. A first frame, a change of extent and a reset have no
// history: the output is the current colour.
//
// Render thread only; the system owns nothing but its persistent keys.

#include <cstdint>

#include "tavik_render_graph/persistent_store.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_render_pass_taa {

// Of the current frame, in a history blend without motion.
inline constexpr float kCurrentWeight = 0.1f;

struct TaaConstants {
  float jitter_x = 0.0f;
  float jitter_y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  float inv_width = 0.0f;
  float inv_height = 0.0f;
};
static_assert(sizeof(TaaConstants) == 24);

TaaConstants taa_constants(std::uint32_t width, std::uint32_t height, float jitter_x, float jitter_y);

struct TaaInputs {
  const tavik_render_graph::RenderGraphTexture& color;
  // Its extent is the output's.
  const tavik_render_graph::RenderGraphTexture& depth;
  // The first two channels: where each pixel's surface was last frame, as
  // that uv minus the pixel's own uv.
  const tavik_render_graph::RenderGraphTexture& reprojection;
};

class TaaSystem {
 public:
  explicit TaaSystem(tavik_render_graph::RenderGraphPersistentStore& store);

  // `jitter_x`, `jitter_y`: the camera's sub-pixel offset of this frame, in
  // pixels, as the camera takes it (`Camera::jitter`'s last two components):
  // the current colour is read where the unjittered pixel centre was drawn.
  // `reset` drops the history; `keep_range` false drops only the range kept
  // over still frames, for a frame whose surfaces changed their look (the
  // history is then clamped to this frame's neighbourhood alone).
  tavik_render_graph::RenderGraphTexture render(const tavik_shader_database::ShaderPipelineSource& shaders,
                                                tavik_render_graph::RenderGraph& graph, const TaaInputs& inputs,
                                                float jitter_x, float jitter_y, bool reset,
                                                bool keep_range = true) const;

 private:
  tavik_render_graph::RenderGraphPersistentHandle history_;
  tavik_render_graph::RenderGraphPersistentHandle range_low_;
  tavik_render_graph::RenderGraphPersistentHandle range_high_;
};

}  // namespace tavik_render_pass_taa
