#pragma once
// A headless ImGui screen for the interface tests: an extended context on a
// 1280×720 display with a fixed frame time, and a scripted mouse.

#include "tavik_interface/extended_context.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

namespace tavik_interface::testing {

class Headless {
 public:
  static constexpr float kFrameTime = 1.0f / 60.0f;

  Headless() : context_(ExtendedContext::create()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = kFrameTime;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }

  ExtendedContext& context() { return context_; }

  // One whole frame: begin, `draw`, end.
  InterfaceFrameOutput frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    draw();
    return context_.end_frame();
  }

  void mouse(ImVec2 pos, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pos;
    io.MouseDown[0] = down;
  }

  // Presses at `from`, moves to `to` and releases, one frame per step.
  void drag(ImVec2 from, ImVec2 to, const std::function<void()>& draw) {
    mouse(from, false);
    frame(draw);
    mouse(from, true);
    frame(draw);
    mouse(to, true);
    frame(draw);
    frame(draw);
    mouse(to, false);
    frame(draw);
  }

 private:
  ExtendedContext context_;
};

}  // namespace tavik_interface::testing
