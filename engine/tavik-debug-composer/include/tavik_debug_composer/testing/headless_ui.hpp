#pragma once
// For tests: the engine's interface context on a headless 1280 x 720 display;
// each frame returns the text every item drew (through ImGui's clipboard log).

#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/extended_context.hpp>

#include <functional>
#include <optional>
#include <string>

namespace tavik_debug_composer::testing {

class HeadlessUi {
 public:
  HeadlessUi() : context_(tavik_interface::ExtendedContext::create()) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }

  tavik_interface::ExtendedContext& context() { return context_; }

  std::string frame(const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    std::string text;
    io.ClipboardUserData = &text;
    io.SetClipboardTextFn = [](void* user_data, const char* clipboard) {
      *static_cast<std::string*>(user_data) += clipboard;
    };
    ImGui::NewFrame();
    ImGui::LogToClipboard(0);
    draw();
    ImGui::LogFinish();
    (void)context_.end_frame();
    io.ClipboardUserData = nullptr;
    return text;
  }

  // The same drawing inside a plain window, for window bodies.
  std::string window(const std::function<void()>& body) {
    return frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(1280, 720));
      ImGui::Begin("test window");
      body();
      ImGui::End();
    });
  }

  // The id of `label` drawn directly in the window `window` (after `push_id`, when given).
  static ImGuiID item_id(const char* window, const char* label, std::optional<int> push_id = std::nullopt) {
    const ImGuiWindow* found = ImGui::FindWindowByName(window);
    if (found == nullptr) return 0;
    ImGuiID seed = found->ID;
    if (push_id) seed = ImHashData(&*push_id, sizeof(int), seed);
    return ImHashStr(label, 0, seed);
  }
  // Presses the item the next time it is drawn, as keyboard activation does.
  static void activate(ImGuiID id) { ImGui::ActivateItem(id); }

  void mouse(ImVec2 position, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = position;
    io.MouseDown[0] = down;
  }

 private:
  tavik_interface::ExtendedContext context_;
};

}  // namespace tavik_debug_composer::testing
