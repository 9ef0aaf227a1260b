#pragma once
// The luminance histogram: while its developer window is open, the frame adds
// one pass that reads the post-processed image and writes one luminance value
// per pixel into "Luminance data", which the "Luminance histogram" window
// plots over a power-scaled luminance axis. Render thread.
//
// The stored value is the pixel's luminance over the axis' ceiling: the
// output colour space's luminance coefficients applied to its colour, times
// (1000 for HDR output, else 100) / ceiling. A value v then sits at
// v^(1 / axis exponent) on the axis.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "tavik_interface/callback.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_interface/plot.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_temporal_accumulation {

// The output colour space as the primaries it is drawn in.
enum class OutputPrimaries : std::uint32_t { Bt709 = 0, DisplayP3 = 1, Bt2020 = 2 };

// The relative luminance of a linear colour in `primaries`: the Y row of its
// RGB-to-XYZ matrix (D65 white).
std::array<float, 3> luminance_coefficients(OutputPrimaries primaries);

// The extraction pass's 12-byte constant block.
struct LuminanceExtractionConstants {
  float scale = 0.0f;  // output nits per unit over the ceiling: 0.1 for HDR output, else 0.01
  float inverse_exponent = 0.0f;
  std::uint32_t color_space = 0;
};
static_assert(sizeof(LuminanceExtractionConstants) == 12);

inline constexpr const char* kLuminanceDataName = "Luminance data";
inline constexpr const char* kExtractLuminancePass = "Extract luminance values from post target";
inline constexpr const char* kExtractLuminancePipeline = "extract-luminance";
inline constexpr const char* kPlotPipeline = "tavik-color-space-visualization-plot";
inline constexpr const char* kPlotTextureName = "tavik-color-space-visualization-plot-texture";
inline constexpr const char* kEmptyHistogramText = "No luminance texture provided so there is nothing to plot.";

// The plot dispatch's constant block.
struct LuminancePlotConstants {
  std::uint32_t luminance_width = 0;
  std::uint32_t luminance_height = 0;
  std::uint32_t plot_width = 0;
  std::uint32_t plot_height = 0;
  float axis_exponent = 0.0f;
};
static_assert(sizeof(LuminancePlotConstants) == 20);

// Where the frame leaves this frame's executed "Luminance data" for the plot's
// paint callback: filled by the interface pass before it paints, read when the
// plot is painted. Empty: the plot paints nothing.
using LuminanceTextureSlot = std::shared_ptr<std::shared_ptr<tavik_render_backend_api::Texture>>;

// Records the plot of `luminance` into a new, cleared plot texture of
// `width` × `height` pixels and returns it: one dispatch of `pipeline` in
// 8 × 8 groups over the luminance texels. Null for an empty size.
std::shared_ptr<tavik_render_backend_api::Texture> record_luminance_plot(
    tavik_render_backend_api::Device& device, tavik_render_backend_api::CommandBuffer& command_buffer,
    const std::shared_ptr<tavik_render_backend_api::Pipeline>& pipeline,
    const std::shared_ptr<tavik_render_backend_api::Texture>& luminance, std::uint32_t width, std::uint32_t height,
    float axis_exponent);

// The plot area's paint callback: plots the slot's texture at the area's
// size in pixels and draws the plot into the area.
class LuminancePlotCallback final : public tavik_interface::CallbackFn {
 public:
  LuminancePlotCallback(std::shared_ptr<tavik_render_backend_api::Pipeline> pipeline, LuminanceTextureSlot luminance,
                        float axis_exponent)
      : pipeline_(std::move(pipeline)), luminance_(std::move(luminance)), axis_exponent_(axis_exponent) {}
  void paint(tavik_render_backend_api::Device& device, tavik_render_backend_api::CommandBuffer& command_buffer,
             const std::shared_ptr<tavik_render_backend_api::Buffer>& color_space_bindings,
             const tavik_interface::Renderer& renderer,
             const std::shared_ptr<tavik_render_backend_api::Texture>& render_target,
             const tavik_interface::PaintInfo& info) override;

 private:
  std::shared_ptr<tavik_render_backend_api::Pipeline> pipeline_;
  LuminanceTextureSlot luminance_;
  float axis_exponent_;
};

class LuminanceHistogram {
 public:
  float axis_exponent = 7.0f;
  std::uint32_t luminance_ceiling = 10000;
  // "tavik-color-space-visualization-plot"; none: the plot area stays empty.
  std::shared_ptr<tavik_render_backend_api::Pipeline> plot_pipeline;

  // With the plot pipeline of `shaders`.
  static LuminanceHistogram create(const tavik_shader_database::ShaderPipelineSource& shaders);

  LuminanceExtractionConstants extraction_constants(OutputPrimaries primaries, bool hdr_output) const;
  // R32Sfloat when the device filters it linearly, otherwise R16Sfloat.
  static tavik_render_backend_api::TextureFormat luminance_format(const tavik_render_backend_api::Device& device);

  // Adds "Extract luminance values from post target" over `post_target`, in
  // 8 × 8 groups, and returns "Luminance data" (the target's size).
  tavik_render_graph::RenderGraphTexture extract_luminance(tavik_render_graph::RenderGraph& graph,
                                                           const tavik_shader_database::ShaderPipelineSource& shaders,
                                                           const tavik_render_backend_api::Device& device,
                                                           const tavik_render_graph::RenderGraphTexture& post_target,
                                                           OutputPrimaries primaries, bool hdr_output) const;

  // "Luminance histogram", 500 × 345 by default, shown while `open` is set:
  // the plot "#luminance_histogram" over the power-scaled axis and its grid
  // marks, its area filled by `draw_plot`, or `kEmptyHistogramText` when no
  // luminance texture was kept this frame.
  void window(tavik_interface::ExtendedContext& context, bool* open, bool has_luminance_texture,
              const std::function<void(tavik_interface::PlotUi&)>& draw_plot) const;
  // The same, its plot area painted by `LuminancePlotCallback` over `luminance`
  // (none: the empty message).
  void window(tavik_interface::ExtendedContext& context, bool* open, const LuminanceTextureSlot& luminance) const;
};

}  // namespace tavik_temporal_accumulation
