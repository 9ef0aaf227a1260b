#pragma once
// Between SDL's window events and the Dear ImGui interface: the window thread
// turns events into interface input (and decides which ones the interface
// consumes, so they never reach the game input), the render thread applies
// that input to its ImGui IO once per frame and publishes back what the
// consumption rules need (keyboard focus, the area under the pointer); the
// interface's side effects (pointer shape, clipboard, links, text-input area)
// go back to the window. `UiPlatformState` is used by the window thread only;
// `UiSharedState` is shared and guarded by its own lock.

#include <SDL2/SDL_events.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

struct ImGuiIO;
struct ImGuiContext;
struct SDL_Window;

namespace tavik_ui_platform {

// What the render thread last saw of the interface.
struct UiFocusState {
  bool widget_focused = false;  // some widget holds keyboard focus
  bool wants_keyboard = false;
  bool wants_mouse = false;
  // Whether the area under the pointer is above the background; empty when no
  // area is under it.
  std::optional<bool> hovered_area_above_background;
  // The interface is driven by the keyboard (screens shown): Tab moves its focus.
  bool keyboard_navigation = false;
  // The interface asks for no pointer cursor (a gamepad drives it).
  bool pointer_hidden = false;
};

// What the interface asks of the window after a frame.
struct UiPlatformOutput {
  int cursor = 0;  // ImGuiMouseCursor; -1 hides the pointer
  std::optional<std::string> copied_text;
  std::optional<std::string> open_url;
  std::optional<std::pair<int, int>> text_input_position;
};

class UiSharedState {
 public:
  void publish(const UiFocusState& state) {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  // Reads the focus and hover state of the current ImGui context (after a frame).
  void publish_from_context(ImGuiContext& context);
  UiFocusState read() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  // The render thread's output of a frame. Frames the window thread has not
  // taken yet fold into one: the newest pointer shape, and each request
  // (copied text, link, text-input place) unless a newer frame replaced it.
  void publish_output(UiPlatformOutput output);
  // What was published since the last take; none when nothing was.
  std::optional<UiPlatformOutput> take_output();

 private:
  mutable std::mutex mutex_;
  UiFocusState state_;
  std::optional<UiPlatformOutput> output_;
};

// Catches on the render thread what an ImGui context copies to the clipboard
// and pastes it back (the system clipboard belongs to the window thread), and
// collects each frame's `UiPlatformOutput`. Installed on one context, which
// it must outlive.
class UiPlatformOutputCollector {
 public:
  void install(ImGuiIO& io);
  // After the frame's windows: the pointer shape and what was copied in the frame.
  UiPlatformOutput take(const ImGuiIO& io);

 private:
  static void set_clipboard_text(void* collector, const char* text);
  static const char* clipboard_text(void* collector);

  std::optional<std::string> copied_;
  std::string clipboard_;  // the last text copied, which a paste gives back
};

namespace input {
struct MousePos {
  float x, y;
};
struct MouseButton {
  int button;
  bool down;
};
struct MouseWheel {
  float x, y;
};
struct Key {
  int scancode;
  bool down;
};  // an SDL scancode
struct Modifiers {
  bool ctrl, shift, alt, super;
};
struct Text {
  std::string utf8;
};
struct Focus {
  bool focused;
};
}  // namespace input

using UiInputEvent = std::variant<input::MousePos, input::MouseButton, input::MouseWheel, input::Key, input::Modifiers,
                                  input::Text, input::Focus>;

// One frame's interface input.
struct UiFrameInput {
  std::vector<UiInputEvent> events;
  float display_width = 0.0F;  // in points
  float display_height = 0.0F;
  float pixels_per_point = 1.0F;
  float delta_seconds = 0.0F;
  std::optional<float> scale_override;  // from the development toggle

  // Queues everything into the IO of the render thread's context.
  void apply_to(ImGuiIO& io) const;
};

// The render thread's side of the input: applies each frame's input to its
// ImGui IO. ImGui sees only whether a key is down, so a key pressed and
// released within one frame's input would never count: a key changes at most
// once a frame, and its later events wait for the next. An Enter or Space
// pressed after another key waits too, since ImGui presses what had the focus
// the frame before, and so does a modifier change after a key pressed in the
// frame (Shift+Tab stays Shift+Tab). Every key and modifier after one that
// waits waits with it, so the keys of one slow frame reach the interface in
// the order typed, a frame or two apart. Enter and keypad Enter press the
// focused button, as Space does, also when the pointer has hidden the focus.
class UiInputFeed {
 public:
  // `input` none: no window input this frame (held-back releases still come).
  void apply(const UiFrameInput* input, ImGuiIO& io);

 private:
  std::vector<UiInputEvent> held_back_;
};

struct UiEventResponse {
  bool consumed = false;
  bool repaint = false;
};

class UiPlatformState {
 public:
  UiPlatformState(std::shared_ptr<UiSharedState> shared, float native_pixels_per_point)
      : shared_(std::move(shared)), pixels_per_point_(native_pixels_per_point) {}

  UiEventResponse on_window_event(const SDL_Event& event);
  // The input gathered since the last call; `window_size` in pixels.
  UiFrameInput take_input(std::pair<std::uint32_t, std::uint32_t> window_size, float delta_seconds);
  void apply_platform_output(SDL_Window* window, const UiPlatformOutput& output);

 private:
  std::shared_ptr<UiSharedState> shared_;
  float pixels_per_point_;
  std::vector<UiInputEvent> events_;
  std::optional<std::pair<float, float>> pointer_;
};

}  // namespace tavik_ui_platform
