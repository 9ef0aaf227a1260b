#include <tavik_render_backend_api_types/texture_format.hpp>
#include <tavik_render_backend_api_types/vendor.hpp>

#include <gtest/gtest.h>

namespace {

using namespace tavik_render_backend_api_types;

struct SizeCase {
  TextureFormat format;
  std::uint32_t width, height, depth;
  std::uint64_t row_size, row_pitch, size, footprint;
};

TEST(TextureFormat, SizeAndFootprintTable) {
  const TextureFormat bc7 = TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb);
  const TextureFormat bc1 = TextureFormat::compressed(CompressedFormat::Bc1RgbaLinear);
  const SizeCase cases[] = {
      {TextureFormat::R8Unorm, 1, 1, 1, 1, 256, 1, 1},
      {TextureFormat::R8g8b8a8Unorm, 64, 2, 1, 256, 256, 512, 256 + 256},
      {TextureFormat::R8g8b8a8Unorm, 65, 2, 1, 260, 512, 520, 512 + 260},
      {TextureFormat::R8g8b8a8Unorm, 65, 2, 2, 260, 512, 520, 3 * 512 + 260},
      {bc7, 1, 1, 1, 16, 256, 16, 16},
      {bc7, 5, 5, 1, 32, 256, 64, 256 + 32},
      {bc1, 0, 4, 1, 0, 0, 0, 0},
      {TextureFormat::D32FloatS8x24Uint, 2, 2, 1, 8, 256, 16, 256 + 8},
      {TextureFormat::must_query_support(MustQuerySupportFormat::R32g32b32a32Sfloat), 16, 1, 1, 256, 256, 256, 256},
      {TextureFormat::E5b9g9r9Ufloat, 65, 2, 1, 260, 512, 520, 512 + 260},
      // An empty extent has no rows: nothing, instead of a wrapped-around size.
      {TextureFormat::R8g8b8a8Unorm, 4, 4, 0, 16, 256, 64, 0},
      {TextureFormat::R8g8b8a8Unorm, 4, 0, 1, 16, 256, 0, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}x{}x{}", c.format, c.width, c.height, c.depth));
    EXPECT_EQ(c.format.row_size_in_bytes(c.width), c.row_size);
    EXPECT_EQ(c.format.aligned_row_pitch(c.width), c.row_pitch);
    EXPECT_EQ(c.format.size_in_bytes(c.width, c.height), c.size);
    EXPECT_EQ(c.format.footprint_size_in_bytes(c.width, c.height, c.depth), c.footprint);
  }
}

TEST(TextureFormat, NamesAndChannels) {
  EXPECT_EQ(fmt::format("{}", TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb)), "Compressed(Bc7RgbaSrgb)");
  EXPECT_EQ(TextureFormat::R11g11b10Ufloat.name(), "R11g11b10Ufloat");
  EXPECT_EQ(TextureFormat::R11g11b10Ufloat.channel_count(), 3);
  EXPECT_EQ(TextureFormat::compressed(CompressedFormat::Bc5Rg).channel_count(), 2);
  EXPECT_EQ(TextureFormat::compressed(CompressedFormat::Bc5Rg).block_size_in_bytes(), 16u);
  EXPECT_EQ(channel_count_error_text(TextureFormat::Nv12.channel_count().error()),
            "Texture format NV12 is planar; query its planes individually does not support channel counting queries");
  EXPECT_EQ(TextureFormat::super_compressed(SuperCompressedFormat::Etc1S).channel_count().error().reason,
            "Super compressed textures do not have channels");
  // The shared-exponent format: one 32-bit word of three channels, sampled
  // only, and in memory only (after every stored variant).
  EXPECT_EQ(TextureFormat::E5b9g9r9Ufloat.name(), "E5b9g9r9Ufloat");
  EXPECT_EQ(TextureFormat::E5b9g9r9Ufloat.channel_count(), 3);
  EXPECT_EQ(TextureFormat::E5b9g9r9Ufloat.block_size_in_bytes(), 4u);
  EXPECT_FALSE(TextureFormat::E5b9g9r9Ufloat.supports_storage());
  EXPECT_FALSE(TextureFormat::E5b9g9r9Ufloat.is_stored());
  EXPECT_TRUE(TextureFormat::compressed(CompressedFormat::Etc2EacRgbaSrgb).is_stored());
  EXPECT_TRUE(TextureFormat::Nv12.is_stored());
  EXPECT_GT(std::to_underlying(TextureFormat::Kind::E5b9g9r9Ufloat),
            std::to_underlying(TextureFormat::Kind::Compressed));
  EXPECT_TRUE(TextureFormat::R8g8b8a8UnormUnswizzled.is_unswizzled());
  EXPECT_FALSE(TextureFormat::R8g8b8a8Unorm.is_unswizzled());
}

