// Screenshot files: the UTC stamp, the padded rows of the read-back dropped,
// the formats refused, a folder that cannot be made, and two saves within one
// hundredth of a second. The PNG files are checked with ImageMagick.
#include "tavik_debug_composer/screenshot.hpp"
#include "tavik_debug_composer/testing/identify.hpp"

#include <gtest/gtest.h>
#include <tavik_foundation/testing/temp_dir.hpp>

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>

namespace tavik_debug_composer {
namespace {

using namespace std::chrono;
using tavik_foundation::testing::TempDir;
using testing::identify;

// `sys_days` counts UTC days, so the result does not depend on the time zone of the machine that
// runs the test.
system_clock::time_point utc(int year, unsigned month, unsigned day, int hour, int minute, int second,
                             int millisecond) {
  return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} + hours{hour} +
         minutes{minute} + seconds{second} + milliseconds{millisecond};
}

// Hundredths are cut and not rounded: 437 ms gives 43 and 9 ms gives 00. With rounding, 999 ms at
// the end of the year would carry over into the next second and change all the fields.
TEST(ScreenshotStamp, IsTwoDigitsPerFieldWithHundredthsTruncated) {
  const std::pair<system_clock::time_point, const char*> cases[] = {
      {utc(2026, 12, 16, 15, 35, 26, 437), "261216_15352643"},
      {utc(2026, 12, 31, 23, 59, 59, 999), "261231_23595999"},
      {utc(2001, 2, 3, 4, 5, 6, 9), "010203_04050600"},
  };
  for (const auto& [time, stamp] : cases) EXPECT_EQ(screenshot_stamp(time), stamp);
}

api::TextureCreateDesc rgba8(std::uint32_t width, std::uint32_t height) {
  api::TextureCreateDesc desc;
  desc.width = width;
  desc.height = height;
  desc.format = api::TextureFormat::R8g8b8a8Unorm;
  return desc;
}

// The read-back of a texture whose texel (x, y) is (x, y, x + y, 255), padding bytes 0xEE.
std::vector<std::byte> padded_texels(const api::TextureCreateDesc& desc) {
  const std::uint64_t pitch = desc.format.aligned_row_pitch(desc.width);
  // Fills the buffer with the padding value first and then writes the texels over it, so a padding
  // byte that slips into the picture shows up as a wrong colour.
  std::vector<std::byte> bytes(desc.mip_level_size_in_bytes(0), std::byte{0xEE});
  for (std::uint32_t y = 0; y < desc.height; ++y) {
    for (std::uint32_t x = 0; x < desc.width; ++x) {
      const std::uint8_t texel[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                     static_cast<std::uint8_t>(x + y), 255};
      // Rows start at multiples of the aligned pitch and not of width * 4.
      std::memcpy(&bytes[y * pitch + x * 4], texel, 4);
    }
  }
  return bytes;
}

// The texels of an 8-bit RGB file without alpha, read with libpng.
std::vector<std::uint8_t> rgb_of_png(const std::filesystem::path& png) {
  // libpng's simplified reader needs a zeroed structure with the version set before the first
  // call.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, png.c_str()) == 0) {
    ADD_FAILURE() << image.message;
    return {};
  }
  // After the header is read, `format` describes the file itself, so it has to be checked before
  // the next line overwrites it with the format wanted for the output.
  EXPECT_EQ(image.format, PNG_FORMAT_RGB) << "8-bit colour without alpha";
  image.format = PNG_FORMAT_RGB;
  // The size is computed from `format`, so it must come after the assignment above. The row stride
  // of 0 in the read below means tightly packed rows.
  std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) == 0) ADD_FAILURE() << image.message;
  return rgb;
}

