// Super-compressed textures (Basis Universal files made by the `basisu` tool)
// loaded on lavapipe: transcoded into the block format of their profile, or
// into RGBA8 for devices without block formats (the texels python3's PIL
// decodes from the transcoder's BC7); refused targets end as failed loads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_foundation/testing/temp_dir.hpp"
#include "tavik_texture_streamer/testing/streaming_fixture.hpp"
#include "tavik_texture_transcode/transcode.hpp"

namespace tavik_texture_streamer::testing {
namespace {

using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::SuperCompressedFormat;
using tavik_texture_asset::ProfileVariant;
using tavik_texture_asset::TextureAssetRecord;
using tavik_texture_asset::TextureProfile;
using ::testing::HasSubstr;

const std::filesystem::path kFixtures =
    std::filesystem::path(TAVIK_SOURCE_ROOT) / "engine/tavik-texture-transcode/testing/fixtures";
// Level 0 is exactly 9 x 7 blocks, while the next level, 18 x 14, no longer fills whole blocks.
// Halving 36 down to 1 gives the six levels.
constexpr std::uint32_t kWidth = 36, kHeight = 28, kLevels = 6;

// A file that cannot be opened marks the test as failed but does not stop it; the caller then gets
// an empty vector.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The profile decides the target format, while `format` names what the stored bytes are. A test
// that sees kLevels levels therefore knows that the count came from the file, not from this
// record.
TextureAssetRecord basis_record(SuperCompressedFormat format, TextureProfile profile) {
  TextureAssetRecord record;
  record.name = "basis";
  record.width = kWidth;
  record.height = kHeight;
  record.mip_levels = 1;  // the file's count wins
  record.format = TextureFormat::super_compressed(format);
  record.profile = profile;
  record.layout = tavik_texture_asset::TextureLayout::Linear;
  return record;
}

std::string fixture_name(SuperCompressedFormat format) {
  return format == SuperCompressedFormat::Uastc4x4 ? "uastc.basis" : "etc1s.basis";
}

class SuperCompressedTest : public GpuStreamingTest {
 protected:
  // Runs one whole load and writes the failure text through `failure`, which must not be null; the
  // text is empty when the load succeeded. The store is asked after run_loads, because the request
  // alone does not finish the load. A null return means that the store has no asset under the
  // handle or that the asset has no texture.
  std::shared_ptr<api::Texture> load(SuperCompressedFormat format, TextureProfile profile, std::string* failure) {
    auto ctx = context();
    const auto handle = ctx.request_asset<StreamedTextureAsset>(
        put_texture(basis_record(format, profile), read_file(kFixtures / fixture_name(format))));
    run_loads();
    *failure = failure_of(handle);
    const auto asset = store<StreamedTextureAsset>().try_get(handle.key());
    return asset ? (*asset)->texture : nullptr;
  }

  // Level 0 of the texels the transcoder decodes the fixture to, rows packed.
  static std::vector<std::uint8_t> decoded_level0(SuperCompressedFormat source) {
    const tavik_texture_transcode::TextureImage image{
        "basis", read_file(kFixtures / fixture_name(source)), TextureFormat::super_compressed(source), kWidth, kHeight,
        1};
    // The target is plain Unorm for either source. Callers compare raw bytes, so the result also
    // serves for an sRGB texture, whose format changes how the bytes are interpreted when sampled.
    const auto decoded = tavik_texture_transcode::decode_to_rgba8(image, TextureFormat::R8g8b8a8Unorm);
    EXPECT_TRUE(decoded.has_value());
    if (!decoded) return {};
    // Decoded rows start `pitch` bytes apart, whereas read_back_mip is compared as rows without
    // gaps. Each row is cut to its 36 * 4 = 144 bytes before it is appended.
    const std::uint64_t pitch = TextureFormat::R8g8b8a8Unorm.aligned_row_pitch(kWidth);
    std::vector<std::uint8_t> packed;
    for (std::uint32_t row = 0; row < kHeight; ++row) {
      const auto begin = decoded->data.begin() + static_cast<std::ptrdiff_t>(row * pitch);
      packed.insert(packed.end(), begin, begin + std::ptrdiff_t{kWidth} * 4);
    }
    return packed;
  }
};

TEST_F(SuperCompressedTest, BlockTargetsHoldTheTranscodedLevels) {
  // Both sources and four different targets are covered, including the one- and two-channel
  // formats, so a profile that was ignored would show up as a wrong format.
  const struct {
    SuperCompressedFormat source;
    ProfileVariant variant;
    TextureFormat expected;
  } cases[] = {
      {SuperCompressedFormat::Uastc4x4, ProfileVariant::SrgbColor,
       TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb)},
      {SuperCompressedFormat::Etc1S, ProfileVariant::LinearColor,
       TextureFormat::compressed(CompressedFormat::Bc7RgbaLinear)},
      {SuperCompressedFormat::Uastc4x4, ProfileVariant::OneChannel, TextureFormat::compressed(CompressedFormat::Bc4R)},
      {SuperCompressedFormat::Etc1S, ProfileVariant::TwoChannel, TextureFormat::compressed(CompressedFormat::Bc5Rg)},
  };
  for (const auto& c : cases) {
    std::string failure;
    const auto texture = load(c.source, TextureProfile{c.variant, {}, std::nullopt}, &failure);
    // An ASSERT leaves the whole test, so the cases after a failing one do not run; the fixture
    // name tells which source it was.
    ASSERT_EQ(failure, "") << fixture_name(c.source);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->desc().format, c.expected);
    EXPECT_EQ(texture->desc().mip_levels, kLevels);
    // What the GPU holds is what the transcoder made.
    const tavik_texture_transcode::TextureImage image{"basis",
                                                      read_file(kFixtures / fixture_name(c.source)),
                                                      TextureFormat::super_compressed(c.source),
                                                      kWidth,
                                                      kHeight,
                                                      1};
    // The reference comes from calling the transcoder directly with the same file and target. The
    // test thus checks that the streamer picks the format and uploads the bytes unchanged, not how
    // good the transcoding looks.
    const auto expected = tavik_texture_transcode::transcode(image, c.expected);
    ASSERT_TRUE(expected.has_value());
    const auto& bytes = expected->image().data;
    // Sizes count block rows, not texel rows: 28 texels make (28 + 3) / 4 = 7 rows. For BC7 a row
    // is 9 blocks of 16 bytes, so level 0 has 7 * 144 = 1008 bytes; BC4 with its 8-byte blocks has
    // half of that.
    const std::size_t level0 = c.expected.row_size_in_bytes(kWidth) * ((kHeight + 3) / 4);
    const std::uint64_t pitch = c.expected.aligned_row_pitch(kWidth);
    std::vector<std::uint8_t> packed;
    for (std::uint32_t row = 0; row < (kHeight + 3) / 4; ++row) {
      // Drops the padding between rows, since the transcoder's data is in the upload layout and
      // the read-back is packed.
      packed.insert(packed.end(), bytes.begin() + static_cast<std::ptrdiff_t>(row * pitch),
                    bytes.begin() + static_cast<std::ptrdiff_t>(row * pitch + c.expected.row_size_in_bytes(kWidth)));
    }
    ASSERT_EQ(packed.size(), level0);
    EXPECT_EQ(read_back_mip(texture, 0), packed);
  }
}

