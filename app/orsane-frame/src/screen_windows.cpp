/*
 * Computes the geometry and label texts for screen windows and for the image comparison overlay,
 * without drawing anything. Sizes inside the overlay follow `overlay_text_scale`, which grows with
 * the shorter side of a rectangle, so text and legend keep their proportions at any resolution.
 * The functions keep no state, and missing sizes or unknown upscalers just leave their part out of
 * a label.
 */
#include "orsane_frame/screen_windows.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <orsane_i18n/translations.hpp>

namespace orsane_frame {

// The anchor is the middle of the screen in whole pixels, meant for a centred pivot. A 1920x1080
// screen with interface scaling gives a 1536x1004.4 window anchored at (960, 540); without scaling
// the size is fixed.
WindowPlacement screen_window_placement(float screen_width, float screen_height, bool interface_scaling) {
  WindowPlacement placement;
  placement.width = interface_scaling ? screen_width * 0.8f : 850.0f;
  placement.height = interface_scaling ? screen_height * 0.93f : 600.0f;
  placement.anchor_x = static_cast<std::int32_t>(std::lround(screen_width * 0.5f));
  placement.anchor_y = static_cast<std::int32_t>(std::lround(screen_height * 0.5f));
  return placement;
}

// The type is an index into the names, so their order is part of the meaning. Negative and too
// large values give no name.
std::optional<std::string_view> upscaler_name(std::int32_t upscaler_type) {
  static constexpr std::array<std::string_view, 8> kNames = {"FSR 1", "FSR 2", "FSR 3", "FSR 4",
                                                             "XeSS",  "DLSS",  "NSS",   "Fallback"};
  if (upscaler_type < 0 || upscaler_type >= static_cast<std::int32_t>(kNames.size())) return std::nullopt;
  return kNames[static_cast<std::size_t>(upscaler_type)];
}

// Built from the inside out: type 1 and a 2560x1440 output put "FSR 2" before the translated text
// and "(2560x1440)" after it.
std::string upscaled_label(std::int32_t upscaler_type, std::optional<Size> output) {
  std::string label = orsane_i18n::translate("overlay.upscaled");
  if (const auto name = upscaler_name(upscaler_type)) label = fmt::format("{} {}", *name, label);
  if (output) label = fmt::format("{} ({}x{})", label, output->width, output->height);
  return label;
}

std::string upscaled_rect_label(std::optional<Size> crop) {
  std::string label = orsane_i18n::translate("overlay.upscaled_rect");
  if (crop) label = fmt::format("{} ({}x{})", label, crop->width, crop->height);
  return label;
}

std::string reference_rect_label(std::optional<Size> crop, std::uint32_t supersampling) {
  std::string label = orsane_i18n::translate("overlay.reference_rect");
  if (crop) {
    // Shows the size the reference is rendered at, before downsampling: a 192x108 crop at
    // supersampling 4 reads 768x432. Widening first keeps the products from wrapping at 32 bits.
    label = fmt::format("{} ({}x{})", label, std::uint64_t{crop->width} * supersampling,
                        std::uint64_t{crop->height} * supersampling);
  }
  return label;
}

// A 960x540 rectangle gives about 1.083. An inverted rectangle gives a negative scale, which
// callers have to expect.
float overlay_text_scale(const Rect& rect) {
  return std::min(rect.max_x - rect.min_x, rect.max_y - rect.min_y) / 498.46f;
}

Rect crop_outline(const Rect& area, Size output, Size crop) {
  constexpr float kAspect = 1.7777778f;
  const float area_width = area.max_x - area.min_x;
  const float area_height = area.max_y - area.min_y;
  // The width of the largest 16:9 box that fits the area. For a 960x540 area and a 1920 pixel wide
  // output the scale is 0.5, so a 192x108 crop is outlined as 96x54 around the centre.
  const float box_width = std::min(area_width, area_height * kAspect);
  // An output of zero width shrinks the outline to a point instead of dividing by zero.
  const float scale = output.width > 0 ? box_width / static_cast<float>(output.width) : 0.0f;
  const float centre_x = (area.min_x + area.max_x) * 0.5f;
  const float centre_y = (area.min_y + area.max_y) * 0.5f;
  const float half_width = static_cast<float>(crop.width) * scale * 0.5f;
  const float half_height = static_cast<float>(crop.height) * scale * 0.5f;
  return {centre_x - half_width, centre_y - half_height, centre_x + half_width, centre_y + half_height};
}

LegendBar legend_bar(const Rect& legend_area) {
  const float s = overlay_text_scale(legend_area);
  const float area_height = legend_area.max_y - legend_area.min_y;
  const float bar_height = area_height * 0.7f;
  LegendBar bar;
  bar.outline.min_x = legend_area.min_x + 12.0f * s;
  bar.outline.max_x = bar.outline.min_x + 16.0f * s;
  bar.outline.min_y = legend_area.min_y + (area_height - bar_height) * 0.5f;
  bar.outline.max_y = bar.outline.min_y + bar_height;
  // Inclusive bound: n steps need n + 1 rows of vertices. The map position runs from 1 at the top
  // to 0 at the bottom.
  for (std::uint32_t i = 0; i <= kLegendSteps; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(kLegendSteps);
    const float y = bar.outline.min_y + t * bar_height;
    bar.vertices.push_back({bar.outline.min_x, y, 1.0f - t});
    bar.vertices.push_back({bar.outline.max_x, y, 1.0f - t});
    if (i > 0) {
      // Row i owns vertices 2i (left) and 2i + 1 (right). Two triangles join it to the row above:
      // for i = 1 they are 0, 1, 2 and 1, 2, 3.
      for (std::uint32_t index : {2 * i - 2, 2 * i - 1, 2 * i, 2 * i - 1, 2 * i, 2 * i + 1})
        bar.indices.push_back(index);
    }
  }
  return bar;
}

std::array<Rect, 2> overlay_separators(const Rect& a, const Rect& c) {
  // Two strips, each 4 wide and centred on an edge of `a`: one along its right edge down to the
  // bottom of `c`, one along its bottom edge across to the right of `c`.
  return {{{a.max_x - 2.0f, a.min_y, a.max_x + 2.0f, c.max_y}, {a.min_x, a.max_y - 2.0f, c.max_x, a.max_y + 2.0f}}};
}

Vec2f anchored_offset(const Rect& r, const Rect& viewport, std::uint16_t alignment, float dx, float dy) {
  // The low byte aligns horizontally, the high byte vertically. Unknown values fall back to the
  // right edge here but to the top edge below.
  const std::uint8_t horizontal = static_cast<std::uint8_t>(alignment & 0xFF) <= 2 ? alignment & 0xFF : 2;
  const std::uint8_t vertical = static_cast<std::uint8_t>(alignment >> 8) <= 2 ? alignment >> 8 : 0;
  Vec2f offset;
  switch (horizontal) {
    case 0: offset.x = dx + (r.min_x - viewport.min_x); break;
    case 1: offset.x = dx + ((r.min_x + r.max_x) * 0.5f - (viewport.min_x + viewport.max_x) * 0.5f); break;
    // Measured from the far edge, so a positive dx moves inwards, to the left; the bottom case
    // treats dy alike.
    default: offset.x = (r.max_x - viewport.max_x) - dx; break;
  }
  switch (vertical) {
    case 0: offset.y = dy + (r.min_y - viewport.min_y); break;
    case 1: offset.y = dy + ((r.min_y + r.max_y) * 0.5f - (viewport.min_y + viewport.max_y) * 0.5f); break;
    default: offset.y = (r.max_y - viewport.max_y) - dy; break;
  }
  return offset;
}

Rect overlay_clip(const std::array<Rect, 4>& rects) {
  // fmin/fmax return the other operand when one is NaN.
  Rect clip{NAN, NAN, NAN, NAN};
  for (const Rect& r : rects) {
    clip.min_x = std::fmin(clip.min_x, r.min_x);
    clip.min_y = std::fmin(clip.min_y, r.min_y);
    clip.max_x = std::fmax(clip.max_x, r.max_x);
    clip.max_y = std::fmax(clip.max_y, r.max_y);
  }
  return clip;
}

}  // namespace orsane_frame
