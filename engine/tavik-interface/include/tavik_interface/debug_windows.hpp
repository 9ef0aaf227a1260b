#pragma once
// The frames of the engine's debug windows: the luminance histogram, the bloom
// settings, and the fixed parts of the hybrid-renderer and sky-editor windows.
// The data and the owner-drawn controls belong to the owners, who open these
// every frame their open flag is set. Render thread.

#include <tavik_interface/extended_context.hpp>
#include <tavik_interface/plot.hpp>
#include <tavik_render_pass_bloom/bloom.hpp>

#include <array>
#include <cstdint>
#include <functional>

namespace tavik_interface {

// Every flag on, no position, anchor or frame: the framing all debug windows share.
WindowOptions debug_window_options(std::optional<ImVec2> default_size);

inline constexpr std::array<double, 15> kHistogramLuminances{0,   0.05, 0.25, 1,    2.5,  5,    10,   25,
                                                             100, 200,  400,  1000, 2000, 4000, 10000};

// The histogram's warped luminance axis: L sits at x = (L / scale)^(1 / exponent).
struct HistogramAxis {
  std::uint32_t scale = 1;
  float exponent = 1.0f;
  double position(double luminance) const;
  double luminance(double x) const;
  std::string label(double x) const;  // the luminance at x, shortest decimal form
  std::vector<GridMark> grid_marks() const;
};

struct LuminanceHistogramParams {
  bool has_luminance_texture = false;  // nothing is plotted before one exists
  HistogramAxis axis;
};

// The histogram's area in whole pixels: points × pixels per point, truncated,
// negative as 0 and beyond the 32-bit range as its maximum.
std::array<std::uint32_t, 2> histogram_pixel_size(ImVec2 points, float pixels_per_point);

void luminance_histogram_window(ExtendedContext& context, bool* open, const LuminanceHistogramParams& params,
                                const std::function<void(PlotUi&)>& draw_histogram);

// "Bloom": the three sliders over the renderer's bloom record, edited in place.
void bloom_window(ExtendedContext& context, bool* open, tavik_render_pass_bloom::BloomSettings& settings);

void hybrid_renderer_window(ExtendedContext& context, bool* open, const std::function<void()>& vbuffer_settings,
                            const std::function<void()>& renderer_controls);

struct SkyEditorContents {
  bool uses_environment_image = false;  // read by the owner under the sky's reader lock
  std::function<void()> sun;
  std::function<void()> atmosphere_or_image;  // atmosphere, or the image controls
};
void sky_editor_window(ExtendedContext& context, bool* open, const SkyEditorContents& contents);

void mesh_light_cdf_window(ExtendedContext& context, bool* open, const std::function<void()>& contents);

}  // namespace tavik_interface
