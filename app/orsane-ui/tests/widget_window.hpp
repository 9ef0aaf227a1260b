#pragma once
// For tests of screen widgets: frames of a widget drawn in a plain 480 × 520
// window at (0, 0) on a headless interface, the text it drew, the vertices it
// painted, and pointer clicks over a few frames.

#include <imgui.h>

#include <functional>
#include <string>
#include <vector>

#include "tavik_interface/testing/headless_ui.hpp"

namespace orsane_ui::testing {

class WidgetWindow : public ::testing::Test {
 protected:
  static constexpr const char* kWindow = "widget";

  static void window(const std::function<void()>& widget, ImVec2 size = ImVec2(480, 520)) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(size);
    ImGui::Begin(kWindow, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    widget();
    ImGui::End();
  }
  // One frame of `widget`; returns the text drawn.
  static std::string frame(const std::function<void()>& widget, ImVec2 size = ImVec2(480, 520)) {
    ImGui::NewFrame();
    const std::string text = tavik_interface::testing::capture_text([&] { window(widget, size); });
    ImGui::Render();
    return text;
  }
  // A press and release of the pointer at `at` over three frames of `widget`.
  static void click(ImVec2 at, const std::function<void()>& widget) {
    for (const bool down : {false, true, false}) {
      tavik_interface::testing::mouse(at, down);
      ImGui::NewFrame();
      window(widget);
      ImGui::Render();
    }
    tavik_interface::testing::mouse(ImVec2(-1, -1), false);
  }
  // The positions of the last frame's vertices of `colour`, solid and textured alike.
  static std::vector<ImVec2> vertices(ImU32 colour) {
    std::vector<ImVec2> found;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
        if (v.col == colour) found.push_back(v.pos);
      }
    }
    return found;
  }

  tavik_interface::testing::HeadlessContext context_;
};

}  // namespace orsane_ui::testing
