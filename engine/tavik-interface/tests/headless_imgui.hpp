#pragma once
// An ImGui context of its own per test, 320 x 200 points at one pixel per
// point, with the default font built; no window or GPU.

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace tavik_interface::testing {

class HeadlessImGui : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(320, 200);
    io.DisplayFramebufferScale = ImVec2(1, 1);
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0F / 60.0F;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  }
  void TearDown() override { ImGui::DestroyContext(context_); }

  void new_frame() { ImGui::NewFrame(); }
  // Mouse state for the next frame.
  void mouse(ImVec2 position, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = position;
    io.MouseDown[0] = down;
  }

  ImGuiContext* context_ = nullptr;
};

}  // namespace tavik_interface::testing
