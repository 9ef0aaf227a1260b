// Texture loads on lavapipe with the validation layer: resident textures hold
// their stored texels, tiled and generated textures stay virtual without
// reading their bulk, and every broken input ends as a failed load.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <thread>

#include "tavik_feature_toggles/set_from_text.hpp"
#include "tavik_texture_asset/upload_layout.hpp"
#include "tavik_texture_streamer/testing/streaming_fixture.hpp"

namespace tavik_texture_streamer::testing {
namespace {

using tavik_render_backend_api_types::CompressedFormat;
using tavik_render_backend_api_types::SuperCompressedFormat;
using tavik_texture_asset::ProfileVariant;
using tavik_texture_asset::TextureAssetRecord;
using tavik_texture_asset::TextureLayout;
using ::testing::HasSubstr;

// Builds a description without touching its bulk reference; tests that need another profile, bulk
// or generator change the returned record. The SrgbColor profile is just a default, and formats
// that are stored ready for use are expected to be kept whatever it says.
TextureAssetRecord record(std::string name, std::uint32_t width, std::uint32_t height, std::uint32_t mips,
                          TextureFormat format, TextureLayout layout = TextureLayout::Linear) {
  TextureAssetRecord r;
  r.name = std::move(name);
  r.width = width;
  r.height = height;
  r.mip_levels = mips;
  r.format = format;
  r.profile.variant = ProfileVariant::SrgbColor;
  r.layout = layout;
  return r;
}

// Packed texels of each level, distinct per level, and the same in the upload layout.
struct Levels {
  // One entry per level, rows without gaps, in the form read_back_mip returns.
  std::vector<std::vector<std::uint8_t>> packed;
  // The levels one after the other, in the form the bulk stores.
  std::vector<std::uint8_t> upload;
};

Levels rgba_levels(std::uint32_t width, std::uint32_t height, std::uint32_t mips) {
  Levels levels;
  for (std::uint32_t mip = 0; mip < mips; ++mip) {
    const auto extent = tavik_render_backend_api_types::mip_extent(width, height, mip);
    std::vector<std::uint8_t> texels(std::size_t{extent.width} * extent.height * 4);
    // The cast wraps the value modulo 256. Levels 0, 1 and 2 start with 1, 72 and 143, so a level
    // read from the wrong place does not match by chance at its first byte.
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint8_t>(i * 13 + mip * 71 + 1);
    // Each level starts at a multiple of 512, so the gap is filled before the level is appended;
    // nothing is added after the last one. An empty buffer stays empty, which puts level 0 at
    // offset 0.
    levels.upload.resize((levels.upload.size() + 511) / 512 * 512, 0);
    const auto laid_out = tavik_texture_asset::prepare_data_for_upload(texels, extent.width, extent.height, 1,
                                                                       TextureFormat::R8g8b8a8Unorm);
    levels.upload.insert(levels.upload.end(), laid_out.begin(), laid_out.end());
    levels.packed.push_back(std::move(texels));
  }
  return levels;
}

using TextureStreamerTest = GpuStreamingTest;

TEST_F(TextureStreamerTest, ALinearTextureHoldsItsStoredLevelsOnTheGpu) {
  // The levels are 20 x 12, 10 x 6 and 5 x 3, so none of their rows fills the row pitch and the
  // last level has odd sides.
  const Levels levels = rgba_levels(20, 12, 3);
  const auto cid = put_texture(record("bricks", 20, 12, 3, TextureFormat::R8g8b8a8Unorm), levels.upload);
  auto ctx = context();
  const auto handle = ctx.request_asset<StreamedTextureAsset>(cid);
  run_loads();
  ASSERT_EQ(failure_of(handle), "");
  const auto asset = store<StreamedTextureAsset>().try_get(handle.key());
  ASSERT_TRUE(asset.has_value());
  ASSERT_NE((*asset)->texture, nullptr);
  // A resident texture has neither a virtual source nor a slot; the virtual textures tested
  // further down have a source and a null texture instead.
  EXPECT_FALSE((*asset)->virtual_source.has_value());
  EXPECT_EQ((*asset)->virtual_texture_slot(), std::nullopt);
  EXPECT_EQ((*asset)->desc.format, TextureFormat::R8g8b8a8Unorm);
  EXPECT_EQ((*asset)->desc.mip_levels, 3u);
  EXPECT_EQ((*asset)->desc.usage, api::TextureUsage::SAMPLED);
  // The budget counts the bytes of the upload layout, padding included, and not the smaller packed
  // size.
  EXPECT_EQ(budget_taken(), levels.upload.size());
  for (std::uint32_t mip = 0; mip < 3; ++mip) {
    const auto back = read_back_mip((*asset)->texture, mip);
    EXPECT_EQ(back, levels.packed[mip]) << "level " << mip;
  }
}

// An upload holds its texels' bytes in the texture admission budget until the
// texture exists, and waits while too many bytes are held.
TEST_F(TextureStreamerTest, UploadsAreAdmittedThroughTheTextureByteBudget) {
  const Levels levels = rgba_levels(20, 12, 3);
  const auto cid = put_texture(record("bricks", 20, 12, 3, TextureFormat::R8g8b8a8Unorm), levels.upload);
  // The limit lies one byte above the size of the upload, so a single byte held elsewhere decides
  // whether the upload has to wait.
  texture_admission = std::make_shared<tavik_asset_streamer::StreamingByteBudget>(levels.upload.size() + 1);
  auto ctx = context();
  const auto handle = ctx.request_asset<StreamedTextureAsset>(cid);
  // The job is taken from the channel by hand instead of through run_loads, because it is expected
  // to block until this thread gives the held byte back.
  auto job = job_channel.receiver.try_recv();
  ASSERT_TRUE(job.has_value());

  // Taken before the thread starts; otherwise the upload could be admitted first and the wait
  // would not be seen.
  ASSERT_TRUE(texture_admission->try_admit(1));  // another upload's byte
  // Written by the loading thread and polled by this one, hence atomic.
  std::atomic<bool> done{false};
  std::thread load([&] {
    (*job)();
    done = true;
  });
  // Either the upload waits for the held byte, or (unadmitted) the load finishes.
  while (texture_admission->waiting() == 0 && !done) std::this_thread::yield();
  // An EXPECT and not an ASSERT: returning from here would destroy a thread that is still
  // joinable, which ends the process.
  EXPECT_FALSE(done) << "the texture was created while the budget was full";
  texture_admission->give_back(1);
  // After the join the job has run to its end, so the bytes in flight can be compared without a
  // race.
  load.join();
  EXPECT_EQ(texture_admission->in_flight(), 0u) << "the upload gives its bytes back once the texture exists";
  run_loads();
  ASSERT_EQ(failure_of(handle), "");
  const auto asset = store<StreamedTextureAsset>().try_get(handle.key());
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(read_back_mip((*asset)->texture, 0), levels.packed[0]);
}

TEST_F(TextureStreamerTest, AStoredBlockTextureIsCreatedAsStoredWhateverItsProfile) {
  // 8 x 8 texels of BC7: two rows of two 16-byte blocks, the second row 256 bytes on.
  std::vector<std::uint8_t> blocks(64);
  // The bytes need not be meaningful BC7, as they are uploaded and read back without being
  // decoded.
  for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::uint8_t>(i * 5 + 1);
  // The second row ends the buffer after its 32 bytes, without padding up to the next 256.
  std::vector<std::uint8_t> upload(256 + 32, 0);
  std::copy_n(blocks.begin(), 32, upload.begin());
  std::copy_n(blocks.begin() + 32, 32, upload.begin() + 256);
  auto stored = record("stored bc7", 8, 8, 1, TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb));
  // With block formats on a desktop, a OneChannel profile leads to BC4. The load must still give
  // BC7, which shows that a format that is already stored compressed wins over the profile.
  stored.profile.variant = ProfileVariant::OneChannel;
  auto ctx = context();
  const auto handle = ctx.request_asset<StreamedTextureAsset>(put_texture(stored, upload));
  run_loads();
  ASSERT_EQ(failure_of(handle), "");
  const auto asset = store<StreamedTextureAsset>().try_get(handle.key());
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ((*asset)->desc.format, TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb));
  EXPECT_EQ(read_back_mip((*asset)->texture, 0), blocks);
}

