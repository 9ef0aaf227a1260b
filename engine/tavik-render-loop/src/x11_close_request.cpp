// Kept apart from the tests: Xlib's macros (None, Status, ...) clash with engine names.
#include "tavik_render_loop/testing/x11_close_request.hpp"

#include <X11/Xlib.h>
#include <dlfcn.h>

namespace tavik_render_loop::test_support {

// Asks the window to close as a window manager does (WM_DELETE_WINDOW),
// through libX11 opened at run time.
bool send_close_request(const std::string& display, unsigned long window) {
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (x11 == nullptr) return false;
  auto open_display = reinterpret_cast<Display* (*)(const char*)>(::dlsym(x11, "XOpenDisplay"));
  auto intern_atom = reinterpret_cast<Atom (*)(Display*, const char*, Bool)>(::dlsym(x11, "XInternAtom"));
  auto send_event = reinterpret_cast<Status (*)(Display*, Window, Bool, long, XEvent*)>(::dlsym(x11, "XSendEvent"));
  auto flush = reinterpret_cast<int (*)(Display*)>(::dlsym(x11, "XFlush"));
  auto close_display = reinterpret_cast<int (*)(Display*)>(::dlsym(x11, "XCloseDisplay"));
  Display* connection = open_display(display.c_str());
  bool sent = false;
  if (connection != nullptr) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = intern_atom(connection, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(intern_atom(connection, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    sent = send_event(connection, window, False, NoEventMask, &event) != 0;
    flush(connection);
    close_display(connection);
  }
  ::dlclose(x11);
  return sent;
}

}  // namespace tavik_render_loop::test_support
