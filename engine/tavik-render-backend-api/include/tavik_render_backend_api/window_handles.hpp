#pragma once
// Where a window swapchain gets its native handles from: the window system
// hands the device a display source and a window source, and the back end asks
// each for its raw handle when it creates the surface. On this platform both
// are X11 handles (an xcb connection or an Xlib display, and the window's id).
// The handles are borrowed: the window system keeps the connection and the
// window alive for as long as any swapchain built on them.

#include <cstdint>
#include <expected>
#include <string>

namespace tavik_render_backend_api {

enum class X11Connection : std::uint8_t { Xcb, Xlib };

struct RawDisplayHandle {
  X11Connection kind = X11Connection::Xcb;
  void* connection = nullptr;  // `xcb_connection_t*` or Xlib `Display*`
  int screen = 0;
};

struct RawWindowHandle {
  std::uint64_t window = 0;  // `xcb_window_t` or Xlib `Window`
  std::uint32_t visual_id = 0;
};

class DisplayHandleSource {
 public:
  virtual ~DisplayHandleSource() = default;
  // An error text when the display is gone or was never opened.
  virtual std::expected<RawDisplayHandle, std::string> display_handle() const = 0;
};

class WindowHandleSource {
 public:
  virtual ~WindowHandleSource() = default;
  virtual std::expected<RawWindowHandle, std::string> window_handle() const = 0;
};

}  // namespace tavik_render_backend_api
