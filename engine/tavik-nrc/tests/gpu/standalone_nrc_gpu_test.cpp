// The standalone cache's diffuse-GI injection on lavapipe against a CPU
// reference: each ray whose vertex id names a query takes that query's
// radiance (negative channels clamped to 0) and keeps its hit distance; a ray
// without a query, or with an id past the network's rows, keeps every word.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tavik_nn/testing/nn_gpu_support.hpp"
#include "tavik_nrc/frame_buffers.hpp"
#include "tavik_nrc/standalone_nrc.hpp"

namespace tavik_nrc {
namespace {

namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;
using namespace tavik_nn::gpu_testing;

class StandaloneNrcGpuTest : public NnGpuTest {
 protected:
  std::vector<float> run_and_read_floats(const rg::RenderGraphBuffer& buffer, std::uint64_t size) {
    rg::RenderGraphBuffer copy = graph().create_buffer(
        "readback copy", size, {.location = api::MemoryLocation::GpuToCpu, .usage = api::BufferUsage::Storage});
    rg::PassBuilder(graph(), "copy rays").copy_buffer_to_buffer(buffer, copy);
    std::vector<rg::RenderGraphBuffer> copies;
    copies.push_back(std::move(copy));
    const std::uint64_t number = graph().enqueue_readback(copies, {});
    run(rg::compile(std::move(graph())));
    rg::RenderGraph next = new_graph();
    std::optional<rg::ReadbackContents> contents = next.take_readback(number);
    graph() = std::move(next);
    if (!contents || contents->buffers.empty()) {
      ADD_FAILURE() << "the readback did not arrive";
      return {};
    }
    const auto bytes = contents->buffers[0]->mapped_contents();
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
};

TEST_F(StandaloneNrcGpuTest, RaysWithAQueryTakeItsRadianceAndTheOthersKeepTheirWords) {
  constexpr std::uint32_t kRows = 8;
  constexpr std::uint32_t kRays = 70;  // two groups, the second partly past the count
  constexpr std::uint32_t kCounted = 67;
  std::vector<float> radiance(kRows * 4);
  for (std::uint32_t row = 0; row < kRows; ++row)
    for (std::uint32_t k = 0; k < 4; ++k) radiance[row * 4 + k] = 0.25f * static_cast<float>(row + 1) + 0.5f * k;
  radiance[3 * 4 + 1] = -2.0f;  // a negative answer is no light
  const tavik_nn::Tensor tensor = tensor_of("radiance", tavik_nn::feature_shape(kRows, 4), as_halves(radiance));

  std::vector<std::uint32_t> ids(kRays, kNoInferenceVertex);
  for (std::uint32_t ray = 0; ray < kRays; ray += 3) ids[ray] = (ray * 5) % kRows;
  ids[10] = 1000;  // past the network's rows
  ids[68] = 2;     // past the query count
  std::vector<float> rays(kRays * 4);
  for (std::uint32_t i = 0; i < rays.size(); ++i) rays[i] = 100.0f + static_cast<float>(i);

  const rg::RenderGraphBuffer id_buffer = graph().create_buffer_from_data(
      "ids", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage, std::span<const std::uint32_t>(ids));
  const rg::RenderGraphBuffer ray_buffer =
      graph().create_buffer_from_data("Diffuse Ray and results buffer", api::MemoryLocation::GpuOnly,
                                      api::BufferUsage::Storage, std::span<const float>(rays));
  StandaloneNrc::record_diffuse_gi_injection(graph(), shaders(), tensor, id_buffer, ray_buffer, kCounted);
  const std::vector<float> read = run_and_read_floats(ray_buffer, rays.size() * 4);
  ASSERT_EQ(read.size(), rays.size());

  std::vector<float> expected = rays;
  const std::vector<float> halves = as_halves(radiance);
  for (std::uint32_t ray = 0; ray < kCounted; ++ray) {
    if (ids[ray] >= kRows) continue;
    for (std::uint32_t k = 0; k < 3; ++k) expected[ray * 4 + k] = std::max(halves[ids[ray] * 4 + k], 0.0f);
  }
  for (std::size_t i = 0; i < read.size(); ++i)
    EXPECT_EQ(read[i], expected[i]) << "ray " << i / 4 << ", word " << i % 4;
}

}  // namespace
}  // namespace tavik_nrc
