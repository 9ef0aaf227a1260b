#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavik_virtual_texture/page_table.hpp"

namespace tavik_virtual_texture {
namespace {

using tavik_render_backend_api_types::CompressedFormat;

// A texture of 4 x 2 tiles at mip 0 (sx = 2, sy = 1), the mip tail at level 3.
VirtualTextureDescriptor four_by_two(std::uint32_t base) {
  const std::uint32_t layout = 1u << 20 | 2u << 16 | 3u << 4 | 3u;
  return {0, layout, base};
}

PageTableEntry resident(std::uint32_t mip, std::uint32_t payload) { return {{payload, mip << 23 | payload, 7}}; }

TEST(PageTableLayout, MipsAreColumnsSideBySide) {
  const auto descriptor = four_by_two(100);
  const struct {
    std::uint32_t m, x, y, column;
  } cases[] = {{0, 0, 0, 0}, {0, 3, 1, 3}, {1, 0, 0, 4}, {1, 1, 0, 5},
               {2, 0, 0, 6}, {3, 0, 0, 7}, {4, 0, 0, 8}, {5, 0, 0, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(page_table_index(descriptor, c.m, c.x, c.y), 100 + c.y + (c.column << 1)) << c.m << " " << c.x;
  }
  EXPECT_EQ(page_table_index(descriptor, 1, 1, 0), 110u);
  EXPECT_EQ(tiles_at_mip(descriptor.layout, 0), std::make_pair(4u, 2u));
  EXPECT_EQ(tiles_at_mip(descriptor.layout, 1), std::make_pair(2u, 1u));
  EXPECT_EQ(tiles_at_mip(descriptor.layout, 5), std::make_pair(1u, 1u));
}

TEST(PageTableDescriptor, PacksFormatCodeTileShapeAndTileCounts) {
  // BC7: 256 x 256 tiles; 1000 x 300 texels make 4 x 2 tiles; the tail starts at mip 1 (128 high).
  const auto bc7 =
      pack_virtual_texture_descriptor(1000, 300, 10, TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb), 9);
  ASSERT_TRUE(bc7);
  EXPECT_EQ(bc7->size, 1000u | 300u << 16);
  EXPECT_EQ(bc7->layout, 0u << 24 | 1u << 20 | 2u << 16 | 8u << 12 | 8u << 8 | 1u << 4 | 1u);
  EXPECT_EQ(bc7->page_table_base, 9u);
  // BC1 (8-byte blocks): 512 x 256 tiles; 4096 x 4096 with 13 mips: tail at 4 (256 wide), 8 x 16 tiles.
  const auto bc1 =
      pack_virtual_texture_descriptor(4096, 4096, 13, TextureFormat::compressed(CompressedFormat::Bc1RgbaLinear), 0);
  ASSERT_TRUE(bc1);
  EXPECT_EQ(bc1->layout, 4u << 24 | 4u << 20 | 3u << 16 | 8u << 12 | 9u << 8 | 4u << 4 | 4u);
  // A single mip: the top mip is 0 whatever the tail.
  const auto r16 = pack_virtual_texture_descriptor(256, 128, 1, TextureFormat::R16Unorm, 0);
  ASSERT_TRUE(r16);
  EXPECT_EQ(layout_top_mip(r16->layout), 0u);
  EXPECT_EQ(r16->layout >> 24, 8u);
  EXPECT_FALSE(
      pack_virtual_texture_descriptor(256, 256, 1, TextureFormat::compressed(CompressedFormat::Etc2RgbSrgb), 0));
  EXPECT_FALSE(pack_virtual_texture_descriptor(256, 256, 1, TextureFormat::R8g8b8a8Unorm, 0));
}

class PageTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto [ok, base] = allocate_page_table_range(table_, 40, non_resident_entry(0));
    ASSERT_TRUE(ok);
    descriptor_ = four_by_two(base);
    // The top mip (3) holds its own data; everything finer falls back to it.
    map_page_table_entry(table_, descriptor_, 3, 0, 0, resident(3, 0x123));
    table_.take_written();
  }
  PageTableEntry at(std::uint32_t m, std::uint32_t x, std::uint32_t y) const {
    return page_table_entry(table_, descriptor_, m, x, y);
  }

