#pragma once
// Fonts and base style of the interface. The program carries its font files;
// nothing is read from the operating system. `load_fonts` runs once per
// context (from `ExtendedContext::create`); the other functions read what it
// installed and are for the render thread.
//
// Dear ImGui bakes a font at one size, so every family exists at the body size
// and the text styles that differ in size (small, heading, monospace) get
// fonts of their own. A font's fallbacks are merged into it in chain order: a
// glyph comes from the first font of the chain that has it.

#include <imgui.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik_interface {

struct EmbeddedFont {
  std::string_view name;
  std::span<const unsigned char> data;
  bool with_fallbacks;
  int face_index = 0;  // face within a font collection file
};

extern const std::array<EmbeddedFont, 9> EMBEDDED_FONTS;
inline constexpr std::array<std::string_view, 4> FALLBACK_FONTS{"Phosphor", "Segoe UI Emoji", "Segoe UI",
                                                                "Noto Sans SC"};
// The icon font, registered as "Phosphor" and once more as "phosphor".
std::span<const unsigned char> phosphor_font_data();

// Height of an interactive widget in points; windows keep twice this on screen.
inline constexpr float kInteractionHeight = 18.0f;
inline const ImVec2 kItemSpacing{8.0f, 3.0f};

enum class TextStyle { Small, Body, Button, Heading, Monospace, Bold };

struct TextStyleSpec {
  TextStyle style;
  float size;
  std::string_view family;
};
inline constexpr std::array<TextStyleSpec, 6> kTextStyles{{
    {TextStyle::Small, 9.0f, "Raleway Light"},
    {TextStyle::Body, 12.5f, "proportional"},
    {TextStyle::Button, 12.5f, "proportional"},
    {TextStyle::Heading, 18.0f, "Raleway ExtraBold"},
    {TextStyle::Monospace, 12.0f, "monospace"},
    {TextStyle::Bold, 12.5f, "Raleway ExtraBold"},
}};

// The entry's own name, then the fallbacks when the entry has them.
std::vector<std::string_view> font_fallback_chain(const EmbeddedFont& entry);
// The font list of a family: the embedded names, "proportional" and "monospace".
std::vector<std::string_view> family_fonts(std::string_view family);

// Installs the fonts (replacing ImGui's default font) and the dark base style.
void load_fonts(ImGuiIO& io);
// Drops what `load_fonts` recorded for an atlas about to be destroyed.
void forget_fonts(ImFontAtlas* atlas);

// The named family at body size; stops the program for a name without a family.
ImFont* font_family(std::string_view name);
ImFont* text_style_font(TextStyle style);

}  // namespace tavik_interface
