/*
 * Lays out and paints a half-circle gauge with its score in a pill on the base line, three scale
 * labels and a title. Measuring is kept apart from painting: layout() derives sizes and offsets
 * from the current ImGui style, fonts and free width, extent() reports the total, and show()
 * places the same numbers around the band's centre. The band is drawn by a paint callback queued
 * in the window's draw list; pill and text are ordinary ImGui draws queued after it, so they land
 * on top.
 */
#include "tavik_interface/score_dial.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

namespace tavik_interface {

namespace {

// Alpha is coverage, not light, so it is scaled to 0..1 directly and skips the sRGB curve the
// colour channels go through.
std::array<float, 4> linear_of(ImU32 color) {
  const auto byte = [&](int shift) { return static_cast<std::uint8_t>((color >> shift) & 0xFF); };
  return {srgb_byte_to_linear(byte(IM_COL32_R_SHIFT)), srgb_byte_to_linear(byte(IM_COL32_G_SHIFT)),
          srgb_byte_to_linear(byte(IM_COL32_B_SHIFT)), static_cast<float>(byte(IM_COL32_A_SHIFT)) / 255.0F};
}

}  // namespace

// The sRGB decoding curve with its constants multiplied by 255, so the byte goes in unscaled:
// 3294.6 is 12.92 × 255. The curve's 0.04045 threshold falls at about 10.3, hence 10 is the last
// byte on the straight part.
float srgb_byte_to_linear(std::uint8_t c) {
  const auto v = static_cast<float>(c);
  return c <= 10 ? v / 3294.6F : std::pow((v + 14.025F) / 269.025F, 2.4F);
}

float dial_filled_fraction(std::uint32_t value, std::uint32_t max) {
  // A zero maximum has no scale to fill; 0/0 would paint NaN.
  if (max == 0) return 0.0F;
  // A score above the scale fills the band to its right end and no further;
  // its value is still written in full in the pill.
  return std::min(static_cast<float>(value) / static_cast<float>(max), 1.0F);
}

// Integer division rounds the middle label down: a maximum of 5 reads 0, 2, 5.
std::array<std::string, 3> dial_scale_labels(std::uint32_t max) {
  return {"0", std::to_string(max / 2), std::to_string(max)};
}

void ScoreDialArcCallback::paint(api::Device&, api::CommandBuffer& command_buffer,
                                 const std::shared_ptr<api::Buffer>& color_space_bindings, const Renderer& renderer,
                                 const std::shared_ptr<api::Texture>& render_target, const PaintInfo& info) {
  DialCallbackConstants block;
  block.circle_width = band_width_;
  block.circle_percent = filled_;
  block.color_left = fill_;
  block.color_right = track_;
  record_callback_pass(PipelineGroup::CallbackDial, std::as_writable_bytes(std::span(&block, 1)), command_buffer,
                       color_space_bindings, renderer, render_target, info);
}

ScoreDial::ScoreDial(std::uint32_t value, std::uint32_t max, std::string title, ImU32 fill_color, ImU32 track_color)
    : title_(std::move(title)),
      fill_(linear_of(fill_color)),
      track_(linear_of(track_color)),
      value_(value),
      max_(max) {}

// An unset radius takes half the width left at the cursor, so extent() and a later show() agree as
// long as cursor, style and fonts stay the same between them.
ScoreDial::Layout ScoreDial::layout() const {
  const ImGuiStyle& style = ImGui::GetStyle();
  Layout out;
  out.r = radius.value_or(ImGui::GetContentRegionAvail().x / 2.0F);
  out.value_font = value_font_ != nullptr ? value_font_ : ImGui::GetFont();
  out.title_font = label_font != nullptr ? label_font : ImGui::GetFont();
  out.score = value_text_.value_or(std::to_string(value_));
  out.title_size = out.title_font->CalcTextSizeA(out.title_font->FontSize, FLT_MAX, 2 * out.r, title_.c_str());
  // The score is one line whatever its width: wrapped at the radius, a large
  // score would break between its digits.
  out.score_size = out.value_font->CalcTextSizeA(out.value_font->FontSize, FLT_MAX, 0.0F, out.score.c_str());
  out.p = 4.0F * std::max(style.FramePadding.x, style.FramePadding.y);
  const float g = std::max(style.ItemSpacing.x, style.ItemSpacing.y);

  const auto labels = dial_scale_labels(max_);
  out.scale_font = ImGui::GetFont();
  out.scale_size = scale_text_size.value_or(ImGui::GetFontSize());
  for (std::size_t k = 0; k < labels.size(); ++k) {
    out.label_sizes[k] = out.scale_font->CalcTextSizeA(out.scale_size, FLT_MAX, 0.0F, labels[k].c_str());
  }
  // Half the pill's height, as the pill is centred on the base line: padding 16 and text 20 high
  // reach 18 up and 18 down.
  out.h = (out.p + out.score_size.y) / 2.0F;
  // The end labels stand under the band's ends, flush with the dial's sides,
  // and the middle one inside the ring's top. Where the score's box would
  // reach them, the end labels stand out beside the band's ends (under the
  // box when it is wider than the dial) and the middle one over the band: no
  // scale label is ever drawn under or over the score.
  const float gap = style.ItemInnerSpacing.y;
  const float inner = (1.0F - circle_width) * out.r - style.ItemInnerSpacing.x;
  // With r 100, padding 16, spacing 4 and end labels 20 wide, the first limit is 80. A score 60
  // wide gives 42 and the labels stay under the band; 150 gives 87, so they move out by 24; 200
  // gives 112, past 104, so they drop below the box.
  const float half_box = (out.score_size.x + out.p) / 2.0F + style.ItemInnerSpacing.x;
  const float widest_end = std::max(out.label_sizes[0].x, out.label_sizes[2].x);
  out.end_label_top = gap;
  out.end_label_out = 0.0F;
  if (half_box > out.r - widest_end) {
    if (half_box <= out.r + style.ItemInnerSpacing.x) {
      out.end_label_out = style.ItemInnerSpacing.x + widest_end;
    } else {
      out.end_label_top = out.h + gap;
    }
  }
  // Offsets count from the base line, negative upwards. A label starting at -inner must end a gap
  // above the pill's top at -h; otherwise it goes over the band, and `above` reserves that height
  // by pushing the dial down.
  const bool middle_clear = out.h + gap <= inner - out.label_sizes[1].y;
  out.middle_label_top = middle_clear ? -inner : -out.r - gap - out.label_sizes[1].y;
  out.above = middle_clear ? 0.0F : gap + out.label_sizes[1].y;
  const float below = std::max(out.h, out.end_label_top + std::max(out.label_sizes[0].y, out.label_sizes[2].y));
  out.size = ImVec2(std::max({out.title_size.x, out.score_size.x + out.p, 2 * (out.r + out.end_label_out)}),
                    out.above + out.r + below + g + out.title_size.y);
  return out;
}

ImVec2 ScoreDial::extent() const { return layout().size; }

bool ScoreDial::show() {
  ImGuiWindow& window = *ImGui::GetCurrentWindow();
  ImDrawList& painter = *window.DrawList;
  const ImU32 text = text_color_.value_or(ImGui::GetColorU32(ImGuiCol_Text));
  const ImU32 pill = pill_color.value_or(ImGui::GetColorU32(ImGuiCol_FrameBg));
  const Layout l = layout();
  const float r = l.r;
  const float p = l.p;
  const float h = l.h;
  const ImVec2 title_size = l.title_size;
  const ImVec2 score_size = l.score_size;
  ImFont* value_font = l.value_font;
  ImFont* title_font = l.title_font;
  const std::string& score = l.score;
  const ImVec2 size = l.size;
  // Read before ItemSize, which moves the cursor past the dial.
  const ImVec2 origin = window.DC.CursorPos;
  const ImRect area(origin, ImVec2(origin.x + size.x, origin.y + size.y));
  const ImGuiID id = window.GetID(title_.c_str());
  ImGui::ItemSize(size);
  // A clipped dial stops here: ItemSize has already reserved its space, but nothing is painted and
  // no click is reported.
  if (!ImGui::ItemAdd(area, id)) return false;
  const bool clicked = ImGui::ButtonBehavior(area, id, nullptr, nullptr);

  const float centre_x = (area.Min.x + area.Max.x) / 2.0F;
  const Rect dial{centre_x - r, area.Min.y + l.above, centre_x + r, area.Min.y + l.above + r};
  // The band is the upper half of a circle, so the centre lies on its rect's bottom edge.
  const ImVec2 c(centre_x, dial.max_y);
  // At zero both colours are the track's, so no trace of the fill can show at the band's left end.
  const std::array<float, 4> fill = value_ == 0 ? track_ : fill_;
  add_paint_callback(
      painter, make_paint_callback(dial, std::make_unique<ScoreDialArcCallback>(fill, track_, circle_width,
                                                                                dial_filled_fraction(value_, max_))));

  const auto labels = dial_scale_labels(max_);
  const std::array<ImVec2, 3>& label = l.label_sizes;
  const float side = r + l.end_label_out;
  const std::array<ImVec2, 3> at{ImVec2(c.x - side, c.y + l.end_label_top),
                                 ImVec2(c.x - label[1].x / 2.0F, c.y + l.middle_label_top),
                                 ImVec2(c.x + side - label[2].x, c.y + l.end_label_top)};
  for (std::size_t k = 0; k < labels.size(); ++k) {
    painter.AddText(l.scale_font, l.scale_size, at[k], text, labels[k].c_str());
  }

  // The rounding is half the height, for round ends; the pill goes in before the score so the
  // digits lie on top.
  painter.AddRectFilled(ImVec2(c.x - (score_size.x + p) / 2.0F, c.y - h),
                        ImVec2(c.x + (score_size.x + p) / 2.0F, c.y + h), pill, h);
  painter.AddText(value_font, value_font->FontSize,
                  ImVec2(c.x - score_size.x / 2.0F, c.y + 0.1F * value_font->FontSize - score_size.y / 2.0F), text,
                  score.c_str());
  if (!title_.empty()) {
    painter.AddText(title_font, title_font->FontSize, ImVec2(centre_x - title_size.x / 2.0F, area.Max.y - title_size.y),
                    text, title_.c_str(), nullptr, size.x);
  }
  return clicked;
}

}  // namespace tavik_interface
