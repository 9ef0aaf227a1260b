#pragma once
// One look for every main screen: dark-green panels with light text, white
// cards with dark-green controls, orange accents and grey for what cannot be
// used. The style is rebuilt by every card each frame, so a change of the
// interface mode shows on the next frame.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>

namespace orsane_ui {

namespace palette {
inline constexpr ImU32 rgb(std::uint32_t hex) {
  return IM_COL32((hex >> 16) & 0xFF, (hex >> 8) & 0xFF, hex & 0xFF, 0xFF);
}
inline constexpr ImU32 kDarkGreen = rgb(0x0F3F1D);
inline constexpr ImU32 kBackgroundGreen = rgb(0x0D3618);
inline constexpr ImU32 kMidGreen = rgb(0x3E703C);
inline constexpr ImU32 kLightGreen = rgb(0x94C191);
inline constexpr ImU32 kOrange = rgb(0xFD663A);
inline constexpr ImU32 kGrey = rgb(0x696969);
inline constexpr ImU32 kOffWhite = rgb(0xF7F4E7);
inline constexpr ImU32 kText = rgb(0xEFEEF0);
inline constexpr ImU32 kLightGrey = rgb(0xF5F5F5);
inline constexpr ImU32 kPaleGrey = rgb(0xEEEAEA);
inline constexpr ImU32 kWhite = rgb(0xFFFFFF);
inline constexpr ImU32 kRed = rgb(0xFF0000);
}  // namespace palette

// Desktop or handheld, from the compact-interface toggle.
bool handheld_mode();

// Left, right, top, bottom.
struct Margin {
  float left = 0;
  float right = 0;
  float top = 0;
  float bottom = 0;
};
ImVec2 button_margin();
Margin screen_margin();

// The text sizes of the current mode. Small, body and button texts are set
// in "Spartan Regular", headings and the "Bold" style in "Spartan Bold", and
// monospace in the interface's monospace family.
struct TextSizes {
  float small = 0;
  float body = 0;
  float button = 0;
  float heading = 0;
  float monospace = 0;
  float bold = 0;
};
TextSizes create_text_styles();

// The screens' two faces. Each family carries the icon font behind it, so an
// icon's code point in a text of either face draws its glyph.
enum class Face { Regular, Bold };
inline constexpr const char* kRegularFamily = "Spartan Regular";
inline constexpr const char* kBoldFamily = "Spartan Bold";
// The interface's font of `face`; the fonts are installed with the interface context.
ImFont* face_font(Face face);

// Texts drawn while this lives are set in `face`; the font before comes back after it.
class FacePush {
 public:
  explicit FacePush(Face face);
  ~FacePush();
  FacePush(const FacePush&) = delete;
  FacePush& operator=(const FacePush&) = delete;
};

// Code points of the icon font the screens draw, as UTF-8.
namespace icons {
inline constexpr const char* kCaretLeft = "\uE138";
inline constexpr const char* kCaretRight = "\uE13A";
inline constexpr const char* kGear = "\uE270";
inline constexpr const char* kClose = "\uE4F6";
// The two faces of the icon-toggle card: its flag set, its flag clear.
inline constexpr const char* kToggleSet = "\uE330";
inline constexpr const char* kToggleClear = "\uE472";
// The share row: its heading, then the services.
inline constexpr const char* kShare = "\uE406";
inline constexpr const char* kBluesky = "\uEA6E";
inline constexpr const char* kXLogo = "\uE4BC";
inline constexpr const char* kDiscord = "\uE61A";
inline constexpr const char* kMastodon = "\uED68";
}  // namespace icons

// The base style: the toolkit's dark theme with the screens' panel, window
// and text values. A window that sets no fill of its own shows red.
ImGuiStyle create_style();

// Presets for one region: each pushes colours and variables that `StylePush`
// pops when it ends.
class StylePush {
 public:
  StylePush() = default;
  ~StylePush();
  StylePush(const StylePush&) = delete;
  StylePush& operator=(const StylePush&) = delete;

  StylePush& color(ImGuiCol index, ImU32 value);
  StylePush& var(ImGuiStyleVar index, float value);
  StylePush& var(ImGuiStyleVar index, ImVec2 value);

 private:
  int colors_ = 0;
  int vars_ = 0;
};

// White cards: dark-green text, strokes and the pressed fill, light green under the pointer.
void apply_light_panel_visuals(StylePush& push);

// Dark-green panels: light text, white buttons and dark-green frames in
// every state, all with dark-green 1-point outlines and 4-point corners,
// solid 10-point scroll bars on #3E703C.
void apply_panel_visuals(StylePush& push);

// The score screen's two region looks: the white-card visuals when `light`,
// the dark-green panel visuals otherwise.
void score_screen_visuals(StylePush& push, bool light);

// How a button looks in one state: its fill and its 1-point outline (none:
// not drawn), its text colour, its corner radius, and whether it grows by 2
// points on every side.
struct ButtonState {
  std::optional<ImU32> fill;
  std::optional<ImU32> outline;
  ImU32 text = palette::kWhite;
  float radius = 4.0F;
  bool grows = false;
};

// A button's looks: idle; lit (under the pointer, pressed or focused); disabled.
struct ButtonLook {
  ButtonState idle;
  ButtonState lit;
  ButtonState disabled;
};

// The screens' buttons: dark green, orange when lit, grey when disabled.
ButtonLook outline_look();
// The start of something: orange, grey when disabled.
ButtonLook accent_look();
// Text only, dark green when selected (white otherwise), outlined when lit.
ButtonLook toggle_look(bool selected);
// Outlined in its text colour: white with dark-green text when selected, no
// fill with white text otherwise; disabled, text and outline at 30 % opacity.
ButtonLook tab_look(bool selected);

}  // namespace orsane_ui