TEST_F(TextureStreamerTest, TheDebugPatternGivesEveryLevelItsColour) {
  const auto pattern = debug_mip_pattern(16, 16, 5);
  // Rows are 256 bytes apart and levels start at multiples of 512. Level 0 ends at 15 * 256 + 64 =
  // 3904, so level 1 starts at 4096; the last level starts at 7680 and is one texel of 4 bytes,
  // which makes 7684.
  ASSERT_EQ(pattern.size(), 7684u);
  const struct {
    // `offset` is where the level starts, `row` the bytes of one row without padding, and `rows`
    // the number of texel rows.
    std::size_t offset, row, rows;
    std::uint32_t colour;
  } levels[] = {{0, 64, 16, 0xD72631},
                {4096, 32, 8, 0xA2D5C6},
                {6144, 16, 4, 0x077B8A},
                {7168, 8, 2, 0x5C3C92},
                {7680, 4, 1, 0xC4A35A}};
  for (const auto& level : levels) {
    for (std::size_t r = 0; r < level.rows; ++r) {
      for (std::size_t at = 0; at < level.row; at += 4) {
        const std::size_t texel = level.offset + r * 256 + at;
        // Puts the texel together with its first byte lowest. The fourth byte is widened to
        // unsigned first, because shifting it by 24 as an int could run into the sign bit.
        const std::uint32_t value = pattern[texel] | pattern[texel + 1] << 8 | pattern[texel + 2] << 16 |
                                    static_cast<std::uint32_t>(pattern[texel + 3]) << 24;
        ASSERT_EQ(value, level.colour) << "offset " << level.offset << " row " << r;
      }
    }
  }
  // A width of 8192 halves down to 1 in 14 levels, so the buffer ends with a single texel. Its
  // bytes are expected to be FF, 00, FF, 00, a colour that none of the five levels above has.
  const auto fourteen = debug_mip_pattern(1 << 13, 1, 14);
  for (std::size_t byte = 0; byte < 4; ++byte) {
    EXPECT_EQ(fourteen[fourteen.size() - 4 + byte], (0xFF00FF >> (8 * byte)) & 0xFF);
  }

  // Switched on by identifier, as "dev.yaml" does: a BC7 texture loads as the
  // pattern in R8g8b8a8Unorm; the bulk is still read.
  const auto registered = tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      "3ac84837f5c65d90", [](tavik_feature_toggles::DynFeatureToggle* toggle) {
        // A missing toggle is turned into a value that cannot equal the expected pair, so an
        // unknown identifier fails the comparison instead of dereferencing null.
        return toggle == nullptr ? tavik_feature_toggles::Json("missing")
                                 : tavik_feature_toggles::Json{std::string(toggle->type_name()), toggle->retail_json()};
      });
  EXPECT_EQ(registered, tavik_feature_toggles::Json::parse(R"(["bool", false])"));
  ASSERT_TRUE(tavik_feature_toggles::set_toggle_from_text("3ac84837f5c65d90", "true"));
  // 368 bytes are the packed blocks of the five levels: 16, 4, 1, 1 and 1 blocks of 16 bytes.
  const auto cid = put_texture(record("debug", 16, 16, 5, TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb)),
                               std::vector<std::uint8_t>(16 * 16 + 64 + 16 + 16 + 16, 0));
  auto ctx = context();
  const auto handle = ctx.request_asset<StreamedTextureAsset>(cid);
  run_loads();
  ASSERT_EQ(failure_of(handle), "");
  const auto asset = store<StreamedTextureAsset>().try_get(handle.key());
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ((*asset)->desc.format, TextureFormat::R8g8b8a8Unorm);
  // The pattern's size is charged to the budget, not that of the stored blocks.
  EXPECT_EQ(budget_taken(), 7684u);
  // Level 3 of a 16 x 16 texture is 2 x 2 texels.
  const auto back = read_back_mip((*asset)->texture, 3);
  std::vector<std::uint8_t> level3;  // 2 x 2 texels of 0x5C3C92
  // The lowest byte of the colour comes first in memory, so 0x5C3C92 reads back as 92, 3C, 5C, 00.
  for (int texel = 0; texel < 4; ++texel) level3.insert(level3.end(), {0x92, 0x3C, 0x5C, 0});
  EXPECT_EQ(back, level3);
}

