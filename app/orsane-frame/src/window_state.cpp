/*
 * Takes a snapshot of a window's monitor size and its fullscreen, minimized and maximized state
 * through SDL.
 */
#include "orsane_frame/window_state.hpp"

namespace orsane_frame {

WindowStateSample sample_window_state(const WindowTarget& target) {
  WindowStateSample sample;
  // A target without placement counts as fullscreen and maximized, with no monitor size.
  if (std::holds_alternative<NoPlacementTarget>(target)) {
    sample.fullscreen = true;
    sample.maximized = true;
    return sample;
  }
  SDL_Window* const* window = std::get_if<SDL_Window*>(&target);
  // A null window or another kind of target keeps the sample's defaults.
  if (window == nullptr || *window == nullptr) return sample;
  const int display = SDL_GetWindowDisplayIndex(*window);
  SDL_Rect bounds{};
  // If the display query fails, the monitor size stays unset but the flags are still read.
  if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0 && bounds.w > 0 && bounds.h > 0) {
    sample.monitor_size = std::pair{static_cast<std::uint32_t>(bounds.w), static_cast<std::uint32_t>(bounds.h)};
  }
  const Uint32 flags = SDL_GetWindowFlags(*window);
  sample.fullscreen = (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
  sample.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
  sample.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
  return sample;
}

}  // namespace orsane_frame
