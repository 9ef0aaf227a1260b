#pragma once
// A headless ImGui screen for the frame breakdown's tests: a context of its
// own on a 1280 x 720 display with the default font, frames that capture the
// text every item drew, and builders of profiling results.

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tavik_frame_breakdown/timing.hpp"

namespace tavik_frame_breakdown::testing {

class HeadlessInterface {
 public:
  HeadlessInterface() : context_(ImGui::CreateContext()) {
    ImGui::SetCurrentContext(context_);
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1280, 720);
    io.IniFilename = nullptr;
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
  }
  ~HeadlessInterface() { ImGui::DestroyContext(context_); }
  HeadlessInterface(const HeadlessInterface&) = delete;
  HeadlessInterface& operator=(const HeadlessInterface&) = delete;

  // One whole frame; returns the text of every item drawn (tree nodes are not
  // opened for the capture). The text arrives through the clipboard hook,
  // which needs no look into the context's private layout.
  std::string frame(const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    std::string text;
    io.ClipboardUserData = &text;
    io.SetClipboardTextFn = [](void* user_data, const char* clipboard) {
      *static_cast<std::string*>(user_data) = clipboard;
    };
    ImGui::NewFrame();
    ImGui::LogToClipboard(0);
    draw();
    ImGui::LogFinish();
    ImGui::Render();
    io.ClipboardUserData = nullptr;
    return text;
  }

  // Whether the last frame drew any vertex in `colour`.
  static bool drew_colour(ImU32 colour) {
    const ImDrawData* data = ImGui::GetDrawData();
    for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
      for (const ImDrawVert& vertex : data->CmdLists[l]->VtxBuffer) {
        if (vertex.col == colour) return true;
      }
    }
    return false;
  }

  void mouse(ImVec2 position, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = position;
    io.MouseDown[0] = down;
  }

 private:
  ImGuiContext* context_;
};

inline GpuTimestamp at_ns(std::uint64_t nanoseconds) { return GpuTimestamp::from_nanoseconds(nanoseconds); }

// A timing of `key` from `start_ns` to `end_ns`.
inline MarkerTiming timing(MarkerKey key, std::uint64_t start_ns, std::uint64_t end_ns) {
  return MarkerTiming{at_ns(start_ns), at_ns(end_ns), key};
}

inline CommandBufferProfilingResult command_buffer(std::vector<MarkerTiming> markers) {
  CommandBufferProfilingResult result;
  result.gpu_scopes = std::move(markers);
  return result;
}

}  // namespace tavik_frame_breakdown::testing
