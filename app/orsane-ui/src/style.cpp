/*
 * Supplies the interface's colours, spacing and fonts. create_style() gives an unscaled base that
 * BaseStyle scales and installs, while StylePush layers temporary colours and variables on top and
 * counts them for removal. The functions that fill a caller's StylePush have effect as long as
 * that object lives. The look functions return plain data: idle, lit and disabled states, from
 * which primary_button picks one.
 */
#include "orsane_ui/style.hpp"

#include "orsane_core/toggles.hpp"
#include "orsane_ui/widgets.hpp"
#include "tavik_interface/styling.hpp"

namespace orsane_ui {

namespace {

ImVec4 color(ImU32 value) { return ImGui::ColorConvertU32ToFloat4(value); }

}  // namespace

bool handheld_mode() { return orsane_core::toggles::kCompactInterface.get(); }

ImVec2 button_margin() { return handheld_mode() ? ImVec2(12, 8) : ImVec2(15, 10); }

Margin screen_margin() { return handheld_mode() ? Margin{40, 40, 16, 16} : Margin{40, 40, 30, 30}; }

TextSizes create_text_styles() {
  if (handheld_mode()) return {6.0F, 10.5F, 10.5F, 13.0F, 10.0F, 10.5F};
  return {8.0F, 12.5F, 12.5F, 15.0F, 12.0F, 12.5F};
}

ImFont* face_font(Face face) { return tavik_interface::font_family(face == Face::Bold ? kBoldFamily : kRegularFamily); }

// Works on ImGui's font stack, so its scope has to nest properly with other font pushes.
FacePush::FacePush(Face face) { ImGui::PushFont(face_font(face)); }

FacePush::~FacePush() { ImGui::PopFont(); }

// Sizes are in points and left unscaled because BaseStyle calls ScaleAllSizes afterwards; scaling
// here as well would apply the factor twice.
ImGuiStyle create_style() {
  ImGuiStyle style;
  ImGui::StyleColorsDark(&style);
  style.FrameRounding = 4.0F;
  style.FrameBorderSize = 1.0F;
  style.WindowRounding = 6.0F;
  style.ItemSpacing = ImVec2(8, 3);
  style.WindowPadding = ImVec2(6, 6);
  style.FramePadding = ImVec2(4, 1);
  style.IndentSpacing = 18.0F;
  style.ScrollbarSize = 10.0F;
  style.Colors[ImGuiCol_WindowBg] = color(palette::kRed);
  style.Colors[ImGuiCol_ChildBg] = color(palette::kDarkGreen);
  style.Colors[ImGuiCol_FrameBg] = color(palette::kDarkGreen);
  style.Colors[ImGuiCol_Border] = color(palette::kOffWhite);
  style.Colors[ImGuiCol_Text] = color(palette::kText);
  return style;
}

// Pops as many entries as went through this object. In styled_card that is ten colours and four
// variables, of which apply_light_panel_visuals pushed nine and one. Anything pushed directly on
// ImGui's stacks meanwhile must be popped before this runs.
StylePush::~StylePush() {
  ImGui::PopStyleColor(colors_);
  ImGui::PopStyleVar(vars_);
}

StylePush& StylePush::color(ImGuiCol index, ImU32 value) {
  ImGui::PushStyleColor(index, value);
  ++colors_;
  return *this;
}

StylePush& StylePush::var(ImGuiStyleVar index, float value) {
  ImGui::PushStyleVar(index, value);
  ++vars_;
  return *this;
}

StylePush& StylePush::var(ImGuiStyleVar index, ImVec2 value) {
  ImGui::PushStyleVar(index, value);
  ++vars_;
  return *this;
}

void apply_light_panel_visuals(StylePush& push) {
  push.color(ImGuiCol_Text, palette::kDarkGreen)
      .color(ImGuiCol_Border, palette::kDarkGreen)
      .color(ImGuiCol_FrameBg, palette::kWhite)
      .color(ImGuiCol_FrameBgHovered, palette::kLightGreen)
      .color(ImGuiCol_FrameBgActive, palette::kDarkGreen)
      .color(ImGuiCol_Button, palette::kWhite)
      .color(ImGuiCol_ButtonHovered, palette::kLightGreen)
      .color(ImGuiCol_ButtonActive, palette::kDarkGreen)
      .color(ImGuiCol_ChildBg, palette::kLightGrey)
      .var(ImGuiStyleVar_FrameBorderSize, 1.5F);
}

// Multiplies sizes by points() itself, since variables pushed after BaseStyle's scaling are taken
// as pixels. At a scale of 1.5 the scrollbar becomes 15 pixels wide.
void apply_panel_visuals(StylePush& push) {
  // Labels lose the base's text colour and take the panel's own foreground.
  push.color(ImGuiCol_Text, palette::kOffWhite)
      .color(ImGuiCol_Border, palette::kDarkGreen)
      .color(ImGuiCol_FrameBg, palette::kDarkGreen)
      .color(ImGuiCol_FrameBgHovered, palette::kDarkGreen)
      .color(ImGuiCol_FrameBgActive, palette::kDarkGreen)
      .color(ImGuiCol_Button, palette::kWhite)
      .color(ImGuiCol_ButtonHovered, palette::kWhite)
      .color(ImGuiCol_ButtonActive, palette::kWhite)
      .color(ImGuiCol_ScrollbarBg, palette::kMidGreen)
      .var(ImGuiStyleVar_FrameBorderSize, 1.0F)
      .var(ImGuiStyleVar_FrameRounding, 4.0F * points())
      .var(ImGuiStyleVar_ScrollbarSize, 10.0F * points());
}

void score_screen_visuals(StylePush& push, bool light) {
  if (light) {
    apply_light_panel_visuals(push);
  } else {
    apply_panel_visuals(push);
  }
}

ButtonLook outline_look() {
  const ButtonState idle{palette::kDarkGreen, palette::kWhite, palette::kWhite, 4.0F, false};
  // The states come in the order idle, lit, disabled. The lit one's final true makes
  // primary_button draw it 2 points larger on each side.
  return {idle,
          {palette::kOrange, palette::kWhite, palette::kWhite, 4.0F, true},
          {palette::kGrey, palette::kWhite, palette::kWhite, 4.0F, false}};
}

ButtonLook accent_look() {
  return {{palette::kOrange, std::nullopt, palette::kWhite, 4.0F, false},
          {palette::kOrange, std::nullopt, palette::kWhite, 4.0F, true},
          {palette::kGrey, std::nullopt, palette::kWhite, 4.0F, false}};
}

// The lit state adds a rounded outline in the text's colour; the disabled state reuses idle.
ButtonLook toggle_look(bool selected) {
  const ImU32 text = selected ? palette::kDarkGreen : palette::kWhite;
  const ButtonState idle{std::nullopt, std::nullopt, text, 0.0F, false};
  return {idle, {std::nullopt, text, text, 4.0F, false}, idle};
}

ButtonLook tab_look(bool selected) {
  const ImU32 text = selected ? palette::kDarkGreen : palette::kWhite;
  const std::optional<ImU32> fill = selected ? std::optional<ImU32>(palette::kWhite) : std::nullopt;
  const ButtonState idle{fill, text, text, 4.0F, false};
  ButtonState lit = idle;
  lit.grows = true;
  // Disabled: text and outline at 30 % (a disabled tab looked like the others).
  const ImU32 dimmed = (text & ~IM_COL32_A_MASK) | (static_cast<ImU32>(77) << IM_COL32_A_SHIFT);
  // The alpha of 77 out of 255 is about 30 %. The old alpha bits had to be cleared first, since OR
  // alone would leave an opaque colour opaque: white 0xFFFFFFFF becomes 0x4DFFFFFF. The fill keeps
  // its full strength.
  const ButtonState disabled{fill, dimmed, dimmed, 4.0F, false};
  return {idle, lit, disabled};
}

}  // namespace orsane_ui
