#pragma once
// The vector raster pass: draws a `TessellatedSvg` into a render-graph colour
// target with one pass ("Svg raster pass"), premultiplied-alpha blending and,
// when the drawing has masks, a transient stencil ("Svg stencil"); its texts
// follow through the GPU text renderer. Pipelines come from the shader
// database, one per target format, sample count and stencil mode.
//
// Render thread only. A key without a pipeline (a format or sample count the
// database does not carry) stops the program with "no entry found for key".

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_svg/tesselator.hpp"
#include "tavik_text/atlas.hpp"
#include "tavik_text/renderer.hpp"
#include "tavik_text/text_system.hpp"

namespace tavik_svg {

inline constexpr std::string_view kSvgPassName = "Svg raster pass";
inline constexpr std::string_view kSvgPipelineName = "Svg raster pipeline";

struct SvgPipelineKey {
  tavik_render_backend_api::TextureFormat format;
  tavik_render_backend_api::Msaa sample_count = tavik_render_backend_api::Msaa::None;
  std::optional<StencilMode> stencil;
  friend bool operator==(const SvgPipelineKey&, const SvgPipelineKey&) = default;
};

class SvgPipelines {
 public:
  explicit SvgPipelines(std::shared_ptr<const tavik_shader_database::ShaderPipelineSource> shaders);

  // The pipeline of the key, cached on first use.
  const std::shared_ptr<tavik_render_backend_api::Pipeline>& pipeline(const SvgPipelineKey& key);
  const tavik_text::renderer::TextPipelines& text() const { return text_; }
  std::size_t cached() const { return cache_.size(); }

 private:
  std::shared_ptr<const tavik_shader_database::ShaderPipelineSource> shaders_;
  std::vector<std::pair<SvgPipelineKey, std::shared_ptr<tavik_render_backend_api::Pipeline>>> cache_;
  tavik_text::renderer::TextPipelines text_;
};

// Makes the pipeline set with the no-stencil pipelines of the three interface
// formats at one and four samples already cached.
SvgPipelines create_pipelines(std::shared_ptr<const tavik_shader_database::ShaderPipelineSource> shaders);

// What the texts of a drawing are laid out and drawn with.
struct SvgTextContext {
  tavik_render_backend_api::Device& device;
  tavik_text::GlyphAtlas& atlas;
  const tavik_text::TextSystem& system;
};

// The 24 bytes of constants the vertex shader reads.
struct SvgBindings {
  float viewbox_half_size[2];
  float origin_in_screen[2];
  float screen_size[2];
};
static_assert(sizeof(SvgBindings) == 24);
SvgBindings bindings_for(const std::array<float, 4>& view_box, std::uint32_t width, std::uint32_t height);

// A text position in pixels: toward zero, saturating, NaN as 0.
std::int32_t text_pixel(float coordinate);

void render(SvgPipelines& pipelines, tavik_render_backend_api::Device& device, tavik_render_graph::RenderGraph& graph,
            const tavik_render_graph::RenderGraphTexture& target, tavik_render_backend_api::LoadOp load,
            const TessellatedSvg& tessellated, SvgTextContext text_context);

}  // namespace tavik_svg
