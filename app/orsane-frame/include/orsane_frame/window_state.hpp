#pragma once
// The window state the window thread hands the render thread with each
// snapshot: the size of the monitor that holds the window and whether the
// window is fullscreen, minimised or maximised. Window thread; changes nothing.

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include <SDL.h>

namespace orsane_frame {

struct WindowStateSample {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> monitor_size;  // physical pixels
  bool fullscreen = false;
  bool minimized = false;
  bool maximized = false;
  friend bool operator==(const WindowStateSample&, const WindowStateSample&) = default;
};

// The render loop's window target: a window the engine made, a target without
// a monitor placement of its own (always full-screen), or a foreign window.
struct NoPlacementTarget {};
struct ForeignTarget {};
using WindowTarget = std::variant<SDL_Window*, NoPlacementTarget, ForeignTarget>;

// The display SDL places the window on (the one holding most of it); no
// monitor size when its bounds cannot be read.
WindowStateSample sample_window_state(const WindowTarget& target);

}  // namespace orsane_frame
