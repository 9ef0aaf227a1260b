/*
 * Checks the value types that describe resources: packed handles, texture descriptions with their
 * upload layout and validation, texture boxes, geometry flags and push constants. Most tests loop
 * over a table of inputs with hand-computed results, so a change of bit layout or alignment shows
 * up as a wrong number. Broken preconditions are tested as program ends with fixed messages, while
 * validate() returns its error as text and an out-of-range mip size query logs and gives 0. The
 * r8() helper supplies the small base description that the layout tests adjust.
 */
#include <tavik_foundation/testing/log_capture.hpp>
#include <tavik_render_backend_api/geometry.hpp>
#include <tavik_render_backend_api/handle.hpp>
#include <tavik_render_backend_api/push_constants.hpp>
#include <tavik_render_backend_api/resource_desc.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tavik_render_backend_api;

// The word holds the version from bit 26 up, the read-write flag in bit 25, the tag in bits 23 and
// 24, and the index in the low 23 bits. Version 2, tag 1 and index 5 give 0x08000000 + 0x00800000
// + 5 = 0x08800005. Each row is packed and then unpacked again.
TEST(RenderResourceHandle, PackUnpackTable) {
  struct Case {
    std::uint8_t version;
    RenderResourceTag tag;
    std::uint32_t index;
    AccessType access;
    std::uint32_t word;
  };
  const Case cases[] = {
      {0, RenderResourceTag::Tlas, 0, AccessType::ReadOnly, 0x00000000},
      {2, RenderResourceTag::Buffer, 5, AccessType::ReadOnly, 0x08800005},
      {1, RenderResourceTag::Texture, 7, AccessType::ReadWrite, 0x07000007},
      {63, RenderResourceTag::Texture, (1u << 23) - 1, AccessType::ReadWrite, 0xFF7FFFFF},
  };
  for (const Case& c : cases) {
    const auto handle = RenderResourceHandle::make(c.version, c.tag, c.index, c.access);
    EXPECT_EQ(handle.raw(), c.word);
    EXPECT_TRUE(handle.is_valid());
    const auto back = RenderResourceHandle::from_raw(c.word);
    EXPECT_EQ(back.version(), c.version);
    EXPECT_EQ(back.tag(), c.tag);
    EXPECT_EQ(back.index(), c.index);
    EXPECT_EQ(back.access_type(), c.access);
  }
  // All ones is the invalid word. Its tag bits read 3, which names no tag, so valid parts never
  // pack to it. The all-zero word is a valid handle, as the first row above shows; zeroed memory
  // is therefore not an invalid handle.
  EXPECT_FALSE(RenderResourceHandle::from_raw(0xFFFFFFFF).is_valid());
  EXPECT_FALSE(RenderResourceHandle().is_valid());
  EXPECT_EQ(RenderResourceHandle::from_raw(0xFFFFFFFF).debug_text(), "RenderResourceHandle (invalid)");
  EXPECT_EQ(RenderResourceHandle::make(2, RenderResourceTag::Buffer, 5, AccessType::ReadOnly).debug_text(),
            "RenderResourceHandle { version: 2, tag: Buffer, access_type: ReadOnly, index: 5 }");
  // Only the index bits change.
  EXPECT_EQ(RenderResourceHandle::from_raw(0xFF7FFFFF).with_index(3).raw(), 0xFF000003u);
}

TEST(RenderResourceHandleDeathTest, BrokenPreconditions) {
  // Six bits hold versions up to 63, and 23 bits hold indexes up to (1 << 23) - 1. Both calls go
  // one past the end.
  EXPECT_DEATH(RenderResourceHandle::make(64, RenderResourceTag::Buffer, 0, AccessType::ReadOnly),
               "assertion failed: version < 64");
  EXPECT_DEATH(RenderResourceHandle::make(0, RenderResourceTag::Buffer, 1u << 23, AccessType::ReadOnly),
               "assertion failed: index < \\(1 << 23\\)");
  // Both tag bits are set in this word. from_raw() takes it without a check; with_index() is what
  // finds the bad tag.
  EXPECT_DEATH(RenderResourceHandle::from_raw(0x01800000).with_index(1),
               "RenderResourceHandle corrupt: invalid tag \\(3\\)");
  // Tag and index are both wrong here, and the tag has to be reported first.
  EXPECT_DEATH(RenderResourceHandle::from_raw(0x01800000).with_index(1u << 23), "invalid tag \\(3\\)");
}

