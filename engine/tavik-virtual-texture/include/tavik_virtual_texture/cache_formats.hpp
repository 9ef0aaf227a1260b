#pragma once
// The closed set of tile-cache formats of the virtual-texture system: one
// cache per entry, the mapping from a texture format to the cache that serves
// it, and the unsigned-integer view format through which tiles of a cache are
// written. The texture streamer asks `cache_index` before it treats a tiled
// texture as virtual; the virtual-texture system creates and names its caches
// by it. Pure functions; any thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tavik_render_backend_api_types/texture_format.hpp"

namespace tavik_virtual_texture {

// The position is the cache index; the names appear in cache texture names.
enum class CacheFormat : std::uint8_t {
  Bc7Srgb,
  Bc7Linear,
  Bc5,
  Bc1Srgb,
  Bc1Linear,
  Bc4,
  Etc2EacRgbaSrgb,
  Etc2EacRgbaLinear,
  R16,
};

inline constexpr std::size_t kCacheFormatCount = 9;

inline constexpr std::array<CacheFormat, kCacheFormatCount> kCacheFormats = {
    CacheFormat::Bc7Srgb,         CacheFormat::Bc7Linear,         CacheFormat::Bc5,
    CacheFormat::Bc1Srgb,         CacheFormat::Bc1Linear,         CacheFormat::Bc4,
    CacheFormat::Etc2EacRgbaSrgb, CacheFormat::Etc2EacRgbaLinear, CacheFormat::R16,
};

std::string_view cache_format_name(CacheFormat format);

// The texture format that the cache holds.
tavik_render_backend_api_types::TextureFormat texture_format(CacheFormat format);

// The cache that serves textures of `format`, or none when such a texture
// cannot be virtual.
std::optional<std::uint32_t> cache_index(tavik_render_backend_api_types::TextureFormat format);

// A format whose texel is one block (one texel for R16) of the cache format:
// tiles are written through views of this format.
tavik_render_backend_api_types::TextureFormat uint_alias(CacheFormat format);

}  // namespace tavik_virtual_texture
