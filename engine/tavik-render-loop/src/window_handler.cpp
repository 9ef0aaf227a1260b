/*
 * Gathers what happens to the window between two frames and hands it over in one snapshot. Event
 * handling and raw key pushes fill the notes, the close flag, the key list and the input state.
 * Taking a snapshot empties the notes, the flag and the key list, so each entry is reported once.
 */
#include "tavik_render_loop/window_handler.hpp"

namespace tavik_render_loop {

namespace {
constexpr std::size_t kMaxRawKeys = 1024;
}

std::expected<void, std::string> InputWindowHandler::handle_event(WindowSlot& slot, const Event& event,
                                                                  LoopControl& /*control*/) {
  if (const auto* loop_event = std::get_if<LoopEvent>(&event)) {
    if (*loop_event == LoopEvent::Suspended) notes_.push_back(LifecycleNote::Suspended);
    return {};
  }
  if (const auto* window_event = std::get_if<WindowEvent>(&event)) {
    // Both sides must be zero: 0×0 adds a note, while 0×50 adds none.
    if (window_event->kind == WindowEvent::Kind::Resized && window_event->width == 0 && window_event->height == 0) {
      notes_.push_back(LifecycleNote::Minimized);
    }
    if (window_event->kind == WindowEvent::Kind::CloseRequested) close_requested_ = true;
    if (window_event->kind == WindowEvent::Kind::Other) {
      const auto [width, height] =
          slot.window ? slot.window->inner_size() : std::pair<std::uint32_t, std::uint32_t>{0, 0};
      input_.apply_window_event(window_event->sdl, {static_cast<float>(width), static_cast<float>(height)});
    }
    return {};
  }
  if (const auto* device_event = std::get_if<DeviceEvent>(&event)) {
    input_.apply_mouse_motion(device_event->mouse_motion);
    return {};
  }
  if (const auto* command = std::get_if<CommandEvent>(&event)) {
    if (const auto* target = std::any_cast<InputTargetSize>(&command->command)) input_.set_target_size(target->size);
  }
  return {};
}

void InputWindowHandler::push_raw_key(tavik_input::RawKeyEvent key) {
  // Checked before the push, so the list never exceeds 1024 entries and keeps the newest ones.
  if (raw_keys_.size() == kMaxRawKeys) raw_keys_.erase(raw_keys_.begin());
  raw_keys_.push_back(key);
}

WindowSnapshot InputWindowHandler::snapshot(WindowSlot& /*slot*/, LoopControl& control) {
  WindowSnapshot snapshot;
  // The callback lets input processing end the loop, so it must run while control is alive; the
  // keys are cleared only after this call has read them.
  snapshot.input = input_.take_snapshot(raw_keys_, [&control] { control.exit(); });
  raw_keys_.clear();
  snapshot.lifecycle_notes = std::exchange(notes_, {});
  snapshot.close_requested = std::exchange(close_requested_, false);
  return snapshot;
}

}  // namespace tavik_render_loop
