#pragma once
// An ImGui context of its own per test, 320 x 200 points at one pixel per
// point, with the default font built; no window or GPU.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

namespace tavik_interface::testing {

class HeadlessImGui : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    headless_display(ImVec2(320, 200));
    ImGui::GetIO().DisplayFramebufferScale = ImVec2(1, 1);
    build_font_atlas();
  }
  void TearDown() override { ImGui::DestroyContext(context_); }

  void new_frame() { ImGui::NewFrame(); }
  // Mouse state for the next frame.
  void mouse(ImVec2 position, bool down) { testing::mouse(position, down); }

  ImGuiContext* context_ = nullptr;
};

}  // namespace tavik_interface::testing
