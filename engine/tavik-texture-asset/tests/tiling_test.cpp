#include <gtest/gtest.h>

#include "tavik_texture_asset/tiling.hpp"

namespace tavik_texture_asset {
namespace {

using tavik_render_backend_api_types::CompressedFormat;

const TextureFormat kRgba8 = TextureFormat::R8g8b8a8Unorm;
const TextureFormat kBc7 = TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);
const TextureFormat kBc1 = TextureFormat::compressed(CompressedFormat::Bc1RgbaSrgb);

TEST(Tiling, TileSizesFollowTheUnitSize) {
  const struct {
    TextureFormat format;
    TileExtent content_texels, content_units, bordered;
    std::uint64_t pitch, tile_bytes;
  } cases[] = {
      {kRgba8, {512, 64}, {512, 64}, {514, 66}, 2304, 66 * 2304},
      {kBc7, {512, 256}, {128, 64}, {520, 264}, 2304, 66 * 2304},
      {kBc1, {1024, 256}, {256, 64}, {1032, 264}, 2304, 66 * 2304},
      {TextureFormat::R16Unorm, {1024, 64}, {1024, 64}, {1026, 66}, 2304, 66 * 2304},
      {TextureFormat::R8Unorm, {2048, 64}, {2048, 64}, {2050, 66}, 2304, 66 * 2304},
  };
  for (const auto& c : cases) {
    const Tiling tiling(4096, 4096, c.format);
    EXPECT_EQ(tiling.tile_content_size_in_texels(), c.content_texels) << c.format.name();
    EXPECT_EQ(tiling.tile_content_size_in_units(), c.content_units) << c.format.name();
    EXPECT_EQ(tiling.bordered_tile_size_in_texels(), c.bordered) << c.format.name();
    EXPECT_EQ(tiling.bordered_row_pitch(), c.pitch) << c.format.name();
    EXPECT_EQ(tiling.tile_byte_size(), c.tile_bytes) << c.format.name();
    EXPECT_EQ(tiling.tiles_byte_size(3), 3 * c.tile_bytes) << c.format.name();
  }
  // Bc1 rows of 258 blocks: 2064 bytes, padded to 2304.
  EXPECT_EQ(kBc1.row_size_in_bytes(1032), 2064u);
}

TEST(Tiling, LevelsSplitIntoTiledLevelsAndOneTailTile) {
  const struct {
    std::uint32_t width, height, mips;
    TextureFormat format;
    std::uint32_t first_tail, tiles;
    std::optional<std::uint32_t> tail;
  } cases[] = {
      {4096, 4096, 13, kRgba8, 6, 687, 686},
      {4096, 4096, 13, kBc7, 5, 172, 171},
      {100, 50, 7, kRgba8, 0, 1, 0},
      // Only the two largest levels: both tiled, no tail.
      {4096, 4096, 2, kRgba8, 2, 512 + 128, std::nullopt},
      // Too tall for one tile at every level but the last.
      {64, 1024, 5, kRgba8, 4, 16 + 8 + 4 + 2 + 1, 30},
  };
  for (const auto& c : cases) {
    const Tiling tiling(c.width, c.height, c.format);
    EXPECT_EQ(tiling.tiled_level_count(c.mips), c.first_tail) << c.width << "x" << c.height << " " << c.format.name();
    EXPECT_EQ(tiling.tile_count(c.mips), c.tiles) << c.width << "x" << c.height << " " << c.format.name();
    EXPECT_EQ(tiling.tail_tile_index(c.mips), c.tail) << c.width << "x" << c.height << " " << c.format.name();
  }
}

TEST(Tiling, TileIndicesCountEarlierLevelsRowByRow) {
  const Tiling tiling(4096, 4096, kRgba8);
  const std::uint32_t expected_tiles[][2] = {{8, 64}, {4, 32}, {2, 16}, {1, 8}, {1, 4}, {1, 2}};
  for (std::uint32_t level = 0; level < 6; ++level) {
    EXPECT_EQ(tiling.tiles_of_level(level), (TileExtent{expected_tiles[level][0], expected_tiles[level][1]}));
  }
  const struct {
    std::uint32_t level, x, y;
    std::optional<std::uint32_t> index;
  } cases[] = {
      {0, 0, 0, 0},
      {0, 7, 0, 7},
      {0, 0, 1, 8},
      {1, 3, 2, 523},
      {5, 0, 1, 685},
      {1, 4, 0, std::nullopt},
      {1, 0, 32, std::nullopt},
      {6, 0, 0, std::nullopt},
      {13, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tiling.tile_index(13, c.level, c.x, c.y), c.index) << c.level << " " << c.x << " " << c.y;
  }
}

TEST(Tiling, TailLevelsAreLaidOutLikeTheUploadLayout) {
  // Levels 6-12 of a 4096 RGBA8 texture: 64, 32, 16, 8, 4, 2, 1 texels square.
  const std::vector<TailLevel> expected = {
      {0, 256},
      {64 * 256, 256},
      {(64 + 32) * 256, 256},
      {(64 + 32 + 16) * 256, 256},
      {(64 + 32 + 16 + 8) * 256, 256},
      {(64 + 32 + 16 + 8) * 256 + 1024, 256},
      {(64 + 32 + 16 + 8) * 256 + 1536, 256},
  };
  EXPECT_EQ(Tiling(4096, 4096, kRgba8).tail_layout(13), expected);
  EXPECT_TRUE(Tiling(4096, 4096, kRgba8).tail_layout(2).empty());
  // Bc7 levels 5-12: 32 block rows of 512 bytes, 16 of 256, then rows of one 256-byte pitch each.
  const auto bc7 = Tiling(4096, 4096, kBc7).tail_layout(13);
  ASSERT_EQ(bc7.size(), 8u);
  EXPECT_EQ(bc7[0], (TailLevel{0, 512}));
  EXPECT_EQ(bc7[1], (TailLevel{32 * 512, 256}));
  EXPECT_EQ(bc7[2], (TailLevel{32 * 512 + 16 * 256, 256}));
  EXPECT_EQ(bc7[3], (TailLevel{32 * 512 + 16 * 256 + 8 * 256, 256}));
}

TEST(Tiling, TaillessMipCountIsTheFirstLevelThatFitsOneTile) {
  const struct {
    std::uint32_t width, height;
    TextureFormat format;
    std::uint32_t levels;
  } cases[] = {
      {4096, 4096, kRgba8, 6},                         // 64 x 64 fits 66 rows
      {4096, 4096, kBc7, 4},                           // 64 blocks down at level 4
      {100, 50, kRgba8, 1},                            // level 0 already fits: never less than 1
      {1, 1, kRgba8, 1},       {2048, 64, kRgba8, 2},  // 512 x 16 at level 2 fits 514 across; 1024 at level 1 does not
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Tiling(c.width, c.height, c.format).tailless_mip_count(), c.levels)
        << c.width << "x" << c.height << " " << c.format.name();
  }
}

TEST(TilingDeathTest, SuperCompressedFormatsHaveNoTileSize) {
  const Tiling tiling(256, 256,
                      TextureFormat::super_compressed(tavik_render_backend_api_types::SuperCompressedFormat::Uastc4x4));
  EXPECT_DEATH((void)tiling.tile_byte_size(), "Super compressed");
}

}  // namespace
}  // namespace tavik_texture_asset