TEST(WriteScreenshot, A1366WideTextureIsSavedWithoutItsRowPadding) {
  TempDir dir("tavik-screenshot");
  const api::TextureCreateDesc desc = rgba8(1366, 3);
  ASSERT_NE(desc.format.aligned_row_pitch(1366), 1366u * 4) << "the rows must be padded for this case";
  const auto written =
      write_screenshot(desc, padded_texels(desc), dir.path() / "images", utc(2026, 12, 16, 15, 35, 26, 437));
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, dir.path() / "images" / "261216_15352643.png");
  EXPECT_EQ(identify(*written), "1366 3");
  const std::vector<std::uint8_t> rgb = rgb_of_png(*written);
  ASSERT_EQ(rgb.size(), 1366u * 3 * 3);
  // Padding left in the file would shift each row further than the one before, and row 0 not at
  // all, so row 2 is checked. Values wrap at 256: x = 255 has blue 257 - 256 = 1, and x = 1365 has
  // red 85.
  for (const std::uint32_t x : {0u, 1u, 255u, 1365u}) {
    const std::size_t at = (2 * 1366 + x) * 3;  // row 2
    EXPECT_EQ(rgb[at], static_cast<std::uint8_t>(x));
    EXPECT_EQ(rgb[at + 1], 2);
    EXPECT_EQ(rgb[at + 2], static_cast<std::uint8_t>(x + 2));
  }
}

TEST(WriteScreenshot, TwoSavesInOneHundredthKeepBothFiles) {
  TempDir dir("tavik-screenshot");
  const api::TextureCreateDesc desc = rgba8(2, 2);
  const auto time = utc(2026, 12, 16, 15, 35, 26, 437);
  const auto first = write_screenshot(desc, padded_texels(desc), dir.path(), time);
  // 437 ms and 439 ms both fall into hundredth 43, so the two names collide and the second file
  // gets the suffix _1 instead of replacing the first.
  const auto second = write_screenshot(desc, padded_texels(desc), dir.path(), time + milliseconds(2));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->filename(), "261216_15352643.png");
  EXPECT_EQ(second->filename(), "261216_15352643_1.png");
  EXPECT_EQ(identify(*second), "2 2");
}

TEST(WriteScreenshot, RefusalsNameTheirCauseAndLeaveNoFile) {
  TempDir dir("tavik-screenshot");
  const auto time = utc(2026, 1, 1, 0, 0, 0, 0);
  struct Case {
    const char* what;
    api::TextureFormat format;
    const char* message;
  };
  const Case cases[] = {
      {"BGRA", api::TextureFormat::B8g8r8a8Unorm, "Alpha-removal and save implementation is hardcoded for RGBA8"},
      {"half float", api::TextureFormat::R16g16b16a16Sfloat,
       "Alpha-removal and save implementation is hardcoded for RGBA8"},
  };
  for (const Case& c : cases) {
    api::TextureCreateDesc desc = rgba8(4, 4);
    desc.format = c.format;
    // The buffer has the right size for its format, so the refusal can come from the format alone.
    const std::vector<std::byte> bytes(desc.mip_level_size_in_bytes(0));
    const auto written = write_screenshot(desc, bytes, dir.path() / "images", time);
    ASSERT_FALSE(written) << c.what;
    EXPECT_EQ(written.error(), c.message);
  }
  // This must be checked before the next step puts a plain file at the same path.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "images")) << "refused before anything is made";

  // The supported format now gets past the first check, and the save fails because a file occupies
  // the folder's name.
  std::ofstream(dir.path() / "images") << "a plain file";
  const api::TextureCreateDesc desc = rgba8(4, 4);
  const auto written = write_screenshot(desc, padded_texels(desc), dir.path() / "images", time);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().starts_with("Unable to create images folder.")) << written.error();

  // 16 bytes are too few for 4 x 4 texels of four bytes, which need at least 64. The size is
  // checked before the folder is made, so "shots" must not exist afterwards.
  const auto short_buffer = write_screenshot(desc, std::vector<std::byte>(16), dir.path() / "shots", time);
  ASSERT_FALSE(short_buffer);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "shots"));
}

}  // namespace
}  // namespace tavik_debug_composer
