#include "orsane_ui/setting_widgets.hpp"

#include <imgui_internal.h>

#include <algorithm>
#include <limits>

#include "orsane_i18n/translations.hpp"
#include "orsane_ui/controller_navigation.hpp"
#include "tavik_foundation/panic.hpp"

namespace orsane_ui {

namespace {

// The arrows of the controller face, from the icon font behind the body face.
constexpr const char* kLeftArrow = icons::kCaretLeft;
constexpr const char* kRightArrow = icons::kCaretRight;
// The drag field of the whole numbers, in points.
constexpr float kDragFieldWidth = 120.0F;

ImU32 quarter(ImU32 colour) {
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
  c = ImVec4(c.x * 0.25F, c.y * 0.25F, c.z * 0.25F, c.w * 0.25F);
  return ImGui::ColorConvertFloat4ToU32(c);
}

Rect rect_of(const ImRect& box) { return {box.Min, box.Max}; }

// The widget `id` holds the navigation focus of the current window.
bool has_focus(ImGuiID id) {
  const ImGuiContext& g = *GImGui;
  return g.NavId == id && g.NavWindow == ImGui::GetCurrentWindow();
}

// On the same line, the next item of `width` pixels sits flush right.
void flush_right(float width) {
  ImGui::SameLine();
  const float right = ImGui::GetWindowContentRegionMax().x;
  ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - width));
}

float arrow_frame_width(std::string_view text, float min_text_width) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float text_width = std::max(ImGui::CalcTextSize(text.data(), text.data() + text.size()).x, min_text_width);
  return 2.0F * style.FramePadding.x + ImGui::CalcTextSize(kLeftArrow).x + style.ItemSpacing.x + text_width +
         style.ItemSpacing.x + ImGui::CalcTextSize(kRightArrow).x;
}

struct ArrowFrame {
  int steps = 0;  // right presses less left presses while focused
  Rect rect;
};

// A button-like frame with an arrow on each side of `text`; while it has the
// focus the horizontal arrows are its own: they step the value and do not
// move the focus. A dimmed arrow has a quarter of the text's colour.
ArrowFrame arrow_frame(ImGuiID id, std::string_view text, float min_text_width, bool left_on, bool right_on) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiStyle& style = ImGui::GetStyle();
  const ImVec2 at = window->DC.CursorPos;
  const float height = std::max(2.0F * style.FramePadding.y + ImGui::GetTextLineHeight(), ImGui::GetFrameHeight());
  const ImRect box(at, ImVec2(at.x + arrow_frame_width(text, min_text_width), at.y + height));
  ArrowFrame out;
  out.rect = rect_of(box);
  ImGui::ItemSize(box, style.FramePadding.y);
  if (!ImGui::ItemAdd(box, id)) return out;
  bool hovered = false;
  bool held = false;
  (void)ImGui::ButtonBehavior(box, id, &hovered, &held);
  const bool disabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0;
  if (has_focus(id) && !disabled) {
    ImGuiContext& g = *GImGui;
    if ((g.NavMoveSubmitted || g.NavMoveScoringItems) &&
        (g.NavMoveDir == ImGuiDir_Left || g.NavMoveDir == ImGuiDir_Right))
      ImGui::NavMoveRequestCancel();
    out.steps = static_cast<int>(ImGui::IsKeyPressedMap(ImGuiKey_RightArrow, true)) -
                static_cast<int>(ImGui::IsKeyPressedMap(ImGuiKey_LeftArrow, true));
  }
  const ImGuiCol fill = held                         ? ImGuiCol_ButtonActive
                        : (hovered || has_focus(id)) ? ImGuiCol_ButtonHovered
                                                     : ImGuiCol_Button;
  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(box.Min, box.Max, ImGui::GetColorU32(fill), style.FrameRounding);
  if (style.FrameBorderSize > 0.0F)
    draw->AddRect(box.Min, box.Max, ImGui::GetColorU32(ImGuiCol_Border), style.FrameRounding, 0, style.FrameBorderSize);
  const ImU32 ink = ImGui::GetColorU32(held ? ImGuiCol_TextSelectedBg : ImGuiCol_Text);
  const float y = box.Min.y + style.FramePadding.y;
  draw->AddText(ImVec2(box.Min.x + style.FramePadding.x, y), left_on ? ink : quarter(ink), kLeftArrow);
  draw->AddText(ImVec2(box.Max.x - style.FramePadding.x - ImGui::CalcTextSize(kRightArrow).x, y),
                right_on ? ink : quarter(ink), kRightArrow);
  const std::string value(text);
  const ImVec2 text_at(box.Min.x + (box.GetWidth() - ImGui::CalcTextSize(value.c_str()).x) * 0.5F, y);
  draw->AddText(text_at, ink, value.c_str());
  ImGui::LogRenderedText(&text_at, value.c_str());
  return out;
}

