#pragma once
// The controls of the settings rows: a stepper that picks one value of a short
// ordered list, a stepper over a range of whole numbers, and a row of touching
// segments of which one is selected. The two steppers change face with the
// input: arrows around the value while the controller (or the keyboard)
// navigates, a drop-down list or a drag field under the pointer; both faces
// share one widget identity, so the focus stays on the row across a switch.
//
// Render thread only, inside an interface frame.

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_ui/widgets.hpp"

namespace orsane_ui {

struct StepperEntry {
  std::string text;
  bool selectable = true;
};

// Where `steps` presses (positive to the right) lead from `current`: each
// press moves to the next selectable entry in its direction, and a press with
// none left changes nothing; there is no wrap-around.
std::size_t stepped_index(std::span<const StepperEntry> entries, std::size_t current, int steps);

// Where a stepper row was drawn, for callers that place things beside it.
struct StepperLayout {
  Rect control;
  ImGuiID id = 0;                // the control's widget, in both faces
  ImGuiID window = 0;            // the window it is in
  std::vector<Rect> list_items;  // the open drop-down list's items, in order
};

// One settings row: `title` at the left and, flush right, the value of
// `current` (none: the value is not among `entries`, shown as
// `current_text`). Returns the entry picked this frame when it differs from
// `current`: a value picked again is no change.
std::optional<std::size_t> option_row(std::string_view id, std::string_view title,
                                      std::span<const StepperEntry> entries, std::optional<std::size_t> current,
                                      std::string_view current_text, bool navigation_active,
                                      StepperLayout* layout = nullptr);

// The value control of a stepper row alone, at the cursor: no title, and
// `text_size` points for the value and the list. Same faces, identity and
// result as `option_row`.
std::optional<std::size_t> option_control(std::string_view id, std::span<const StepperEntry> entries,
                                          std::optional<std::size_t> current, std::string_view current_text,
                                          float text_size, bool navigation_active, StepperLayout* layout = nullptr);

// `option_row` over typed values: `allowed` in display order, `text` the
// value's text, `selectable` whether a value may be picked (every value when
// empty). Writes the picked value to `value`; whether it changed.
template <typename T>
bool option_stepper(std::string_view id, std::string_view title, T& value, std::span<const T> allowed,
                    const std::function<std::string(const T&)>& text, bool navigation_active,
                    const std::function<bool(const T&)>& selectable = {}, StepperLayout* layout = nullptr) {
  std::vector<StepperEntry> entries;
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < allowed.size(); ++i) {
    entries.push_back({text(allowed[i]), !selectable || selectable(allowed[i])});
    if (!current && allowed[i] == value) current = i;
  }
  const auto picked = option_row(id, title, entries, current, text(value), navigation_active, layout);
  if (!picked) return false;
  value = allowed[*picked];
  return true;
}

// A whole number in [`min`, `max`]: arrows around it while `navigation_active`
// (each left or right press one step), a drag field of a quarter a point
// otherwise; the value stays in range. Whether it changed. `min` > `max`
// stops the program.
bool integer_stepper(std::string_view id, std::uint32_t& value, std::uint32_t min, std::uint32_t max,
                     bool navigation_active, Rect* control = nullptr);

// The row of the loop count: "Looping" and a stepper of at least one loop.
bool looping_row(std::uint32_t& loops, bool navigation_active, Rect* control = nullptr);

// A row of touching segments, one per label, `size` points in all ((0, 0):
// each its natural width); a click or Enter selects one. `tab_delta`: the
// controller's trigger step this frame, which moves the selection with
// wrap-around; none: the triggers do not reach it. Whether `selected` changed.
bool segmented_selector(std::string_view id, std::span<const std::string> labels, std::size_t& selected, ImVec2 size,
                        std::optional<std::int64_t> tab_delta, std::vector<Rect>* segments = nullptr);

// Forgets the scroll position of the window `id` (a scroll area's own window);
// nothing when the interface holds none.
void reset_scroll(ImGuiID id);

}  // namespace orsane_ui
