/*
 * Checks that texture formats and cache formats map to each other consistently, and that each
 * cache format has an unsigned integer alias of the same block size. The first test walks the list
 * built by every_format and compares it with a table of served names; the second checks names and
 * aliases case by case.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tavik_virtual_texture/cache_formats.hpp"

namespace tavik_virtual_texture {
namespace {

using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::MustQuerySupportFormat;
using tavik_render_backend_api_types::SuperCompressedFormat;
using tavik_render_backend_api_types::TextureFormat;

// Builds formats by casting counters to enumerators, so the literal bounds 3, 2 and 12 have to
// follow the enums. They add 17 formats to the plain kinds.
std::vector<TextureFormat> every_format() {
  std::vector<TextureFormat> formats;
  for (std::uint8_t kind = 0; kind < TextureFormat::kPlainKindCount; ++kind) {
    formats.push_back(TextureFormat::plain(static_cast<TextureFormat::Kind>(kind)));
  }
  for (std::uint8_t sub = 0; sub < 3; ++sub) {
    formats.push_back(TextureFormat::must_query_support(static_cast<MustQuerySupportFormat>(sub)));
  }
  for (std::uint8_t sub = 0; sub < 2; ++sub) {
    formats.push_back(TextureFormat::super_compressed(static_cast<SuperCompressedFormat>(sub)));
  }
  for (std::uint8_t sub = 0; sub < 12; ++sub) {
    formats.push_back(TextureFormat::compressed(static_cast<CompressedFormat>(sub)));
  }
  return formats;
}

TEST(CacheFormats, EveryTextureFormatMapsToItsCacheOrNone) {
  // Keys are the exact strings returned by name(), and values are positions in kCacheFormats.
  const std::map<std::string, std::uint32_t> served = {
      {"Compressed(Bc7RgbaSrgb)", 0},     {"Compressed(Bc7RgbaLinear)", 1},     {"Compressed(Bc5Rg)", 2},
      {"Compressed(Bc1RgbaSrgb)", 3},     {"Compressed(Bc1RgbaLinear)", 4},     {"Compressed(Bc4R)", 5},
      {"Compressed(Etc2EacRgbaSrgb)", 6}, {"Compressed(Etc2EacRgbaLinear)", 7}, {"R16Unorm", 8},
  };
  const auto formats = every_format();
  // Pins the total at 25 plain kinds plus 17 others, so a change in the number listed fails here
  // until the table is reconsidered.
  ASSERT_EQ(formats.size(), 42u);
  std::size_t with_cache = 0;
  for (const TextureFormat format : formats) {
    const std::string name(format.name());
    const auto found = served.find(name);
    if (found == served.end()) {
      // A format absent from the table must be refused, not given some default cache.
      EXPECT_EQ(cache_index(format), std::nullopt) << name;
      continue;
    }
    ++with_cache;
    // Fatal on mismatch, so the reverse lookup below runs only with an index that cache_index
    // itself returned.
    ASSERT_EQ(cache_index(format), found->second) << name;
    EXPECT_EQ(texture_format(kCacheFormats[found->second]), format) << name;
  }
  // Catches a cache format with no row in the table, and a row whose name matches no format.
  EXPECT_EQ(with_cache, kCacheFormatCount);
}

TEST(CacheFormats, NamesAndUintAliasesFollowTheBlockSize) {
  const struct {
    CacheFormat format;
    std::string_view name;
    TextureFormat alias;
  } cases[] = {
      {CacheFormat::Bc7Srgb, "Bc7Srgb", TextureFormat::R32g32b32a32Uint},
      {CacheFormat::Bc7Linear, "Bc7Linear", TextureFormat::R32g32b32a32Uint},
      {CacheFormat::Bc5, "Bc5", TextureFormat::R32g32b32a32Uint},
      {CacheFormat::Bc1Srgb, "Bc1Srgb", TextureFormat::R32g32Uint},
      {CacheFormat::Bc1Linear, "Bc1Linear", TextureFormat::R32g32Uint},
      {CacheFormat::Bc4, "Bc4", TextureFormat::R32g32Uint},
      {CacheFormat::Etc2EacRgbaSrgb, "Etc2EacRgbaSrgb", TextureFormat::R32g32b32a32Uint},
      {CacheFormat::Etc2EacRgbaLinear, "Etc2EacRgbaLinear", TextureFormat::R32g32b32a32Uint},
      {CacheFormat::R16, "R16", TextureFormat::R16Uint},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cache_format_name(c.format), c.name);
    EXPECT_EQ(uint_alias(c.format), c.alias) << c.name;
    // Compares the two block sizes directly, independent of the expected aliases above: a 16-byte
    // block needs four 32-bit channels, an 8-byte block two, and R16 a single 16-bit one.
    EXPECT_EQ(uint_alias(c.format).block_size_in_bytes(), texture_format(c.format).block_size_in_bytes()) << c.name;
  }
}

}  // namespace
}  // namespace tavik_virtual_texture