// The row's title: padded to the controls' height so both centre on one line.
void row_title(std::string_view title) {
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(title.data(), title.data() + title.size());
}

// The look of every control of a settings row: padding 15 × 6.
class RowStyle {
 public:
  RowStyle() { push_.var(ImGuiStyleVar_FramePadding, ImVec2(15.0F * points(), 6.0F * points())); }

 private:
  StylePush push_;
};

}  // namespace

std::size_t stepped_index(std::span<const StepperEntry> entries, std::size_t current, int steps) {
  std::size_t at = current;
  const int direction = steps > 0 ? 1 : -1;
  for (int left = steps > 0 ? steps : -steps; left > 0; --left) {
    std::optional<std::size_t> next;
    for (auto i = static_cast<std::ptrdiff_t>(at) + direction;
         i >= 0 && i < static_cast<std::ptrdiff_t>(entries.size()); i += direction) {
      if (entries[static_cast<std::size_t>(i)].selectable) {
        next = static_cast<std::size_t>(i);
        break;
      }
    }
    if (!next) break;
    at = *next;
  }
  return at;
}

namespace {

// The window's text at `size` points while alive (none: as it stands), put
// back as it was after.
class TextSize {
 public:
  explicit TextSize(std::optional<float> size) : window_(ImGui::GetCurrentWindow()), before_(window_->FontWindowScale) {
    // The interface scale applies on top, as for every label.
    if (size) ImGui::SetWindowFontScale(*size / ImGui::GetFont()->FontSize);
  }
  TextSize(const TextSize&) = delete;
  TextSize& operator=(const TextSize&) = delete;
  ~TextSize() { window_->FontWindowScale = before_; }

