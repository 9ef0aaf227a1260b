/*
 * Checks how colour transform chains become GPU resources and how the shader applies them. The
 * first tests upload built-in output transforms and looks and examine the result directly: the
 * words of the operator buffer, the names, formats and sizes of the lookup textures, and the
 * errors for tables that cannot be uploaded. The last test goes the whole way, sending random
 * colours through the converter in a render graph pass and comparing them with OpenColorIO's CPU
 * result for the same lists. The fixture supplies the buffer readback, the texture handles and the
 * conversion.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "ocio_transforms.hpp"
#include "tavik_color_space/output_transform.hpp"
#include "tavik_color_space/testing/frames.hpp"
#include "tavik_color_space/testing/reference.hpp"
#include "tavik_color_space/texture_data_converter.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"

namespace tavik_color_space {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using tavik_color_space_api::LmtVariant;
using tavik_render_backend_api_types::MustQuerySupportFormat;
using testing::Rgb;

const TextureFormat kR32 = TextureFormat::must_query_support(MustQuerySupportFormat::R32Sfloat);
const TextureFormat kR32g32b32a32 = TextureFormat::must_query_support(MustQuerySupportFormat::R32g32b32a32Sfloat);

// Scales are compared as exact bit patterns, so a value that is off in the last place fails.
std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

class ColorTransformGpu : public rg::gpu_testing::GpuFrameTest {
 protected:
  // Copies the buffer into one the CPU can read. The order matters: the copy is recorded before
  // the buffer is marked for readback, and the contents are fetched after the queue has gone idle,
  // since earlier the copy might not have finished. Without contents the result is empty, which
  // then fails the comparison with the expected words.
  std::vector<std::uint32_t> read_words(const std::shared_ptr<api::Buffer>& buffer) {
    auto result = device().create_buffer("transform words readback", buffer->size_in_bytes(),
                                         {.location = api::MemoryLocation::GpuToCpu});
    auto queue = device().graphics_queue();
    auto command_buffer = queue->create_command_buffer();
    auto dma = command_buffer->begin_dma();
    dma->copy_buffer_to_buffer(buffer, result);
    dma->mark_buffer_for_readback(result);
    command_buffer->end_dma(std::move(dma));
    std::vector<std::unique_ptr<api::CommandBuffer>> list;
    list.push_back(std::move(command_buffer));
    queue->submit(std::move(list), {});
    tavik_render_backend_vulkan::test_support::wait_for_idle(*queue);
    const auto bytes = result->readback_contents();
    if (!bytes) return {};
    std::vector<std::uint32_t> words(bytes->size() / 4);
    std::memcpy(words.data(), bytes->data(), words.size() * 4);
    return words;
  }

  // The handle the operator buffer is expected to store for a texture. at() throws on an index
  // past the uploaded textures instead of reading beyond them.
  std::uint32_t handle(const ColorTransformGpuData& data, std::size_t texture) {
    return data.textures.at(texture)->render_handle().raw();
  }

  // Runs the export conversion of `source` (ACEScg) into `target` and reads the half floats back.
  std::vector<float> convert(const std::shared_ptr<api::Texture>& source, DisplayColorSpace display,
                             std::optional<LmtVariant> lmt) {
    const TextureDataFormat from{TextureFormat::R16g16b16a16Sfloat, kAcesCg, ColorModel::Rgb, std::nullopt};
    const TextureDataFormat to{TextureFormat::R16g16b16a16Sfloat, ColorSpace::display_referred(display),
                               ColorModel::Rgb, lmt};
    rg::RenderGraph graph = new_graph();
    auto imported = graph.import_texture(source);
    std::optional<std::expected<std::shared_ptr<api::Texture>, std::string>> result;
    rg::PassBuilder(graph, "Export conversion")
        .read(imported)
        .root_marker(1)
        .custom([&](std::span<const rg::Binding>, std::span<const std::uint32_t>, rg::CustomPassContext& context) {
          result = converter_.convert_colors(context.device, context.command_buffer, shaders(), source, from, to);
        });
    run(rg::compile(std::move(graph)));
    // ASSERT macros return without a value and so cannot be used in a function that returns a
    // vector. The failure is recorded here and an empty vector goes back, which the caller's size
    // check then catches.
    EXPECT_TRUE(result && result->has_value());
    if (!result || !result->has_value()) return {};
    const auto bytes = testing::read_back_packed(device(), **result);
    std::vector<float> values(bytes.size() / 2);
    // Widens the halves one by one, keeping four values per texel, so channel ch of texel i ends
    // up at index i * 4 + ch.
    for (std::size_t i = 0; i < values.size(); ++i) {
      _Float16 half;
      std::memcpy(&half, bytes.data() + i * 2, 2);
      values[i] = static_cast<float>(half);
    }
    return values;
  }

  TextureDataConverter converter_;
};

TEST_F(ColorTransformGpu, UploadsDescribeTheirChainsInWords) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; it lets output
    // transforms and looks share one table.
    std::expected<ColorTransformGpuData, std::string> (*upload)(api::Device&);
    // Words with the texture handles written as 0xFFFF0000 + texture index.
    std::vector<std::uint32_t> words;
    std::vector<std::pair<std::string, TextureFormat>> textures;
  };
  constexpr std::uint32_t kTexture0 = 0xFFFF0000, kTexture1 = 0xFFFF0001, kTexture2 = 0xFFFF0002;
  constexpr std::uint32_t kTexture3 = 0xFFFF0003;
  // The first word counts the operators, then each follows with its kind: 0 is a range with scale
  // and offset, 1 a 1D table with its length and handles, 2 a cube with its edge and handle. The
  // Arri look reads as 4 operators: range, 4096-entry table, range, 65-edge cube. For Sony the
  // length is 0x80001000, 4096 with the top bit set, and three handles follow, one per channel.
  const Case cases[] = {
      {"sRGB output",
       [](api::Device& d) { return upload_transform_data(d, DisplayColorSpace::Srgb); },
       {1, 2, 65, kTexture0},
       {{"Aces output transform - ACEScg to Srgb - LutOp 0 - LutIndex 0", kR32g32b32a32}}},
      {"HDR10 output",
       [](api::Device& d) { return upload_transform_data(d, DisplayColorSpace::Hdr10); },
       {1, 2, 65, kTexture0},
       {{"Aces output transform - ACEScg to Hdr10 - LutOp 0 - LutIndex 0", kR32g32b32a32}}},
      {"Arri look",
       [](api::Device& d) { return upload_lmt_data(d, LmtVariant::Arri); },
       {4, 0, bits(0.6812006f), 0, 1, 4096, kTexture0, 0, bits(0.90909094f), 0, 2, 65, kTexture1},
       {{"Aces LMT - Arri - LutOp 1 - LutIndex 0", kR32}, {"Aces LMT - Arri - LutOp 3 - LutIndex 0", kR32g32b32a32}}},
      {"Sony look",
       [](api::Device& d) { return upload_lmt_data(d, LmtVariant::Sony); },
       {4, 0, bits(0.6812006f), 0, 1, 0x80001000, kTexture0, kTexture1, kTexture2, 0, bits(0.90909094f), 0, 2, 65,
        kTexture3},
       {{"Aces LMT - Sony - LutOp 1 - LutIndex 0", kR32},
        {"Aces LMT - Sony - LutOp 1 - LutIndex 1", kR32},
        {"Aces LMT - Sony - LutOp 1 - LutIndex 2", kR32},
        {"Aces LMT - Sony - LutOp 3 - LutIndex 0", kR32g32b32a32}}},
  };
  // lavapipe samples four-channel 32-bit floats linearly, so its cubes are F32.
  ASSERT_EQ(lut_3d_bit_depth(device()), BitDepth::F32);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto uploaded = c.upload(device());
    ASSERT_TRUE(uploaded.has_value()) << uploaded.error();
    ASSERT_EQ(uploaded->textures.size(), c.textures.size());
    std::vector<std::uint32_t> expected = c.words;
    for (std::uint32_t& word : expected) {
      // Handles are known only after the upload, so the placeholders are replaced here: 0xFFFF0003
      // becomes the handle of texture 3. Lengths, kinds and the float bits in the table do not
      // have 0xFFFF in their upper half and stay as they are.
      if ((word & 0xFFFF0000) == 0xFFFF0000 && word != 0xFFFFFFFF) word = handle(*uploaded, word & 0xFFFF);
    }
    EXPECT_EQ(read_words(uploaded->buffer), expected);
    for (std::size_t t = 0; t < c.textures.size(); ++t) {
      // LutOp counts operators from the start of the list, ranges included, so the Arri cube is
      // LutOp 3. LutIndex counts the textures within one operator.
      EXPECT_EQ(uploaded->textures[t]->name(), c.textures[t].first);
      EXPECT_EQ(uploaded->textures[t]->desc().format, c.textures[t].second);
    }
    // A list with a single texture holds just the cube, 65 wide; in a look the 4096-entry shaper
    // comes first.
    EXPECT_EQ(uploaded->textures.front()->desc().width, c.textures.size() == 1 ? 65u : 4096u);
  }
}

TEST_F(ColorTransformGpu, HalfFloatCubesWhereFloatCubesDoNotSampleLinearly) {
  // Passes the depth in directly, so the half-float path is tested even on a device that would
  // choose F32. The Sony look has both kinds of table: three shaper textures and then the cube.
  auto sony = transform_data(device(), *lmt_process_list(LmtVariant::Sony), "half", BitDepth::F16);
  ASSERT_TRUE(sony.has_value()) << sony.error();
  ASSERT_EQ(sony->textures.size(), 4u);
  for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(sony->textures[t]->desc().format, kR32) << "shaper tables stay 32-bit";
  const api::TextureCreateDesc& cube = sony->textures[3]->desc();
  EXPECT_EQ(cube.format, TextureFormat::R16g16b16a16Sfloat);
  EXPECT_EQ(cube.texture_type, api::TextureType::Type3d);
  // 65 * 65 * 65 texels of 8 bytes are 2,197,000 bytes, half of what the same cube takes at 16
  // bytes a texel.
  EXPECT_EQ(std::uint64_t{cube.width} * cube.height * cube.depth * cube.format.block_size_in_bytes(),
            65u * 65 * 65 * 8);
}

TEST_F(ColorTransformGpu, TablesThatCannotBeUploadedAreRefusedBeforeAnyResource) {
  // A 2 x 2 x 2 cube of four 32-bit floats needs 8 * 16 = 128 bytes, so 100 is too few.
  ProcessedLutOperator short_cube{LutType::Lut3d, {2, 2, 2}, std::vector<std::byte>(100)};
  // The byte count fits here, 4 * 2 * 4 = 32, so the refusal has to come from the two channels;
  // the built-in shapers have one or three.
  ProcessedLutOperator odd_shaper{LutType::Lut1d, {4, 2, 1}, std::vector<std::byte>(32)};
  // 65536 cubed is 2^48, which wraps to 0 in 32 bits. The data is far too short as well, yet the
  // expected message names the size, so the extents have to be checked before the byte count.
  ProcessedLutOperator huge_cube{LutType::Lut3d, {0x10000, 0x10000, 0x10000}, std::vector<std::byte>(16)};
  struct Case {
    ProcessList list;
    BitDepth depth;
    std::string message;
  };
  // The index in a message is the operator's position in the list, so the short cube behind a
  // range is table 1. In the first case the list itself is valid and the depth alone is refused.
  const Case cases[] = {
      {*output_transform_process_list(DisplayColorSpace::Srgb), BitDepth::I16, "Bit depth not supported I16"},
      {{RangeOperator{}, short_cube}, BitDepth::F32, "table 1 holds 100 bytes, its size needs 128"},
      {{odd_shaper}, BitDepth::F32, "1D table 0 has the size (4, 2, 1)"},
      {{huge_cube}, BitDepth::F32, "3D table 0 has the size (65536, 65536, 65536)"},
  };
  for (const Case& c : cases) {
    auto refused = transform_data(device(), c.list, "refused", c.depth);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), c.message);
  }
}

// `applyClf` through the export conversion against OpenColorIO's CPU
// processor of the same chains: 1,000 random colours, ACEScct 0 .. 1.2.
TEST_F(ColorTransformGpu, ApplyClfMatchesOpenColorIo) {
  constexpr std::uint32_t kWidth = 40, kHeight = 25;
  // The fixed seed gives the same colours on each run, so a reported colour index can be looked up
  // again.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> acescct(0.0, 1.2);
  std::vector<Rgb> linear(kWidth * kHeight);
  for (Rgb& rgb : linear) {
    // The draw is even in ACEScct and then made linear, as the source frame holds ACEScg. The top,
    // 1.2, is about 2,500 in linear light, well within the half-float maximum of 65504.
    for (double& c : rgb) c = aces_tables::acescct_to_linear(acescct(random));
  }
  auto source = testing::make_acescg_frame(device(), kWidth, kHeight,
                                           [&](std::uint32_t x, std::uint32_t y) { return linear[y * kWidth + x]; });
  struct Case {
    DisplayColorSpace display;
    std::optional<LmtVariant> lmt;
  };
  const Case cases[] = {{DisplayColorSpace::Srgb, std::nullopt},
                        {DisplayColorSpace::DisplayP3, std::nullopt},
                        {DisplayColorSpace::Hdr10, std::nullopt},
                        {DisplayColorSpace::Srgb, LmtVariant::Arri},
                        {DisplayColorSpace::Hdr10, LmtVariant::Sony}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", debug_name(c.display),
                             c.lmt ? tavik_color_space_api::debug_name(*c.lmt) : std::string_view("without a look")));
    const std::vector<float> gpu = convert(source, c.display, c.lmt);
    ASSERT_EQ(gpu.size(), linear.size() * 4);
    // The frame holds the colours as half floats; OpenColorIO starts from the same values.
    std::vector<float> reference;
    for (const Rgb& rgb : linear) {
      for (double v : rgb)
        reference.push_back(static_cast<float>(aces_tables::linear_to_acescct(static_cast<_Float16>(v))));
    }
    ocio::OCIO::GroupTransformRcPtr chain = ocio::OCIO::GroupTransform::Create();
    // The look goes in front of the output transform, since both take ACEScct and the output
    // transform ends in display values. Swapping the two would describe a different chain.
    if (c.lmt) chain->appendTransform(ocio::process_list_transform(*lmt_process_list(*c.lmt)));
    chain->appendTransform(ocio::process_list_transform(*output_transform_process_list(c.display)));
    ocio::apply(chain, reference);
    for (std::size_t i = 0; i < linear.size(); ++i) {
      // The GPU values have a stride of 4 and the reference a stride of 3, so alpha is left out.
      // The tolerance is relative above 1: a reference of 3.0 allows 6e-3.
      for (std::size_t ch = 0; ch < 3; ++ch) {
        // Saturated colours leave 0..1 far; the half-float target's spacing grows with them.
        const double tolerance = 2e-3 * std::max(1.0f, std::abs(reference[i * 3 + ch]));
        ASSERT_NEAR(gpu[i * 4 + ch], reference[i * 3 + ch], tolerance) << "colour " << i << " channel " << ch;
      }
    }
  }
}

}  // namespace
}  // namespace tavik_color_space
