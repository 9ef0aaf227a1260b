#pragma once
// A headless ImGui screen for the interface tests: an extended context on a
// 1280×720 display with a fixed frame time, and a scripted mouse.

#include "tavik_interface/extended_context.hpp"
#include "tavik_interface/testing/headless_ui.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

namespace tavik_interface::testing {

class Headless {
 public:
  static constexpr float kFrameTime = 1.0f / 60.0f;

  Headless() : context_(ExtendedContext::create()) {
    headless_display();
    build_font_atlas();
  }

  ExtendedContext& context() { return context_; }

  // One whole frame: begin, `draw`, end.
  InterfaceFrameOutput frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    draw();
    return context_.end_frame();
  }

  void mouse(ImVec2 pos, bool down) { testing::mouse(pos, down); }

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
