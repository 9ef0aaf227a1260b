/*
 * Draws the loading screen by generating the logo and its caption as SVG text for each frame,
 * tessellating it into a multisampled target and resolving that into the output. The constructor
 * loads the fonts and measures the caption's ink once; draw uses that measurement to place the
 * caption for the current output size. render and render_in_own_store both go through draw and
 * share one timeline, differing only in the glyph atlas they pass. request_finish reads the same
 * clock as draw, so the two times can be compared.
 */
#include "orsane_app/loading_screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "tavik_foundation/panic.hpp"
#include "tavik_interface/styling.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_svg/parser.hpp"
#include "tavik_svg/tesselator.hpp"
#include "tavik_text/layout.hpp"

namespace orsane_app {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

// What the SVG renderer lays a text element out with (its fixed layout), for
// measuring the caption before it is placed.
tavik_text::TextRequest caption_request() {
  const tavik_svg::SvgText layout;
  return {.text = std::string(kLoadingCaption),
          .box_width = layout.layout_width,
          .box_height = layout.layout_height,
          .font_size = layout.font_size,
          .line_height = layout.line_height,
          .attributes = {"sans-serif", 400, tavik_text::FontStyle::Normal}};
}

// The gap between the logo's lowest point and the caption's line, in pixels.
constexpr float kCaptionGap = 8.0F;

}  // namespace

tavik_text::TextSystem loading_screen_fonts() {
  std::vector<tavik_text::FontSource> sources;
  for (const tavik_interface::EmbeddedFont& font : tavik_interface::EMBEDDED_FONTS) {
    if (!font.name.starts_with("Raleway")) continue;
    const std::span<const std::byte> bytes = std::as_bytes(font.data);
    // The lambda holds a span, not a copy, so the embedded font data has to outlive every use of
    // this source.
    sources.emplace_back([bytes] { return tavik_text::static_font_bytes(bytes); });
  }
  return tavik_text::create_font_system("Raleway Thin", sources);
}

// Returns where the text box starts in output pixels, or nothing when there is no ink, the ink is
// wider than the output or the line would run past the bottom.
std::optional<std::array<float, 2>> loading_caption_position(std::uint32_t width, std::uint32_t height,
                                                             CaptionInk ink) {
  const float ink_width = ink.right - ink.left;
  // The logo is centred, so in an output 1000 pixels high a logo drawn 400 high ends at 700, and
  // the caption starts at 708.
  const float logo_bottom = 0.5F * (static_cast<float>(height) + kLogoHeight * logo_scale(width, height));
  const float top = logo_bottom + kCaptionGap;
  if (ink_width <= 0.0F || ink_width > static_cast<float>(width) ||
      top + tavik_svg::SvgText{}.line_height > static_cast<float>(height)) {
    return std::nullopt;
  }
  // The ink need not start at the box's left edge, hence the subtraction: at width 1000, ink from
  // 10 to 210 puts the box at 390 and the ink at 400 to 600.
  return std::array{std::floor(0.5F * (static_cast<float>(width) - ink_width) - ink.left), std::floor(top)};
}

LoadingScreen::LoadingScreen(std::shared_ptr<const tavik_shader_database::ShaderPipelineSource> shaders, Clock clock)
    : pipelines_(tavik_svg::create_pipelines(std::move(shaders))),
      artwork_(LogoArtwork::compiled_in()),
      clock_(std::move(clock)),
      fonts_(loading_screen_fonts()) {
  if (fonts_.weight_map().empty()) return;
  const std::vector<tavik_text::GlyphVertex> glyphs = tavik_text::layout_glyphs(caption_request(), atlas_, fonts_);
  if (glyphs.empty()) return;
  // An inverted range, so the first vertex sets both ends; the check for empty glyphs above keeps
  // it from staying inverted.
  caption_ink_ = {std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest()};
  for (const tavik_text::GlyphVertex& vertex : glyphs) {
    caption_ink_.left = std::min(caption_ink_.left, vertex.x);
    caption_ink_.right = std::max(caption_ink_.right, vertex.x);
  }
}

void LoadingScreen::request_finish() {
  timeline_.request_finish(clock_(), kLoadingScreenAnimation.get(), kLoadingScreenMinimumTime.get());
}

void LoadingScreen::render(api::Device& device, rg::RenderGraph& graph, const rg::RenderGraphTexture& output,
                           std::array<float, 3> background) {
  draw(device, graph, output, background, atlas_);
}

void LoadingScreen::render_in_own_store(api::Device& device, rg::RenderGraph& graph,
                                        const rg::RenderGraphTexture& output, std::array<float, 3> background) {
  draw(device, graph, output, background, own_store_atlas_);
}

void LoadingScreen::draw(api::Device& device, rg::RenderGraph& graph, const rg::RenderGraphTexture& output,
                         std::array<float, 3> background, tavik_text::GlyphAtlas& atlas) {
  const LogoFrame frame = timeline_.next_frame(clock_(), kLoadingScreenAnimation.get());
  const std::uint32_t width = output.desc.width;
  const std::uint32_t height = output.desc.height;
  const rg::RenderGraphTexture target = graph.create_render_target(
      rg::DebugName::borrowed("Svg msaa target"), width, height, output.desc.format, api::Msaa::SampleCount4,
      api::ColorClearValue{{background[0], background[1], background[2], 1.0F}});

  const float scale = logo_scale(width, height);
  std::string svg = logo_svg(frame, artwork_);
  // The caption shows while the loop runs; the finish brings the wordmark in
  // instead. Its place is in output pixels, written in the logo's units (the
  // logo is centred in the output at `scale`).
  if (timeline_.state().phase == LoadingPhase::Running) {
    if (const auto at = loading_caption_position(width, height, caption_ink_)) {
      // With the logo's left edge at pixel 300 and a scale of 0.5, a caption at pixel 390 gets x =
      // (390 - 300) / 0.5 = 180 logo units.
      const float x = ((*at)[0] - 0.5F * (static_cast<float>(width) - kLogoWidth * scale)) / scale;
      const float y = ((*at)[1] - 0.5F * (static_cast<float>(height) - kLogoHeight * scale)) / scale;
      // Inserting before the closing tag makes the text the last element, drawn over the logo.
      svg.insert(svg.rfind("</svg>"), fmt::format("<text x=\"{:.3f}\" y=\"{:.3f}\" fill=\"{}\">{}</text>", x, y,
                                                  kLoadingCaptionColour, kLoadingCaption));
    }
  }
  auto parsed = tavik_svg::parser::parse(svg, scale);
  // The text comes from logo_svg and constants rather than from a user, so a failure here is a
  // program error and panics.
  if (!parsed) TAVIK_PANIC("the generated logo SVG is valid: {}", parsed.error().message);
  const auto tessellated = tavik_svg::tesselator::tessellate(std::move(*parsed), 0.01F);
  if (!tessellated) TAVIK_PANIC("the generated logo SVG tessellates: {}", tessellated.error().message);
  tavik_svg::render(pipelines_, device, graph, target, api::LoadOp::Clear, *tessellated, {device, atlas, fonts_});
  // A multisampled image reaches a single-sampled one only through a resolve.
  rg::PassBuilder(graph, rg::DebugName::borrowed("Resolve msaa_target")).msaa_resolve(target, output);
}

}  // namespace orsane_app