TEST_F(SuperCompressedTest, WithoutBlockFormatsTexturesBecomeTheTexelsOfTheirTranscoding) {
  // Has to be set before load() builds its context, so that the device counts as one without block
  // formats.
  compressed_textures = false;
  const struct {
    SuperCompressedFormat source;
    ProfileVariant variant;
    TextureFormat expected;
  } cases[] = {
      {SuperCompressedFormat::Uastc4x4, ProfileVariant::SrgbColor, TextureFormat::R8g8b8a8UnormSrgb},
      {SuperCompressedFormat::Etc1S, ProfileVariant::LinearData, TextureFormat::R8g8b8a8Unorm},
  };
  for (const auto& c : cases) {
    std::string failure;
    const auto texture = load(c.source, TextureProfile{c.variant, {}, std::nullopt}, &failure);
    ASSERT_EQ(failure, "") << fixture_name(c.source);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->desc().format, c.expected);
    EXPECT_EQ(texture->desc().mip_levels, kLevels);
    // The sRGB case is held against the same Unorm decoding as the linear one: the fallback must
    // pass the encoded bytes on without converting the colours.
    EXPECT_EQ(read_back_mip(texture, 0), decoded_level0(c.source)) << fixture_name(c.source);
    // The smallest level is one texel, decoded like the others.
    EXPECT_EQ(read_back_mip(texture, kLevels - 1).size(), 4u);
  }
}

TEST_F(SuperCompressedTest, TargetsWithoutATranscodingEndAsFailedLoads) {
  // A Raw profile names its target format itself, which lets the cases ask for targets that no
  // other profile would lead to.
  const auto raw = [](TextureFormat format) { return TextureProfile{ProfileVariant::Raw, {}, format}; };
  // The source is UASTC in every case. Naming the other super-compressed format gets the general
  // refusal, while naming the source's own format has a message of its own, which includes the
  // asset's name.
  const struct {
    TextureProfile profile;
    std::string_view failure;
  } cases[] = {
      {raw(TextureFormat::compressed(CompressedFormat::Etc2Rgba1Srgb)), "TranscodeSourceFormatUnsupported"},
      {raw(TextureFormat::compressed(CompressedFormat::Bc1RgbaLinear)), "TranscodeSourceFormatUnsupported"},
      {raw(TextureFormat::R16Unorm), "TranscodeSourceFormatUnsupported"},
      {raw(TextureFormat::super_compressed(SuperCompressedFormat::Etc1S)), "TranscodeSourceFormatUnsupported"},
      {raw(TextureFormat::super_compressed(SuperCompressedFormat::Uastc4x4)),
       "`basis` names its own super-compressed format SuperCompressed(Uastc4x4) as its target"},
  };
  for (const auto& c : cases) {
    std::string failure;
    EXPECT_EQ(load(SuperCompressedFormat::Uastc4x4, c.profile, &failure), nullptr);
    EXPECT_THAT(failure, HasSubstr(std::string(c.failure)));
  }
  // Bytes that are no Basis Universal file.
  auto ctx = context();
  // Goes around load(), which would read a real fixture. The record still claims UASTC, so the
  // refusal has to come from the transcoder looking at the bytes.
  const auto handle = ctx.request_asset<StreamedTextureAsset>(put_texture(
      basis_record(SuperCompressedFormat::Uastc4x4, TextureProfile{}), std::vector<std::uint8_t>(100, 0x5A)));
  run_loads();
  EXPECT_THAT(failure_of(handle), HasSubstr("TranscodingFailed"));
}

}  // namespace
}  // namespace tavik_texture_streamer::testing
