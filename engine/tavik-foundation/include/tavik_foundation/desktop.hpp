#pragma once
// Hands a web address or a folder to the user's desktop: the default browser
// or file browser opens it (`xdg-open`). The program is started with an
// argument vector, never through a shell, so nothing in `target` is
// interpreted; it returns at once, and a background thread reaps the program
// when it exits (xdg-open passes the target on and ends). Any thread.
// Fails only when the program cannot be started, with the system's reason.

#include <expected>
#include <string>

namespace tavik_foundation {

std::expected<void, std::string> open_on_desktop(const std::string& target);

}  // namespace tavik_foundation
