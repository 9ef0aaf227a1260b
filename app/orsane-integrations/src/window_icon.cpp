#include "orsane_integrations/window_icon.hpp"

#include <SDL.h>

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

}  // namespace

std::optional<WindowIcon> load_window_icon(std::span<const std::byte> png) {
  if (png.empty() || png.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
  const auto* bytes = reinterpret_cast<const stbi_uc*>(png.data());
  const int length = static_cast<int>(png.size());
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
