#pragma once
// The screen panel window the full-screen menus draw their contents in: a
// white card in the middle of the dark-green screen with the product header
// and the screen's title at its top, the screen's body below it and a footer
// row on the card's bottom edge, its items laid out from the right.
//
// A screen describes its panel every frame and shows it once; the closures
// run inside the card while it is shown and are dropped after.

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "orsane_ui/groups.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui {

// The footer row: items placed from its right end leftwards, 10 points apart,
// each on the row's bottom edge.
class FooterRow {
 public:
  explicit FooterRow(const Rect& area) : area_(area), right_(area.max.x) {}

  // Moves the cursor to where the next item of `size` points goes, and takes its place.
  Rect place(ImVec2 size);
  const Rect& area() const { return area_; }

 private:
  Rect area_;
  float right_;
};

struct PanelTitle {
  std::string title;
  std::optional<std::string> subtitle;
};

// A screen's panel, built every frame: the window's `id` (its identity is
// the hash of `id`), an optional title, the body and the footer row. Each
// setter replaces what was set before.
struct ScreenPanel {
  explicit ScreenPanel(std::string panel_id) : id(std::move(panel_id)) {}

  ScreenPanel& with_title(std::string text, std::optional<std::string> subtitle = std::nullopt) {
    title = PanelTitle{std::move(text), std::move(subtitle)};
    return *this;
  }
  ScreenPanel& with_content(std::function<void()> body) {
    content = std::move(body);
    return *this;
  }
  ScreenPanel& with_footer(std::function<void(FooterRow&)> row) {
    footer = std::move(row);
    return *this;
  }

  std::string id;
  std::optional<PanelTitle> title{};
  std::function<void()> content{};
  std::function<void(FooterRow&)> footer{};
};

// Where the last panel shown put its parts, in pixels.
struct ScreenPanelLayout {
  Rect window;
  std::optional<HeaderLayout> header;
  Rect body;                   // the content body as drawn, at least its reserved height with a footer
  std::optional<Rect> footer;  // the footer row
};

// The panel's size in points over `area` (pixels): 850 × 600, or 80 % of the
// area's width by 93 % of its height in the handheld mode.
ImVec2 screen_panel_size(const Rect& area);

// The height the footer row keeps at the card's bottom: twice the button
// padding's height, 16 and 20 points (56, or 52 in the handheld mode).
float footer_reserve();

// Shows `panel` centred on `area` over the screen's background; the window
// takes the focus when `take_focus` (a screen that has just appeared).
ScreenPanelLayout show_screen_panel(ScreenPanel panel, const Rect& area, bool take_focus);

// The body of a panel with a footer: at least `height` pixels tall, `content` inside.
Rect panel_content_body(float height, const std::function<void()>& content);

// The menu screens' back button: `text` at 16 points in the toggle look,
// clicked also when the controller's back button was pressed this frame.
// Placed in `row` when given, else at the cursor.
ButtonResponse toggle_button_with_hint(std::string_view text, bool selected, bool back_requested,
                                       FooterRow* row = nullptr);

// Which key the back footer's text is translated from: "Back" (the About,
// history, selection and client-settings screens) or "back" (the challenge screen).
enum class BackKey { Capital, Lower };
// A footer whose back button returns to the start screen.
std::function<void(FooterRow&)> standard_back_footer(ScreenFrame& app, BackKey key = BackKey::Capital);

}  // namespace orsane_ui
