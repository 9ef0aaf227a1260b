#include "orsane_integrations/window_icon.hpp"

#include <SDL.h>

#include <array>
#include <climits>
#include <cstring>

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_FAILURE_STRINGS
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wshadow"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace orsane_integrations {

namespace {

// The window layer takes at most this many pixels per side; a larger icon is a
// picture nobody meant as an icon and would cost hundreds of megabytes.
constexpr int kLargestSide = 4096;

constexpr std::size_t kSignatureSize = 8;
constexpr std::size_t kChunkFrameSize = 12;  // length, type, CRC

std::uint32_t read_u32_be(const std::byte* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

// The file's chunks as the decoder may see them: only chunks that fit in the
// bytes given, without empty image-data chunks, which carry nothing. The
// decoder sizes its buffer from a chunk's stated length before it checks that
// the bytes are there, and copies into a buffer it has not yet made when the
// first data chunk is empty; neither can happen to what this leaves. Nothing
// when the bytes do not start with the PNG signature.
std::optional<std::vector<std::byte>> checked_chunks(std::span<const std::byte> png) {
  static constexpr std::array<std::uint8_t, kSignatureSize> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < kSignatureSize || std::memcmp(png.data(), kSignature.data(), kSignatureSize) != 0) {
    return std::nullopt;
  }
  std::vector<std::byte> out(png.begin(), png.begin() + kSignatureSize);
  out.reserve(png.size());
  std::size_t at = kSignatureSize;
  while (png.size() - at >= kChunkFrameSize) {
    const std::uint32_t length = read_u32_be(&png[at]);
    if (length > png.size() - at - kChunkFrameSize) break;
    const bool empty_data = length == 0 && std::memcmp(&png[at + 4], "IDAT", 4) == 0;
    if (!empty_data) {
      out.insert(out.end(), png.begin() + static_cast<std::ptrdiff_t>(at),
                 png.begin() + static_cast<std::ptrdiff_t>(at + kChunkFrameSize + length));
    }
    at += kChunkFrameSize + length;
  }
  return out;
}

}  // namespace

std::optional<WindowIcon> load_window_icon(std::span<const std::byte> file) {
  if (file.empty() || file.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const std::optional<std::vector<std::byte>> png = checked_chunks(file);
  if (!png) return std::nullopt;
  const auto* bytes = reinterpret_cast<const stbi_uc*>(png->data());
  const int length = static_cast<int>(png->size());
  int width = 0;
  int height = 0;
  int channels = 0;
  if (stbi_info_from_memory(bytes, length, &width, &height, &channels) == 0) return std::nullopt;
  if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide) return std::nullopt;
  stbi_uc* pixels = stbi_load_from_memory(bytes, length, &width, &height, &channels, 4);
  if (pixels == nullptr) return std::nullopt;
  WindowIcon icon{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  icon.rgba.assign(pixels, pixels + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  stbi_image_free(pixels);
  return icon;
}

bool set_window_icon(SDL_Window* window, const WindowIcon& icon) {
  if (window == nullptr || icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) return false;
  // SDL copies the pixels into the window system's property, so the surface
  // may borrow the icon's bytes for the call.
  SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
      const_cast<std::uint8_t*>(icon.rgba.data()), static_cast<int>(icon.width), static_cast<int>(icon.height), 32,
      static_cast<int>(icon.width * 4), SDL_PIXELFORMAT_RGBA32);
  if (surface == nullptr) return false;
  SDL_SetWindowIcon(window, surface);
  SDL_FreeSurface(surface);
  return true;
}

}  // namespace orsane_integrations
