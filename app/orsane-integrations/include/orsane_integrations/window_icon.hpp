#pragma once
// The window icon: PNG bytes decoded into the RGBA pixels the window layer
// takes, and put on an SDL window. Start-up treats a missing icon as a broken
// build; the render loop's window goes without one. Pure functions, any
// thread (`set_window_icon` on the thread that owns the window).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

struct SDL_Window;

namespace orsane_integrations {

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

// Four 8-bit channels whatever the file holds (an RGB file comes out opaque);
// nothing when the bytes are not a decodable image. The decoder's reason is
// dropped: callers only ever need to know whether there is an icon.
std::optional<WindowIcon> load_window_icon(std::span<const std::byte> png);

// Hands the icon to the window layer; false when SDL refuses it.
bool set_window_icon(SDL_Window* window, const WindowIcon& icon);

}  // namespace orsane_integrations
