#include "orsane_app/window_icon.hpp"

#include <png.h>

#include "tavik_foundation/panic.hpp"

// The bytes of assets/orsane-icon.png and assets/unsupported-gpu.png, assembled
// into the program (generated source).
extern "C" const unsigned char orsane_window_icon_begin[];
extern "C" const unsigned char orsane_window_icon_end[];
extern "C" const unsigned char orsane_unsupported_gpu_picture_begin[];
extern "C" const unsigned char orsane_unsupported_gpu_picture_end[];

namespace orsane_app {

std::span<const std::byte> window_icon_png() {
  return {reinterpret_cast<const std::byte*>(orsane_window_icon_begin),
          static_cast<std::size_t>(orsane_window_icon_end - orsane_window_icon_begin)};
}

std::span<const std::byte> unsupported_gpu_png() {
  return {reinterpret_cast<const std::byte*>(orsane_unsupported_gpu_picture_begin),
          static_cast<std::size_t>(orsane_unsupported_gpu_picture_end - orsane_unsupported_gpu_picture_begin)};
}

std::expected<WindowIcon, std::string> decode_png(std::span<const std::byte> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    return std::unexpected(std::string(image.message));
  }
  image.format = PNG_FORMAT_RGBA;
  WindowIcon icon{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr) == 0) {
    const std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  return icon;
}

WindowIcon window_icon() {
  auto icon = decode_png(window_icon_png());
  if (!icon) TAVIK_PANIC("failed to create orsane window icon");
  return std::move(*icon);
}

}  // namespace orsane_app
