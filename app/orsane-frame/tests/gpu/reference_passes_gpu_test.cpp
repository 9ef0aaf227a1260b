// The reference rectangle's two passes run as a frame on lavapipe with the
// pipelines cooked into the shader database, against CPU references on sizes
// that are not multiples of the 8 x 8 groups.
#include <gtest/gtest.h>

#include <tavik_render_graph/testing/gpu_frames.hpp>

#include "orsane_frame/reference_crop.hpp"

namespace orsane_frame {
namespace {

namespace rg = tavik_render_graph;
namespace api = rg::gpu_testing::api;
using api::TextureFormat;

// Rows of uploads and read-backs start at 256-byte multiples.
std::size_t row_pitch(std::uint32_t width) { return (std::size_t{width} * 4 + 255) / 256 * 256; }

// A distinct byte per texel and channel, so a misplaced read shows.
std::uint8_t texel_value(std::uint32_t x, std::uint32_t y, std::uint32_t channel) {
  // The modulus keeps the value within a byte. As 251 is prime, values along a row repeat only
  // after 251 texels, more than the widths used here. For x = 1, y = 1, channel 1 the value is 7 +
  // 31 + 53 = 91.
  return static_cast<std::uint8_t>((x * 7 + y * 31 + channel * 53) % 251);
}

class ReferencePassesGpu : public rg::gpu_testing::GpuFrameTest {
 protected:
  std::shared_ptr<api::Texture> source(std::uint32_t width, std::uint32_t height) {
    api::TextureCreateDesc desc;
    desc.width = width;
    desc.height = height;
    // The buffer includes the padding between rows, which stays zero. Only the first width * 4
    // bytes of each row carry texels.
    std::vector<std::byte> bytes(desc.size_in_bytes(), std::byte{0});
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // Rows are addressed by their pitch, not by width * 4: at width 13 a row holds 52 bytes,
        // but the next one starts at byte 256.
        for (std::uint32_t c = 0; c < 4; ++c) bytes[y * row_pitch(width) + x * 4 + c] = std::byte{texel_value(x, y, c)};
      }
    }
    return device().create_texture_with_data("reference source", desc, bytes);
  }

  // Runs `add` in a graph and reads the output back (rows at 256-byte multiples).
  std::vector<std::byte> run_pass(
      const std::shared_ptr<api::Texture>& input, std::uint32_t width, std::uint32_t height, TextureFormat format,
      const std::function<void(rg::RenderGraph&, const rg::RenderGraphTexture&, const rg::RenderGraphTexture&)>& add) {
    rg::RenderGraph graph = new_graph();
    const rg::RenderGraphTexture imported = graph.import_texture(input);
    const rg::RenderGraphTexture output =
        graph.create_texture(rg::DebugName::borrowed(kReferenceRectTexture),
                             rg::TextureDesc::storage(rg::TextureDimension::d2(width, height), format));
    add(graph, imported, output);
    // The read-back has to be queued after the pass that writes the output and before the graph is
    // moved into compile. Its number is the only handle to the contents afterwards.
    const std::uint64_t readback = graph.enqueue_readback({}, std::span(&output, 1));
    run(rg::compile(std::move(graph)));
    rg::RenderGraph next = new_graph();
    const std::optional<rg::ReadbackContents> contents = next.take_readback(readback);
    std::vector<std::byte> bytes;
    // Without a read-back the result stays empty. The callers compare the size first, so that case
    // fails there before a byte is indexed.
    if (contents && contents->textures.size() == 1) {
      const auto mapped = contents->textures[0]->mapped_contents();
      // The bytes are copied into a vector owned by the caller, so the result does not depend on
      // the mapped buffer once contents is gone.
      bytes.assign(mapped.begin(), mapped.end());
    }
    store_.emplace(std::move(next.store()));
    return bytes;
  }
};

TEST_F(ReferencePassesGpu, BoxDownsampleIsTheMeanOfEachBlock) {
  struct Case {
    std::uint32_t width, height, factor;
  };
  // The sizes are those of the output; the source is larger by the factor, such as 39 x 21 for 13
  // x 7 at 3. Factor 1 must reproduce the source.
  for (const Case c : {Case{13, 7, 3}, Case{9, 11, 2}, Case{5, 3, 1}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " s=" << c.factor);
    const auto input = source(c.width * c.factor, c.height * c.factor);
    const auto bytes = run_pass(input, c.width, c.height, TextureFormat::R8g8b8a8Unorm,
                                [&](rg::RenderGraph& graph, const auto& in, const auto& out) {
                                  box_downsample(graph, shaders(), in, out, c.factor);
                                });
    // The last row carries no padding: 13 x 7 gives 256 * 6 + 52 = 1588 bytes.
    ASSERT_EQ(bytes.size(), row_pitch(c.width) * (c.height - 1) + c.width * 4);
    for (std::uint32_t y = 0; y < c.height; ++y) {
      for (std::uint32_t x = 0; x < c.width; ++x) {
        for (std::uint32_t ch = 0; ch < 4; ++ch) {
          double sum = 0;
          for (std::uint32_t dy = 0; dy < c.factor; ++dy) {
            for (std::uint32_t dx = 0; dx < c.factor; ++dx) {
              // Output texel (x, y) covers the source block that starts at (x * factor, y *
              // factor). The values are summed as fractions of 1, the way a unorm texture is read.
              sum += texel_value(x * c.factor + dx, y * c.factor + dy, ch) / 255.0;
            }
          }
          // The mean, stored to the nearest of 256 steps.
          const double expected = sum / (c.factor * c.factor) * 255.0;
          const int stored = std::to_integer<int>(bytes[y * row_pitch(c.width) + x * 4 + ch]);
          // Rounding to the nearest step is off by at most half a step; the extra 0.001 allows for
          // float error in the shader.
          ASSERT_NEAR(stored, expected, 0.5 + 1e-3) << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}

TEST_F(ReferencePassesGpu, CenterCropCopiesTheRectangle) {
  for (const auto [width, height, divisor] :
       {std::array<std::uint32_t, 3>{45, 27, 3}, std::array<std::uint32_t, 3>{128, 72, 4}}) {
    const ReferenceRect rect = reference_rect(width, height, divisor);
    SCOPED_TRACE(testing::Message() << width << "x" << height << " rect " << rect.width << "x" << rect.height);
    // With a divisor of 1 the rectangle would be the whole image, and a wrong origin could not
    // show.
    ASSERT_GT(rect.divisor, 1u);
    const auto input = source(width, height);
    const auto bytes = run_pass(
        input, rect.width, rect.height, TextureFormat::R8g8b8a8Unorm,
        [&](rg::RenderGraph& graph, const auto& in, const auto& out) { crop_center(graph, shaders(), in, out, rect); });
    ASSERT_EQ(bytes.size(), row_pitch(rect.width) * (rect.height - 1) + rect.width * 4);
    for (std::uint32_t y = 0; y < rect.height; ++y) {
      for (std::uint32_t x = 0; x < rect.width; ++x) {
        for (std::uint32_t ch = 0; ch < 4; ++ch) {
          // A copy involves no averaging, so the bytes must match exactly, unlike the box mean.
          // The source texel is the output position plus the rectangle's origin.
          ASSERT_EQ(std::to_integer<int>(bytes[y * row_pitch(rect.width) + x * 4 + ch]),
                    texel_value(x + rect.origin_x, y + rect.origin_y, ch))
              << x << "," << y << " channel " << ch;
        }
      }
    }
  }
}

}  // namespace
}  // namespace orsane_frame
