#pragma once
// For window tests: a close request sent to an X11 window the way a window
// manager sends it (a WM_DELETE_WINDOW client message).

#include <string>

namespace tavik_render_loop::test_support {

bool send_close_request(const std::string& display, unsigned long window);

}  // namespace tavik_render_loop::test_support
