#pragma once
// The pieces every main screen is built of: the full-screen background, the
// white card a screen opens its contents in, and the buttons on it. Sizes are
// in interface points; the interface scale turns them into pixels.

#include <imgui.h>

#include <cfloat>
#include <functional>
#include <optional>
#include <string_view>

#include "orsane_ui/style.hpp"
#include "tavik_interface/image.hpp"

namespace tavik_svg {
struct TessellatedSvg;
}

namespace orsane_ui {

// Interface points to the display's pixels.
float points();

struct Rect {
  ImVec2 min;
  ImVec2 max;
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  bool contains(ImVec2 point) const {
    return point.x >= min.x && point.y >= min.y && point.x < max.x && point.y < max.y;
  }
};

// The base style and its body face, "Spartan Regular", for as long as this
// lives; the style and font before come back after it.
class BaseStyle {
 public:
  BaseStyle();
  ~BaseStyle();
  BaseStyle(const BaseStyle&) = delete;
  BaseStyle& operator=(const BaseStyle&) = delete;

 private:
  ImGuiStyle previous_;
  FacePush face_;
};

// The background of every screen over `area`: filled #0D3618, behind the cards.
void background_panel(const Rect& area);

// A white card of `size` points, centred on `centre`, under the base style
// and the light panel visuals, with the screen margin inside its rounded
// frame; `contents` draws inside it. The card takes the window focus when
// `take_focus` (a screen that has just appeared), so keys reach it.
void styled_card(const char* id, ImVec2 centre, ImVec2 size, bool take_focus, const std::function<void()>& contents);

// A hint beside the widget at `reference` (pixels): an area named `id`
// whose left edge is the gap of `result_cells::kTileGap` points right of the
// reference's left edge and whose vertical centre is the reference's, holding
// a hint card (`result_cells::hint_card`, its look by `light`). `body` draws
// the hint and may set the flag, false at every call; returns the flag.
bool hint_beside(const char* id, const Rect& reference, bool light, const std::function<void(bool&)>& body);

// A screen: the background over `area` and, centred on it, the styled card
// of 850 × 600 points (80 % × 93 % of the area in the handheld mode).
void screen_card(const char* id, const Rect& area, bool take_focus, const std::function<void()>& contents);

// Where a screen's header put its logo and its title, in pixels.
struct HeaderLayout {
  Rect logo;
  Rect title;
  std::optional<Rect> right_text;
  std::optional<Rect> right_image;
};

// A picture of the interface's and its size in pixels.
struct HeaderImage {
  tavik_interface::TextureId texture;
  ImVec2 size;
};

// The header of a screen's card: the product logo, 22 % of the available
// width wide (18 % in the handheld mode) with 10 points above, below and to
// its right, a vertical line reaching 6 points past the row, the title 15
// points after it at 22 % of the row's height, `right_text` (when given) at
// the same size ending at the row's right edge, and a line below the row.
HeaderLayout logo_header(std::string_view title, std::optional<std::string_view> right_text = std::nullopt);

// What a header may take, in pixels: the row at most `row_height` tall (the
// logo narrower than its share of the width where it would be taller, its
// margins at most 12 % of that height), the title at least `title_size`.
struct HeaderFit {
  float row_height = FLT_MAX;
  float title_size = 0.0F;
};

// The header of `logo_header` with `image` at the row's right end in place of
// a text, 80 % of the row's height tall at its own aspect, centred on the
// row, within `fit`.
HeaderLayout logo_header_with_image(std::string_view title, const HeaderImage& image, const HeaderFit& fit);

// The triangles of a tessellated drawing into `draw`: each vertex placed by
// `place` (from the drawing's units to pixels) and coloured by `colour`
// (from the vertex's own, straight RGBA as the interface takes it).
void paint_triangles(ImDrawList* draw, const tavik_svg::TessellatedSvg& drawing,
                     const std::function<ImVec2(ImVec2)>& place, const std::function<ImU32(ImU32)>& colour);

// The product logo at the cursor, `width` pixels wide at its own aspect
// (nothing for a width of 0 or less); where it went.
Rect logo_image(float width);

// The state a button was drawn in and whether it was clicked (by the pointer,
// the keyboard or the controller).
struct ButtonResponse {
  bool clicked = false;
  bool hovered = false;
  bool focused = false;
  Rect rect;
};

// A button drawn by `look` exactly over `size` points at the cursor, lit
// under the pointer or the navigation; a disabled one ignores pointer and
// keys and is skipped by the navigation.
ButtonResponse primary_button(std::string_view label, ImVec2 size, bool enabled,
                              const ButtonLook& look = outline_look());

// While the controller navigates, a widget the focus has just arrived at is
// scrolled into view, with the least scrolling, unless it shows already.
void scroll_to_focused(const ButtonResponse& response, ImGuiID id);

// A label of `size` points in `colour` at the cursor, in the current face.
void sized_label(std::string_view text, float size, ImU32 colour);
// The same in "Spartan Bold" (headings and the "Bold" text style).
void bold_label(std::string_view text, float size, ImU32 colour);
// A label in the "Bold" text style: "Spartan Bold" at the body size, in the text colour.
void bold_text(std::string_view text);

// While the controller navigates: the orange ring around the focused widget
// at `rect`, 3 points outside it as drawn (grown by `expansion` points), its
// corners `radius` points grown by as much.
void paint_focus_frame(const Rect& rect, float radius, float expansion);

// The navigation focus goes to the last item while the controller navigates,
// nothing holds the focus and no pointer button is down.
void take_navigation_focus_if_free(bool navigation_active);
// The same for a window's default button, with the keyboard as well: shown
// focused, so that Return presses it.
void take_default_focus_if_free();

}  // namespace orsane_ui
