#include "tavik_ui_platform/ui_platform.hpp"

// g++ 12 flags the string member of an input-event variant pushed into a
// vector as maybe uninitialised (a known false positive of its flow analysis);
// clang has no such check.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <SDL2/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <algorithm>

#include "tavik_cpu_marker/cpu_marker.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_imgui_integration/toggles.hpp"

namespace tavik_ui_platform {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

int imgui_button(std::uint8_t sdl_button) {
  switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    default: return -1;
  }
}

}  // namespace

void UiSharedState::publish_output(UiPlatformOutput output) {
  std::lock_guard lock(mutex_);
  if (output_) {
    if (!output.copied_text) output.copied_text = std::move(output_->copied_text);
    if (!output.open_url) output.open_url = std::move(output_->open_url);
    if (!output.text_input_position) output.text_input_position = output_->text_input_position;
  }
  output_ = std::move(output);
}

std::optional<UiPlatformOutput> UiSharedState::take_output() {
  std::lock_guard lock(mutex_);
  return std::exchange(output_, std::nullopt);
}

void UiPlatformOutputCollector::install(ImGuiIO& io) {
  io.ClipboardUserData = this;
  io.SetClipboardTextFn = &UiPlatformOutputCollector::set_clipboard_text;
  io.GetClipboardTextFn = &UiPlatformOutputCollector::clipboard_text;
}

void UiPlatformOutputCollector::set_clipboard_text(void* collector, const char* text) {
  auto* self = static_cast<UiPlatformOutputCollector*>(collector);
  self->clipboard_ = text != nullptr ? text : "";
  self->copied_ = self->clipboard_;
}

const char* UiPlatformOutputCollector::clipboard_text(void* collector) {
  return static_cast<UiPlatformOutputCollector*>(collector)->clipboard_.c_str();
}

UiPlatformOutput UiPlatformOutputCollector::take(const ImGuiIO& io) {
  UiPlatformOutput output;
  const ImGuiMouseCursor cursor = ImGui::GetMouseCursor();
  // A cursor the interface draws itself, or none, hides the system's.
  output.cursor = cursor == ImGuiMouseCursor_None || io.MouseDrawCursor ? -1 : cursor;
  output.copied_text = std::exchange(copied_, std::nullopt);
  return output;
}

void UiSharedState::publish_from_context(ImGuiContext& context) {
  UiFocusState state;
  state.widget_focused = context.ActiveId != 0 || context.IO.WantTextInput;
  state.wants_keyboard = context.IO.WantCaptureKeyboard;
  state.wants_mouse = context.IO.WantCaptureMouse;
  if (context.HoveredWindow != nullptr) {
    // A window that never comes to the front (a full-view host) is the background.
    state.hovered_area_above_background = (context.HoveredWindow->Flags & ImGuiWindowFlags_NoBringToFrontOnFocus) == 0;
  }
  publish(state);
}

namespace {

// SDL scancodes are the key indices.
void map_keys(ImGuiIO& io) {
  io.KeyMap[ImGuiKey_Tab] = SDL_SCANCODE_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = SDL_SCANCODE_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = SDL_SCANCODE_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = SDL_SCANCODE_UP;
  io.KeyMap[ImGuiKey_DownArrow] = SDL_SCANCODE_DOWN;
  io.KeyMap[ImGuiKey_Home] = SDL_SCANCODE_HOME;
  io.KeyMap[ImGuiKey_End] = SDL_SCANCODE_END;
  io.KeyMap[ImGuiKey_Delete] = SDL_SCANCODE_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = SDL_SCANCODE_BACKSPACE;
  io.KeyMap[ImGuiKey_Enter] = SDL_SCANCODE_RETURN;
  io.KeyMap[ImGuiKey_KeyPadEnter] = SDL_SCANCODE_KP_ENTER;
  io.KeyMap[ImGuiKey_Space] = SDL_SCANCODE_SPACE;
  io.KeyMap[ImGuiKey_Escape] = SDL_SCANCODE_ESCAPE;
  io.KeyMap[ImGuiKey_A] = SDL_SCANCODE_A;
  io.KeyMap[ImGuiKey_C] = SDL_SCANCODE_C;
  io.KeyMap[ImGuiKey_V] = SDL_SCANCODE_V;
  io.KeyMap[ImGuiKey_X] = SDL_SCANCODE_X;
  io.KeyMap[ImGuiKey_Z] = SDL_SCANCODE_Z;
}

}  // namespace

