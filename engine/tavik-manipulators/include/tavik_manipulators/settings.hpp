#pragma once
// The manipulator's small settings panel, drawn with Dear ImGui into the
// current context between ImGui::NewFrame and ImGui::Render, on the thread
// that draws the developer interface.

#include <imgui.h>

#include <cstdint>
#include <utility>

#include "tavik_manipulators/manipulator.hpp"

namespace tavik_manipulators {

// A floating window "manipulator-picker" without title bar, not movable or
// resizable, anchored at the corner of the viewport rectangle that `anchor`
// names as a pivot ((1, 0) is the right-top corner) and kept inside the
// rectangle shrunk by the smaller component of the style's item spacing.
// Nothing while the mode is `None`.
void settings_panel(Manipulator& manipulator, ImVec2 anchor, ImVec2 viewport_min, ImVec2 viewport_max);

// The panel's contents: title, "Space", "Mode", "Center on Bounding Box" and
// "Snap Value". The snap value is written back only when its field is edited.
void settings_ui(ManipulatorSpace& space, ManipulatorMode& mode, float& snap_value, bool& center_on_bounding_box);

// An integer drag field over `range` at (end - start) / 1000 per point,
// followed by `label`; true when the value changed.
bool labelled_drag_value(std::uint32_t& value, std::pair<std::uint32_t, std::uint32_t> range, const char* label);

}  // namespace tavik_manipulators