TEST(TextureFormatDeathTest, QueriesThatMakeNoSense) {
  const TextureFormat uastc = TextureFormat::super_compressed(SuperCompressedFormat::Uastc4x4);
  EXPECT_DEATH(uastc.block_size_in_bytes(), "not implemented: Super compressed textures don't have a format size");
  EXPECT_DEATH(uastc.aligned_slice_size(4, 4),
               "not yet implemented: We currently do not support super compressed texture usage on the GPU\\. Thus, "
               "calculating the size of a super compressed texture is also not supported\\.");
  EXPECT_DEATH(TextureFormat::D32Float.channel_count(), "not yet implemented: Depth textures don't support channels");
}

TEST(TextureFormat, MipChain) {
  EXPECT_EQ(mip_level_count(0, 0), 0u);
  EXPECT_EQ(mip_level_count(1, 1), 1u);
  EXPECT_EQ(mip_level_count(256, 1), 9u);
  EXPECT_EQ(mip_level_count(255, 3), 8u);
  EXPECT_EQ(mip_extent(16, 4, 3), (MipExtent{2, 1}));
  EXPECT_EQ(mip_extent(16, 4, 40), (MipExtent{1, 1}));
}

TEST(TextureFormat, TranscodeTargetTable) {
  using C = CompressedFormat;
  const auto bc = [](C c) { return TextureFormat::compressed(c); };
  struct Case {
    std::uint8_t profile_class;
    BlockCompressionFamily family;
    bool allow;
    TextureFormat expected;
  };
  const Case cases[] = {
      {0, BlockCompressionFamily::Bc, false, TextureFormat::R8g8b8a8UnormSrgb},
      {2, BlockCompressionFamily::Bc, false, TextureFormat::R8g8b8a8Unorm},
      {1, BlockCompressionFamily::Etc2, true, bc(C::Etc2EacRgbaSrgb)},
      {7, BlockCompressionFamily::Etc2, true, bc(C::Etc2EacRgbaLinear)},
      {1, BlockCompressionFamily::Bc, true, bc(C::Bc7RgbaSrgb)},
      {4, BlockCompressionFamily::Bc, true, bc(C::Bc4R)},
      {5, BlockCompressionFamily::Bc, true, bc(C::Bc7RgbaLinear)},
      {8, BlockCompressionFamily::Bc, true, bc(C::Bc7RgbaLinear)},
      {3, BlockCompressionFamily::Bc, true, bc(C::Bc5Rg)},
      {7, BlockCompressionFamily::Bc, true, bc(C::Bc5Rg)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("class {} allow {}", c.profile_class, c.allow));
    EXPECT_EQ(transcode_target({c.profile_class, std::nullopt}, c.family, c.allow), c.expected);
  }
  // Class 9 takes the profile's own format whatever the other inputs say.
  EXPECT_EQ(transcode_target({9, TextureFormat::R16Uint}, BlockCompressionFamily::Bc, true), TextureFormat::R16Uint);
}

TEST(Vendor, PciVendorIdTable) {
  struct Case {
    std::uint32_t id;
    VendorIdSource source;
    std::string display;
    std::string_view serialised;
  };
  const Case cases[] = {
      {0x10DE, VendorIdSource::Dx12, "Nvidia", "Nvidia"},
      {0x1002, VendorIdSource::Vulkan, "Amd", "Amd"},
      {0x8086, VendorIdSource::Dx12, "Intel", "Intel"},
      {0x13B5, VendorIdSource::Vulkan, "Arm", "Arm"},
      {kBrenholdPciVendorId, VendorIdSource::Vulkan, "Brenhold", "Brenhold"},
      {0x10005, VendorIdSource::Vulkan, "LLVMpipe", "LlvmPipe"},
      {0x10005, VendorIdSource::Dx12, "Unknown 0x10005", ""},
      {0xABCD, VendorIdSource::Vulkan, "Unknown 0xabcd", ""},
  };
  for (const Case& c : cases) {
    const Vendor vendor = Vendor::from_pci_vendor_id(c.id, c.source);
    EXPECT_EQ(fmt::format("{}", vendor), c.display);
    EXPECT_EQ(vendor.serialised_name(), c.serialised);
  }
}

}  // namespace
