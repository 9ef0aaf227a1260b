#include "orsane_app/loading_screen.hpp"

#include "tavik_foundation/panic.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_svg/parser.hpp"
#include "tavik_svg/tesselator.hpp"

namespace orsane_app {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

LoadingScreen::LoadingScreen(std::shared_ptr<const tavik_shader_database::ShaderPipelineSource> shaders, Clock clock)
    : pipelines_(tavik_svg::create_pipelines(std::move(shaders))),
      artwork_(LogoArtwork::compiled_in()),
      clock_(std::move(clock)),
      no_fonts_(tavik_text::create_font_system("sans-serif", {})) {}

void LoadingScreen::request_finish() {
  timeline_.request_finish(clock_(), kLoadingScreenAnimation.get(), kLoadingScreenMinimumTime.get());
}

void LoadingScreen::render(api::Device& device, rg::RenderGraph& graph, const rg::RenderGraphTexture& output,
                           std::array<float, 3> background) {
  const LogoFrame frame = timeline_.next_frame(clock_(), kLoadingScreenAnimation.get());
  const std::uint32_t width = output.desc.width;
  const std::uint32_t height = output.desc.height;
  const rg::RenderGraphTexture target = graph.create_render_target(
      rg::DebugName::borrowed("Svg msaa target"), width, height, output.desc.format, api::Msaa::SampleCount4,
      api::ColorClearValue{{background[0], background[1], background[2], 1.0F}});

  auto parsed = tavik_svg::parser::parse(logo_svg(frame, artwork_), logo_scale(width, height));
  if (!parsed) TAVIK_PANIC("the generated logo SVG is valid: {}", parsed.error().message);
  const auto tessellated = tavik_svg::tesselator::tessellate(std::move(*parsed), 0.01F);
  if (!tessellated) TAVIK_PANIC("the generated logo SVG tessellates: {}", tessellated.error().message);
  tavik_svg::render(pipelines_, device, graph, target, api::LoadOp::Clear, *tessellated, {device, atlas_, no_fonts_});
  // A multisampled image reaches a single-sampled one only through a resolve.
  rg::PassBuilder(graph, rg::DebugName::borrowed("Resolve msaa_target")).msaa_resolve(target, output);
}

}  // namespace orsane_app
