#pragma once
// The loading screen: while the first world and shaders load, every frame
// draws the animated logo (loading_animation.hpp) through the engine's SVG
// renderer into a 4-sample target and resolves it into the frame's output.
// While the loop runs, a caption under the logo says that the program is
// loading; it is GPU text in the program's own Raleway faces, and it goes when
// the finish eases the wordmark in.
// Owned by the frame function; render thread only. The caller asks it to
// finish once loading is complete and leaves it when `phase()` is Done.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "orsane_app/loading_animation.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_svg/render.hpp"
#include "tavik_text/atlas.hpp"
#include "tavik_text/text_system.hpp"

namespace orsane_app {

// The background, dark green (15, 63, 29) in the standard dynamic range encoding.
inline constexpr std::array<float, 3> kLoadingBackground{15.0F / 255.0F, 63.0F / 255.0F, 29.0F / 255.0F};
inline constexpr std::string_view kLoadingCaption = "Loading";
// The caption's colour, the wordmark's cream.
inline constexpr std::string_view kLoadingCaptionColour = "#f7f4e7";

// The text system of the loading screen's texts: the Raleway faces the program
// carries, "Raleway Thin" as its sans-serif family.
tavik_text::TextSystem loading_screen_fonts();

// The caption's ink as laid out at the origin: its left and right edge in pixels.
struct CaptionInk {
  float left = 0;
  float right = 0;
};

// Where the caption's text element starts in a `width` x `height` output (the
// SVG text's x and its first line's top): its ink centred across the output,
// its line just below the logo; none when it does not fit there.
std::optional<std::array<float, 2>> loading_caption_position(std::uint32_t width, std::uint32_t height, CaptionInk ink);

class LoadingScreen {
 public:
  using Clock = std::function<LoadingTimeline::Instant()>;

  explicit LoadingScreen(std::shared_ptr<const tavik_shader_database::ShaderPipelineSource> shaders,
                         Clock clock = std::chrono::steady_clock::now);

  // Advances the animation and adds "Svg msaa target", the logo's raster pass
  // and "Resolve msaa_target" into `output`. `background` is
  // `kLoadingBackground` converted into the output's colour encoding.
  void render(tavik_render_backend_api::Device& device, tavik_render_graph::RenderGraph& graph,
              const tavik_render_graph::RenderGraphTexture& output, std::array<float, 3> background);
  // The same for frames drawn through a store of their own, such as those
  // presented while a frame of the scene is still going to the queue: an
  // atlas texture belongs to the store it was made in, so these frames'
  // caption takes its glyphs from a second atlas.
  void render_in_own_store(tavik_render_backend_api::Device& device, tavik_render_graph::RenderGraph& graph,
                           const tavik_render_graph::RenderGraphTexture& output, std::array<float, 3> background);
  // Called every frame once loading is complete.
  void request_finish();
  // Starts the animation over for another load, such as a run's start.
  void restart() { timeline_.restart(); }

  LoadingPhase phase() const { return timeline_.state().phase; }

 private:
  void draw(tavik_render_backend_api::Device& device, tavik_render_graph::RenderGraph& graph,
            const tavik_render_graph::RenderGraphTexture& output, std::array<float, 3> background,
            tavik_text::GlyphAtlas& atlas);

  tavik_svg::SvgPipelines pipelines_;
  LogoArtwork artwork_;
  LoadingTimeline timeline_;
  Clock clock_;
  tavik_text::GlyphAtlas atlas_{1024, 1024};
  tavik_text::GlyphAtlas own_store_atlas_{1024, 1024};
  tavik_text::TextSystem fonts_;
  // The caption's ink, measured once from its layout.
  CaptionInk caption_ink_;
};

}  // namespace orsane_app