 private:
  ImGuiWindow* window_;
  float before_;
};

// The value control of a stepper under `widget`, in either face; `flush`
// puts it at the right end of the line, else it stands at the cursor.
std::optional<std::size_t> stepper_body(ImGuiID widget, std::span<const StepperEntry> entries,
                                        std::optional<std::size_t> current, std::string_view current_text,
                                        bool navigation_active, bool flush, std::optional<float> text_size,
                                        StepperLayout* layout) {
  const TextSize sized(text_size);
  if (layout != nullptr) {
    layout->id = widget;
    layout->window = ImGui::GetCurrentWindow()->ID;
    layout->list_items.clear();
  }
  std::optional<std::size_t> picked;
  if (navigation_active) {
    float widest = 0.0F;
    for (const StepperEntry& entry : entries) widest = std::max(widest, ImGui::CalcTextSize(entry.text.c_str()).x);
    const std::string_view shown = current ? std::string_view(entries[*current].text) : std::string_view();
    const auto before = [&](std::size_t at) {
      return std::any_of(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(at),
                         [](const StepperEntry& e) { return e.selectable; });
    };
    const auto after = [&](std::size_t at) {
      return std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(at) + 1, entries.end(),
                         [](const StepperEntry& e) { return e.selectable; });
    };
    const bool left_on = current && before(*current);
    const bool right_on = current && after(*current);
    if (flush) flush_right(arrow_frame_width(shown, widest));
    const ArrowFrame frame = arrow_frame(widget, shown, widest, left_on, right_on);
    if (layout != nullptr) layout->control = frame.rect;
    if (current && frame.steps != 0) {
      const std::size_t reached = stepped_index(entries, *current, frame.steps);
      if (reached != *current) picked = reached;
    }
  } else {
    const ImGuiStyle& s = ImGui::GetStyle();
    float widest = ImGui::CalcTextSize(current_text.data(), current_text.data() + current_text.size()).x;
    for (const StepperEntry& entry : entries) widest = std::max(widest, ImGui::CalcTextSize(entry.text.c_str()).x);
    const float width = widest + 2.0F * s.FramePadding.x + s.ItemInnerSpacing.x + ImGui::GetFrameHeight();
    if (flush) flush_right(width);
    ImGui::SetNextItemWidth(width);
    const std::string button(current_text);
    bool picked_by_keys = false;
    // The list opens over the rows below it: it takes the control's own field
    // colour, opaque, so its values read as the field's value does and the
    // rows beneath never show through.
    ImVec4 list_fill = ImGui::GetStyleColorVec4(ImGuiCol_FrameBg);
    list_fill.w = 1.0F;
    ImGui::PushStyleColor(ImGuiCol_PopupBg, list_fill);
    // The list takes its window's top and bottom padding: inside a screen's
    // card that is a band of empty rows above the first value.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, s.FramePadding);
    const bool open = ImGui::BeginCombo("##stepper", button.c_str());
    ImGui::PopStyleVar();
    ImGui::PopStyleColor();
    if (open) {
      const TextSize list_sized(text_size);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        ImGui::PushID(static_cast<int>(i));
        ImGui::BeginDisabled(!entries[i].selectable);
        // A value picked again is no change: it must not redo what a change does.
        if (ImGui::Selectable(entries[i].text.c_str(), current == i)) {
          if (current != i) picked = i;
          picked_by_keys = ImGui::IsItemFocused() && !ImGui::IsMouseReleased(ImGuiMouseButton_Left);
        }
        if (layout != nullptr) layout->list_items.push_back({ImGui::GetItemRectMin(), ImGui::GetItemRectMax()});
        ImGui::EndDisabled();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    if (layout != nullptr) layout->control = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
    // Keys picked: the list closes and the focus is back on the row.
    if (picked_by_keys) {
      ImGui::SetFocusID(widget, ImGui::GetCurrentWindow());
      GImGui->NavDisableHighlight = false;
    }
  }
  return picked;
}

}  // namespace

std::optional<std::size_t> option_row(std::string_view id, std::string_view title,
                                      std::span<const StepperEntry> entries, std::optional<std::size_t> current,
                                      std::string_view current_text, bool navigation_active, StepperLayout* layout) {
  const std::string scope(id);
  ImGui::PushID(scope.c_str());
  const RowStyle style;
  row_title(title);
  const auto picked = stepper_body(ImGui::GetID("##stepper"), entries, current, current_text, navigation_active, true,
                                   std::nullopt, layout);
  ImGui::PopID();
  return picked;
}

std::optional<std::size_t> option_control(std::string_view id, std::span<const StepperEntry> entries,
                                          std::optional<std::size_t> current, std::string_view current_text,
                                          float text_size, bool navigation_active, StepperLayout* layout) {
  const std::string scope(id);
  ImGui::PushID(scope.c_str());
  const RowStyle style;
  const auto picked = stepper_body(ImGui::GetID("##stepper"), entries, current, current_text, navigation_active, false,
                                   text_size, layout);
  ImGui::PopID();
  return picked;
}

bool integer_stepper(std::string_view id, std::uint32_t& value, std::uint32_t min, std::uint32_t max,
                     bool navigation_active, Rect* control) {
  if (min > max) TAVIK_PANIC("min > max. min = {}, max = {}", min, max);
  const std::string scope(id);
  ImGui::PushID(scope.c_str());
  const std::uint32_t before = value;
  const ImGuiID widget = ImGui::GetID("##stepper");
  if (navigation_active) {
    const std::string text = std::to_string(value);
    flush_right(arrow_frame_width(text, 0.0F));
    const ArrowFrame frame = arrow_frame(widget, text, 0.0F, value > min, value < max);
    if (control != nullptr) *control = frame.rect;
    const std::int64_t next = static_cast<std::int64_t>(value) + frame.steps;
    value = static_cast<std::uint32_t>(std::clamp<std::int64_t>(next, min, max));
  } else {
    const float width = kDragFieldWidth * points();
    flush_right(width);
    ImGui::SetNextItemWidth(width);
    (void)ImGui::DragScalar("##stepper", ImGuiDataType_U32, &value, 0.25F, &min, &max, "%u",
                            ImGuiSliderFlags_AlwaysClamp);
    if (control != nullptr) *control = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
  }
  ImGui::PopID();
  return value != before;
}