TEST_F(TextureStreamerTest, TiledAndGeneratedTexturesStayVirtualWithoutReadingTheirBulk) {
  const TextureFormat bc7 = TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);
  auto tiled = record("cliff", 4096, 4096, 13, bc7, TextureLayout::Tiled);
  // These three bytes are no valid bulk; the test of broken textures shows that a load which opens
  // the same bytes fails. A load that succeeds here has therefore left them alone.
  tiled.bulk = put(tavik_archive::Bytes{1, 2, 3});  // never opened
  auto generated = record("terrain albedo", 2048, 2048, 12, TextureFormat::R8g8b8a8Unorm);
  generated.generator = tavik_texture_asset::TileGenerator{"terrain", {1, 2, 3, 4}};
  kTextureDebugPattern.set(false);

  // The third case repeats the generated texture with the debug pattern on: it must stay virtual,
  // as the pattern does not replace textures that have a generator.
  const struct {
    TextureAssetRecord record;
    bool debug;
    tavik_texture_asset::VirtualSource expected;
  } cases[] = {
      {tiled, false, {"cliff", bc7, tavik_texture_asset::BulkSource{tiled.bulk, 0}, 4096, 4096, 13}},
      {generated, false, {"terrain albedo", TextureFormat::R8g8b8a8Unorm, *generated.generator, 2048, 2048, 12}},
      {generated, true, {"terrain albedo", TextureFormat::R8g8b8a8Unorm, *generated.generator, 2048, 2048, 12}},
  };
  for (const auto& c : cases) {
    // The toggle is global, so each case sets its own value before it makes a context and requests
    // the asset.
    kTextureDebugPattern.set(c.debug);
    auto ctx = context();
    // Without texels the record keeps the bulk reference it already has, which the expected source
    // of the tiled case relies on.
    const auto handle = ctx.request_asset<StreamedTextureAsset>(put_texture(c.record, std::nullopt));
    run_loads();
    ASSERT_EQ(failure_of(handle), "") << c.record.name;
    const auto asset = store<StreamedTextureAsset>().try_get(handle.key());
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ((*asset)->texture, nullptr);
    EXPECT_EQ((*asset)->virtual_source, c.expected);
    EXPECT_EQ((*asset)->desc.format, c.record.format);
    // Loading does not assign a slot; one has to be set on the asset afterwards.
    EXPECT_EQ((*asset)->virtual_texture_slot(), std::nullopt);
  }
  // Checked after the loop, so it covers the three loads together: virtual textures take nothing
  // from the budget.
  EXPECT_EQ(budget_taken(), 0u);
}