void UiFrameInput::apply_to(ImGuiIO& io) const {
  map_keys(io);
  io.DisplaySize = ImVec2(display_width, display_height);
  io.DisplayFramebufferScale = ImVec2(pixels_per_point, pixels_per_point);
  if (delta_seconds > 0.0F) io.DeltaTime = delta_seconds;
  if (scale_override) io.FontGlobalScale = *scale_override;
  for (const UiInputEvent& event : events) {
    std::visit(Overloaded{
                   [&](const input::MousePos& e) { io.MousePos = ImVec2(e.x, e.y); },
                   [&](const input::MouseButton& e) { io.MouseDown[e.button] = e.down; },
                   [&](const input::MouseWheel& e) {
                     io.MouseWheelH += e.x;
                     io.MouseWheel += e.y;
                   },
                   [&](const input::Key& e) {
                     if (e.scancode >= 0 && e.scancode < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[e.scancode] = e.down;
                   },
                   [&](const input::Modifiers& e) {
                     io.KeyCtrl = e.ctrl;
                     io.KeyShift = e.shift;
                     io.KeyAlt = e.alt;
                     io.KeySuper = e.super;
                   },
                   [&](const input::Text& e) { io.AddInputCharactersUTF8(e.utf8.c_str()); },
                   [&](const input::Focus& e) { io.AddFocusEvent(e.focused); },
               },
               event);
  }
}

void UiInputFeed::apply(const UiFrameInput* input, ImGuiIO& io) {
  UiFrameInput frame;
  if (input != nullptr) frame = *input;
  frame.events.insert(frame.events.begin(), held_back_.begin(), held_back_.end());
  held_back_.clear();
  // Each key changes at most once a frame. ImGui 1.86 presses the button that
  // had the focus in the frame before, so an Enter or Space pressed after
  // another key (a Tab, an arrow) waits too: the press reaches the focus those
  // keys move. The modifiers wrap the keys and ImGui reads them with the
  // frame's presses, so a change after a key pressed in this frame waits
  // (Shift+Tab typed at once, Shift let go before the Tab, stays Shift+Tab).
  // Whatever waits holds back every key and modifier after it, so keys reach
  // the interface in the order typed.
  std::vector<int> changed;
  bool pressed = false;
  bool all_wait = false;
  bool activating_press = false;
  input::Modifiers modifiers{io.KeyCtrl, io.KeyShift, io.KeyAlt, io.KeySuper};
  // A pointer button, too, changes at most once a frame: ImGui reads it only
  // as up or down, so a press and its release in one frame would be no click.
  // The pointer's moves after a button's change wait for the next frame, so
  // the change lands where the pointer was when it was made: a click on a
  // button presses it though the pointer left before a slow frame saw it.
  bool pointer_waits = false;
  std::erase_if(frame.events, [&](const UiInputEvent& event) {
    const auto wait = [&] {
      held_back_.push_back(event);
      return true;
    };
    if (std::holds_alternative<input::MouseButton>(event)) {
      if (pointer_waits) return wait();
      pointer_waits = true;
      return false;
    }
    if (std::holds_alternative<input::MousePos>(event) && pointer_waits) return wait();
    if (const auto* change = std::get_if<input::Modifiers>(&event)) {
      const bool changes = change->ctrl != modifiers.ctrl || change->shift != modifiers.shift ||
                           change->alt != modifiers.alt || change->super != modifiers.super;
      all_wait = all_wait || (changes && pressed);
      if (all_wait) return wait();
      modifiers = *change;
      return false;
    }
    const auto* key = std::get_if<input::Key>(&event);
    if (key == nullptr) return false;
    const bool activates = key->scancode == SDL_SCANCODE_RETURN || key->scancode == SDL_SCANCODE_KP_ENTER ||
                           key->scancode == SDL_SCANCODE_SPACE;
    all_wait =
        all_wait || (key->down && activates && pressed) || std::ranges::find(changed, key->scancode) != changed.end();
    if (all_wait) return wait();
    changed.push_back(key->scancode);
    pressed = pressed || key->down;
    activating_press = activating_press || (key->down && activates);
    return false;
  });
  // Keyboard navigation needs the key map from the first frame, input or not.
  map_keys(io);
  if (input != nullptr || !frame.events.empty()) frame.apply_to(io);
  // ImGui 1.86 gives Enter to text fields only.
  const auto down = [&io](ImGuiKey key) {
    const int index = io.KeyMap[key];
    return index >= 0 && index < IM_ARRAYSIZE(io.KeysDown) && io.KeysDown[index];
  };
  io.NavInputs[ImGuiNavInput_Activate] = down(ImGuiKey_Enter) || down(ImGuiKey_KeyPadEnter) ? 1.0F : 0.0F;
  // ImGui ignores the press of a focus the pointer has hidden (a click leaves
  // the focus on its button, hidden): pressed, that button shows its focus
  // again and takes the press. A widget in use (a field being typed into)
  // keeps its keys.
  ImGuiContext* context = ImGui::GetCurrentContext();
  if (activating_press && context != nullptr && &context->IO == &io && context->ActiveId == 0)
    context->NavDisableHighlight = false;
}

UiEventResponse UiPlatformState::on_window_event(const SDL_Event& event) {
  const UiFocusState focus = shared_->read();
  const bool is_key = event.type == SDL_KEYDOWN || event.type == SDL_KEYUP;
  // Tab belongs to the application unless a widget has the keyboard.
  if (is_key && event.key.keysym.scancode == SDL_SCANCODE_TAB && !focus.widget_focused && !focus.keyboard_navigation)
    return {};

  UiEventResponse response;
  switch (event.type) {
    case SDL_MOUSEMOTION: {
      const float x = static_cast<float>(event.motion.x);
      const float y = static_cast<float>(event.motion.y);
      pointer_ = std::pair{x, y};
      events_.push_back(input::MousePos{x, y});
      return {focus.wants_mouse, true};
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      const int button = imgui_button(event.button.button);
      if (button < 0) return {};
      events_.push_back(input::MouseButton{button, event.type == SDL_MOUSEBUTTONDOWN});
      return {focus.wants_mouse, true};
    }
    case SDL_MOUSEWHEEL: {
      events_.push_back(input::MouseWheel{event.wheel.preciseX, event.wheel.preciseY});
      response = {focus.wants_mouse, true};
      if (response.consumed) {
        // A wheel over the background (the 3D view behind the windows) stays the game's.
        if (!pointer_) tavik_panic("consumed implies a mouse position is available");
        if (!focus.hovered_area_above_background) tavik_panic("consumed implies the mouse is over an area");
        response.consumed = *focus.hovered_area_above_background;
      }
      return response;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      const Uint16 mods = event.key.keysym.mod;
      events_.push_back(input::Modifiers{(mods & KMOD_CTRL) != 0, (mods & KMOD_SHIFT) != 0, (mods & KMOD_ALT) != 0,
                                         (mods & KMOD_GUI) != 0});
      events_.push_back(input::Key{static_cast<int>(event.key.keysym.scancode), event.type == SDL_KEYDOWN});
      return {focus.wants_keyboard, true};
    }
    case SDL_TEXTINPUT: events_.push_back(input::Text{event.text.text}); return {focus.wants_keyboard, true};
    case SDL_WINDOWEVENT:
      if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
        events_.push_back(input::Focus{event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED});
        return {false, true};
      }
      if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
        pointer_.reset();
        events_.push_back(input::MousePos{-FLT_MAX, -FLT_MAX});
      }
      return {false, false};
    default: return {};
  }
}

