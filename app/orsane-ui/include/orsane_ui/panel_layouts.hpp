#pragma once
// The layouts several run screens hand their texts and buttons to: the photo
// mode's pause panel and camera-controls help body, the demo results' legend
// entry, framed area and compact scroll contents. Each fixes the order,
// spacings and sizes; what goes inside belongs to the screen that calls it.
// Sizes that differ on the handheld interface read `handheld_mode()`.
//
// Render thread only, inside a window.

#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

#include "orsane_ui/widgets.hpp"

namespace orsane_ui::run_photomode_group {

// The space between the pause panel's separator and its question: 20 points
// on the handheld interface, 70 otherwise.
float pause_question_gap();

// What the owner of the pause state puts into the panel.
struct PausePanelContent {
  std::string title;              // the translation of "photo_mode_paused"
  std::string question;           // the translation of "Are you sure you want to quit?"
  float text_size = 15;           // points
  std::function<void()> buttons;  // "resume" and "return_to_start", left to right
};

// Where the pause panel put its parts, in pixels.
struct PausePanelLayout {
  Rect logo;
  Rect title;
  float separator_y = 0;
  Rect question;
  Rect buttons;  // the frame around the button row
};

// The product logo at 30 % of the available width, at its own aspect.
Rect pause_logo();
// The title at the cursor, centred vertically in `height` pixels.
Rect pause_title_column(std::string_view title, float text_size, float height);
// The owner's buttons in one row; where they went.
Rect pause_buttons_row(const std::function<void()>& buttons);
// Top to bottom: the header row (logo, title), a separator taking no space,
// `pause_question_gap()`, the question centred, then the button row centred
// in a frame 10 points in from the left, right and top.
PausePanelLayout pause_panel(const PausePanelContent& content);

// The sizes the camera-controls help draws with, in points: 9 and 13 on the
// handheld interface, 14 and 20 otherwise, in a box of 350 × 200.
struct CameraHelpSizes {
  float small_text = 0;
  float large_text = 0;
  ImVec2 box;
};
CameraHelpSizes camera_help_sizes();
// The full list of controls while `expanded`, otherwise the short hint; both
// get the same sizes.
void camera_help_body(bool expanded, const std::function<void(const CameraHelpSizes&)>& full_list,
                      const std::function<void(const CameraHelpSizes&)>& short_hint);

}  // namespace orsane_ui::run_photomode_group

namespace orsane_ui::run_kvf_demo_group {

// Where a legend entry put its text and its bullet, in pixels.
struct LegendEntryLayout {
  Rect text;
  Rect bullet;
};
// One entry of a legend laid out right to left from `right` (pixels) on the
// row starting at `top`: the text ending at `right`, the bullet in `colour`
// left of it, then 12 points of space; `right` moves past all three, so the
// next entry stands to the left of this one.
LegendEntryLayout legend_entry(float& right, float top, std::string_view text, ImU32 colour);

// The results `contents` in a frame 48 points in from the left and right and
// 20 points from the top and bottom of the available area.
Rect results_frame(const char* id, const std::function<void()>& contents);
// The compact layout's scroll contents: `summary`, 20 points, `plots`.
void results_scroll_contents(const std::function<void()>& summary, const std::function<void()>& plots);

}  // namespace orsane_ui::run_kvf_demo_group
