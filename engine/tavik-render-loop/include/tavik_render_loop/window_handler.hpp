#pragma once
// The engine's standard window handler: it notes the window's lifecycle
// (suspended, minimised) and close requests for the next snapshot and folds
// window and device events into the game input. An application with an
// interface wraps it and puts the interface's consumption rules in front.
// Window thread only.

#include <optional>
#include <utility>
#include <vector>

#include "tavik_input/input_state.hpp"
#include "tavik_render_loop/render_loop.hpp"

namespace tavik_render_loop {

// A window command: mouse positions are scaled to this size from now on.
struct InputTargetSize {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
};

class InputWindowHandler : public WindowHandler {
 public:
  std::expected<void, std::string> handle_event(WindowSlot& slot, const Event& event, LoopControl& control) override;
  WindowSnapshot snapshot(WindowSlot& slot, LoopControl& control) override;

  // Native-window key events waiting for the next snapshot (newest 1024 kept).
  void push_raw_key(tavik_input::RawKeyEvent key);

 private:
  tavik_input::InputCollector input_;
  std::vector<LifecycleNote> notes_;
  std::vector<tavik_input::RawKeyEvent> raw_keys_;
  bool close_requested_ = false;
};

}  // namespace tavik_render_loop