UiFrameInput UiPlatformState::take_input(std::pair<std::uint32_t, std::uint32_t> window_size, float delta_seconds) {
  UiFrameInput frame;
  frame.scale_override = tavik_imgui_integration::kInterfaceScaleOverride.get();
  frame.events = std::exchange(events_, {});
  frame.pixels_per_point = pixels_per_point_;
  frame.display_width = static_cast<float>(window_size.first) / pixels_per_point_;
  frame.display_height = static_cast<float>(window_size.second) / pixels_per_point_;
  frame.delta_seconds = delta_seconds;
  return frame;
}

void UiPlatformState::apply_platform_output(SDL_Window* window, const UiPlatformOutput& output) {
  TAVIK_CPU_MARKER("tavik_ui_platform::UiPlatformState::apply_platform_output");
  static SDL_Cursor* cursors[ImGuiMouseCursor_COUNT] = {};
  static constexpr SDL_SystemCursor kShapes[ImGuiMouseCursor_COUNT] = {
      SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_IBEAM,  SDL_SYSTEM_CURSOR_SIZEALL,
      SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZEWE, SDL_SYSTEM_CURSOR_SIZENESW,
      SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_HAND,   SDL_SYSTEM_CURSOR_NO};
  if (output.cursor < 0) {
    SDL_ShowCursor(SDL_DISABLE);
  } else if (output.cursor < ImGuiMouseCursor_COUNT) {
    SDL_Cursor*& cursor = cursors[output.cursor];
    if (cursor == nullptr) cursor = SDL_CreateSystemCursor(kShapes[output.cursor]);
    if (cursor != nullptr) SDL_SetCursor(cursor);
    SDL_ShowCursor(SDL_ENABLE);
  }
  if (output.copied_text) SDL_SetClipboardText(output.copied_text->c_str());
  if (output.open_url) SDL_OpenURL(output.open_url->c_str());
  if (output.text_input_position && window != nullptr) {
    SDL_Rect rect{output.text_input_position->first, output.text_input_position->second, 1, 1};
    SDL_SetTextInputRect(&rect);
  }
}

}  // namespace tavik_ui_platform
