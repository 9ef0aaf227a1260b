#pragma once
// The pictures compiled into the program: the 512 × 512 window icon, decoded
// once at start-up and put on the main window by the window handler, and the
// 2560 × 1440 picture shown when no GPU can run the benchmark.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orsane_app {

struct WindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

std::span<const std::byte> window_icon_png();
std::span<const std::byte> unsupported_gpu_png();
std::expected<WindowIcon, std::string> decode_png(std::span<const std::byte> png);
// The decoded built-in icon; stops the program with "failed to create orsane window icon".
WindowIcon window_icon();

}  // namespace orsane_app
