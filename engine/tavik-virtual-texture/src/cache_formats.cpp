/*
 * Holds one table that gives each cache format its display name and texture format, and derives
 * from it the integer format that a block can be written through. The enum's numeric value is the
 * row number, and cache_index turns a texture format back into that same number, so the enum, the
 * table and every array indexed by cache have to keep one order.
 */
#include "tavik_virtual_texture/cache_formats.hpp"

#include "tavik_foundation/panic.hpp"

namespace tavik_virtual_texture {
namespace {

using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::TextureFormat;

struct CacheRow {
  std::string_view name;
  TextureFormat format;
};

// In cache-index order.
constexpr std::array<CacheRow, kCacheFormatCount> kRows = {{
    {"Bc7Srgb", TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb)},
    {"Bc7Linear", TextureFormat::compressed(CompressedFormat::Bc7RgbaLinear)},
    {"Bc5", TextureFormat::compressed(CompressedFormat::Bc5Rg)},
    {"Bc1Srgb", TextureFormat::compressed(CompressedFormat::Bc1RgbaSrgb)},
    {"Bc1Linear", TextureFormat::compressed(CompressedFormat::Bc1RgbaLinear)},
    {"Bc4", TextureFormat::compressed(CompressedFormat::Bc4R)},
    {"Etc2EacRgbaSrgb", TextureFormat::compressed(CompressedFormat::Etc2EacRgbaSrgb)},
    {"Etc2EacRgbaLinear", TextureFormat::compressed(CompressedFormat::Etc2EacRgbaLinear)},
    {"R16", TextureFormat::R16Unorm},
}};

// The checked at() throws for an enum value past the last row rather than reading beyond the
// table.
const CacheRow& row(CacheFormat format) { return kRows.at(static_cast<std::size_t>(format)); }

}  // namespace

std::string_view cache_format_name(CacheFormat format) { return row(format).name; }

TextureFormat texture_format(CacheFormat format) { return row(format).format; }

// Searches the rows in order. A format without a cache gives no index, which is how texture_layout
// and register_texture come to refuse it.
std::optional<std::uint32_t> cache_index(TextureFormat format) {
  for (std::uint32_t index = 0; index < kRows.size(); ++index) {
    if (kRows[index].format == format) return index;
  }
  return std::nullopt;
}

// One texel of the alias is as large as one block of the cache format: 16 bytes for BC7, 8 for BC1
// and BC4, 2 for R16, whose block is a single texel. A writer can therefore store a whole encoded
// block with one integer write.
TextureFormat uint_alias(CacheFormat format) {
  const std::uint32_t block_bytes = row(format).format.block_size_in_bytes();
  switch (block_bytes) {
    case 2: return TextureFormat::R16Uint;
    case 8: return TextureFormat::R32g32Uint;
    case 16: return TextureFormat::R32g32b32a32Uint;
    default: TAVIK_PANIC("internal error: entered unreachable code: {}", block_bytes);
  }
}

}  // namespace tavik_virtual_texture
