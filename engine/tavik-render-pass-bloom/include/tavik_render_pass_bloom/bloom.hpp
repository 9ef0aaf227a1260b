#pragma once
// `Bloom::render`: adds a bloom to the frame's HDR colour. A luminance pass
// extracts what lies above the threshold (capped at the maximum luminance),
// the single-pass downsampler fills its mip chain, seven levels of separable
// blur from half resolution downwards spread it (each level starting from
// the one above, each keeping the bright part's energy), and a resolve
// scatters a lens's share of it as "Bloom Output": every pixel gives away
// the strength times `kLensScatter` of its own bright part and receives that
// share of a mean of the seven levels (each finer level weighing twice the
// next), so the frame's light is spread, not added. An image whose half size
// is under 64 pixels on its long side has fewer levels: a texture cannot
// hold more mips than its full chain.
//
// Render thread only; nothing is kept between calls.

#include <array>
#include <cstdint>

#include "tavik_render_graph/render_graph.hpp"
#include "tavik_render_graph/resources.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_render_pass_bloom {

inline constexpr std::uint32_t kBlurLevels = 7;
// The share of the bright part a lens scatters at strength 1.
inline constexpr float kLensScatter = 0.08f;

// The renderer's record; the "Bloom" window edits it in place.
struct BloomSettings {
  float max_luminance = 10.0f;
  float luminance_threshold = 1.0f;
  float strength = 1.0f;
};

// Width in the upper 16 bits, height in the lower: sizes up to 65535 are exact.
std::uint32_t pack_size(std::uint32_t width, std::uint32_t height);

// The blur grid of each level: level 0 is the colour's size halved upwards, each further level halved upwards.
std::array<std::array<std::uint32_t, 2>, kBlurLevels> blur_level_sizes(std::uint32_t width, std::uint32_t height);

struct BloomResult {
  tavik_render_graph::RenderGraphTexture output;
  // Ping-pong 0, ping-pong 1 and the luminance colour, for inspection.
  // Ping-pong 1 holds the blurred levels the resolve read.
  std::array<tavik_render_graph::RenderGraphTexture, 3> working;
};

// Another frame's blurred levels (its ping-pong 1) and the part of that
// frame's view a frame resolving with them shows: a pixel at `uv` of it reads
// the levels at `offset + uv * scale`. A zoomed view of a centred rectangle
// shows that frame's glow there, from bright parts inside and outside the
// rectangle alike, at the same spread.
struct BloomLevelsView {
  const tavik_render_graph::RenderGraphTexture* blurred = nullptr;
  std::array<float, 2> offset{0.0f, 0.0f};
  float scale = 1.0f;
};

class Bloom {
 public:
  // `aux` (may be null) is the renderer's frame depth, bound for the luminance
  // pass; the extraction does not weigh by it.
  static BloomResult render(const BloomSettings& settings, const tavik_shader_database::ShaderPipelineSource& shaders,
                            tavik_render_graph::RenderGraph& graph, const tavik_render_graph::RenderGraphTexture& color,
                            const tavik_render_graph::RenderGraphTexture* aux);
  // The colour less the scattered share of its own bright part, plus that
  // share of the weighted mean of `levels`' blur levels over its view, as
  // "Bloom Output"; no blur of its own.
  static tavik_render_graph::RenderGraphTexture resolve(const BloomSettings& settings,
                                                        const tavik_shader_database::ShaderPipelineSource& shaders,
                                                        tavik_render_graph::RenderGraph& graph,
                                                        const tavik_render_graph::RenderGraphTexture& color,
                                                        const BloomLevelsView& levels);
};

}  // namespace tavik_render_pass_bloom
