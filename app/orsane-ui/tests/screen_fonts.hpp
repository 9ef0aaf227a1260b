#pragma once
// For tests on a plain headless context: the interface's fonts installed on
// it as the program's interface context installs them, so the screens' faces
// and icons exist; forgotten with this object, before its context goes.

#include <imgui.h>

#include <string>

#include "tavik_interface/styling.hpp"
#include "tavik_interface/testing/headless_ui.hpp"

namespace orsane_ui::testing {

class ScreenFonts {
 public:
  ScreenFonts() {
    tavik_interface::load_fonts(ImGui::GetIO());
    tavik_interface::testing::build_font_atlas();
  }
  ~ScreenFonts() { tavik_interface::forget_fonts(ImGui::GetIO().Fonts); }
  ScreenFonts(const ScreenFonts&) = delete;
  ScreenFonts& operator=(const ScreenFonts&) = delete;
};

// `text` without its spaces: the gaps between large glyphs read as spaces, so
// drawn texts are matched spaces aside.
inline std::string without_spaces(std::string text) {
  std::erase(text, ' ');
  return text;
}

// The last frame's drawn texts, one a line, without their spaces.
inline std::string drawn_lines_without_spaces() {
  std::string lines;
  for (const auto& drawn : tavik_interface::testing::drawn_texts()) lines += without_spaces(drawn.text) + "\n";
  return lines;
}

}  // namespace orsane_ui::testing