TEST_F(TextureStreamerTest, BrokenTexturesEndAsFailedLoads) {
  const TextureFormat etc2 = TextureFormat::compressed(CompressedFormat::Etc2RgbLinear);
  auto missing_bulk = record("missing", 4, 4, 1, TextureFormat::R8g8b8a8Unorm);
  // Gives the reference a hash under which this test stores nothing.
  missing_bulk.bulk.hash[0] = 0xAB;
  auto short_bulk = record("short", 4, 4, 1, TextureFormat::R8g8b8a8Unorm);
  // This bulk exists but cannot be read as one, which sets the case apart from the missing bulk.
  short_bulk.bulk = put(tavik_archive::Bytes{1, 2, 3});
  // `texels` is empty where the record's own bulk reference is to be used, and otherwise holds the
  // bytes to store as its bulk. The size case is short by one byte: 4 rows of 4 texels need 3 *
  // 256 + 16 = 784. A 4 x 4 texture has at most three levels, 4, 2 and 1, so a fourth is refused;
  // the level count is what gets reported, although 64 bytes would also be too few.
  const struct {
    TextureAssetRecord record;
    std::optional<std::vector<std::uint8_t>> texels;
    std::string_view failure;
  } cases[] = {
      {record("rock", 256, 256, 9, etc2, TextureLayout::Tiled), std::nullopt,
       "`rock` was cooked with `texture_layout: tiled` in a format the virtual-texture runtime has no cache for"},
      {missing_bulk, std::nullopt, "Texture bulk asset missing from the CAS"},
      {short_bulk, std::nullopt, "Texture bulk asset is not a `TextureBulk`"},
      {record("too short", 4, 4, 1, TextureFormat::R8g8b8a8Unorm), std::vector<std::uint8_t>(783, 0),
       "`too short` holds 783 bytes of texels where its description needs 784"},
      {record("deep", 4, 4, 4, TextureFormat::R8g8b8a8Unorm), std::vector<std::uint8_t>(64, 0),
       "`deep` has 4 levels of 4 x 4 texels, which no texture holds"},
      {record("empty", 0, 4, 1, TextureFormat::R8g8b8a8Unorm), std::vector<std::uint8_t>{},
       "`empty` has 1 levels of 0 x 4 texels"},
  };
  for (const auto& c : cases) {
    auto ctx = context();
    const auto handle = ctx.request_asset<StreamedTextureAsset>(put_texture(c.record, c.texels));
    run_loads();
    // The status is checked as well as the text, so that a load which merely stays unfinished does
    // not pass.
    EXPECT_EQ(store<StreamedTextureAsset>().status(handle.key()), AssetStatus::Failed) << c.record.name;
    EXPECT_THAT(failure_of(handle), HasSubstr(std::string(c.failure)));
  }
  // The tiled texture without a cache loads resident as the debug pattern.
  kTextureDebugPattern.set(true);
  auto ctx = context();
  // Eight bytes are far too few for 256 x 256 texels. The load still succeeds, because with the
  // pattern on neither the stored size nor the format without a cache matters.
  const auto handle = ctx.request_asset<StreamedTextureAsset>(
      put_texture(record("rock", 256, 256, 9, etc2, TextureLayout::Tiled), std::vector<std::uint8_t>(8, 0)));
  run_loads();
  EXPECT_EQ(failure_of(handle), "");
  EXPECT_EQ(store<StreamedTextureAsset>().status(handle.key()), AssetStatus::Ready);
  // What is charged is the size of the generated pattern, not the eight stored bytes.
  EXPECT_EQ(budget_taken(), debug_mip_pattern(256, 256, 9).size());
}

