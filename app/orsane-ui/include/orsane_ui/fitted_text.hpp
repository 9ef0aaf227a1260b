#pragma once
// Text kept to the width it is given. A text that fits is drawn whole; a
// longer one is cut at its last word boundary (or, when that would leave
// too little, its last character boundary) that leaves room for "…", and the
// whole text shows in a tooltip while the pointer rests on it. The screens
// draw every text that must keep to an area through here, and a recorder
// hears each one, so a test can check that nothing ran past its area.
//
// Render thread only.

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_ui/widgets.hpp"

namespace orsane_ui {

inline constexpr std::string_view kEllipsis = "\u2026";

// `text` as it fits `width` pixels set in `font` at `size` pixels: the text
// itself, or a prefix of it ending in "…"; nothing when not even "…" fits.
std::string fit_text(std::string_view text, float width, const ImFont& font, float size);

// What one fitted text drew, in pixels.
struct FittedText {
  std::string text;   // whole
  std::string shown;  // as drawn
  float width = 0;    // the width it had to keep to
  Rect drawn;         // where the shown text went
  bool cut() const { return shown != text; }
};

// Paints `text` with its top left at `at` on the current window's draw list,
// in the current font and size and `colour`, no wider than `width`. A cut
// text's whole shows in a tooltip while the current window is hovered with
// the pointer over `hover` (the drawn text's place when none).
FittedText paint_fitted_text(ImVec2 at, float width, ImU32 colour, std::string_view text,
                             std::optional<Rect> hover = std::nullopt);

// The same as an item at the cursor, in the current text colour.
FittedText fitted_label(std::string_view text, float width);

// A label of `size` points in `colour` at the cursor, as `sized_label`, kept to `width` pixels.
FittedText fitted_sized_label(std::string_view text, float size, ImU32 colour, float width);

// While one lives, every fitted text drawn on its thread is kept in it; the
// one made before takes them again once it goes.
class FittedTextRecorder {
 public:
  FittedTextRecorder();
  ~FittedTextRecorder();
  FittedTextRecorder(const FittedTextRecorder&) = delete;
  FittedTextRecorder& operator=(const FittedTextRecorder&) = delete;

  const std::vector<FittedText>& texts() const { return texts_; }
  void clear() { texts_.clear(); }

 private:
  friend void record_fitted_text(const FittedText& text);
  std::vector<FittedText> texts_;
  FittedTextRecorder* previous_;
};

}  // namespace orsane_ui
