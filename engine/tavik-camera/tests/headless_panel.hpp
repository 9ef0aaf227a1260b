#pragma once
// A headless ImGui screen for the panel tests: one window "Panel" at the
// origin, a scripted mouse, the text each frame showed (ImGui's log capture),
// and widgets found by hovering over them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

namespace tavik_camera::testing {

class HeadlessPanel : public ::testing::Test {
 protected:
  const ImVec2 kDisplay{700.0F, 1000.0F};

  void SetUp() override {
    context_ = ImGui::CreateContext();
    tavik_interface::testing::headless_display(kDisplay);
    tavik_interface::testing::build_font_atlas();
    ImGuiIO& io = ImGui::GetIO();
    // Every scripted press is a single click, and a drag counts from its first pixel.
    io.MouseDoubleClickTime = 0.0F;
    io.MouseDragThreshold = 0.0F;
    // ImGui's text log ends in the clipboard; these callbacks keep the two apart.
    io.ClipboardUserData = this;
    io.SetClipboardTextFn = [](void* self, const char* text) {
      auto* panel = static_cast<HeadlessPanel*>(self);
      (panel->finishing_log_ ? panel->logged_text_ : panel->clipboard_) = text;
    };
    io.GetClipboardTextFn = [](void* self) { return static_cast<HeadlessPanel*>(self)->clipboard_.c_str(); };
    // A new window shows its items from its second frame on.
    frame([] {});
  }
  void TearDown() override { ImGui::DestroyContext(context_); }

  // One frame of `draw` inside the window; answers the text it showed.
  std::string frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(kDisplay);
    ImGui::Begin("Panel", nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoResize);
    ImGui::LogToClipboard();
    draw();
    logged_text_.clear();
    finishing_log_ = true;
    ImGui::LogFinish();
    finishing_log_ = false;
    ImGui::End();
    ImGui::EndFrame();
    return logged_text_;
  }

  void mouse(ImVec2 position, bool down) { tavik_interface::testing::mouse(position, down); }

  // The identifier `name` gets inside the panel window (under `scope` when given).
  ImGuiID id_of(const char* name, const char* scope = nullptr) {
    const ImGuiID window = ImHashStr("Panel");
    const ImGuiID seed = scope == nullptr ? window : ImHashStr(scope, 0, window);
    return ImHashStr(name, 0, seed);
  }

  // Where the widget `id` is hovered, by moving the mouse over the display.
  std::optional<ImVec2> locate(ImGuiID id, const std::function<void()>& draw) {
    for (float y = 2.0F; y < kDisplay.y; y += 4.0F) {
      for (float x = 12.0F; x < kDisplay.x; x += 40.0F) {
        mouse(ImVec2(x, y), false);
        frame(draw);
        if (GImGui->HoveredId == id) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }

  // The items hovered in the window `name`, top to bottom, one point each.
  std::vector<ImVec2> items_of_window(const char* name, const std::function<void()>& draw) {
    std::vector<ImVec2> points;
    frame(draw);  // a popup takes its size in the frame after it opens
    ImGuiWindow* window = ImGui::FindWindowByName(name);
    if (window == nullptr) return points;
    const ImRect area = window->Rect();
    ImGuiID last = 0;
    for (float y = area.Min.y + 1.0F; y < area.Max.y; y += 2.0F) {
      const ImVec2 point(area.Min.x + 8.0F, y);
      mouse(point, false);
      frame(draw);
      const ImGuiID hovered = GImGui->HoveredId;
      if (hovered != 0 && hovered != last) points.push_back(point);
      last = hovered;
    }
    return points;
  }

  void click(ImVec2 at, const std::function<void()>& draw) {
    mouse(at, false);
    frame(draw);
    mouse(at, true);
    frame(draw);
    mouse(at, false);
    frame(draw);
  }

  // Presses at `from`, moves by `dx` in steps, releases.
  void drag(ImVec2 from, float dx, const std::function<void()>& draw) {
    mouse(from, false);
    frame(draw);
    mouse(from, true);
    frame(draw);
    const int steps = 10;
    for (int i = 1; i <= steps; ++i) {
      mouse(ImVec2(from.x + dx * static_cast<float>(i) / steps, from.y), true);
      frame(draw);
    }
    mouse(ImVec2(from.x + dx, from.y), false);
    frame(draw);
  }

  ImGuiContext* context_ = nullptr;
  std::string clipboard_;

 private:
  bool finishing_log_ = false;
  std::string logged_text_;
};

}  // namespace tavik_camera::testing