TEST_F(TextureStreamerTest, AnUndecodableProfileFailsTheLoad) {
  auto bytes = tavik_texture_asset::write_texture_asset(record("odd", 4, 4, 1, TextureFormat::R8g8b8a8Unorm));
  // The index counts back from the end, where the fixed-size part of the asset lies, so the length
  // of the name in front does not matter. Byte 30 of that part belongs to the profile, and 10 is a
  // value that the loader must refuse.
  bytes[bytes.size() - tavik_texture_asset::kTextureAssetSize + 30] = 10;
  auto ctx = context();
  // The altered bytes are stored as they are; put_texture takes a record and could not carry the
  // change.
  const auto handle = ctx.request_asset<StreamedTextureAsset>(put(bytes));
  run_loads();
  EXPECT_THAT(failure_of(handle), HasSubstr("failed to deserialize texture profile"));
}

TEST_F(TextureStreamerTest, TextureIndicesNameTheBindlessTextureOrTheVirtualSlot) {
  // Shared by the calls below and not cleared between them, so its size shows which calls left a
  // handle behind.
  std::vector<AssetHandle<StreamedTextureAsset>> pending;
  // No handle at all means no index and nothing to wait for, unlike a handle whose asset is not
  // ready.
  EXPECT_EQ(texture_index(*database, nullptr, pending), kNoTextureIndex);
  EXPECT_TRUE(pending.empty());

  auto generated = record("generated", 1024, 1024, 11, TextureFormat::R8g8b8a8Unorm);
  generated.generator = tavik_texture_asset::TileGenerator{"terrain", {}};
  auto ctx = context();
  const auto virtual_handle = ctx.request_asset<StreamedTextureAsset>(put_texture(generated, std::nullopt));
  const auto resident_handle = ctx.request_asset<StreamedTextureAsset>(
      put_texture(record("resident", 4, 4, 1, TextureFormat::R8g8b8a8Unorm), rgba_levels(4, 4, 1).upload));

  // Not loaded yet: no index, and the handle is kept for later.
  EXPECT_EQ(texture_index(*database, &virtual_handle, pending), kNoTextureIndex);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(pending[0] == virtual_handle);

  run_loads();
  // Loaded but not registered: still pending.
  EXPECT_EQ(texture_index(*database, &virtual_handle, pending), kNoTextureIndex);
  // The same handle is now in the list twice: a call appends it without looking for an earlier
  // entry.
  EXPECT_EQ(pending.size(), 2u);
  // The slot is set on the stored asset itself, so the next lookup through the database sees it.
  store<StreamedTextureAsset>().try_get(virtual_handle.key()).value()->set_virtual_texture_slot(5);
  // Slot 5 comes back with bit 0x800000 set, which tells virtual slots apart from bindless
  // indices.
  EXPECT_EQ(texture_index(*database, &virtual_handle, pending), 0x800005u);

  const std::uint32_t bindless =
      store<StreamedTextureAsset>().try_get(resident_handle.key()).value()->texture->render_handle().index();
  // A resident texture gives the index of its own render handle, with no marking bit and no slot
  // to wait for.
  EXPECT_EQ(texture_index(*database, &resident_handle, pending), bindless);
  EXPECT_EQ(pending.size(), 2u);
}

