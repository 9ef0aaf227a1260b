// The luminance extraction on lavapipe (validation and synchronization checks
// on): a flat-coloured post target of 70 × 36 (groups of 8 × 8 past its
// edges) gives every texel of "Luminance data" the colour's luminance over
// the ceiling, in each output colour space.
#include <gtest/gtest.h>

#include <cstring>

#include "tavik_render_backend_api/queue.hpp"
#include "tavik_render_graph/compile.hpp"
#include "tavik_render_graph/pass_builders.hpp"
#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_temporal_accumulation/luminance_histogram.hpp"

namespace tavik_temporal_accumulation {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

constexpr std::uint32_t kWidth = 70;
constexpr std::uint32_t kHeight = 36;

class LuminanceHistogramGpuTest : public rg::gpu_testing::GpuFrameTest {};

TEST_F(LuminanceHistogramGpuTest, AFlatColourGivesItsLuminanceEverywhere) {
  const struct {
    std::array<float, 3> rgb;
    OutputPrimaries primaries;
    bool hdr;
  } cases[] = {{{0.5f, 2.0f, 4.0f}, OutputPrimaries::Bt2020, true},
               {{3.0f, 0.25f, 1.0f}, OutputPrimaries::Bt709, false},
               {{1.0f, 1.0f, 0.0f}, OutputPrimaries::DisplayP3, false}};
  const LuminanceHistogram histogram;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.primaries));
    api::TextureCreateDesc desc;
    desc.width = kWidth;
    desc.height = kHeight;
    desc.format = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32g32b32a32Sfloat);
    desc.usage = api::TextureUsage::SAMPLED;
    // Rows start at the format's aligned pitch.
    std::vector<std::byte> texels(desc.size_in_bytes(), std::byte{0});
    const std::array<float, 4> texel{c.rgb[0], c.rgb[1], c.rgb[2], 1.0f};
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x)
        std::memcpy(&texels[y * desc.format.aligned_row_pitch(kWidth) + x * 16], texel.data(), 16);
    }
    const std::shared_ptr<api::Texture> post = device().create_texture_with_data("post target", desc, texels);

    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture luminance =
        histogram.extract_luminance(graph, shaders(), device(), graph.import_texture(post), c.primaries, c.hdr);
    const rg::PassRecord& pass = graph.passes().back();
    EXPECT_EQ(pass.name.view(), kExtractLuminancePass);
    const auto& dispatch = std::get<rg::pass_kind::Dispatch>(pass.kind);
    const std::array<std::uint32_t, 3> groups{dispatch.x, dispatch.y, dispatch.z};
    EXPECT_EQ(groups, (std::array<std::uint32_t, 3>{9, 5, 1}));
    ASSERT_EQ(luminance.desc.format, LuminanceHistogram::luminance_format(device()));
    ASSERT_EQ(luminance.desc.format.must_query_support_format(), api::MustQuerySupportFormat::R32Sfloat)
        << "lavapipe filters 32-bit floats linearly";

    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&luminance, 1));
    const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
    ASSERT_TRUE(contents);
    const std::span<const std::byte> bytes = contents->textures.at(0)->mapped_contents();
    const std::uint64_t pitch = luminance.desc.format.aligned_row_pitch(kWidth);
    const std::array<float, 3> k = luminance_coefficients(c.primaries);
    const float expected = (k[0] * c.rgb[0] + k[1] * c.rgb[1] + k[2] * c.rgb[2]) *
                           histogram.extraction_constants(c.primaries, c.hdr).scale;
    std::size_t wrong = 0;
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        float value = 0;
        std::memcpy(&value, bytes.data() + y * pitch + x * 4, 4);
        if (std::abs(value - expected) > 1e-5f * expected && wrong++ < 3) {
          ADD_FAILURE() << "texel " << x << ", " << y << ": " << value << " != " << expected;
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// The plot of a known luminance texture of 20 × 12 into 40 × 6 pixels: each
// texel marks exactly the pixel at its axis column and its row scaled to the
// plot, values past the ceiling the last column and negative ones the first;
// every other pixel stays transparent. Values sit at column centres so the
// GPU's and the CPU's powers agree on the column.
TEST_F(LuminanceHistogramGpuTest, ThePlotMarksEachLuminanceAtItsAxisColumnAndRow) {
  constexpr std::uint32_t kLumWidth = 20;
  constexpr std::uint32_t kLumHeight = 12;
  constexpr std::uint32_t kPlotWidth = 40;
  constexpr std::uint32_t kPlotHeight = 6;
  const LuminanceHistogram histogram = LuminanceHistogram::create(shaders());
  // The column each texel should land in, and the value that puts it there.
  const auto column_of = [](std::uint32_t x, std::uint32_t y) { return (x * 3 + y * 7) % kPlotWidth; };
  const auto value_of = [&](std::uint32_t x, std::uint32_t y) {
    if (x == 0 && y == 0) return -2.0f;             // first column
    if (x == kLumWidth - 1 && y == 0) return 5.0f;  // past the ceiling: last column
    const double position = (column_of(x, y) + 0.5) / kPlotWidth;
    return static_cast<float>(std::pow(position, histogram.axis_exponent));
  };
  std::vector<std::uint8_t> expected(std::size_t{kPlotWidth} * kPlotHeight, 0);
  for (std::uint32_t y = 0; y < kLumHeight; ++y) {
    for (std::uint32_t x = 0; x < kLumWidth; ++x) {
      const std::uint32_t column = x == 0 && y == 0               ? 0
                                   : x == kLumWidth - 1 && y == 0 ? kPlotWidth - 1
                                                                  : column_of(x, y);
      expected[(y * kPlotHeight / kLumHeight) * kPlotWidth + column] = 255;
    }
  }

  api::TextureCreateDesc desc;
  desc.width = kLumWidth;
  desc.height = kLumHeight;
  desc.format = api::TextureFormat::must_query_support(api::MustQuerySupportFormat::R32Sfloat);
  desc.usage = api::TextureUsage::SAMPLED;
  const std::shared_ptr<api::Texture> luminance =
      texture_from_texels("Luminance data", desc, [&](std::uint32_t x, std::uint32_t y) {
        std::vector<std::uint8_t> bytes(4);
        const float value = value_of(x, y);
        std::memcpy(bytes.data(), &value, 4);
        return bytes;
      });

  auto queue = device().graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  const std::shared_ptr<api::Texture> plot = record_luminance_plot(
      device(), *command_buffer, histogram.plot_pipeline, luminance, kPlotWidth, kPlotHeight, histogram.axis_exponent);
  ASSERT_NE(plot, nullptr);
  EXPECT_EQ(plot->desc().format, api::TextureFormat::R8g8b8a8Unorm);
  std::vector<std::unique_ptr<api::CommandBuffer>> work;
  work.push_back(std::move(command_buffer));
  queue->submit(std::move(work), {})->wait();

  rg::RenderGraph graph = new_graph();
  const rg::RenderGraphTexture imported = graph.import_texture(plot);
  const std::uint64_t readback = graph.enqueue_readback({}, std::span(&imported, 1));
  const auto contents = run_and_read_back(rg::compile(std::move(graph)), readback);
  ASSERT_TRUE(contents);
  const auto texels = rgba8_texels(contents->textures.at(0)->mapped_contents(), kPlotWidth, kPlotHeight,
                                   plot->desc().format.aligned_row_pitch(kPlotWidth));
  std::size_t wrong = 0;
  for (std::uint32_t i = 0; i < texels.size(); ++i) {
    const std::uint8_t want = expected[i];
    if (texels[i] != std::array<std::uint8_t, 4>{want, want, want, want} && wrong++ < 3) {
      ADD_FAILURE() << "plot pixel " << i % kPlotWidth << ", " << i / kPlotWidth << " should be "
                    << (want != 0 ? "marked" : "clear");
    }
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(record_luminance_plot(device(), *queue->create_command_buffer(), histogram.plot_pipeline, luminance, 0,
                                  kPlotHeight, histogram.axis_exponent),
            nullptr)
      << "an empty plot area makes no texture";
}

}  // namespace
}  // namespace tavik_temporal_accumulation
