// Tile geometry, cache atlas plans and texture layout words: pure functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cache_format_table.hpp"
#include "tavik_virtual_texture/system.hpp"
#include "tile_geometry.hpp"

namespace tavik_virtual_texture {
namespace {

using tavik_render_backend_api_types::CompressedFormat;
using tiling::Extent;
using tiling::TileGeometry;

const TextureFormat kBc7 = TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);
const TextureFormat kBc1 = TextureFormat::compressed(CompressedFormat::Bc1RgbaSrgb);

TEST(TileGeometry, TilesTailAndIndices) {
  const struct {
    TextureFormat format;
    std::uint32_t width, height, mips;
    std::uint32_t tail_level, tile_count;
    Extent bordered;
  } cases[] = {
      {TextureFormat::R8g8b8a8Unorm, 4096, 4096, 13, 6, 687, {514, 66}},
      {kBc7, 4096, 4096, 13, 5, 172, {520, 264}},
      {TextureFormat::R8g8b8a8Unorm, 100, 50, 7, 0, 1, {514, 66}},
      {kBc1, 1024, 256, 1, 0, 1, {1032, 264}},  // one level that fits a tile: all tail
      {kBc1, 2048, 256, 1, 1, 2, {1032, 264}},  // two tiles, no tail
      {TextureFormat::R16Unorm, 1024, 128, 1, 1, 2, {1026, 66}},
  };
  for (const auto& c : cases) {
    const TileGeometry geometry(c.width, c.height, c.format);
    EXPECT_EQ(geometry.tiled_level_count(c.mips), c.tail_level) << c.format.name() << " " << c.width;
    EXPECT_EQ(geometry.tile_count(c.mips), c.tile_count) << c.format.name() << " " << c.width;
    EXPECT_EQ(geometry.bordered_texels(), c.bordered) << c.format.name();
    EXPECT_EQ(geometry.tile_bytes(), 66u * 2304u) << c.format.name();
  }
  const TileGeometry rgba(4096, 4096, TextureFormat::R8g8b8a8Unorm);
  EXPECT_EQ(rgba.tile_index(13, 1, 3, 2), 523u);
  EXPECT_EQ(rgba.tail_tile_index(13), 686u);
  EXPECT_EQ(rgba.tile_index(13, 6, 0, 0), std::nullopt) << "a tail level";
  EXPECT_EQ(rgba.tile_index(13, 1, 4, 0), std::nullopt) << "beyond the level's tiles";
  EXPECT_EQ(TileGeometry(2048, 256, kBc1).tail_tile_index(1), std::nullopt);
  EXPECT_EQ(TileGeometry(1024, 256, kBc1).tail_tile_index(1), 0u);
}

TEST(TileGeometry, TailLevelsStartAt512ByteMultiples) {
  // BC7 4096: levels 5..12 (32 blocks down to 1) form the tail.
  const auto tail = TileGeometry(4096, 4096, kBc7).tail_layout(13);
  ASSERT_EQ(tail.size(), 8u);
  EXPECT_EQ(tail[0], (tiling::TailLevel{0, 512}));      // 32 blocks x 16 bytes
  EXPECT_EQ(tail[1], (tiling::TailLevel{16384, 256}));  // 32 rows of 512
  EXPECT_EQ(tail[2], (tiling::TailLevel{16384 + 4096, 256}));
  EXPECT_EQ(TileGeometry(4096, 4096, kBc7).tailless_mip_count(), 4u) << "64 x 64 blocks fit 130 x 66";
  EXPECT_EQ(TileGeometry(100, 50, TextureFormat::R8g8b8a8Unorm).tailless_mip_count(), 1u) << "at least 1";
}

TEST(CacheLayoutPlan, AtlasesOfAtMost16384TexelsThreePerCache) {
  const struct {
    TextureFormat format;
    std::uint32_t asked;
    CacheLayout layout;
  } cases[] = {
      {kBc7, 1024, {520, 264, 31, 12, 372, 3, 16120, 3168}},
      {kBc7, 5766, {520, 264, 31, 62, 1922, 3, 16120, 16368}},
      {kBc1, 5766, {1032, 264, 15, 62, 930, 3, 15480, 16368}},
      {TextureFormat::R16Unorm, 64, {1026, 66, 15, 2, 30, 3, 15390, 132}},
      {kBc7, 3, {520, 264, 1, 1, 1, 3, 520, 264}},
      {kBc7, 1, {520, 264, 1, 1, 1, 1, 520, 264}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_cache_layout(c.format, c.asked), c.layout) << c.format.name() << " " << c.asked;
  }
  EXPECT_EQ(plan_cache_layout(kBc7, 1024).total_tiles(), 1116u);
  EXPECT_EQ(plan_cache_layout(kBc7, 5766).total_tiles(), 5766u);
  EXPECT_EQ(plan_cache_layout(kBc1, 5766).total_tiles(), 2790u);
}

TEST(CacheFormats, IndexAndUintAlias) {
  EXPECT_EQ(cache_index(kBc7), 0u);
  EXPECT_EQ(cache_index(TextureFormat::R16Unorm), 8u);
  for (const TextureFormat format :
       {TextureFormat::compressed(CompressedFormat::Etc2RgbLinear), TextureFormat::R8g8b8a8Unorm,
        TextureFormat::compressed(CompressedFormat::Etc2RgbSrgb)}) {
    EXPECT_EQ(cache_index(format), std::nullopt) << format.name();
  }
  EXPECT_EQ(cache_format_uint_alias(4), TextureFormat::R32g32Uint);
  EXPECT_EQ(cache_format_uint_alias(0), TextureFormat::R32g32b32a32Uint);
  EXPECT_EQ(cache_format_uint_alias(8), TextureFormat::R16Uint);
}

TEST(TextureLayoutWords, PackPageGridTailAndCache) {
  const struct {
    TextureFormat format;
    std::uint32_t width, height, mips;
    std::uint32_t tail, last_paged, page_w, page_h, col_bits, row_bits, cache, length;
  } cases[] = {
      // 1024 x 512 BC7: 2 x 2 pages of 512 x 256, tail from level 3.
      {TextureFormat::compressed(CompressedFormat::Bc7RgbaLinear), 1024, 512, 11, 3, 3, 9, 8, 1, 1, 1, 10},
      // 3 x 1 pages round up to 4 columns; one row.
      {kBc7, 1500, 200, 1, 1, 0, 9, 8, 2, 0, 0, 4},
      // 8192 x 8192 BC1: 8 x 32 pages of 1024 x 256, tail from level 5 (64 x 64 blocks).
      {kBc1, 8192, 8192, 14, 5, 5, 10, 8, 3, 5, 3, (8 + 4 + 2 + 1 + 1 + 1) << 5},
      {TextureFormat::R16Unorm, 2048, 128, 1, 1, 0, 10, 6, 1, 1, 8, 4},
  };
  for (const auto& c : cases) {
    const auto layout = texture_layout(c.width, c.height, c.mips, c.format);
    ASSERT_TRUE(layout) << c.format.name();
    EXPECT_EQ(layout->dims, c.width | c.height << 16);
    EXPECT_EQ(layout->tail_mip(), c.tail) << c.format.name() << " " << c.width;
    EXPECT_EQ(layout->last_paged_mip(), c.last_paged) << c.format.name() << " " << c.width;
    EXPECT_EQ(layout->page_width_log2(), c.page_w);
    EXPECT_EQ(layout->page_height_log2(), c.page_h);
    EXPECT_EQ(layout->col_bits(), c.col_bits) << c.format.name() << " " << c.width;
    EXPECT_EQ(layout->row_bits(), c.row_bits) << c.format.name() << " " << c.width;
    EXPECT_EQ(layout->cache(), c.cache);
    EXPECT_EQ(layout->page_table_length(), c.length) << c.format.name() << " " << c.width;
  }
  EXPECT_EQ(texture_layout(64, 64, 1, TextureFormat::R8g8b8a8Unorm), std::nullopt);
}

TEST(TextureTilesQueue, EveryCacheFormatsTileFitsASlot) {
  const auto desc = texture_tiles_queue_desc();
  EXPECT_EQ(desc.name, "texture tiles");
  EXPECT_EQ(desc.io_threads, 4u);
  EXPECT_EQ(desc.request_size % 512, 0u);
  for (const CacheFormatRow& row : cache_format_rows()) {
    EXPECT_GE(desc.request_size, TileGeometry(1, 1, row.format).tile_bytes()) << row.name;
  }
}

}  // namespace
}  // namespace tavik_virtual_texture
