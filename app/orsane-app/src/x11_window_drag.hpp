#pragma once
// The X11 side of a window drag, apart from the engine's headers: Xlib's
// macros (None, Bool, Status...) clash with their names.

struct SDL_Window;

namespace orsane_app {

void start_drag(SDL_Window* window);

}  // namespace orsane_app
