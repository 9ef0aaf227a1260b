#pragma once
// The main screens on a headless interface, fed as the program feeds them:
// SDL events through the window thread's platform state and the render
// thread's input feed, then one walk of the groups.

#include <SDL.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "orsane_app/app_flow.hpp"
#include "orsane_ui/groups.hpp"
#include "orsane_ui/widgets.hpp"
#include "tavik_interface/image.hpp"
#include "tavik_interface/testing/headless_ui.hpp"
#include "tavik_ui_platform/ui_platform.hpp"

namespace orsane_ui::testing {

inline SDL_Event key_event(SDL_Scancode scancode, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  event.key.keysym.scancode = scancode;
  return event;
}

inline SDL_Event motion_event(ImVec2 at) {
  SDL_Event event{};
  event.type = SDL_MOUSEMOTION;
  event.motion.x = static_cast<int>(at.x);
  event.motion.y = static_cast<int>(at.y);
  return event;
}

inline SDL_Event button_event(ImVec2 at, bool down) {
  SDL_Event event{};
  event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  event.button.button = SDL_BUTTON_LEFT;
  event.button.x = static_cast<int>(at.x);
  event.button.y = static_cast<int>(at.y);
  return event;
}

// A press and its release, both within one frame's input.
inline std::vector<SDL_Event> tap(SDL_Scancode scancode) {
  return {key_event(scancode, true), key_event(scancode, false)};
}

// What the last frame painted over `rect`: the colour of the topmost solid
// shape under a point 4 pixels in from its left edge, halfway down (a fill),
// and of the last textured shape inside it (its text). None: nothing there.
struct Painted {
  std::optional<ImU32> fill;
  std::optional<ImU32> text;
};
// Whether `p` lies in the triangle `a`, `b`, `c` (either winding, edges included).
inline bool in_triangle(ImVec2 p, ImVec2 a, ImVec2 b, ImVec2 c) {
  const auto side = [](ImVec2 q, ImVec2 from, ImVec2 to) {
    return (to.x - from.x) * (q.y - from.y) - (to.y - from.y) * (q.x - from.x);
  };
  const float ab = side(p, a, b);
  const float bc = side(p, b, c);
  const float ca = side(p, c, a);
  return (ab >= 0 && bc >= 0 && ca >= 0) || (ab <= 0 && bc <= 0 && ca <= 0);
}

inline Painted painted(const Rect& rect) {
  Painted found;
  const ImDrawData* data = ImGui::GetDrawData();
  if (data == nullptr) return found;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  const ImVec2 at(rect.min.x + 4.0F, (rect.min.y + rect.max.y) * 0.5F);
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (int i = 0; i + 2 < list->IdxBuffer.Size; i += 3) {
      const ImDrawVert& a = list->VtxBuffer[list->IdxBuffer[i]];
      const ImDrawVert& b = list->VtxBuffer[list->IdxBuffer[i + 1]];
      const ImDrawVert& c = list->VtxBuffer[list->IdxBuffer[i + 2]];
      const bool solid = a.uv.x == white.x && a.uv.y == white.y && b.uv.x == white.x && b.uv.y == white.y &&
                         c.uv.x == white.x && c.uv.y == white.y;
      if (!solid) {
        if (rect.contains(a.pos)) found.text = a.col;
        continue;
      }
      // The faded edge of an anti-aliased shape is not its fill.
      const ImU32 opaque = IM_COL32_A_MASK;
      if ((a.col & opaque) != opaque || (b.col & opaque) != opaque || (c.col & opaque) != opaque) continue;
      if (in_triangle(at, a.pos, b.pos, c.pos)) found.fill = a.col;
    }
  }
  return found;
}

// The boxes around what the last frame drew with `texture`, one per draw command.
inline std::vector<ImRect> drawn_with(tavik_interface::TextureId texture) {
  std::vector<ImRect> boxes;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    for (const ImDrawCmd& command : list->CmdBuffer) {
      if (command.TextureId != tavik_interface::to_imgui(texture) || command.ElemCount == 0) continue;
      std::optional<ImRect> box;
      for (unsigned i = command.IdxOffset; i < command.IdxOffset + command.ElemCount; ++i) {
        const ImVec2 p =
            list->VtxBuffer[static_cast<int>(command.VtxOffset + list->IdxBuffer[static_cast<int>(i)])].pos;
        if (!box) box = ImRect(p, p);
        box->Add(p);
      }
      boxes.push_back(*box);
    }
  }
  return boxes;
}

class ScreenHarness {
 public:
  ScreenHarness() : flow_([](std::string_view, std::string_view) {}) {
    ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    app.flow = &flow_;
    app.area_min = ImVec2(0, 0);
    app.area_max = ImVec2(1280, 720);
  }

  // One frame with `events` from the window; returns the text the items drew.
  // `state`: the frame's game input, with the gamepad.
  std::string frame(orsane_app::ProgramScreens& screens, const std::vector<SDL_Event>& events = {},
                    const tavik_input::InputState* state = nullptr) {
    for (const SDL_Event& event : events) (void)platform_.on_window_event(event);
    tavik_ui_platform::UiFrameInput input = platform_.take_input(window_, 1.0F / 60.0F);
    const orsane_app::ScreenPointer pointer = screens.input(state, input.events);
    feed_.apply(&input, ImGui::GetIO());
    ImGui::GetIO().FontGlobalScale = scale_;
    orsane_app::apply_screen_pointer(pointer, ImGui::GetIO());
    const std::string text = ui_.frame([&] { screens.update(ui_.context(), app); });
    shared_->publish_from_context(*ImGui::GetCurrentContext());
    tavik_ui_platform::UiFocusState focus = shared_->read();
    focus.keyboard_navigation = true;
    shared_->publish(focus);
    return text;
  }

  // The window becomes `width` × `height` pixels from the next frame, with
  // the interface scale the program gives that size.
  void resize(std::uint32_t width, std::uint32_t height) {
    window_ = {width, height};
    scale_ = orsane_app::interface_scale(width, height, 1.0F, false, std::nullopt);
    app.area_max = ImVec2(static_cast<float>(width), static_cast<float>(height));
  }

  // The events posted since the last call.
  std::vector<orsane_app::AppEventKind> posted() {
    std::vector<orsane_app::AppEventKind> kinds;
    for (const orsane_app::AppEvent& event : flow_.queue) kinds.push_back(event.kind);
    flow_.queue.clear();
    return kinds;
  }

  orsane_app::AppFlow& flow() { return flow_; }

  ScreenFrame app;

 private:
  tavik_interface::testing::HeadlessUi ui_;
  orsane_app::AppFlow flow_;
  std::shared_ptr<tavik_ui_platform::UiSharedState> shared_ = std::make_shared<tavik_ui_platform::UiSharedState>();
  tavik_ui_platform::UiPlatformState platform_{shared_, 1.0F};
  tavik_ui_platform::UiInputFeed feed_;
  std::pair<std::uint32_t, std::uint32_t> window_{1280, 720};
  float scale_ = 1.0F;
};

}  // namespace orsane_ui::testing
