/*
 * Draws the overlay of the upscaling comparison: labels above three of the four images, an error
 * colour legend, the outline of the compared crop and the separators. `upscaling_overlay_ui` opens
 * a full-screen ImGui window that takes no input and hands its draw list to
 * `paint_upscaling_overlay`, which gets its geometry and texts from the screen window helpers.
 * `comparison_label_band` computes the height that the labels need. `screen_window` is a separate
 * helper that opens a centred, translated window around a callback.
 */
#include "orsane_frame/upscaling_overlay.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include <orsane_core/toggles.hpp>
#include <orsane_i18n/translations.hpp>

#include "orsane_frame/reference_crop.hpp"

namespace orsane_frame {

namespace {

constexpr ImU32 kLabelColour = IM_COL32(0xff, 0xff, 0xff, 0xff);
constexpr ImU32 kLegendOutline = IM_COL32(0x00, 0x00, 0x00, 0x7f);
constexpr ImU32 kCropOutline = IM_COL32(0xfd, 0x66, 0x3a, 0x7f);  // the accent colour at half opacity
constexpr ImU32 kSeparator = IM_COL32(0x07, 0x19, 0x0b, 0xff);

ImVec2 min_of(const Rect& r) { return {r.min_x, r.min_y}; }
ImVec2 max_of(const Rect& r) { return {r.max_x, r.max_y}; }

// A label centred above `r`, its bottom 12 s above the top edge, at size 16 s;
// none when `r` has no text scale.
struct Label {
  ImVec2 position;
  ImVec2 extent;
  float size = 0;
  std::string text;
};

// The text is measured at its final size first, since both the centring and the height above the
// rectangle depend on the extent. A NaN scale is refused together with zero and negative ones.
std::optional<Label> place_label(ImFont* font, const Rect& r, std::string text) {
  const float s = overlay_text_scale(r);
  if (!(s > 0.0f)) return std::nullopt;
  const float size = 16.0f * s;
  const ImVec2 extent = font->CalcTextSizeA(size, FLT_MAX, 0.0f, text.c_str());
  const ImVec2 position((r.min_x + r.max_x) * 0.5f - extent.x * 0.5f, r.min_y - 12.0f * s - extent.y);
  return Label{position, extent, size, std::move(text)};
}

void legend(ImDrawList& draw_list, const Rect& area, const ErrorColourMap& colour_map) {
  const LegendBar bar = legend_bar(area);
  // The primitive writes below fill space reserved here without growing the buffers, so the counts
  // must match exactly what is written.
  draw_list.PrimReserve(static_cast<int>(bar.indices.size()), static_cast<int>(bar.vertices.size()));
  // Read after the reservation, which may start a new vertex offset, and before the vertex writes,
  // which advance the counter. The bar's own indices start at 0 and are shifted by it.
  const ImDrawIdx base = static_cast<ImDrawIdx>(draw_list._VtxCurrentIdx);
  // The font texture's white pixel leaves the vertex colours unchanged, and the GPU blends them
  // between the rows.
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  for (const LegendVertex& vertex : bar.vertices) {
    const auto [red, green, blue] = colour_map(vertex.map_position);
    draw_list.PrimWriteVtx({vertex.x, vertex.y}, uv, IM_COL32(red, green, blue, 0xff));
  }
  for (const std::uint32_t index : bar.indices) draw_list.PrimWriteIdx(static_cast<ImDrawIdx>(base + index));
  draw_list.AddRect(min_of(bar.outline), max_of(bar.outline), kLegendOutline, 0.0f, 0, 1.0f);
}

}  // namespace

// Slot 0 is the main output; the comparison images are numbered from 0, so image i sits in slot i
// + 1.
std::array<ComparisonSlotName, 4> comparison_slot_names() {
  std::array<ComparisonSlotName, 4> names{{{"Main Output", "Main Output of the final frame result"}}};
  for (std::size_t i = 0; i < 3; ++i) {
    names[i + 1] = {fmt::format("Comparison Image {}", i), fmt::format("Comparison output {}", i)};
  }
  return names;
}

float comparison_label_band(float width, float height) {
  // A label takes 12 s below it and about 1.25 times its size of 16 s.
  const float s = overlay_text_scale(Rect{0, 0, width * 0.5f, height * 0.5f});
  // 32 s is 12 s plus 1.25 times 16 s. At 1920x1080 s is about 1.083, which gives 34.7 and rounds
  // up to 35.
  float band = std::ceil(std::max(s, 0.0f) * 32.0f);
  // Makes the height left under the band even, so two rows can share it in whole pixels: 1080 - 35
  // is odd, so the band becomes 36.
  if (std::fmod(std::round(height) - band, 2.0f) != 0.0f) band += 1.0f;
  // Never taller than the image itself, and zero for a negative height.
  return std::min(band, std::max(height, 0.0f));
}

bool upscaling_overlay_visible(bool running_benchmark, orsane_core::BenchmarkKind effective_kind) {
  return running_benchmark && (effective_kind == orsane_core::BenchmarkKind::Upscaling ||
                               effective_kind == orsane_core::BenchmarkKind::UpscalingBrenholdImageQuality);
}

void paint_upscaling_overlay(ImDrawList& draw_list, const UpscalingOverlayView& view, std::uint32_t crop_divisor,
                             std::uint32_t supersampling, const ErrorColourMap& colour_map, ImFont* font) {
  if (!view.comparison_shown) return;
  if (font == nullptr) font = ImGui::GetFont();
  const auto& [a, b, c, d] = view.rects;

  // The crop is the rectangle the reference passes really use, so the labels
  // and the outline show what is compared.
  std::optional<Size> crop;
  if (view.output) {
    // Uses the same function as the reference rectangle, with the divisor passed in; a different
    // divisor here would make the labels disagree with the rendered crop.
    const ReferenceRect rect = reference_rect(view.output->width, view.output->height, crop_divisor);
    crop = Size{rect.width, rect.height};
  }
  // The fourth rectangle gets no label; it carries the legend.
  const std::optional<Label> labels[] = {place_label(font, a, upscaled_label(view.upscaler_type, view.output)),
                                         place_label(font, b, upscaled_rect_label(crop)),
                                         place_label(font, c, reference_rect_label(crop, supersampling))};
  // The labels stand above their rectangles: the clip takes them in, or the
  // top row's would never show.
  Rect clip = overlay_clip(view.rects);
  // Only the top and the sides can grow: a label ends above its rectangle's top edge, so the
  // bottom bound already holds.
  for (const std::optional<Label>& placed : labels) {
    if (!placed) continue;
    clip.min_x = std::fmin(clip.min_x, placed->position.x);
    clip.min_y = std::fmin(clip.min_y, placed->position.y);
    clip.max_x = std::fmax(clip.max_x, placed->position.x + placed->extent.x);
  }
  // The false argument replaces the current clip instead of intersecting with it, so the window's
  // own clip cannot cut the labels. It stays in force until the matching pop at the end.
  draw_list.PushClipRect(min_of(clip), max_of(clip), false);
  for (const std::optional<Label>& placed : labels) {
    if (placed) draw_list.AddText(font, placed->size, placed->position, kLabelColour, placed->text.c_str());
  }
  legend(draw_list, d, colour_map);
  // Marks on the full upscaled image which part the crops show. Without an output size there is no
  // crop to outline.
  if (view.output && crop) {
    const Rect outline = crop_outline(a, *view.output, *crop);
    draw_list.AddRect(min_of(outline), max_of(outline), kCropOutline, 0.0f, 0, 2.0f);
  }
  // Drawn last, so the strips cover image edges, legend and outline where they meet.
  for (const Rect& separator : overlay_separators(a, c)) {
    draw_list.AddRectFilled(min_of(separator), max_of(separator), kSeparator);
  }
  draw_list.PopClipRect();
}

void screen_window(const char* identifier, std::string_view title_key, bool interface_scaling,
                   const std::function<void()>& contents) {
  const ImGuiIO& io = ImGui::GetIO();
  const WindowPlacement placement = screen_window_placement(io.DisplaySize.x, io.DisplaySize.y, interface_scaling);
  // Size and position apply to the next `Begin`, so they must be set before it. The 0.5 pivot puts
  // the window's centre, not its corner, on the anchor.
  ImGui::SetNextWindowSize(ImVec2(placement.width, placement.height));
  ImGui::SetNextWindowPos(ImVec2(static_cast<float>(placement.anchor_x), static_cast<float>(placement.anchor_y)),
                          ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  // "###" keeps the window's identity when the language and so the title change.
  const std::string name = orsane_i18n::translate(title_key) + "###" + identifier;
  // `Begin` returns false for a collapsed or fully clipped window, and the contents are skipped
  // then. `End` is needed in either case.
  if (ImGui::Begin(name.c_str())) contents();
  ImGui::End();
}

void upscaling_overlay_ui(const UpscalingOverlayView& view, const ErrorColourMap& colour_map, ImFont* font) {
  if (!view.comparison_shown) return;
  const ImGuiIO& io = ImGui::GetIO();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  // Without inputs, focus or navigation, the full-screen layer leaves the mouse and keyboard to
  // the windows below it.
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground |
                                      ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                                      ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
  if (ImGui::Begin(kUpscalingOverlayLayer, nullptr, kFlags)) {
    // The crop divisor and supersampling are read from the toggles on each call, so a changed
    // toggle shows in the next painted frame.
    paint_upscaling_overlay(*ImGui::GetWindowDrawList(), view, orsane_core::toggles::kIqReferenceCropDivisor.get(),
                            orsane_core::toggles::kIqReferenceSupersampling.get(), colour_map, font);
  }
  ImGui::End();
}

}  // namespace orsane_frame