  PageTable table_{1000};
  VirtualTextureDescriptor descriptor_;
};

TEST_F(PageTableTest, MappingPropagatesFallbacksToFinerTilesOnly) {
  EXPECT_EQ(at(0, 3, 1), resident(3, 0x123));
  map_page_table_entry(table_, descriptor_, 1, 1, 0, resident(1, 0x55));
  // The 2 x 2 tiles of mip 0 below (1, 1, 0) now fall back to it; the others keep the top mip.
  for (std::uint32_t y = 0; y < 2; ++y) {
    EXPECT_EQ(at(0, 2, y), resident(1, 0x55));
    EXPECT_EQ(at(0, 3, y), resident(1, 0x55));
    EXPECT_EQ(at(0, 1, y), resident(3, 0x123));
  }
  // A finer tile with its own data is left alone.
  map_page_table_entry(table_, descriptor_, 0, 3, 0, resident(0, 0x9));
  map_page_table_entry(table_, descriptor_, 1, 1, 0, resident(1, 0x66));
  EXPECT_EQ(at(0, 3, 0), resident(0, 0x9));
  EXPECT_EQ(at(0, 3, 1), resident(1, 0x66));
}

TEST_F(PageTableTest, UnmappingFallsBackToTheParentOrMarksTheTopMipEmpty) {
  map_page_table_entry(table_, descriptor_, 1, 0, 0, resident(1, 0x77));
  unmap_page_table_entry(table_, descriptor_, 1, 0, 0);
  EXPECT_EQ(at(1, 0, 0), at(2, 0, 0));
  EXPECT_EQ(at(0, 1, 1), resident(3, 0x123));

  unmap_page_table_entry(table_, descriptor_, 3, 0, 0);
  const PageTableEntry empty{{0, 0x123u | 15u << 23, 0x00010001}};
  EXPECT_EQ(at(3, 0, 0), empty);
  EXPECT_EQ(at(2, 0, 0), empty);  // fallbacks below follow, coarse to fine
  EXPECT_EQ(at(0, 3, 1), empty);
  EXPECT_FALSE(table_.take_written().empty());
}

TEST(PageTableAllocation, FirstFitReusesBlocksAndRespectsTheCapacityLimit) {
  PageTable table(20);
  const auto entry = non_resident_entry(5);
  EXPECT_EQ(allocate_page_table_range(table, 10, entry), std::make_pair(true, 1u));
  table.free_blocks() = {{2, 3}, {6, 4}, {11, 1}};
  // Exactly a block's size: the block goes, the last block takes its place.
  EXPECT_EQ(allocate_page_table_range(table, 4, entry), std::make_pair(true, 6u));
  EXPECT_EQ(table.free_blocks(), (std::vector<FreeBlock>{{2, 3}, {11, 1}}));
  // Smaller than a block: the block shrinks from the front.
  EXPECT_EQ(allocate_page_table_range(table, 2, entry), std::make_pair(true, 2u));
  EXPECT_EQ(table.free_blocks(), (std::vector<FreeBlock>{{4, 1}, {11, 1}}));
  // No block large enough and past the limit: nothing changes.
  table.take_written();
  EXPECT_EQ(allocate_page_table_range(table, 10, entry), std::make_pair(false, 11u));
  EXPECT_EQ(table.size(), 11u);
  EXPECT_TRUE(table.take_written().empty());
  EXPECT_EQ(allocate_page_table_range(table, 9, entry), std::make_pair(true, 11u));
  EXPECT_EQ(table.size(), 20u);
  EXPECT_EQ(table[19], entry);
}

TEST(PageTableAllocation, NullEntryKeepsTheLowBitsAndMarksNoData) {
  PageTable table(4);
  write_null_page_table_entry(table, 0xFFFFFFFF);
  EXPECT_EQ(table[0], (PageTableEntry{{0, 0x7FFFFFu | 15u << 23, 0x00010001}}));
}

}  // namespace
}  // namespace tavik_virtual_texture
