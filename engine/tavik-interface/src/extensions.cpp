/*
 * Two custom ImGui widgets: a slider with its fine control near 1, and a framed scrolling column.
 * The slider works on s = 1 - value, so that ImGui's logarithmic scale, which is finest near zero,
 * becomes finest near the maximum. Its helpers choose the decimals, print s as the value and parse
 * typed text back into s; the caller's value is written only after an edit.
 */
#include "tavik_interface/extensions.hpp"

#include <tavik_foundation/panic.hpp>

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace tavik_interface {

std::uint32_t inverse_log_slider_decimals(float max) {
  const float lo = 1.0f - max;
  if (lo <= 0.0f) return 7;
  const double digits = std::ceil(-std::log10(static_cast<double>(lo)));
  return static_cast<std::uint32_t>(std::max(digits, 1.0)) + 1;
}

std::string inverse_log_slider_text(float s, std::uint32_t decimals) {
  return fmt::format("{:.{}f}", 1.0f - s, decimals);
}

// Returns the distance from 1, not the typed number: "0.75" gives 0.25. The whole text apart from
// outer spaces must be a number, so "0.9x" and blank text give nothing.
std::optional<float> inverse_log_slider_parse(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  double typed = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), typed);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  // Subtracted as doubles, so the small difference close to 1 is rounded only once, on the way to
  // float.
  return static_cast<float>(1.0 - typed);
}