// One byte per texel keeps the expected sizes easy to work out by hand. Fields not set here keep
// their defaults, and tests change them afterwards.
TextureCreateDesc r8(std::uint32_t width, std::uint32_t height, std::uint32_t mips) {
  TextureCreateDesc desc;
  desc.format = TextureFormat::R8Unorm;
  desc.width = width;
  desc.height = height;
  desc.mip_levels = mips;
  return desc;
}

// Mips start at multiples of 512, but the last one is not padded: three 1-byte mips sit at 0, 512
// and 1024, so the total is 1025. With one mip the size is just 1.
TEST(TextureCreateDesc, UploadLayout) {
  const TextureCreateDesc one_pixel = r8(1, 1, 3);
  EXPECT_EQ(one_pixel.size_in_bytes(), 1025u);
  EXPECT_EQ(one_pixel.mip_level_offset_in_bytes(0), 0u);
  EXPECT_EQ(one_pixel.mip_level_offset_in_bytes(1), 512u);
  EXPECT_EQ(one_pixel.mip_level_offset_in_bytes(2), 1024u);
  EXPECT_EQ(r8(1, 1, 1).size_in_bytes(), 1u);

  // 65x2 RGBA8: mip 0 is 512 + 260, mip 1 (32x1) is 128, starting at 1024.
  TextureCreateDesc rgba = r8(65, 2, 2);
  rgba.format = TextureFormat::R8g8b8a8Unorm;
  // A row is 65 * 4 = 260 bytes, and the step to the next row is rounded up to a multiple of 256,
  // here 512. The last row keeps its 260 bytes, so the mip takes 772.
  EXPECT_EQ(rgba.mip_level_size_in_bytes(0), 772u);
  EXPECT_EQ(rgba.size_in_bytes(), 1024u + 128u);

  // Cleared first so that the count of one record below belongs to the query for the missing mip
  // alone.
  auto& logs = tavik_foundation::testing::capture_logs();
  logs.clear();
  // Mips 0 to 2 exist. Asking for number 3 gives 0 and a log record, and the program goes on.
  EXPECT_EQ(one_pixel.mip_level_size_in_bytes(3), 0u);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].message, "Trying to query a size of mip_level that does not exist in this texture");
  EXPECT_EQ(logs.records()[0].target, "tavik_render_backend_api");
}

// Every (mip, layer) image gets its own 512-aligned slot, mips outermost.
TEST(TextureCreateDesc, LayeredUploadLayoutTable) {
  // mip_offsets needs one entry per mip, since the loop indexes it by mip. The layer count is an
  // expected result, not an input: the description derives 6 from the cube type.
  struct Case {
    TextureType type;
    TextureFormat format;
    std::uint32_t width;
    std::uint32_t mips;
    std::uint32_t layers;
    std::vector<std::uint64_t> mip_offsets;
    std::uint64_t size;
  };
  // In the last row a 784-byte face takes a 1024-byte slot, so six faces end at 6144, where mip 1
  // starts. Its 264-byte faces take 512 each; the sixth begins at 6144 + 5 * 512 = 8704 and adds
  // its unpadded 264 bytes.
  const Case cases[] = {
      {TextureType::Type1d, TextureFormat::R8Unorm, 1, 3, 1, {0, 512, 1024}, 1025},
      {TextureType::Type2d, TextureFormat::R8Unorm, 1, 3, 1, {0, 512, 1024}, 1025},
      {TextureType::Type3d, TextureFormat::R8Unorm, 1, 1, 1, {0}, 1},
      // Six 1-byte faces at 0..2560, then the next mip's faces from 3072 to 5632.
      {TextureType::TypeCube, TextureFormat::R8Unorm, 1, 2, 6, {0, 3072}, 5633},
      // 4x4 RGBA8 faces take 784 bytes (three 256-byte rows and one of 16), 2x2 faces 264.
      {TextureType::TypeCube, TextureFormat::R8g8b8a8Unorm, 4, 2, 6, {0, 6144}, 8704 + 264},
  };
  for (const Case& c : cases) {
    // Width serves as height too, so the table describes square images only.
    TextureCreateDesc desc = r8(c.width, c.width, c.mips);
    desc.texture_type = c.type;
    desc.format = c.format;
    SCOPED_TRACE(desc.debug_text());
    EXPECT_EQ(desc.array_layers(), c.layers);
    for (std::uint32_t mip = 0; mip < c.mips; ++mip) EXPECT_EQ(desc.mip_level_offset_in_bytes(mip), c.mip_offsets[mip]);
    EXPECT_EQ(desc.size_in_bytes(), c.size);
  }
}

