// Tensor to texture on lavapipe: four channels of each row land in its pixel
// of a half-float storage texture, zeros past the last row.
#include <gtest/gtest.h>

#include <random>

#include "tavik_nn/tensor_to_texture.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;
using gpu_testing::expect_close;
namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;

class TensorToTextureGpuTest : public gpu_testing::NnGpuTest {};

TEST_F(TensorToTextureGpuTest, RowsFillPixelsInRowMajorOrder) {
  // 32 texels of 8 bytes fill one 256-byte row, so the copied texture is tightly packed.
  constexpr std::uint32_t kWidth = 32, kHeight = 19, kRows = 500, kChannels = 10, kOffset = 4;
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> draw(-2.0f, 2.0f);
  std::vector<float> values(kRows * kChannels);
  for (float& v : values) v = draw(rng);
  values = as_halves(values);
  const Tensor tensor = tensor_of("t", {1, 1, kRows, kChannels}, values);
  const rg::RenderGraphTexture texture = graph().create_texture(
      "target",
      rg::TextureDesc::storage(rg::TextureDimension::d2(kWidth, kHeight), api::TextureFormat::R16g16b16a16Sfloat));
  tensor_to_texture(tensor, texture, kOffset, shaders(), graph());
  rg::RenderGraphBuffer copy = graph().create_buffer("texture copy", texture.desc.mip_level_size_in_bytes(0),
                                                     {api::MemoryLocation::GpuOnly, api::BufferUsage::Storage});
  rg::PassBuilder(graph(), "copy out").copy_texture_to_buffer(texture, copy);
  const Tensor texels = Tensor::transient(std::move(copy), {1, kHeight, kWidth, 4});
  const auto read = run_and_read({&texels.resource});
  ASSERT_EQ(read.size(), 1u);
  std::vector<double> expected(kWidth * kHeight * 4, 0.0);
  for (std::uint32_t row = 0; row < kRows; ++row) {
    for (std::uint32_t k = 0; k < 4; ++k) expected[row * 4 + k] = values[row * kChannels + kOffset + k];
  }
  expect_close(read[0], expected, 0, 0, "texels");
}

}  // namespace
}  // namespace tavik_nn
