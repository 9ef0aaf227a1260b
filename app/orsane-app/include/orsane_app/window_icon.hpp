#pragma once
// The pictures compiled into the program: the 512 × 512 window icon, decoded
// once at start-up and put on the main window by the window handler, and the
// 2560 × 1440 picture shown when no GPU can run the benchmark.

#include <cstddef>
#include <span>

#include "orsane_integrations/window_icon.hpp"

namespace orsane_app {

// Decoded with `orsane_integrations::load_window_icon`.
using WindowIcon = orsane_integrations::WindowIcon;

std::span<const std::byte> window_icon_png();
std::span<const std::byte> unsupported_gpu_png();
// The decoded built-in icon; stops the program with "failed to create orsane window icon".
WindowIcon window_icon();

}  // namespace orsane_app
