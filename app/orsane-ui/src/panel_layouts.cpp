/*
 * Lays out the pause panel, camera help, chart legend and results frame straight onto the current
 * ImGui window. Pieces are placed by moving the screen cursor, submitting an item, then reading
 * back that item's rectangle, so the order of calls decides both position and result. The helpers
 * hand those rectangles on: the pause panel puts its separator under the logo and title, and the
 * question and buttons below that. The one value kept between frames is the button row's width,
 * held in ImGui's state storage.
 */
#include "orsane_ui/panel_layouts.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "orsane_ui/style.hpp"

namespace orsane_ui {

namespace {

// Must run straight after the item it measures, because any later item, including a closed group,
// replaces the rectangle ImGui reports.
Rect last_item() { return Rect{ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

// CalcTextSize measures at the current font size, so the result is scaled to the label's own pixel
// size. Text 80 pixels wide in a 16 pixel font, asked for at size 24 with points() at 1, gives 80
// * 24 / 16 = 120.
float label_width(std::string_view text, float size) {
  return ImGui::CalcTextSize(text.data(), text.data() + text.size()).x * size * points() / ImGui::GetFontSize();
}

// A label of `size` points centred in the available width.
Rect centred_label(std::string_view text, float size) {
  const float width = label_width(text, size);
  // A label wider than the region gets no shift and starts at the cursor, not left of it.
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0F, (ImGui::GetContentRegionAvail().x - width) * 0.5F));
  sized_label(text, size, ImGui::GetColorU32(ImGuiCol_Text));
  return last_item();
}

}  // namespace

}  // namespace orsane_ui

namespace orsane_ui::run_photomode_group {

namespace {

constexpr float kLogoShare = 0.3F;
constexpr float kButtonFrameMargin = 10.0F;

}  // namespace

float pause_question_gap() { return handheld_mode() ? 20.0F : 70.0F; }

Rect pause_logo() { return logo_image(kLogoShare * ImGui::GetContentRegionAvail().x); }

// Centres the title on `height`: a 40 pixel text beside a 100 pixel logo starts 30 pixels down,
// and a text taller than the logo starts level with its top.
Rect pause_title_column(std::string_view title, float text_size, float height) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::BeginGroup();
  ImGui::SetCursorScreenPos(ImVec2(at.x, at.y + std::max(0.0F, (height - text_size * points()) * 0.5F)));
  sized_label(title, text_size, ImGui::GetColorU32(ImGuiCol_Text));
  // Read before EndGroup, which would make the whole group the last item and return its bounds in
  // place of the label's.
  const Rect drawn = last_item();
  ImGui::EndGroup();
  return drawn;
}

// The group turns however many buttons the callback submits into one item, so the returned
// rectangle encloses them all. An empty callback leaves a group without size.
Rect pause_buttons_row(const std::function<void()>& buttons) {
  ImGui::BeginGroup();
  if (buttons) buttons();
  ImGui::EndGroup();
  return last_item();
}

PausePanelLayout pause_panel(const PausePanelContent& content) {
  const float scale = points();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  PausePanelLayout layout;
  // The header: the logo, then the title beside it on the logo's height.
  const ImVec2 top = ImGui::GetCursorScreenPos();
  layout.logo = pause_logo();
  ImGui::SetCursorScreenPos(ImVec2(layout.logo.max.x + ImGui::GetStyle().ItemSpacing.x, top.y));
  layout.title = pause_title_column(content.title, content.text_size, layout.logo.height());
  // The separator adds no spacing: the gap below it is the panel's own.
  layout.separator_y = std::max(layout.logo.max.y, layout.title.max.y);
  // Painted on the draw list, the line takes no layout space, and it spans the window's work area,
  // not just the width of the header.
  window->DrawList->AddLine(ImVec2(window->WorkRect.Min.x, layout.separator_y),
                            ImVec2(window->WorkRect.Max.x, layout.separator_y), ImGui::GetColorU32(ImGuiCol_Separator),
                            1.0F);
  ImGui::SetCursorScreenPos(ImVec2(top.x, layout.separator_y + pause_question_gap() * scale));
  layout.question = centred_label(content.question, content.text_size);
  // The button row, centred, in a frame 10 points in from the left, right and top.
  const float margin = kButtonFrameMargin * scale;
  const ImVec2 frame_top(top.x + margin, ImGui::GetCursorScreenPos().y + margin);
  // Read before the cursor moves in to `frame_top`; afterwards the left margin would be taken off
  // twice. With 600 pixels available and a margin of 10 the frame is 580 wide.
  const float frame_width = std::max(0.0F, ImGui::GetContentRegionAvail().x - 2.0F * margin);
  ImGui::SetCursorScreenPos(frame_top);
  ImGui::BeginGroup();
  const ImVec2 row_start = ImGui::GetCursorScreenPos();
  // Drawn once off to the side to learn the row's width would draw its
  // buttons twice; the last frame's width centres it instead.
  const ImGuiID width_key = window->GetID("pause_buttons_width");
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // No width is stored on the first frame, so a 580 pixel frame starts its row at 290. Once a
  // width of 200 is known the row starts at 190. A change in the buttons therefore takes one frame
  // to centre.
  const float last_width = storage->GetFloat(width_key, 0.0F);
  ImGui::SetCursorScreenPos(ImVec2(row_start.x + std::max(0.0F, (frame_width - last_width) * 0.5F), row_start.y));
  const Rect row = pause_buttons_row(content.buttons);
  storage->SetFloat(width_key, row.width());
  ImGui::EndGroup();
  // The frame's full width is reported, not the row's, while the bottom edge comes from the row.
  // The max keeps the height from going negative.
  layout.buttons = Rect{frame_top, ImVec2(frame_top.x + frame_width, std::max(frame_top.y, row.max.y))};
  return layout;
}