// A pure function is tested, so this needs no device and uses no fixture.
TEST(TextureTargetFormat, FollowsTheProfilePlatformAndCompressionFlag) {
  using tavik_platform::DeviceClass;
  const auto compressed = [](CompressedFormat f) { return TextureFormat::compressed(f); };
  // The same profile appears on a desktop, on a phone and with compression off, giving BC7, ETC2
  // with EAC and plain RGBA8. On the phone even a two-channel profile gets a four-channel format,
  // and with compression off the profile still decides between sRGB and linear.
  const struct {
    ProfileVariant variant;
    DeviceClass platform;
    bool compressed_textures;
    TextureFormat expected;
  } cases[] = {
      {ProfileVariant::SrgbColorWithParameters, DeviceClass::Desktop, true, compressed(CompressedFormat::Bc7RgbaSrgb)},
      {ProfileVariant::SrgbColorWithParameters, DeviceClass::Phone, true,
       compressed(CompressedFormat::Etc2EacRgbaSrgb)},
      {ProfileVariant::SrgbColorWithParameters, DeviceClass::Desktop, false, TextureFormat::R8g8b8a8UnormSrgb},
      {ProfileVariant::TwoChannel, DeviceClass::Handheld, true, compressed(CompressedFormat::Bc5Rg)},
      {ProfileVariant::OneChannel, DeviceClass::Desktop, true, compressed(CompressedFormat::Bc4R)},
      {ProfileVariant::LinearData, DeviceClass::Desktop, true, compressed(CompressedFormat::Bc7RgbaLinear)},
      {ProfileVariant::TwoChannelData, DeviceClass::Phone, true, compressed(CompressedFormat::Etc2EacRgbaLinear)},
      {ProfileVariant::LinearColorData, DeviceClass::Desktop, false, TextureFormat::R8g8b8a8Unorm},
  };
  for (const auto& c : cases) {
    tavik_texture_asset::TextureProfile profile;
    profile.variant = c.variant;
    EXPECT_EQ(target_format(profile, c.platform, c.compressed_textures), c.expected)
        << static_cast<int>(c.variant) << " " << static_cast<int>(c.platform) << " " << c.compressed_textures;
  }
  // A Raw profile wins over both other inputs: BC4 is kept although the platform is a phone and
  // compressed textures are off.
  tavik_texture_asset::TextureProfile raw{ProfileVariant::Raw, {}, compressed(CompressedFormat::Bc4R)};
  EXPECT_EQ(target_format(raw, DeviceClass::Phone, false), compressed(CompressedFormat::Bc4R));
}

}  // namespace
}  // namespace tavik_texture_streamer::testing
