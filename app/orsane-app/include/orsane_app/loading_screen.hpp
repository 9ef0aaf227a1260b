#pragma once
// The loading screen: while the first world and shaders load, every frame
// draws the animated logo (loading_animation.hpp) through the engine's SVG
// renderer into a 4-sample target and resolves it into the frame's output.
// Owned by the frame function; render thread only. The caller asks it to
// finish once loading is complete and leaves it when `phase()` is Done.

#include <array>
#include <functional>
#include <memory>

#include "orsane_app/loading_animation.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"
#include "tavik_svg/render.hpp"
#include "tavik_text/atlas.hpp"
#include "tavik_text/text_system.hpp"

namespace orsane_app {

// The background, dark green (15, 63, 29) in the standard dynamic range encoding.
inline constexpr std::array<float, 3> kLoadingBackground{15.0F / 255.0F, 63.0F / 255.0F, 29.0F / 255.0F};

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
  // Called every frame once loading is complete.
  void request_finish();
  // Starts the animation over for another load, such as a run's start.
  void restart() { timeline_.restart(); }

  LoadingPhase phase() const { return timeline_.state().phase; }

 private:
  tavik_svg::SvgPipelines pipelines_;
  LogoArtwork artwork_;
  LoadingTimeline timeline_;
  Clock clock_;
  // The logo has no text; the renderer still wants somewhere to lay texts out.
  tavik_text::GlyphAtlas atlas_{16, 16};
  tavik_text::TextSystem no_fonts_;
};

}  // namespace orsane_app
