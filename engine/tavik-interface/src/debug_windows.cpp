/*
 * Draws the debug windows, each one a titled window opened through
 * ExtendedContext::window_with_frame with options from debug_window_options and filled by a
 * lambda. The bloom sliders write straight into the caller's settings, while the other windows
 * mostly arrange contents that callers pass in as functions. The histogram window hands its axis
 * to Plot, which works in warped x positions: HistogramAxis turns luminances into positions for
 * the grid marks and turns positions back into luminances for the labels.
 */
#include "tavik_interface/debug_windows.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tavik_interface {

// begin_window takes a given size both as the first size and as the smallest one the user can
// shrink to; without one it falls back to its two default sizes.
WindowOptions debug_window_options(std::optional<ImVec2> default_size) {
  return WindowOptions{.default_pos = std::nullopt,
                       .default_size = default_size,
                       .anchor = std::nullopt,
                       .hscroll = true,
                       .vscroll = true,
                       .drag_to_scroll = true,
                       .movable = true,
                       .resizable = true,
                       .title_bar = true};
}

double HistogramAxis::position(double luminance_value) const {
  return std::pow(luminance_value / scale, 1.0 / static_cast<double>(exponent));
}

double HistogramAxis::luminance(double x) const { return scale * std::pow(x, static_cast<double>(exponent)); }

// A mark's position is a power of its luminance and the label raises it back,
// which lands a few units in the last place away (0.049999999999999996 for
// 0.05): six significant digits are all a label shows.
std::string HistogramAxis::label(double x) const {
  const double value = luminance(x);
  if (!std::isfinite(value)) return shortest_decimal(value);
  // Rounding goes through text and back to a double so that shortest_decimal drops the trailing
  // digits: 0.049999999999999996 becomes "0.05", then 0.05.
  return shortest_decimal(std::strtod(fmt::format("{:.6g}", value).c_str(), nullptr));
}

std::vector<GridMark> HistogramAxis::grid_marks() const {
  std::vector<GridMark> marks;
  // The second member carries the luminance here, where automatic_grid_marks puts its step;
  // Plot::show places and labels a mark by the first one alone.
  for (double l : kHistogramLuminances) marks.push_back({position(l), l});
  return marks;
}

// Partial pixels are cut off, not rounded: 333.5 points at 1.5 pixels per point make 500.25, so
// 500.
std::array<std::uint32_t, 2> histogram_pixel_size(ImVec2 points, float pixels_per_point) {
  const auto pixels = [&](float extent) {
    const double value = std::trunc(static_cast<double>(extent) * pixels_per_point);
    // Written as a negated comparison so that NaN gives 0 too, along with zero and negative
    // extents.
    if (!(value > 0)) return std::uint32_t{0};
    // Converting a double beyond the target's range is undefined behaviour, so the value is capped
    // first.
    return static_cast<std::uint32_t>(std::min(value, double{std::numeric_limits<std::uint32_t>::max()}));
  };
  return {pixels(points.x), pixels(points.y)};
}

void luminance_histogram_window(ExtendedContext& context, bool* open, const LuminanceHistogramParams& params,
                                const std::function<void(PlotUi&)>& draw_histogram) {
  context.window_with_frame("Luminance histogram", open, debug_window_options(ImVec2(500, 345)), std::nullopt, [&] {
    if (!params.has_luminance_texture) {
      ImGui::TextUnformatted("No luminance texture provided so there is nothing to plot.");
      return;
    }
    // The formatter captures its own copy of the axis and so holds no reference to params.
    const HistogramAxis axis = params.axis;
    Plot("#luminance_histogram")
        .x_axis_formatter([axis](double x) { return axis.label(x); })
        .x_grid_marks(axis.grid_marks())
        .show(draw_histogram);
  });
}

void bloom_window(ExtendedContext& context, bool* open, tavik_render_pass_bloom::BloomSettings& settings) {
  context.window_with_frame("Bloom", open, debug_window_options(ImVec2(320, 140)), std::nullopt, [&] {
    struct Slider {
      const char* label;
      float* field;
      float min, max;
    };
    const Slider sliders[] = {{"Luminance threshold", &settings.luminance_threshold, 0.01f, 10.0f},
                              {"Max luminance", &settings.max_luminance, 0.01f, 15.0f},
                              {"Bloom strength", &settings.strength, 0.001f, 4.0f}};
    // The sliders leave room for the widest label, which the window's first
    // width would otherwise cut.
    float label = 0.0f;
    for (const Slider& slider : sliders) label = std::max(label, ImGui::CalcTextSize(slider.label).x);
    // A negative width makes each slider end that far from the right edge: a widest label of 130
    // with a spacing of 4 leaves 134 for it.
    ImGui::PushItemWidth(-(label + ImGui::GetStyle().ItemInnerSpacing.x));
    for (const Slider& slider : sliders) {
      // AlwaysClamp also holds numbers typed after Ctrl+click to the slider's range.
      ImGui::SliderFloat(slider.label, slider.field, slider.min, slider.max, "%.3f", ImGuiSliderFlags_AlwaysClamp);
    }
    ImGui::PopItemWidth();
  });
}

void hybrid_renderer_window(ExtendedContext& context, bool* open, const std::function<void()>& vbuffer_settings,
                            const std::function<void()>& renderer_controls) {
  context.window_with_frame("Hybrid renderer", open, debug_window_options(std::nullopt), std::nullopt, [&] {
    // The settings callback runs only while the header is open; renderer_controls below does not
    // depend on it.
    if (ImGui::CollapsingHeader("Vbuffer Rendering")) vbuffer_settings();
    ImGui::Separator();
    renderer_controls();
  });
}

void sky_editor_window(ExtendedContext& context, bool* open, const SkyEditorContents& contents) {
  // Both sizes belong to one title and so to one window. As the size is also the minimum,
  // switching from an image to the atmosphere grows the window to at least 800 high, and switching
  // back does not shrink it.
  const ImVec2 size = contents.uses_environment_image ? ImVec2(450, 150) : ImVec2(450, 800);
  context.window_with_frame("Sky Editor", open, debug_window_options(size), std::nullopt, [&] {
    ImGui::TextUnformatted("Sun");
    contents.sun();
    ImGui::Separator();
    ImGui::TextUnformatted(contents.uses_environment_image ? "HDRI Settings" : "Atmosphere");
    contents.atmosphere_or_image();
    ImGui::Separator();
  });
}

void mesh_light_cdf_window(ExtendedContext& context, bool* open, const std::function<void()>& contents) {
  context.window_with_frame("Mesh light CDF info", open, debug_window_options(ImVec2(400, 200)), std::nullopt,
                            contents);
}

}  // namespace tavik_interface
