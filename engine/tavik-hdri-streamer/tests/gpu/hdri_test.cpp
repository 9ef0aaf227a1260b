// Sky images on lavapipe: the stored half-float texels reach the texture
// unchanged (laid out first when stored packed); an image whose byte count
// fits neither form fails its load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tavik_hdri_streamer/hdri.hpp"
#include "tavik_texture_asset/testing/python_records.hpp"
#include "tavik_texture_asset/upload_layout.hpp"
#include "tavik_texture_streamer/testing/streaming_fixture.hpp"

namespace tavik_hdri_streamer {
namespace {

using tavik_render_backend_api_types::TextureFormat;
using tavik_texture_streamer::testing::GpuStreamingTest;
using ::testing::HasSubstr;

// The pattern repeats only every 256 bytes, so misplaced rows show: at width 5 the first row
// starts with 3 and the second, at byte 40, with 283 mod 256 = 27.
std::vector<std::uint8_t> texels(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes(std::size_t{width} * height * 8);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

class HdriTest : public GpuStreamingTest {
 protected:
  HdriTest() { database->register_type<Hdri>(); }

  // Runs the load before returning, and gives the key rather than an outcome, so that a test can
  // ask the store for either the image or the failure.
  tavik_asset_streamer::AssetKey load(const HdriAsset& image) {
    auto ctx = context();
    const auto handle = ctx.request_asset<Hdri>(put(write_hdri_asset(image)));
    run_loads();
    return handle.key();
  }
};

TEST_F(HdriTest, StoredTexelsReachTheTexture) {
  // Rows are laid out 256 bytes apart. At width 32 a row is 32 * 8 = 256 bytes, so both forms are
  // the same; 5 x 3 is 120 bytes packed and 552 laid out; 7 x 1 has one row and so no padding.
  const struct {
    std::uint32_t width, height;
    bool stored_in_upload_layout;
  } cases[] = {{32, 4, true}, {5, 3, false}, {5, 3, true}, {7, 1, false}};
  for (const auto& c : cases) {
    const auto packed = texels(c.width, c.height);
    const auto stored = c.stored_in_upload_layout ? tavik_texture_asset::prepare_data_for_upload(
                                                        packed, c.width, c.height, 1, TextureFormat::R16g16b16a16Sfloat)
                                                  : packed;
    // A new frame per case, so that the budget check below counts one image.
    budget->new_frame();
    const auto key = load(HdriAsset{"sky", stored, c.width, c.height});
    ASSERT_EQ(store<Hdri>().failure(key).value_or(""), "") << c.width << "x" << c.height;
    const auto loaded = store<Hdri>().try_get(key);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ((*loaded)->desc.width, c.width);
    EXPECT_EQ((*loaded)->desc.format, TextureFormat::R16g16b16a16Sfloat);
    // Compared with the packed texels whichever form was stored, so row padding must not reach the
    // texture.
    EXPECT_EQ(read_back_mip((*loaded)->texture, 0), packed) << c.width << "x" << c.height;
    // A packed image is also charged at its laid-out size: 552 bytes for 5 x 3, not 120.
    EXPECT_EQ(budget_taken(), TextureFormat::R16g16b16a16Sfloat.footprint_size_in_bytes(c.width, c.height, 1));
  }
}

TEST_F(HdriTest, AnImageOfTheWrongSizeFails) {
  // One byte too few, no texels at all, and sides whose product nearly fills 64 bits, so that a
  // byte size computed from it would overflow.
  const HdriAsset cases[] = {
      {"short", std::vector<std::uint8_t>(5 * 3 * 8 - 1), 5, 3},
      {"empty", {}, 0, 4},
      {"wide", std::vector<std::uint8_t>(8), 0xFFFFFFFF, 0xFFFFFFFF},
  };
  for (const auto& image : cases) {
    const auto key = load(image);
    EXPECT_EQ(store<Hdri>().status(key), tavik_asset_streamer::AssetStatus::Failed) << image.name;
    EXPECT_THAT(store<Hdri>().failure(key).value_or(""), HasSubstr("sky image `" + image.name + "` of"));
  }
}

// The record does not come from `write_hdri_asset`, so a layout mistake shared by this module's
// writer and reader would still show.
TEST(HdriRecord, ImagesOfAnIndependentWriterReadAsLaidOut) {
  const auto bytes = tavik_texture_asset::testing::python_record("hdri");
  tavik_archive::Validator validator(bytes, tavik_archive::CheckLevel::Full);
  ASSERT_TRUE(check_hdri_asset(validator, bytes.size() - kHdriAssetSize).has_value());
  const auto prepared = prepare_hdri(bytes, bytes.size() - kHdriAssetSize);
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->name, "sky");
  EXPECT_EQ(prepared->desc.width, 5u);
  EXPECT_EQ(prepared->desc.height, 3u);
  // Packed rows of 40 bytes, laid out 256 bytes apart.
  ASSERT_EQ(prepared->data().size(), 2 * 256 + 40u);
  // Byte 256 starts the second row, which is byte 40 of the packed texels.
  EXPECT_EQ(prepared->data()[256], 40);
}

}  // namespace
}  // namespace tavik_hdri_streamer
