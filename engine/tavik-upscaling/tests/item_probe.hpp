#pragma once
// Finding and clicking an item of a headless window by moving the mouse over
// the screen, one frame of `frame` at each step.
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <optional>

namespace tavik_upscaling::testing {

// Where the mouse hovers the item `label` of the window `window`.
template <typename Frame>
std::optional<ImVec2> locate_item(Frame&& frame, ImVec2 display, const char* label, const char* window) {
  const ImGuiID id = ImHashStr(label, 0, ImHashStr(window));
  for (float y = 2.0F; y < display.y; y += 2.0F) {
    for (float x = 20.0F; x < display.x; x += 20.0F) {
      tavik_interface::testing::mouse(ImVec2(x, y), false);
      frame();
      if (GImGui->HoveredId == id) return ImVec2(x, y);
    }
  }
  return std::nullopt;
}

// Presses and releases the mouse at `at`, a frame each.
template <typename Frame>
void click_at(Frame&& frame, ImVec2 at) {
  tavik_interface::testing::mouse(at, true);
  frame();
  tavik_interface::testing::mouse(at, false);
  frame();
}

}  // namespace tavik_upscaling::testing
