/*
 * Draws a small developer window whose slider edits the occlusion radius through its feature
 * toggle, so the window and the renderer share no state but that toggle.
 */
#include <imgui.h>

#include "tavik_gtao/gtao.hpp"
#include "tavik_interface/extended_context.hpp"

namespace tavik_gtao {

void settings_window(tavik_interface::ExtendedContext& context, bool* open) {
  const tavik_interface::WindowOptions options{.default_pos = ImVec2(10, 30),
                                               .default_size = ImVec2(320, 70),
                                               .anchor = std::nullopt,
                                               .hscroll = false,
                                               .vscroll = false,
                                               .drag_to_scroll = false,
                                               .movable = true,
                                               .resizable = true,
                                               .title_bar = true};
  (void)context.window_with_frame(kSettingsWindowTitle, open, options, std::nullopt, [] {
    // The slider needs a variable to write to, so it works on a copy; the toggle is set only in
    // frames where the slider reports a change.
    float radius = kRadius.get();
    if (ImGui::SliderFloat("Ao Radius", &radius, 0.01F, 10.0F)) kRadius.set(radius);
  });
}

}  // namespace tavik_gtao
