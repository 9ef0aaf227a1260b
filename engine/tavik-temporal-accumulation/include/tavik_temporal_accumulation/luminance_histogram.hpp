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
inline constexpr const char* kEmptyHistogramText = "No luminance texture provided so there is nothing to plot.";

class LuminanceHistogram {
 public:
  float axis_exponent = 7.0f;
  std::uint32_t luminance_ceiling = 10000;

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
};

}  // namespace tavik_temporal_accumulation
