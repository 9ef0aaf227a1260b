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
#include "tavik_interface/testing/headless_ui.hpp"

namespace tavik_frame_breakdown::testing {

class HeadlessInterface {
 public:
  // One whole frame; returns the text of every item drawn (tree nodes are not
  // opened for the capture).
  std::string frame(const std::function<void()>& draw) {
    ImGui::NewFrame();
    std::string text = tavik_interface::testing::capture_text(draw);
    ImGui::Render();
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

  void mouse(ImVec2 position, bool down) { tavik_interface::testing::mouse(position, down); }

 private:
  tavik_interface::testing::HeadlessContext context_;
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
