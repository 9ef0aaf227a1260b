#pragma once
// The interface windows of the frame: the two screen windows whose contents
// the screens fill, and the upscaling-benchmark overlay: labels, the crop outline, the error-colour
// legend and the separators painted over the image-quality comparison view
// during the image-quality runs. The frame function fills the view each frame;
// the interface walks the overlay group last. Render thread, inside an
// interface frame.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <imgui.h>
#include <orsane_core/run_settings.hpp>

#include "orsane_frame/screen_windows.hpp"

namespace orsane_frame {

inline constexpr const char* kUpscalingOverlayLayer = "Upscaling Benchmark Overlay";

// What the comparison view shows this frame.
struct UpscalingOverlayView {
  bool comparison_shown = false;
  // Screen rectangles: A the full upscaled image, B the upscaled crop, C the
  // reference crop, D the error map.
  std::array<Rect, 4> rects{};
  std::optional<Size> output;       // the upscaled output's size, when known
  std::int32_t upscaler_type = -1;  // the active upscaler's type number; -1 none
};

// The comparison view's four named texture slots, each with its description:
// "Main Output" (shown in rect A), then "Comparison Image 0" to "2" (rects B,
// C and D: the upscaled crop, the reference crop and the error map).
struct ComparisonSlotName {
  std::string name;
  std::string description;
};
std::array<ComparisonSlotName, 4> comparison_slot_names();

// The height left free above the comparison view's top row of `width` x
// `height` so that the labels over it show: enough for a label of the
// quadrants' text scale, rounded up so that the two rows below are of whole,
// equal heights.
float comparison_label_band(float width, float height);

// The error colour map's colour (red, green, blue) at a position from 0 to 1.
using ErrorColourMap = std::function<std::array<std::uint8_t, 3>(float)>;

// The overlay group is visible while a benchmark runs whose effective kind is
// one of the two image-quality kinds.
bool upscaling_overlay_visible(bool running_benchmark, orsane_core::BenchmarkKind effective_kind);

// Paints the overlay into `draw_list`, clipped to the union of the four
// rectangles; nothing when the comparison is not shown. The crop is the
// reference rectangle of the output for `crop_divisor`, the reference label
// shows it times `supersampling`. `font` (null: the current font) draws the labels.
void paint_upscaling_overlay(ImDrawList& draw_list, const UpscalingOverlayView& view, std::uint32_t crop_divisor,
                             std::uint32_t supersampling, const ErrorColourMap& colour_map, ImFont* font);

// The start-screen and client-settings windows: the window `identifier`
// titled with the translation of `title_key`, sized by
// `screen_window_placement` for the display and centred on its anchor, with
// `contents` inside.
void screen_window(const char* identifier, std::string_view title_key, bool interface_scaling,
                   const std::function<void()>& contents);
inline constexpr const char* kStartScreenWindow = "start_screen";
inline constexpr std::string_view kStartScreenTitle = "system_performance_benchmark";
inline constexpr const char* kClientSettingsWindow = "client_settings_screen";
inline constexpr std::string_view kClientSettingsTitle = "client_settings";

// The group's `ui`: a transparent window that takes no input, named after the
// layer and covering the display, painted with the crop-divisor and
// supersampling toggles read now.
void upscaling_overlay_ui(const UpscalingOverlayView& view, const ErrorColourMap& colour_map, ImFont* font);

}  // namespace orsane_frame
