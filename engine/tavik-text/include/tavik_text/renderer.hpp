#pragma once
// The text raster pass: draws a laid-out `TextMesh` into a render-graph target
// with the glyph atlas, one pass ("Text raster pass") and one draw per text.
// Pipelines come from the shader database, one per target format, made once
// per device by `create_pipelines`.
//
// Used on the render thread only. A target format without a pipeline stops the
// program with "no entry found for key".

#include <memory>
#include <utility>
#include <vector>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_text/atlas.hpp"
#include "tavik_text/layout.hpp"

namespace tavik_text::renderer {

inline constexpr std::string_view kTextPassName = "Text raster pass";
inline constexpr std::string_view kTextPipelineName = "tavik-text";

struct TextPipelineKey {
  tavik_render_backend_api::TextureFormat format;
  tavik_render_backend_api::Msaa msaa = tavik_render_backend_api::Msaa::None;
  friend bool operator==(const TextPipelineKey&, const TextPipelineKey&) = default;
};

struct TextPipelines {
  std::vector<std::pair<TextPipelineKey, std::shared_ptr<tavik_render_backend_api::Pipeline>>> entries;
  // The pipeline of the key; stops the program with "no entry found for key" when there is none.
  const std::shared_ptr<tavik_render_backend_api::Pipeline>& at(const TextPipelineKey& key) const;
};

// The interface target formats R8g8b8a8Unorm, B8g8r8a8Unorm and
// R10g10b10a2Unorm, single-sampled and with four samples (the loading
// screen's logo target). Glyphs composite premultiplied over the target.
TextPipelines create_pipelines(const tavik_shader_database::ShaderPipelineSource& shaders);

// Adds "Text raster pass", drawing `mesh` into `target` (loaded with `load_op`, stored).
void render(const TextPipelines& pipelines, tavik_render_graph::RenderGraph& graph,
            const tavik_render_graph::RenderGraphTexture& target, tavik_render_backend_api::LoadOp load_op,
            GlyphAtlas& atlas, const TextMesh& mesh);

}  // namespace tavik_text::renderer
