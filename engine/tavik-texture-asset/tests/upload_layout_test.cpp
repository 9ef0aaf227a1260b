/*
 * Checks the functions that convert texel bytes between tightly packed rows and an upload layout
 * whose rows start at multiples of 256 bytes, and the one that drops alpha from packed texels.
 * Inputs are mostly runs of consecutive byte values, so a row copied to the wrong place shows up
 * as a mismatch. The death tests match the text printed when a call stops, so rewording such a
 * message breaks them.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "tavik_texture_asset/upload_layout.hpp"

namespace tavik_texture_asset {
namespace {

using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::SuperCompressedFormat;

// Stored as 4x4 blocks of 8 bytes, so an 8x8 level is 2 x 2 x 8 = 32 bytes.
const TextureFormat kBc4 = TextureFormat::compressed(CompressedFormat::Bc4R);

// Starting at 1 keeps data distinguishable from zero padding for sizes up to 255; longer runs wrap
// through 0.
std::vector<std::uint8_t> counting(std::size_t size, std::uint8_t first = 1) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// The range is half open: the byte at `to` is not looked at.
bool all_zero(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.begin() + static_cast<std::ptrdiff_t>(to),
                     [](std::uint8_t b) { return b == 0; });
}

TEST(PrepareDataForUpload, RowsMoveToPitchMultiplesAndTheLastRowStaysShort) {
  const auto packed = counting(24);
  const auto upload = prepare_data_for_upload(packed, 3, 2, 1, TextureFormat::R8g8b8a8Unorm);
  // One full pitch of 256 bytes plus the 12 bytes of the last row, which gets no padding.
  ASSERT_EQ(upload.size(), 268u);
  EXPECT_TRUE(std::equal(packed.begin(), packed.begin() + 12, upload.begin()));
  EXPECT_TRUE(all_zero(upload, 12, 256));
  EXPECT_TRUE(std::equal(packed.begin() + 12, packed.end(), upload.begin() + 256));

  // Two slices of a 3D R16g16b16a16 texture: rows of 16 bytes, slices back to back by rows.
  const auto volume = counting(2 * 2 * 2 * 8);
  const auto upload3d = prepare_data_for_upload(volume, 2, 2, 2, TextureFormat::R16g16b16a16Sfloat);
  // Four rows in total over both slices: three take a full pitch and the last only its 16 bytes.
  ASSERT_EQ(upload3d.size(), 3 * 256 + 16u);
  for (std::size_t row = 0; row < 4; ++row) {
    // Row 2 is the first row of the second slice and sits at 512, so slices add no alignment of
    // their own.
    EXPECT_TRUE(std::equal(volume.begin() + 16 * row, volume.begin() + 16 * (row + 1), upload3d.begin() + 256 * row))
        << row;
  }
}

TEST(PrepareDataForUploadDeathTest, RefusesBlockFormatsAndShortData) {
  EXPECT_DEATH(prepare_data_for_upload(counting(16), 4, 4, 1, kBc4), "Unimplemented.");
  EXPECT_DEATH(
      prepare_data_for_upload(counting(16), 4, 4, 1, TextureFormat::super_compressed(SuperCompressedFormat::Etc1S)),
      "Unimplemented.");
  // Two rows of 3 x 4 bytes need 24, so the copy of the second row runs one byte past the end.
  EXPECT_DEATH(prepare_data_for_upload(counting(23), 3, 2, 1, TextureFormat::R8g8b8a8Unorm),
               "range end index 24 out of range for slice of length 23");
}

// Padding is added only when a level has more than one row and its row size is not a multiple of
// 256.
TEST(AddPadding, OnlyLevelsWithSeveralUnalignedRowsChange) {
  const struct {
    std::uint32_t width, height;
    TextureFormat format;
    std::size_t packed, padded;
  } cases[] = {
      {64, 64, TextureFormat::R8g8b8a8Unorm, 64 * 64 * 4, 64 * 64 * 4},  // 256-byte rows
      {8, 8, kBc4, 32, 272},                                             // two block rows of 16 bytes
      {4, 4, kBc4, 16, 16},                                              // one block row
      {5, 5, kBc4, 2 * 2 * 8, 256 + 16},                                 // partial blocks round up
      {3, 1, TextureFormat::R8g8b8a8Unorm, 12, 12},
  };
  for (const auto& c : cases) {
    const auto packed = counting(c.packed);
    const auto padded = add_padding_to_texture_if_needed(packed, c.width, c.height, 1, c.format);
    ASSERT_EQ(padded.size(), c.padded) << c.width << "x" << c.height << " " << c.format.name();
    if (c.packed == c.padded) {
      EXPECT_EQ(padded, packed);
      continue;
    }
    // Each case that grows has exactly two rows, so half the packed size is one row. A case with
    // more rows would need another way to find it.
    const std::size_t row = c.packed / 2;
    EXPECT_TRUE(std::equal(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(row), padded.begin()));
    EXPECT_TRUE(all_zero(padded, row, 256));
    EXPECT_TRUE(std::equal(packed.begin() + static_cast<std::ptrdiff_t>(row), packed.end(), padded.begin() + 256));
  }
}

TEST(AddPadding, UnchangedDataKeepsItsStorage) {
  auto packed = counting(64 * 64 * 4);
  const std::uint8_t* storage = packed.data();
  const auto same = add_padding_to_texture_if_needed(std::move(packed), 64, 64, 1, TextureFormat::R8g8b8a8Unorm);
  // An equal pointer proves that the moved-in vector was handed back, not copied.
  EXPECT_EQ(same.data(), storage);
}

TEST(AddPaddingDeathTest, DataOfTheWrongLengthStops) {
  // The left value is the length passed in, the right one the 32 bytes that four blocks need.
  EXPECT_DEATH(add_padding_to_texture_if_needed(counting(31), 8, 8, 1, kBc4), "left: 31\n right: 32");
}

TEST(RemovePadding, ReadsEveryLevelBackToPacked) {
  TextureCreateDesc desc;
  desc.format = TextureFormat::R8g8b8a8Unorm;
  desc.width = 3;
  desc.height = 3;
  desc.mip_levels = 2;
  // Level 0 has rows at 0, 256 and 512 and ends at 524. Level 1 starts at the next multiple of
  // 512, which is 1024, and is a single 4-byte texel.
  std::vector<std::uint8_t> upload(1024 + 4, 0);
  const auto level0 = counting(36);
  for (std::size_t row = 0; row < 3; ++row) {
    std::copy_n(level0.begin() + 12 * static_cast<std::ptrdiff_t>(row), 12, upload.begin() + 256 * row);
  }
  // These values do not occur in level 0, so mixed-up levels cannot compare equal.
  const std::vector<std::uint8_t> level1 = {200, 201, 202, 203};
  std::copy(level1.begin(), level1.end(), upload.begin() + 1024);

  auto expected = level0;
  expected.insert(expected.end(), level1.begin(), level1.end());
  EXPECT_EQ(remove_padding_from_texture(desc, upload), expected);

  // Round trip of one level through the upload layout.
  desc.mip_levels = 1;
  EXPECT_EQ(remove_padding_from_texture(desc, prepare_data_for_upload(level0, 3, 3, 1, desc.format)), level0);
}

TEST(RemovePaddingDeathTest, DataMissingALevelStops) {
  TextureCreateDesc desc;
  desc.width = 3;
  desc.height = 3;
  desc.mip_levels = 2;
  // The data ends exactly where level 1 begins, so level 0 can be read and the 4 bytes of level 1
  // cannot.
  EXPECT_DEATH(remove_padding_from_texture(desc, std::vector<std::uint8_t>(1024, 0)),
               "range end index 1028 out of range for slice of length 1024");
}

TEST(RemoveAlpha, KeepsTheLeadingChannelsOfEveryTexel) {
  TextureCreateDesc desc;
  desc.format = TextureFormat::R16g16b16a16Sfloat;
  desc.width = 2;
  desc.height = 1;
  // Counting from 0 makes each byte equal to its offset: the alphas are bytes 6, 7 and 14, 15.
  const auto texels = counting(16, 0);
  EXPECT_EQ(remove_alpha_from_texture(desc, texels),
            (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13}));
  desc.format = TextureFormat::R8g8b8a8Unorm;
  EXPECT_EQ(remove_alpha_from_texture(desc, counting(8, 0)), (std::vector<std::uint8_t>{0, 1, 2, 4, 5, 6}));
}

TEST(RemoveAlphaDeathTest, RefusesOtherFormatsLevelsAndLengths) {
  TextureCreateDesc desc;
  desc.width = 2;
  desc.height = 1;
  desc.format = TextureFormat::R8Unorm;
  // Each call breaks one condition only; here two texels of one byte have the right length,
  // leaving the format as the reason to stop.
  EXPECT_DEATH(remove_alpha_from_texture(desc, counting(2)), "Format: R8Unorm");
  desc.format = TextureFormat::R8g8b8a8Unorm;
  desc.mip_levels = 2;
  EXPECT_DEATH(remove_alpha_from_texture(desc, counting(8)), "left: 2\n right: 1");
  desc.mip_levels = 1;
  EXPECT_DEATH(remove_alpha_from_texture(desc, counting(7)), "left: 7\n right: 8");
}

}  // namespace
}  // namespace tavik_texture_asset
