#pragma once
// The controls of the photo-mode camera panel and the placing of the photo
// mode's floating overlays. A panel section builds a `ControlContext` and a
// list of `PanelControl`s each frame; the focused control reads the d-pad's
// held history (`navigate`) before it is drawn (`ui`). `show_anchored_area`
// pins an overlay's corner or edge at the matching one of a rectangle.
//
// Render thread only; the values a control edits belong to its caller.

#include <imgui.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "orsane_ui/widgets.hpp"

namespace orsane_ui::run_photomode_group::control_panel_custom_widgets {

// What every control of one section draws by, rebuilt each frame.
struct ControlContext {
  float base_size = 12.0F;    // label and value text, points
  float row_size = 40.0F;     // height of the label row, points
  float bar_offset = -15.0F;  // space between a slider's label row and its bar
  bool light_mode = true;
  bool playing = false;       // the camera spline plays
  bool accumulation = false;  // the renderer accumulates samples over frames
  bool controller_mode = false;
};

// The d-pad's held directions, newest first, one entry per frame in which a
// control held the focus, each trimmed to `history_limit`.
struct HeldDirections {
  std::deque<bool> left;
  std::deque<bool> right;
  std::uint64_t history_limit = 500;

  // Pushes this frame's directions to the front and drops the oldest beyond the limit.
  void record(bool left_down, bool right_down);
};

class PanelControl {
 public:
  virtual ~PanelControl() = default;
  virtual void ui(const ControlContext& context) = 0;
  virtual void set_focused(bool focused) = 0;
  virtual bool is_focused() const = 0;
  // Applies the held directions; called for the focused control before `ui`.
  virtual void navigate(const HeldDirections& held, const ControlContext& context) = 0;
};

struct ControlRules {
  bool editable_while_playing = false;
  bool shown_with_accumulation = true;

  bool enabled(const ControlContext& context) const { return !context.playing || editable_while_playing; }
  bool shown(const ControlContext& context) const { return !context.accumulation || shown_with_accumulation; }
};

enum class SliderScale : std::uint8_t { Linear, Logarithmic, Symmetric };

struct SliderControl final : PanelControl {
  std::string label;
  float* value = nullptr;
  std::function<std::string(float)> format;
  std::function<void(float)> on_change;
  double step = 0.0;  // 0: no step
  float min = 0.0F;
  float max = 1.0F;
  ControlRules rules;
  SliderScale scale = SliderScale::Linear;
  bool focused = false;

  void ui(const ControlContext& context) override;
  void set_focused(bool f) override { focused = f; }
  bool is_focused() const override { return focused; }
  // Each direction acts on a press and from the eleventh held frame on, by
  // `held_amount`; the value stays within min..max and `on_change` hears it.
  void navigate(const HeldDirections& held, const ControlContext& context) override;
};

struct ToggleControl final : PanelControl {
  std::string label;
  bool* value = nullptr;
  std::function<void(bool)> on_change;
  ControlRules rules;
  bool focused = false;

  void ui(const ControlContext& context) override;
  void set_focused(bool f) override { focused = f; }
  bool is_focused() const override { return focused; }
  // A left press turns the value off, then a right press on; each is heard
  // even when the value stays.
  void navigate(const HeldDirections& held, const ControlContext& context) override;
};

using ControlList = std::vector<std::unique_ptr<PanelControl>>;

// The consecutive held entries from the newest; `limit` when none is released.
std::uint64_t held_frames(const std::deque<bool>& history, std::uint64_t limit);
// How far one direction moves a slider this frame after `held` frames: a step
// on the first, nothing on frames 2 to 10, a step a frame to frame 150, then
// from 2.5 rising to 10 steps a frame at `limit`.
double held_amount(std::uint64_t held, std::uint64_t limit, double step);

// The switch widget: 66 x 30 points at the cursor, a knob sliding between its
// ends; a click on an enabled one flips `value`. True when it flipped.
bool toggle_switch(bool& value, bool enabled, const std::string& label, bool light_mode);
// The colour of the switch's knob at `on` (0..1) between its off and on colours.
ImU32 knob_colour(ImU32 off, ImU32 on_colour, float on);

// The orange arrows either side of a focused control's label row.
void paint_focus_arrows(const Rect& label_cell, ImVec2 value_far_corner);
Rect focus_arrow_left(const Rect& label_cell);
Rect focus_arrow_right(const Rect& label_cell, ImVec2 value_far_corner);

}  // namespace orsane_ui::run_photomode_group::control_panel_custom_widgets

namespace orsane_ui::run_photomode_group {

// 0 left or top, 1 centre, 2 right or bottom.
enum class Anchor : std::uint8_t { Start = 0, Centre = 1, End = 2 };

// Where the area's anchored point goes: its corner or edge named by the
// anchors is placed at `inside`'s matching one, `offset` inward (a centred
// area is shifted by +offset). Returns the point and the area's pivot (0,
// 0.5 or 1 per axis).
struct AnchoredPlace {
  ImVec2 position{0, 0};
  ImVec2 pivot{0, 0};
};
AnchoredPlace anchored_place(const Rect& inside, Anchor horizontal, Anchor vertical, ImVec2 offset);

// A floating, fixed area named `id` placed as `anchored_place` says, on the
// foreground, running `contents`; where it was drawn.
Rect show_anchored_area(const Rect& inside, const char* id, Anchor horizontal, Anchor vertical, ImVec2 offset,
                        const std::function<void()>& contents);

}  // namespace orsane_ui::run_photomode_group
