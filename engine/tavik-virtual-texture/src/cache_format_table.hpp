#pragma once
// The nine formats the virtual texture system keeps a tile cache for, in
// cache order, with their names and the unsigned-integer formats whose texel
// is one of their blocks (through which generators write tiles).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik_render_backend_api_types/texture_format.hpp"

namespace tavik_virtual_texture {

using tavik_render_backend_api_types::TextureFormat;

struct CacheFormatRow {
  std::string_view name;
  TextureFormat format;
};

inline constexpr std::uint32_t kCacheFormatCount = 9;

inline const std::array<CacheFormatRow, kCacheFormatCount>& cache_format_rows() {
  using C = tavik_render_backend_api_types::CompressedFormat;
  static const std::array<CacheFormatRow, kCacheFormatCount> rows{{
      {"Bc7Srgb", TextureFormat::compressed(C::Bc7RgbaSrgb)},
      {"Bc7Linear", TextureFormat::compressed(C::Bc7RgbaLinear)},
      {"Bc5", TextureFormat::compressed(C::Bc5Rg)},
      {"Bc1Srgb", TextureFormat::compressed(C::Bc1RgbaSrgb)},
      {"Bc1Linear", TextureFormat::compressed(C::Bc1RgbaLinear)},
      {"Bc4", TextureFormat::compressed(C::Bc4R)},
      {"Etc2EacRgbaSrgb", TextureFormat::compressed(C::Etc2EacRgbaSrgb)},
      {"Etc2EacRgbaLinear", TextureFormat::compressed(C::Etc2EacRgbaLinear)},
      {"R16", TextureFormat::R16Unorm},
  }};
  return rows;
}

inline std::optional<std::uint32_t> cache_format_index(TextureFormat format) {
  for (std::uint32_t index = 0; index < kCacheFormatCount; ++index) {
    if (cache_format_rows()[index].format == format) return index;
  }
  return std::nullopt;
}

TextureFormat cache_format_uint_alias(std::uint32_t cache);

}  // namespace tavik_virtual_texture