bool looping_row(std::uint32_t& loops, bool navigation_active, Rect* control) {
  const RowStyle style;
  row_title(orsane_i18n::translate("looping"));
  return integer_stepper("looping", loops, 1, std::numeric_limits<std::uint32_t>::max(), navigation_active, control);
}

bool segmented_selector(std::string_view id, std::span<const std::string> labels, std::size_t& selected, ImVec2 size,
                        std::optional<std::int64_t> tab_delta, std::vector<Rect>* segments) {
  if (labels.empty()) return false;
  const std::string scope(id);
  ImGui::PushID(scope.c_str());
  const std::size_t before = selected;
  const bool enabled = (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) == 0;
  if (tab_delta && enabled && *tab_delta != 0) {
    const auto count = static_cast<std::int64_t>(labels.size());
    if (selected < labels.size()) {
      const std::int64_t next = ((static_cast<std::int64_t>(selected) + *tab_delta) % count + count) % count;
      selected = static_cast<std::size_t>(next);
    }
  }
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImGuiStyle& style = ImGui::GetStyle();
  const float scale = points();
  const float share = size.x * scale / static_cast<float>(labels.size());
  const float rounding = 4.0F * scale;
  if (segments != nullptr) segments->clear();
  ImVec2 at = window->DC.CursorPos;
  float height = 0.0F;
  for (const std::string& label : labels) {
    height = std::max(height, ImGui::CalcTextSize(label.c_str()).y + 2.0F * style.FramePadding.y);
  }
  height = std::max({height, ImGui::GetFrameHeight(), size.y * scale});
  std::optional<std::size_t> clicked;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const ImVec2 text = ImGui::CalcTextSize(labels[i].c_str());
    const float width = std::max(text.x + 2.0F * style.FramePadding.x, share);
    const ImRect box(at, ImVec2(at.x + width, at.y + height));
    at.x += width;
    if (segments != nullptr) segments->push_back(rect_of(box));
    const ImGuiID segment = window->GetID(static_cast<int>(i));
    if (!ImGui::ItemAdd(box, segment)) continue;
    bool hovered = false;
    bool held = false;
    if (ImGui::ButtonBehavior(box, segment, &hovered, &held)) clicked = i;
    const bool chosen = i == selected;
    const bool lit = hovered || held || has_focus(segment);
    const ImU32 fill = chosen ? palette::kDarkGreen : lit ? palette::kLightGreen : palette::kWhite;
    const ImU32 ink = chosen ? palette::kWhite : palette::kDarkGreen;
    ImDrawFlags corners = ImDrawFlags_RoundCornersNone;
    if (i == 0) corners |= ImDrawFlags_RoundCornersLeft;
    if (i + 1 == labels.size() && labels.size() > 1) corners |= ImDrawFlags_RoundCornersRight;
    ImDrawList* draw = window->DrawList;
    draw->AddRectFilled(box.Min, box.Max, enabled ? fill : palette::kGrey, rounding, corners);
    draw->AddRect(box.Min, box.Max, palette::kDarkGreen, rounding, corners, 1.5F * scale);
    const ImVec2 text_at(box.Min.x + (box.GetWidth() - text.x) * 0.5F, box.Min.y + (height - text.y) * 0.5F);
    draw->AddText(text_at, ink, labels[i].c_str());
    ImGui::LogRenderedText(&text_at, labels[i].c_str());
  }
  ImGui::ItemSize(ImRect(window->DC.CursorPos, ImVec2(at.x, at.y + height)));
  if (clicked) selected = *clicked;
  ImGui::PopID();
  return selected != before;
}

void reset_scroll(ImGuiID id) {
  ImGuiWindow* window = ImGui::FindWindowByID(id);
  if (window == nullptr) return;
  window->Scroll = ImVec2(0.0F, 0.0F);
  window->ScrollTarget = ImVec2(std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
}

}  // namespace orsane_ui
