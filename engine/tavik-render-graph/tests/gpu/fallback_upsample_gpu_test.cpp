// The "Linear upsample" pass run as a frame on lavapipe with the pipeline the
// engine's shader database cooked from shaders/fallback-upscaler.comp.glsl,
// compared with a CPU bilinear reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tavik_render_graph/testing/gpu_frames.hpp"
#include "tavik_render_graph/upsample.hpp"

namespace tavik_render_graph {
namespace {

using gpu_testing::api::TextureFormat;
namespace api = gpu_testing::api;
namespace vk_support = gpu_testing::vk_support;
using gpu_testing::GpuFrameTest;

// Texel centres aligned, edges clamped: the filter the pass promises.
float bilinear_reference(const std::vector<float>& source, int size, int out_size, int x, int y) {
  // Pixel centres sit at half-integers, hence the +0.5 before scaling and the -0.5 after it. For 4
  // to 10 the scale is 0.4, so x = 0 lands at -0.3: bx is -1 and wx is 0.7.
  const float scale = static_cast<float>(size) / static_cast<float>(out_size);
  const float px = (x + 0.5f) * scale - 0.5f;
  const float py = (y + 0.5f) * scale - 0.5f;
  const float bx = std::floor(px);
  const float by = std::floor(py);
  const float wx = px - bx;
  const float wy = py - by;
  // Clamping is applied to the texel lookup and not to px or py, so the weights stay as computed.
  // At x = 9, px is 3.3, and both 3 and 4 resolve to texel 3, which gives the edge value
  // unblended.
  const auto at = [&](int tx, int ty) {
    tx = std::clamp(tx, 0, size - 1);
    ty = std::clamp(ty, 0, size - 1);
    return source[ty * size + tx];
  };
  const int x0 = static_cast<int>(bx);
  const int y0 = static_cast<int>(by);
  const float top = at(x0, y0) * (1 - wx) + at(x0 + 1, y0) * wx;
  const float bottom = at(x0, y0 + 1) * (1 - wx) + at(x0 + 1, y0 + 1) * wx;
  return top * (1 - wy) + bottom * wy;
}

using FallbackUpsampleGpuTest = GpuFrameTest;

TEST_F(FallbackUpsampleGpuTest, CheckerUpsampleMatchesCpuBilinear) {
  constexpr int kSize = 4;
  constexpr int kOut = 10;
  // 4x4 checker of black and white in the red channel; green is the inverse.
  std::vector<float> red(kSize * kSize);
  api::TextureCreateDesc source_desc;
  source_desc.usage = api::TextureUsage::SAMPLED;
  source_desc.width = kSize;
  source_desc.height = kSize;
  // Rows start 256 bytes apart although a row holds only 16 bytes of texels. The zero fill covers
  // the padding and the blue channel, which the loop leaves alone.
  std::vector<std::byte> source_bytes(source_desc.size_in_bytes(), std::byte{0});
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const bool white = (x + y) % 2 == 0;
      red[y * kSize + x] = white ? 1.0f : 0.0f;
      std::byte* texel = source_bytes.data() + y * 256 + x * 4;
      texel[0] = std::byte{white ? std::uint8_t{255} : std::uint8_t{0}};
      texel[1] = std::byte{white ? std::uint8_t{0} : std::uint8_t{255}};
      texel[3] = std::byte{255};
    }
  }
  auto source = device().create_texture_with_data("checker", source_desc, source_bytes);

  RenderGraph graph = new_graph();
  RenderGraphTexture input = graph.import_texture(source);
  RenderGraphTexture output = graph.create_texture(
      "upsampled", TextureDesc::storage(TextureDimension::d2(kOut, kOut), TextureFormat::R8g8b8a8Unorm));
  fallback_linear_upsample(graph, shaders(), input, output);
  // The id has to be taken before the graph is moved into compile, and the request follows the
  // upsample so that it names the written version of output.
  const std::uint64_t readback = graph.enqueue_readback({}, std::span(&output, 1));
  run(compile(std::move(graph)));

  RenderGraph next = new_graph();
  const std::optional<ReadbackContents> contents = next.take_readback(readback);
  ASSERT_TRUE(contents);
  ASSERT_EQ(contents->textures.size(), 1u);
  const std::span<const std::byte> bytes = contents->textures[0]->mapped_contents();
  // The last row carries no padding: 9 full rows of 256 bytes plus 40 bytes make 2344.
  ASSERT_EQ(bytes.size(), 256u * (kOut - 1) + kOut * 4);
  for (int y = 0; y < kOut; ++y) {
    for (int x = 0; x < kOut; ++x) {
      const float expected = bilinear_reference(red, kSize, kOut, x, y);
      const std::byte* texel = bytes.data() + y * 256 + x * 4;
      const float r = static_cast<float>(std::to_integer<int>(texel[0])) / 255.0f;
      const float g = static_cast<float>(std::to_integer<int>(texel[1])) / 255.0f;
      // One step of an 8-bit channel is allowed for rounding. Green can be checked against 1 -
      // expected because the four bilinear weights add up to 1, so filtering the inverse gives the
      // inverse.
      EXPECT_NEAR(r, expected, 1.0f / 255.0f) << "red at " << x << "," << y;
      EXPECT_NEAR(g, 1.0f - expected, 1.0f / 255.0f) << "green at " << x << "," << y;
    }
  }
  // The second graph is only used to fetch the readback and is not run, so its store is moved back
  // into the fixture by hand.
  store_.emplace(std::move(next.store()));
}

}  // namespace
}  // namespace tavik_render_graph
