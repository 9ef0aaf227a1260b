// Indirect forward passes on lavapipe: a GPU counter decides how many rows a
// unary operation, a concatenation and a latent grid compute, in whole groups;
// the rows past the last group keep what they held, and a counter beyond the
// tensors is held to them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/graph_operator.hpp"
#include "tavik_nn/latent_grid.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"
#include "tavik_nn/unary.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;
using gpu_testing::expect_close;
namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;

class IndirectGpuTest : public gpu_testing::NnGpuTest {
 protected:
  // A counter of `rows` at byte 4, after a word the dispatch must not read.
  rg::RenderGraphBuffer counter(std::uint32_t rows) {
    const std::uint32_t words[] = {0xFFFFFFFFu, rows};
    return graph().create_buffer_from_data("counter", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                           std::span<const std::uint32_t>(words));
  }
};

TEST_F(IndirectGpuTest, AGraphOfReluAndConcatComputesOnlyTheCountedRows) {
  // 3000 rows of 4 channels: 12,000 elements, 12 unary groups of 1024 for all rows.
  constexpr std::uint32_t kRows = 3000, kChannels = 4;
  for (const std::uint32_t counted : {1234u, 5000u}) {
    std::mt19937 rng(counted);
    std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
    std::vector<float> x(kRows * kChannels);
    for (float& v : x) v = draw(rng);
    x = as_halves(x);
    // x → ReLU → concat(relu(x), x) through the graph operator's indirect walk.
    std::vector<GraphNode> nodes(3);
    nodes[0].layer = std::make_unique<UnaryOp>(UnaryKind::NoOp);
    nodes[1].layer = std::make_unique<UnaryOp>(UnaryKind::ReLU);
    nodes[1].dependencies = {0};
    nodes[2].layer = std::make_unique<ConcatOp>(kChannels, kChannels);
    nodes[2].dependencies = {1, 0};
    GraphOperator op = GraphOperator::create(std::move(nodes), InferenceOnly{feature_shape(kRows, kChannels)}, graph());
    const Tensor input = tensor_of("x", feature_shape(kRows, kChannels), x);
    const Tensor* inputs[] = {&input};
    const rg::RenderGraphBuffer count = counter(counted);
    const Tensor& output = op.forward_indirect(inputs, {count, 4}, shaders(), graph());
    const auto read = run_and_read({&output.resource});
    ASSERT_EQ(read.size(), 1u);
    // Whole groups of 1024 elements: 256 ReLU rows of 4, 128 concatenated rows of 8, both 1280 for 1234.
    const std::uint32_t rows = std::min((counted * 8 + 1023) / 1024 * 128, kRows);
    if (counted < kRows) {
      ASSERT_LT(rows, kRows) << "some rows must stay uncomputed";
    }
    std::vector<double> expected(kRows * 2 * kChannels, 0.0);  // static outputs start as zeros
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t c = 0; c < kChannels; ++c) {
        expected[r * 8 + c] = std::max(x[r * kChannels + c], 0.0f);
        expected[r * 8 + kChannels + c] = x[r * kChannels + c];
      }
    }
    expect_close(read[0], expected, 0, 0, counted < kRows ? "counted rows" : "counter beyond the tensors");
  }
}

TEST_F(IndirectGpuTest, ALatentGridEncodesOnlyTheCountedSamples) {
  const MultiResolutionLatentGrid grid({2, 3, 2, 4, 1.7f, GridType::hash(6)});
  constexpr std::uint32_t kSamples = 500, kCounted = 123;
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> positions(kSamples * 2);
  for (float& v : positions) v = unit(rng);
  std::vector<std::byte> bytes(positions.size() * 4);
  std::memcpy(bytes.data(), positions.data(), bytes.size());
  const Shape input_shape = feature_shape(kSamples, grid.input_channels());
  const Tensor input = Tensor::from_bytes(graph(), "positions", bytes, input_shape, false);
  std::vector<float> features(grid.entry_count() * 2);
  for (float& v : features) v = unit(rng);
  features = as_halves(features);
  const Tensor parameters = tensor_of("elems", {1, 1, grid.entry_count(), 2}, features);
  const LayerOutput output = grid.inference_output(input_shape, graph());
  const Tensor* inputs[] = {&input};
  const Tensor* parameter_list[] = {&parameters};
  const rg::RenderGraphBuffer count = counter(kCounted);
  grid.forward_indirect({input_shape, inputs, {}, output.output, parameter_list}, {count, 4}, shaders(), graph());
  // The same encoding directly, for the reference values of the counted rows.
  const LayerOutput direct = grid.inference_output(input_shape, graph());
  grid.forward({input_shape, inputs, {}, direct.output, parameter_list}, shaders(), graph());
  const auto read = run_and_read({&output.output.resource, &direct.output.resource});
  ASSERT_EQ(read.size(), 2u);
  const std::uint32_t row = grid.n_levels * grid.n_features_per_level;
  std::vector<double> expected(read[1].begin(), read[1].end());
  // 123 samples of 3 levels: three groups of 128 threads, which cover 128 samples.
  constexpr std::uint32_t kCovered = 128;
  std::fill(expected.begin() + kCovered * row, expected.end(), 0.0);
  expect_close(read[0], expected, 0, 0, "indirect latent grid");
  EXPECT_NE(read[1][kCovered * row + 1], 0.0f) << "the direct pass covers every sample";
}

}  // namespace
}  // namespace tavik_nn
