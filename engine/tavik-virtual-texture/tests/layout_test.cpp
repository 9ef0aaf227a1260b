// Cache atlas plans, texture layout words and the tile queue slots: pure functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavik_texture_asset/tiling.hpp"
#include "tavik_virtual_texture/system.hpp"

namespace tavik_virtual_texture {
namespace {

using tavik_render_backend_api_types::CompressedFormat;

// The two formats differ in block size: a 2048-byte tile row holds 128 blocks of 16 bytes or 256
// of 8 bytes, so tiles are 512 or 1024 texels wide.
const TextureFormat kBc7 = TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);
const TextureFormat kBc1 = TextureFormat::compressed(CompressedFormat::Bc1RgbaSrgb);

TEST(CacheLayoutPlan, AtlasesOfAtMost16384TexelsThreePerCache) {
  // Each layout lists bordered tile size, columns, rows, tiles per atlas, atlas count and atlas
  // size. For 1024 BC7 tiles, 16384 / 520 allows 31 columns; a third of the request is 342 tiles,
  // which takes 12 rows, giving 372 per atlas and 16120 x 3168 texels. Small requests shrink the
  // grid to 1 x 1, and a request for one tile gets one atlas.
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
  // Whole rows can exceed the request, here 3 x 372 for 1024.
  EXPECT_EQ(plan_cache_layout(kBc7, 1024).total_tiles(), 1116u);
  EXPECT_EQ(plan_cache_layout(kBc7, 5766).total_tiles(), 5766u);
  // The size limit can also cut the request: 15 x 62 tiles in three atlases are all that fit,
  // under half of the 5766 asked for.
  EXPECT_EQ(plan_cache_layout(kBc1, 5766).total_tiles(), 2790u);
}

TEST(TextureLayoutWords, PackPageGridTailAndCache) {
  // The length is the sum of the columns of all paged levels, shifted by the row bits: 1024 x 512
  // has (2 + 1 + 1 + 1) << 1 = 10. The tail level is itself paged, so last_paged equals tail
  // there; without a tail, tail equals the mip count and last_paged is one less.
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
    // Fatal, because the lines below dereference the optional.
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
  // A format with no cache gets no layout, whatever its size.
  EXPECT_EQ(texture_layout(64, 64, 1, TextureFormat::R8g8b8a8Unorm), std::nullopt);
}

TEST(TextureTilesQueue, EveryCacheFormatsTileFitsASlot) {
  const auto desc = texture_tiles_queue_desc();
  EXPECT_EQ(desc.name, "texture tiles");
  EXPECT_EQ(desc.io_threads, 4u);
  EXPECT_EQ(desc.request_size % 512, 0u);
  // One slot size serves all cache formats, so it has to hold the largest tile among them.
  for (const CacheFormat format : kCacheFormats) {
    EXPECT_GE(desc.request_size, tavik_texture_asset::Tiling(1, 1, texture_format(format)).tile_byte_size())
        << cache_format_name(format);
  }
}

TEST(WorldConfiguration, TheBudgetTogglesCountOnlyWithTheOverride) {
  // Set while the override is still off, to show that the values are ignored until it is switched
  // on.
  kVirtualTextureCacheTiles.set(77);
  kVirtualTexturePageTableEntries.set(9000);
  const VirtualTextureConfig off = world_virtual_texture_config();
  EXPECT_EQ(off.cache_tiles, 1024u);
  EXPECT_EQ(off.page_table_entries, 16777216u);
  EXPECT_EQ(off.feedback_entries, 65536u);
  EXPECT_EQ(off.max_generated_per_frame, 32u);
  EXPECT_TRUE(off.hold_coarsest_levels) << "the world's lookups always find data";
  EXPECT_EQ(texture_tiles_queue_desc().max_in_flight, 128u);
  kVirtualTextureBudgetOverride.set(true);
  const VirtualTextureConfig on = world_virtual_texture_config();
  EXPECT_EQ(on.cache_tiles, 77u);
  EXPECT_EQ(on.page_table_entries, 9000u);
  // The override also raises the queue depth, from 128 to 2048, though no toggle for it is set
  // here.
  EXPECT_EQ(texture_tiles_queue_desc().max_in_flight, 2048u);
  // The toggles outlive this test, so they are put back for whatever runs next in the process. The
  // checks above are EXPECT, which carries on after a failure; an ASSERT would return early and
  // skip this.
  kVirtualTextureBudgetOverride.set(false);
  kVirtualTextureCacheTiles.set(5766);
  kVirtualTexturePageTableEntries.set(16777216);
}

}  // namespace
}  // namespace tavik_virtual_texture
