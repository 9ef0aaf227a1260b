#pragma once
// Values of the screen windows and the upscaling-comparison overlay: the size
// and anchor of the start-screen and client-settings windows, the upscalers'
// display names and the overlay's labels and crop outline.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orsane_frame {

struct WindowPlacement {
  float width = 0;
  float height = 0;
  std::int32_t anchor_x = 0;  // the window's centre
  std::int32_t anchor_y = 0;
};

// With interface scaling 80 % x 93 % of the screen, else 850 x 600; centred.
WindowPlacement screen_window_placement(float screen_width, float screen_height, bool interface_scaling);

// "FSR 1" ... "Fallback" for the upscaler types 0 to 7; nothing for any other.
std::optional<std::string_view> upscaler_name(std::int32_t upscaler_type);

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Labels of the overlay's three image rectangles, translated in the current locale.
std::string upscaled_label(std::int32_t upscaler_type, std::optional<Size> output);
std::string upscaled_rect_label(std::optional<Size> crop);
std::string reference_rect_label(std::optional<Size> crop, std::uint32_t supersampling);

struct Vec2f {
  float x = 0;
  float y = 0;
};

struct Rect {
  float min_x = 0;
  float min_y = 0;
  float max_x = 0;
  float max_y = 0;
};

// Text scale of a rectangle: its smaller side / 498.46; a label is drawn only above 0.
float overlay_text_scale(const Rect& rect);

// The crop drawn over rect A: centred in the largest 16:9 box centred in A,
// scaled by that box's width / the output width.
Rect crop_outline(const Rect& area, Size output, Size crop);

// The legend's colour bar in rect D: 33 vertex pairs spanning the bar's width
// from its top down, each coloured with the error colour map at `map_position`
// (1 at the top, 0 at the bottom), two triangles between consecutive pairs.
struct LegendVertex {
  float x = 0;
  float y = 0;
  float map_position = 0;
};
struct LegendBar {
  Rect outline;  // left at D's left + 12 s, 16 s wide, 70 % of D's height, centred vertically
  std::vector<LegendVertex> vertices;
  std::vector<std::uint32_t> indices;
};
inline constexpr std::uint32_t kLegendSteps = 32;
LegendBar legend_bar(const Rect& legend_area);

// The two dark-green separators: a vertical bar 4 wide centred on A's right
// edge from A's top to C's bottom, and a horizontal bar 4 tall centred on A's
// bottom edge from A's left to C's right.
std::array<Rect, 2> overlay_separators(const Rect& a, const Rect& c);

// Where an anchored area sits: its offset from the screen anchor given by
// `alignment` (low byte horizontal, high byte vertical: 0 start, 1 centre,
// 2 end; another low byte counts as 2, another high byte as 0), for the
// rectangle `r` inside the viewport `viewport` and the offsets dx, dy.
Vec2f anchored_offset(const Rect& r, const Rect& viewport, std::uint16_t alignment, float dx, float dy);

// The painter's clip: the union of the four rects, NaN coordinates ignored.
Rect overlay_clip(const std::array<Rect, 4>& rects);

}  // namespace orsane_frame
