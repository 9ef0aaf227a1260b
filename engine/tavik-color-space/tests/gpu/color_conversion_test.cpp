/*
 * Runs the texture data converter on the GPU inside a render graph pass and compares the pixels
 * read back with the same conversion computed on the CPU. The fixture's convert() imports a source
 * texture, records the conversion in a custom pass, runs the graph and hands back the converted
 * texture or the refusal text. The tests then read that texture back as packed bytes and decode
 * them by target format: half floats, 8-bit codes, 32-bit integers or planes of 16-bit samples.
 * The converter lives in the fixture, so conversions within one test share its caches, and several
 * tests count the cached uploads afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "tavik_color_space/color_space.hpp"
#include "tavik_color_space/output_transform.hpp"
#include "tavik_color_space/testing/frames.hpp"
#include "tavik_color_space/testing/reference.hpp"
#include "tavik_color_space/texture_data_converter.hpp"
#include "tavik_color_space/texture_data_format.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_color_space {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using tavik_color_space_api::LmtVariant;
using testing::Rgb;

constexpr ColorSpace kSrgb = ColorSpace::display_referred(DisplayColorSpace::Srgb);
constexpr ColorSpace kDisplayP3 = ColorSpace::display_referred(DisplayColorSpace::DisplayP3);
constexpr ColorSpace kHdr10 = ColorSpace::display_referred(DisplayColorSpace::Hdr10);

// Every value a multiple of 1/8 or 1/16, so the half-float source holds it exactly.
Rgb test_pixel(std::uint32_t x, std::uint32_t y) { return {x / 8.0, y / 16.0, ((x * 3 + y) % 9) / 8.0}; }

// 13 x 11 pixels need 2 x 2 groups, which span 16 x 16, so the right and bottom groups are only
// partly covered. A group count rounded down would leave columns 8 to 12 and rows 8 to 10
// unwritten.
constexpr std::uint32_t kWidth = 13;  // neither extent a multiple of the 8x8 groups
constexpr std::uint32_t kHeight = 11;

// A texel is four 16-bit channels, 8 bytes, and rows carry no padding, so channel 2 of texel 14
// starts at byte 14 * 8 + 2 * 2 = 116. Copying with memcpy avoids reading a _Float16 through a
// byte pointer of unknown alignment.
double half_at(const std::vector<std::byte>& bytes, std::size_t texel, int channel) {
  _Float16 value;
  std::memcpy(&value, bytes.data() + texel * 8 + channel * 2, 2);
  return static_cast<double>(value);
}

// The built-in output transform of `display` applied on the CPU to ACEScg.
Rgb displayed(DisplayColorSpace display, const Rgb& acescg) {
  // The process list takes ACEScct and not linear values, so the pixel is encoded first. The list
  // is dereferenced without a test, so `display` has to be a space with a built-in transform.
  return testing::apply_process_list(*output_transform_process_list(display), testing::acescct_encode(acescg));
}

class ColorConversionGpu : public rg::gpu_testing::GpuFrameTest {
 protected:
  // Runs the conversion as a custom pass of a render graph and waits for it.
  std::expected<std::shared_ptr<api::Texture>, std::string> convert(const std::shared_ptr<api::Texture>& source,
                                                                    const TextureDataFormat& from,
                                                                    const TextureDataFormat& to) {
    rg::RenderGraph graph = new_graph();
    auto imported = graph.import_texture(source);
    // The outer optional tells a pass that did not run from a conversion that was refused. The
    // lambda fills it by reference, which works because run() executes the graph before this
    // function returns.
    std::optional<std::expected<std::shared_ptr<api::Texture>, std::string>> result;
    // read() declares the access to the graph, while the converter is given `source` itself; the
    // bindings and constants offered to the pass go unused.
    rg::PassBuilder(graph, "Export conversion")
        .read(imported)
        .root_marker(1)
        .custom([&](std::span<const rg::Binding>, std::span<const std::uint32_t>, rg::CustomPassContext& context) {
          result = converter_.convert_colors(context.device, context.command_buffer, shaders(), source, from, to);
        });
    run(rg::compile(std::move(graph)));
    if (!result) return std::unexpected(std::string("the conversion pass did not run"));
    return *result;
  }

  std::shared_ptr<api::Texture> frame() { return testing::make_acescg_frame(device(), kWidth, kHeight, test_pixel); }

  // The common starting point for the tests, which copy it and change the fields they need. The
  // empty last field means that the data carries no look.
  static TextureDataFormat acescg() {
    return {TextureFormat::R16g16b16a16Sfloat, kAcesCg, ColorModel::Rgb, std::nullopt};
  }

  // GoogleTest builds a new fixture object for each test, so the cache counts start from zero
  // there and add up over the convert() calls within that test.
  TextureDataConverter converter_;
};

TEST_F(ColorConversionGpu, RgbTargetsMatchTheCpuReference) {
  struct Case {
    ColorSpace space;
    TextureFormat format;
    double tolerance;  // in the stored unit
  };
  // The 8-bit target may be off by one code, and the linear scene spaces get twice the allowance
  // of the encoded ones. The integer target has no absolute allowance, which leaves the relative
  // 1e-3 used below: far less than 1 for stored values up to 2, so those integers have to be
  // equal.
  const Case cases[] = {
      {kSrgb, TextureFormat::R8g8b8a8Unorm, 1.0},
      {kDisplayP3, TextureFormat::R16g16b16a16Sfloat, 2e-3},
      {kHdr10, TextureFormat::R16g16b16a16Sfloat, 2e-3},
      {ColorSpace::scene_referred(SceneColorSpace::AcesCc), TextureFormat::R16g16b16a16Sfloat, 2e-3},
      {ColorSpace::scene_referred(SceneColorSpace::AcesCct), TextureFormat::R16g16b16a16Sfloat, 2e-3},
      {ColorSpace::scene_referred(SceneColorSpace::Aces2065_1), TextureFormat::R16g16b16a16Sfloat, 4e-3},
      {ColorSpace::scene_referred(SceneColorSpace::LinearSrgb), TextureFormat::R16g16b16a16Sfloat, 4e-3},
      {kAcesCg, TextureFormat::R32g32b32a32Uint, 0.0},
  };
  auto source = frame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.space.debug_text());
    TextureDataFormat target = acescg();
    target.color_space = c.space;
    target.format = c.format;
    auto converted = convert(source, acescg(), target);
    ASSERT_TRUE(converted.has_value()) << converted.error();
    ASSERT_EQ((*converted)->desc().format, c.format);
    const auto bytes = testing::read_back_packed(device(), *converted);
    ASSERT_EQ(bytes.size(), kWidth * kHeight * c.format.block_size_in_bytes());
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        const std::size_t texel = y * kWidth + x;
        const Rgb input = test_pixel(x, y);
        // Display spaces are held against the output transform, other spaces against a scene
        // encoding. The second branch dereferences scene() unchecked, so a space in the table has
        // to fill one of the two.
        const Rgb expected = c.space.display() ? displayed(*c.space.display(), input)
                                               : testing::apply_scene_encoding(*c.space.scene(), input);
        for (int ch = 0; ch < 3; ++ch) {
          double actual = 0;
          double wanted = expected[ch];
          if (c.format == TextureFormat::R8g8b8a8Unorm) {
            actual = static_cast<double>(bytes[texel * 4 + ch]);
            // The reference is brought to the codes the texture stores: 1.2 is clamped and becomes
            // 255, and 0.5 becomes round(127.5) = 128.
            wanted = std::round(std::clamp(wanted, 0.0, 1.0) * 255.0);
          } else if (c.format == TextureFormat::R32g32b32a32Uint) {
            std::uint32_t value;
            std::memcpy(&value, bytes.data() + texel * 16 + ch * 4, 4);
            actual = value;
            // Integer targets hold the value rounded half up, with negatives raised to 0: 1.5
            // gives floor(2.0) = 2 and 0.375 gives 0.
            wanted = std::floor(std::max(wanted, 0.0) + 0.5);
          } else {
            actual = half_at(bytes, texel, ch);
          }
          // The relative part follows the spacing of half floats, which grows with the value. For
          // an 8-bit code of 200 the limit is 1.2, so a difference of one code passes and a
          // difference of two fails.
          ASSERT_NEAR(actual, wanted, c.tolerance + std::abs(wanted) * 1e-3)
              << "pixel " << x << "," << y << " channel " << ch;
        }
      }
    }
  }
  // The five scene-referred cases need no output transform and add nothing to this count.
  EXPECT_EQ(converter_.cached_transform_count(), 3u);  // one upload per display space
  EXPECT_EQ(converter_.cached_lmt_count(), 0u);
}

// The result is read as consecutive planes and not as RGBA texels. With n = 143 pixels, Y fills
// samples 0 to 142, Cb 143 to 285, Cr 286 to 428, and samples 429 to 571 have to be zero.
TEST_F(ColorConversionGpu, YCbCrPlanesMatchTheCpuReference) {
  auto source = frame();
  for (DisplayColorSpace display : {DisplayColorSpace::Srgb, DisplayColorSpace::Hdr10}) {
    SCOPED_TRACE(debug_name(display));
    TextureDataFormat target{TextureFormat::R16g16b16a16Uint, ColorSpace::display_referred(display), ColorModel::YCbCr,
                             std::nullopt};
    auto converted = convert(source, acescg(), target);
    ASSERT_TRUE(converted.has_value()) << converted.error();
    const auto bytes = testing::read_back_packed(device(), *converted);
    std::vector<std::uint16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    const std::size_t n = kWidth * kHeight;
    ASSERT_EQ(samples.size(), 4 * n);
    for (std::size_t i = 0; i < n; ++i) {
      // The sample index is turned back into a pixel row by row: i = 30 is x = 30 % 13 = 4 and y =
      // 30 / 13 = 2.
      const Rgb encoded = displayed(
          display, test_pixel(static_cast<std::uint32_t>(i % kWidth), static_cast<std::uint32_t>(i / kWidth)));
      // The display values pass through a half-float texture before the second pass.
      const Rgb stored{static_cast<double>(static_cast<_Float16>(encoded[0])),
                       static_cast<double>(static_cast<_Float16>(encoded[1])),
                       static_cast<double>(static_cast<_Float16>(encoded[2]))};
      const auto expected = testing::rgb_to_ycbcr(stored, ycbcr_conversion_data(display));
      EXPECT_NEAR(samples[i], expected.y, 1) << i;
      EXPECT_NEAR(samples[n + i], expected.cb, 1) << i;
      EXPECT_NEAR(samples[2 * n + i], expected.cr, 1) << i;
      EXPECT_EQ(samples[3 * n + i], 0) << "the last quarter carries nothing";
    }
  }
}

// With R = G = B both colour differences vanish, so Cb and Cr have to be exactly 512 whatever luma
// weights a display uses. The ramp runs from 0 to 26 / 16 = 1.625, so values above 1 are covered
// as well.
TEST_F(ColorConversionGpu, GreyGivesChromaMidpoint) {
  auto grey = testing::make_acescg_frame(device(), 9, 3, [](std::uint32_t x, std::uint32_t y) {
    const double v = (x + 9 * y) / 16.0;
    return Rgb{v, v, v};
  });
  for (DisplayColorSpace display : {DisplayColorSpace::Srgb, DisplayColorSpace::DisplayP3, DisplayColorSpace::Hdr10}) {
    // The display matrices keep grey grey only up to their rounding, so the
    // grey is made in the display space itself.
    TextureDataFormat source{TextureFormat::R16g16b16a16Sfloat, ColorSpace::display_referred(display), ColorModel::Rgb,
                             std::nullopt};
    // Source and target share the colour space, so no output transform can disturb the grey; the
    // colour model and the stored format are what change.
    TextureDataFormat target{TextureFormat::R16g16b16a16Uint, source.color_space, ColorModel::YCbCr, std::nullopt};
    auto converted = convert(grey, source, target);
    ASSERT_TRUE(converted.has_value()) << converted.error();
    const auto bytes = testing::read_back_packed(device(), *converted);
    std::vector<std::uint16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), bytes.size());
    // 9 x 3 pixels, which puts Cb in samples 27 to 53 and Cr in 54 to 80.
    const std::size_t n = 27;
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(samples[n + i], 512) << debug_name(display) << " pixel " << i;
      EXPECT_EQ(samples[2 * n + i], 512) << debug_name(display) << " pixel " << i;
    }
  }
}

TEST_F(ColorConversionGpu, LmtIsAppliedOnceAndCached) {
  auto source = frame();
  TextureDataFormat target = acescg();
  target.color_space = kSrgb;
  target.format = TextureFormat::R8g8b8a8Unorm;
  // Converted before the look is set, as the ungraded frame to compare with. It also brings in the
  // sRGB output transform that the two graded conversions reuse, which is why the transform count
  // below is 1 after three conversions.
  auto plain = convert(source, acescg(), target);
  ASSERT_TRUE(plain.has_value()) << plain.error();
  target.lmt = LmtVariant::Arri;
  auto first = convert(source, acescg(), target);
  auto second = convert(source, acescg(), target);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(converter_.cached_lmt_count(), 1u);
  EXPECT_EQ(converter_.cached_transform_count(), 1u);
  // The look changes the frame, and both conversions give the same pixels.
  EXPECT_NE(testing::read_back_packed(device(), *first), testing::read_back_packed(device(), *plain));
  EXPECT_EQ(testing::read_back_packed(device(), *first), testing::read_back_packed(device(), *second));

  // Data that already carries the look converts without a second application.
  TextureDataFormat graded = acescg();
  graded.lmt = LmtVariant::Arri;
  TextureDataConverter fresh;
  // converter_ starts empty after the swap, so the look count below speaks of this one conversion.
  // The used converter, now in `fresh`, keeps its resources until the test ends.
  std::swap(fresh, converter_);
  auto regraded = convert(source, graded, target);
  ASSERT_TRUE(regraded.has_value()) << regraded.error();
  EXPECT_EQ(converter_.cached_lmt_count(), 0u);
}

TEST_F(ColorConversionGpu, EncodedSceneSpaceKeepsItsValuesWhenOnlyTheFormatChanges) {
  // Already ACEScc data, converted to ACEScc in another format: no second encoding.
  auto source = frame();
  const ColorSpace acescc = ColorSpace::scene_referred(SceneColorSpace::AcesCc);
  TextureDataFormat from = acescg();
  from.color_space = acescc;
  TextureDataFormat to = from;
  to.format = TextureFormat::R32g32b32a32Uint;
  auto converted = convert(source, from, to);
  ASSERT_TRUE(converted.has_value()) << converted.error();
  const auto bytes = testing::read_back_packed(device(), *converted);
  for (std::uint32_t x = 0; x < kWidth; ++x) {
    std::uint32_t red;
    std::memcpy(&red, bytes.data() + x * 16, 4);
    // Red in row 0 is x / 8, stored rounded half up: x = 12 gives 1.5 and so 2. Encoded a second
    // time, 1.5 would become about 0.59 and be stored as 1.
    EXPECT_EQ(red, static_cast<std::uint32_t>(std::floor(x / 8.0 + 0.5))) << x;
  }
}

TEST_F(ColorConversionGpu, BgrSourceHasRedAndBlueExchanged) {
  api::TextureCreateDesc desc;
  desc.format = TextureFormat::B8g8r8a8Unorm;
  desc.usage = api::TextureUsage::SAMPLED;
  desc.width = 4;
  desc.height = 1;
  std::vector<std::byte> bytes(desc.size_in_bytes());
  // Sixteen different bytes, from 3 in steps of 16 up to 243, so an exchange of channels or texels
  // shows in the comparison.
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<std::byte>(i * 16 + 3);
  auto source = device().create_texture_with_data("BGR frame", desc, bytes);
  TextureDataFormat from{TextureFormat::B8g8r8a8Unorm, kSrgb, ColorModel::Bgr, std::nullopt};
  TextureDataFormat to{TextureFormat::R8g8b8a8Unorm, kSrgb, ColorModel::Rgb, std::nullopt};
  auto converted = convert(source, from, to);
  ASSERT_TRUE(converted.has_value()) << converted.error();
  // The sampler reads the BGRA texels as R, G, B, A; a BGR model says those
  // channels hold blue, green, red, so they are exchanged back, which puts the
  // bytes out in their stored order.
  const auto out = testing::read_back_packed(device(), *converted);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), bytes.begin()));
}

TEST_F(ColorConversionGpu, RefusalsRecordNothing) {
  auto source = frame();
  TextureDataFormat scene_ycbcr{TextureFormat::R16g16b16a16Uint, kAcesCg, ColorModel::YCbCr, std::nullopt};
  // The pass itself runs, so the error text is the converter's and not the fallback message of
  // convert().
  auto refused = convert(source, acescg(), scene_ycbcr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "At the moment only display referred color spaces can be converted from RGB to YCbCr.");
  TextureDataFormat graded = acescg();
  graded.lmt = LmtVariant::Red;
  // The two formats differ in the look alone: the data carries one and the target asks for none.
  auto mismatched = convert(source, graded, acescg());
  ASSERT_FALSE(mismatched.has_value());
  EXPECT_EQ(mismatched.error(), "LMT conversion is currently not implemented yet.");
  // An output transform uploaded on the way to either refusal would be counted here.
  EXPECT_EQ(converter_.cached_transform_count(), 0u);
}

}  // namespace
}  // namespace tavik_color_space
