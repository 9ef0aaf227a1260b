// The "Linear upsample" pass on lavapipe: the pass the graph declares is
// dispatched as recorded (bindings in slot order, group counts, pipeline) with
// the library's own shader, and the result is compared with a CPU bilinear
// reference.
#include <gtest/gtest.h>
#include <tavik_render_backend_api/compute_encoder.hpp>
#include <tavik_render_backend_api/descriptor_set.hpp>
#include <tavik_render_backend_api/dma_encoder.hpp>
#include <tavik_render_backend_api/queue.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "../graph_fakes.hpp"
#include "tavik_render_backend_vulkan/device.hpp"
#include "tavik_render_graph/upsample.hpp"
#include "vulkan_test_support.hpp"

namespace tavik_render_graph {
namespace {

namespace api = tavik_render_backend_api;
namespace vk_support = tavik_render_backend_vulkan::test_support;
using api::TextureFormat;

std::string shader_source() {
  const auto path = std::filesystem::path(__FILE__).parent_path() / "../../shaders/fallback-upscaler.comp.glsl";
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Hands out the pipeline compiled for the test under the name the pass asks for.
struct CompiledPipelines {
  std::shared_ptr<api::Pipeline> get_pipeline(std::string_view name) {
    EXPECT_EQ(name, "fallback-upscaler");
    return pipeline;
  }
  std::shared_ptr<api::Pipeline> pipeline;
};

// Texel centres aligned, edges clamped: the filter the pass promises.
float bilinear_reference(const std::vector<float>& source, int size, int out_size, int x, int y) {
  const float scale = static_cast<float>(size) / static_cast<float>(out_size);
  const float px = (x + 0.5f) * scale - 0.5f;
  const float py = (y + 0.5f) * scale - 0.5f;
  const float bx = std::floor(px);
  const float by = std::floor(py);
  const float wx = px - bx;
  const float wy = py - by;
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

class FallbackUpsampleGpuTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() { devices_ = vk_support::create_test_devices("tavik-render-graph-gpu-tests"); }
  static void TearDownTestSuite() {
    delete devices_;
    devices_ = nullptr;
  }
  void SetUp() override { ASSERT_FALSE(devices_->empty()); }
  void TearDown() override { vk_support::expect_no_validation_errors(); }
  static api::Device& device() { return *devices_->at(0); }
  static std::vector<std::shared_ptr<api::Device>>* devices_;
};
std::vector<std::shared_ptr<api::Device>>* FallbackUpsampleGpuTest::devices_ = nullptr;

TEST_F(FallbackUpsampleGpuTest, CheckerUpsampleMatchesCpuBilinear) {
  constexpr int kSize = 4;
  constexpr int kOut = 10;
  // 4x4 checker of black and white in the red channel; green is the inverse.
  std::vector<float> red(kSize * kSize);
  api::TextureCreateDesc source_desc;
  source_desc.usage = api::TextureUsage::SAMPLED;
  source_desc.width = kSize;
  source_desc.height = kSize;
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
  api::TextureCreateDesc output_desc =
      TextureDesc::storage(TextureDimension::d2(kOut, kOut), TextureFormat::R8g8b8a8Unorm).to_create_desc();
  auto output = device().create_texture("upsampled", output_desc);

  // Declare the pass in a graph over the two textures.
  testing::TestDevice graph_device;
  RenderGraph graph{RenderGraphPersistentStore(graph_device)};
  RenderGraphTexture input = graph.import_texture(source);
  RenderGraphTexture target = graph.import_texture(output);
  const auto code = vk_support::compile_glsl("fallback_upscaler", "compute", shader_source());
  CompiledPipelines pipelines{device().create_compute_pipeline("fallback-upscaler", vk_support::spirv_asset(code))};
  fallback_linear_upsample(graph, pipelines, input, target);
  ASSERT_EQ(graph.passes().size(), 1u);
  const PassRecord& pass = graph.passes()[0];
  const auto& dispatch = std::get<pass_kind::Dispatch>(pass.kind);
  EXPECT_EQ(dispatch.pipeline, pipelines.pipeline);

  // Dispatch the record as it stands: its bindings in slot order, its group counts.
  const auto object_of = [&](RenderGraphHandle handle) {
    return handle.index == input.handle.index() ? source : output;
  };
  api::DescriptorSetBuilder builder(dispatch.pipeline);
  for (std::uint32_t slot = 0; slot < pass.bindings.size(); ++slot) {
    const Binding& binding = pass.bindings[slot];
    if (const auto* constants = std::get_if<binding::Constants>(&binding)) {
      builder = std::move(builder).bind_constant_data(slot, constants->bytes);
    } else if (const auto* read = std::get_if<binding::Read>(&binding)) {
      builder = std::move(builder).bind_texture(slot, object_of(read->handle));
    } else {
      builder = std::move(builder).bind_rw_texture(slot, object_of(std::get<binding::ReadWrite>(binding).handle));
    }
  }
  auto descriptor_set = api::DescriptorSet::create_named(std::move(builder), device());
  auto readback = device().create_buffer("upsample result", output_desc.size_in_bytes(),
                                         {.location = api::MemoryLocation::GpuToCpu});
  auto queue = device().graphics_queue();
  auto command_buffer = queue->create_command_buffer();
  auto compute = command_buffer->begin_compute();
  compute->dispatch(dispatch.pipeline, descriptor_set, dispatch.x, dispatch.y, dispatch.z, pass.push_constants.words());
  command_buffer->end_compute(std::move(compute));
  auto dma = command_buffer->begin_dma();
  dma->copy_texture_to_buffer(output, readback);
  dma->mark_buffer_for_readback(readback);
  command_buffer->end_dma(std::move(dma));
  std::vector<std::unique_ptr<api::CommandBuffer>> list;
  list.push_back(std::move(command_buffer));
  queue->submit(std::move(list), {})->wait();

  const auto bytes = readback->readback_contents();
  ASSERT_TRUE(bytes.has_value());
  for (int y = 0; y < kOut; ++y) {
    for (int x = 0; x < kOut; ++x) {
      const float expected = bilinear_reference(red, kSize, kOut, x, y);
      const std::byte* texel = bytes->data() + y * 256 + x * 4;
      const float r = static_cast<float>(std::to_integer<int>(texel[0])) / 255.0f;
      const float g = static_cast<float>(std::to_integer<int>(texel[1])) / 255.0f;
      EXPECT_NEAR(r, expected, 1.0f / 255.0f) << "red at " << x << "," << y;
      EXPECT_NEAR(g, 1.0f - expected, 1.0f / 255.0f) << "green at " << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tavik_render_graph
