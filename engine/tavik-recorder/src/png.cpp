/*
 * Writes packed 8-bit RGB texels to a PNG file through libpng's simplified API, after checking
 * that the buffer covers the image.
 */
#include "png.hpp"

#include <fmt/format.h>
#include <png.h>

namespace tavik_recorder::detail {

std::expected<void, tavik_foundation::ChainedError> write_png_rgb8(std::span<const std::byte> rgb, std::uint32_t width,
                                                                   std::uint32_t height,
                                                                   const std::filesystem::path& path) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and let a short buffer
  // pass.
  const std::uint64_t needed = std::uint64_t{width} * height * 3;
  if (width == 0 || height == 0 || rgb.size() < needed) {
    return std::unexpected(tavik_foundation::ChainedError(
        fmt::format("A {}x{} RGB image needs {} bytes, received {}", width, height, needed, rgb.size())));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  // The zero row stride tells libpng that rows are packed without padding; no colormap is needed
  // for RGB.
  const int written = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
  if (written == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(tavik_foundation::ChainedError(std::move(message)));
  }
  return {};
}

}  // namespace tavik_recorder::detail