bool inverse_log_slider(float& value, float max, std::string_view label_text) {
  const float lo = 1.0f - max;
  TAVIK_ASSERT(lo <= 1.0f, "inverse_log_slider needs a maximum of at least 0, got {}", max);
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  const std::string label(label_text);
  const std::uint32_t decimals = inverse_log_slider_decimals(max);
  // An out-of-range value is only displayed clamped; the caller's variable stays as it is until
  // the user edits it.
  float s = std::clamp(1.0f - value, lo, 1.0f);

  ImGuiContext& g = *GImGui;
  const ImGuiStyle& style = g.Style;
  const ImGuiID id = window->GetID(label.c_str());
  const float width = ImGui::CalcItemWidth();
  const ImVec2 label_size = ImGui::CalcTextSize(label.c_str(), nullptr, true);
  const ImRect frame_bb(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + width,
                                                     window->DC.CursorPos.y + label_size.y + style.FramePadding.y * 2));
  const ImRect total_bb(
      frame_bb.Min,
      ImVec2(frame_bb.Max.x + (label_size.x > 0 ? style.ItemInnerSpacing.x + label_size.x : 0), frame_bb.Max.y));
  // Space is claimed before ItemAdd can report the item as clipped, so the layout below does not
  // shift when it scrolls out of view.
  ImGui::ItemSize(total_bb, style.FramePadding.y);
  if (!ImGui::ItemAdd(total_bb, id, &frame_bb, ImGuiItemFlags_Inputable)) return false;

  const bool hovered = ImGui::ItemHoverable(frame_bb, id);
  bool typing = ImGui::TempInputIsActive(id);
  if (!typing) {
    const bool focused_by_tabbing = (g.LastItemData.StatusFlags & ImGuiItemStatusFlags_FocusedByTabbing) != 0;
    const bool clicked = hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left, id);
    const bool activate = focused_by_tabbing || clicked || g.NavActivateId == id || g.NavActivateInputId == id;
    // Ctrl+click, tabbing in and the navigation input key open the text field; any other
    // activation starts a drag.
    if (activate && ((clicked && g.IO.KeyCtrl) || focused_by_tabbing || g.NavActivateInputId == id)) typing = true;
    if (activate && !typing) {
      // SliderBehavior responds only to the active item, so this has to happen before it is called
      // below.
      ImGui::SetActiveID(id, window);
      ImGui::SetFocusID(id, window);
      ImGui::FocusWindow(window);
      // Claims left and right, so that these keys move the slider and not the focus.
      g.ActiveIdUsingNavDirMask |= (1 << ImGuiDir_Left) | (1 << ImGuiDir_Right);
    }
  }

  bool changed = false;
  if (typing) {
    std::array<char, 64> buffer{};
    const std::string shown = inverse_log_slider_text(s, decimals);
    // At most 63 characters are copied, which leaves the zeroed last byte as terminator.
    std::copy_n(shown.begin(), std::min(shown.size(), buffer.size() - 1), buffer.begin());
    if (ImGui::TempInputText(frame_bb, id, label.c_str(), buffer.data(), static_cast<int>(buffer.size()),
                             ImGuiInputTextFlags_CharsScientific)) {
      // Text that does not parse changes nothing, so a half-typed number leaves the last good
      // value in place.
      if (const auto typed = inverse_log_slider_parse(buffer.data())) {
        s = std::clamp(*typed, lo, 1.0f);
        changed = true;
      }
    }
  } else {
    const ImU32 frame_colour = ImGui::GetColorU32(g.ActiveId == id ? ImGuiCol_FrameBgActive
                                                  : hovered        ? ImGuiCol_FrameBgHovered
                                                                   : ImGuiCol_FrameBg);
    ImGui::RenderNavHighlight(frame_bb, id);
    ImGui::RenderFrame(frame_bb.Min, frame_bb.Max, frame_colour, true, style.FrameRounding);
    // From 1 down to lo: 0 sits at the left end and `max` at the right. The
    // format only sets ImGui's logarithmic epsilon (1e-6); the text is ours.
    const float start = 1.0f;
    ImRect grab_bb;
    // With a maximum of 0.999, s covers three powers of ten and each gets a third of the travel:
    // 0.9 lies one third along and 0.99 two thirds. NoRoundToFormat keeps s from being rounded to
    // the format's six decimals.
    changed = ImGui::SliderBehavior(frame_bb, id, ImGuiDataType_Float, &s, &start, &lo, "%.6f",
                                    ImGuiSliderFlags_Logarithmic | ImGuiSliderFlags_NoRoundToFormat, &grab_bb);
    if (grab_bb.Max.x > grab_bb.Min.x) {
      window->DrawList->AddRectFilled(
          grab_bb.Min, grab_bb.Max,
          ImGui::GetColorU32(g.ActiveId == id ? ImGuiCol_SliderGrabActive : ImGuiCol_SliderGrab), style.GrabRounding);
    }
    const std::string text = inverse_log_slider_text(s, decimals);
    ImGui::RenderTextClipped(frame_bb.Min, frame_bb.Max, text.c_str(), nullptr, nullptr, ImVec2(0.5f, 0.5f));
  }
  if (label_size.x > 0) {
    ImGui::RenderText(ImVec2(frame_bb.Max.x + style.ItemInnerSpacing.x, frame_bb.Min.y + style.FramePadding.y),
                      label.c_str());
  }
  if (changed) {
    ImGui::MarkItemEdited(id);
    value = 1.0f - s;
  }
  return changed;
}

void framed_scroll_column(ImVec2 owner_min, ImVec2 owner_max, float max_height,
                          const std::function<void()>& add_contents) {
  const ImGuiStyle& style = ImGui::GetStyle();
  // The child's padding and border are its margins: the list inside them is as
  // wide as the owner.
  const float width = owner_max.x - owner_min.x;
  // The child borrows the popup look. These stay pushed until after EndChild, so child windows
  // opened by add_contents inherit them.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, style.Colors[ImGuiCol_PopupBg]);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, style.PopupRounding);
  ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, style.PopupBorderSize);
  // ImGui 1.86 children cannot shrink to their contents: the list is always max_height tall.
  ImGui::BeginChild("##framed_scroll_column", ImVec2(width, max_height), true, ImGuiWindowFlags_AlwaysUseWindowPadding);
  // The smallest negative width stretches items to the right edge. The item width stack belongs to
  // the child window, so its pop comes before EndChild.
  ImGui::PushItemWidth(-FLT_MIN);
  add_contents();
  ImGui::PopItemWidth();
  ImGui::EndChild();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
}

}  // namespace tavik_interface