CameraHelpSizes camera_help_sizes() {
  if (handheld_mode()) return {9.0F, 13.0F, ImVec2(350.0F, 200.0F)};
  return {14.0F, 20.0F, ImVec2(350.0F, 200.0F)};
}

// One of the two callbacks runs per call, and both get the same sizes. An empty one draws nothing.
void camera_help_body(bool expanded, const std::function<void(const CameraHelpSizes&)>& full_list,
                      const std::function<void(const CameraHelpSizes&)>& short_hint) {
  const CameraHelpSizes sizes = camera_help_sizes();
  const auto& body = expanded ? full_list : short_hint;
  if (body) body(sizes);
}

}  // namespace orsane_ui::run_photomode_group

namespace orsane_ui::run_kvf_demo_group {

namespace {

// These distances are in points and are multiplied by points() where they are used.
constexpr float kLegendGap = 12.0F;
constexpr float kFrameSide = 48.0F;
constexpr float kFrameEnd = 20.0F;
constexpr float kSummaryGap = 20.0F;

}  // namespace

LegendEntryLayout legend_entry(float& right, float top, std::string_view text, ImU32 colour) {
  const float line = ImGui::GetTextLineHeight();
  const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
  LegendEntryLayout layout;
  layout.text = {ImVec2(right - width, top), ImVec2(right, top + line)};
  ImGui::SetCursorScreenPos(layout.text.min);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  right -= width + ImGui::GetStyle().ItemSpacing.x;
  // The bullet is painted, not a glyph: the interface font need not carry "●".
  layout.bullet = {ImVec2(right - line, top), ImVec2(right, top + line)};
  const ImVec2 centre((layout.bullet.min.x + layout.bullet.max.x) * 0.5F, top + line * 0.5F);
  ImGui::GetWindowDrawList()->AddCircleFilled(centre, line * 0.35F, colour, 16);
  right -= line + kLegendGap * points();
  return layout;
}

Rect results_frame(const char* id, const std::function<void()>& contents) {
  const float scale = points();
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const ImVec2 at = ImGui::GetCursorScreenPos();
  // The max calls stop a small region from putting the far corner left of or above the near one.
  const Rect frame{ImVec2(at.x + kFrameSide * scale, at.y + kFrameEnd * scale),
                   ImVec2(at.x + std::max(kFrameSide * scale, available.x - kFrameSide * scale),
                          at.y + std::max(kFrameEnd * scale, available.y - kFrameEnd * scale))};
  ImGui::SetCursorScreenPos(frame.min);
  if (ImGui::BeginChild(id, ImVec2(frame.width(), frame.height()), false, ImGuiWindowFlags_NavFlattened) && contents) {
    contents();
  }
  // EndChild has to pair with BeginChild even when that returned false and the contents were
  // skipped.
  ImGui::EndChild();
  return frame;
}

// Closing the group makes the summary the last item, whose rectangle then places the plots: a
// summary ending at y 300 puts them at 320 when points() is 1.
void results_scroll_contents(const std::function<void()>& summary, const std::function<void()>& plots) {
  ImGui::BeginGroup();
  if (summary) summary();
  ImGui::EndGroup();
  // The gap is measured from the summary's last line, not from the item spacing after it.
  ImGui::SetCursorScreenPos(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y + kSummaryGap * points()));
  if (plots) plots();
}

}  // namespace orsane_ui::run_kvf_demo_group