TEST(TextureCreateDesc, ValidationTable) {
  const ClearValue color = ColorClearValue{};
  const ClearValue depth = DepthClearValue{};
  struct Case {
    TextureUsage usage;
    TextureType type;
    TextureFormat format;
    std::vector<TextureFormat> castable;
    std::optional<ClearValue> clear;
    std::string_view error;  // empty: valid
  };
  // Storage is allowed if the main format or a castable one supports it, which is why the second
  // row passes. A render target requires a color clear value; depth and stencil may go without
  // one, but a given value must be of the depth kind. The 3D depth row also carries a color value,
  // yet the texture type is the error reported, so the order of the checks matters.
  const Case cases[] = {
      {TextureUsage::STORAGE,
       TextureType::Type2d,
       TextureFormat::R8g8b8a8UnormSrgb,
       {},
       {},
       "`TextureUsage::STORAGE` flag was specified, but neither the main format or any castable format provided "
       "supports this operation"},
      {TextureUsage::STORAGE,
       TextureType::Type2d,
       TextureFormat::R8g8b8a8UnormSrgb,
       {TextureFormat::R8g8b8a8Unorm},
       {},
       ""},
      {TextureUsage::RENDER_TARGET | TextureUsage::DEPTH,
       TextureType::Type2d,
       TextureFormat::R8Unorm,
       {},
       color,
       "Cannot combine TextureUsage RENDER_TARGET with DEPTH nor STENCIL"},
      {TextureUsage::RENDER_TARGET,
       TextureType::Type3d,
       TextureFormat::R8Unorm,
       {},
       color,
       "Expecting 2D TextureType when the usage is `RENDER_TARGET`"},
      {TextureUsage::RENDER_TARGET,
       TextureType::Type2d,
       TextureFormat::R8Unorm,
       {},
       {},
       "Expecting `Color` clear value when the usage is `RENDER_TARGET`"},
      {TextureUsage::RENDER_TARGET, TextureType::Type2d, TextureFormat::R8Unorm, {}, color, ""},
      {TextureUsage::DEPTH, TextureType::Type2d, TextureFormat::D32Float, {}, {}, ""},
      {TextureUsage::DEPTH,
       TextureType::Type3d,
       TextureFormat::D32Float,
       {},
       color,
       "Expecting 2D TextureType when the usage is `DEPTH` or `STENCIL`"},
      {TextureUsage::STENCIL,
       TextureType::Type2d,
       TextureFormat::D32FloatS8x24Uint,
       {},
       color,
       "Expecting `Depth` clear value when the usage is `DEPTH` or `STENCIL`"},
      {TextureUsage::STENCIL, TextureType::Type2d, TextureFormat::D32FloatS8x24Uint, {}, depth, ""},
  };
  for (const Case& c : cases) {
    TextureCreateDesc desc;
    desc.usage = c.usage;
    desc.texture_type = c.type;
    desc.format = c.format;
    desc.castable_formats = c.castable;
    desc.clear_value = c.clear;
    const auto result = desc.validate();
    SCOPED_TRACE(desc.debug_text());
    if (c.error.empty()) {
      // gtest evaluates the streamed part only when the expectation fails, so error() is not
      // called on a result that holds a value.
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(TextureCreateDescDeathTest, CreationChecksAndViews) {
  // A planar format refuses castable formats outright, whatever they are.
  TextureCreateDesc planar;
  planar.format = TextureFormat::Nv12;
  planar.castable_formats = {TextureFormat::R8Unorm};
  EXPECT_DEATH(require_valid_texture_desc("video frame", planar),
               "`video frame` in the planar format Nv12 cannot have castable formats");
  TextureCreateDesc target;
  target.usage = TextureUsage::RENDER_TARGET;
  // The text from validate() is passed on with the resource name in front of it.
  EXPECT_DEATH(require_valid_texture_desc("hdr", target),
               "TextureCreateDesc invalid for `hdr`: Expecting `Color` clear value");

  TextureCreateDesc viewable;
  // With no castable formats there is nothing to index, and the lookup ends the program before
  // comparing formats.
  EXPECT_DEATH(castable_format_index(viewable, TextureFormat::R8Unorm),
               "assertion failed: !self.desc.castable_formats.is_empty\\(\\)");
  // The result is the position in this list. The sRGB and linear variants of one compressed format
  // count as different, so the linear one is not found.
  viewable.castable_formats = {TextureFormat::R8Unorm, TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb)};
  EXPECT_EQ(castable_format_index(viewable, TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb)), 1u);
  EXPECT_DEATH(castable_format_index(viewable, TextureFormat::compressed(CompressedFormat::Bc7RgbaLinear)),
               "Resource was not created with this castable format");

  // One byte more than the limit, which is the largest signed 32-bit value.
  EXPECT_DEATH(require_buffer_size_within_limit("huge", 2'147'483'648),
               "Buffer size 2147483648 for buffer huge exceeded limit of 2,147,483,647 bytes");
}

TEST(TextureBox, FromMipAndSize) {
  TextureCreateDesc desc = r8(8, 3, 3);
  desc.depth = 4;
  // Each extent is halved per mip and never falls below 1: at mip 2, 8 gives 2, 3 gives 1 and
  // depth 4 gives 1.
  EXPECT_EQ(TextureBox::from_mip(desc, 2), (TextureBox{0, 0, 0, 2, 1, 1}));
  // Texels, not 4x4 blocks, for block formats too.
  EXPECT_EQ((TextureBox{0, 0, 0, 4, 4, 1}).size_in_bytes(TextureFormat::compressed(CompressedFormat::Bc7RgbaSrgb)),
            256u);
  // Start and end are both 3 on the first axis, so the box is empty; the end is exclusive.
  EXPECT_EQ((TextureBox{3, 0, 0, 3, 4, 1}).size_in_bytes(TextureFormat::R8g8b8a8Unorm), 0u);
  // An inverted box holds nothing instead of wrapping around.
  EXPECT_EQ((TextureBox{4, 0, 0, 2, 4, 1}).size_in_bytes(TextureFormat::R8g8b8a8Unorm), 0u);
  // Stricter than the mip size query, which logs and returns 0 for a missing mip.
  EXPECT_DEATH(TextureBox::from_mip(desc, 3), "Cannot create texture box for mip which does not exist in texture");
}

// Known bits are written by name and the unknown rest as one hex number: 5 is bit 1 by name plus
// 0x4. With no known bit the number stands alone, and no bits at all still give text.
TEST(GeometryFlags, TextTable) {
  EXPECT_EQ(flags_text(static_cast<GeometryFlags>(3)), "NON_OPAQUE | NO_DUPLICATE_ANYHIT");
  EXPECT_EQ(flags_text(static_cast<GeometryFlags>(5)), "NON_OPAQUE | 0x4");
  EXPECT_EQ(flags_text(static_cast<GeometryFlags>(8)), "0x8");
  EXPECT_EQ(flags_text(GeometryFlags::None), "0x0");
  EXPECT_NE(TriangleGeometryCreateDesc{}.debug_text().find("index_format: None,"), std::string::npos);
  TriangleGeometryCreateDesc indexed;
  indexed.index_format = IndexFormat::Uint16;
  EXPECT_NE(indexed.debug_text().find("index_format: Some(Uint16),"), std::string::npos);
}

// Up to six words are stored inline. Longer lists stay readable through words(), but they cannot
// be turned into the six slots.
TEST(PushConstants, InlineUpToSixWords) {
  const std::uint32_t six[] = {1, 2, 3, 4, 5, 6};
  const std::uint32_t seven[] = {1, 2, 3, 4, 5, 6, 7};
  const PushConstants inline_words(six);
  EXPECT_TRUE(inline_words.is_inline());
  EXPECT_EQ(push_constant_slots(inline_words.words())[5], 6u);
  const std::uint32_t two[] = {9, 8};
  // Unused slots are filled with zeros, so two words give a fully defined array.
  EXPECT_EQ(push_constant_slots(PushConstants(two).words()), (std::array<std::uint32_t, 6>{9, 8, 0, 0, 0, 0}));
  const PushConstants long_words(seven);
  EXPECT_FALSE(long_words.is_inline());
  EXPECT_EQ(long_words.words().size(), 7u);
  // The seventh word has index 6, the first that falls outside the slots.
  EXPECT_DEATH(push_constant_slots(long_words.words()), "index out of bounds: the len is 6 but the index is 6");
}

}  // namespace
