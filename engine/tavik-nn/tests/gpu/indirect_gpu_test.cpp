// Indirect forward passes on lavapipe: a GPU counter decides how many rows a
// unary operation, a concatenation, a latent grid, a linear layer, a fused MLP
// and a triangle-wave encoding compute, in whole groups; the rows past the
// last group keep what they held, and a counter beyond the tensors is held to
// them. Computed rows equal CPU references.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/fused_mlp.hpp"
#include "tavik_nn/graph_operator.hpp"
#include "tavik_nn/latent_grid.hpp"
#include "tavik_nn/linear.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"
#include "tavik_nn/unary.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;
using gpu_testing::expect_close;
using gpu_testing::uniform_halves;
namespace rg = tavik_render_graph;
namespace api = tavik_render_backend_api;

// The tests put a row count into a small buffer, pass it with byte offset 4 to forward_indirect,
// and compare the whole output with a reference whose tail is zero. A test first derives how many
// rows or elements the dispatched groups cover by rounding the count up to the operator's group
// size and capping it at the tensor. Checking the tail as well as the computed part catches passes
// that do too much as well as too little. The group sizes in these formulas must stay in step with
// the kernels.
class IndirectGpuTest : public gpu_testing::NnGpuTest {
 protected:
  // A counter of `rows` at byte 4, after a word the dispatch must not read.
  rg::RenderGraphBuffer counter(std::uint32_t rows) {
    // A pass that took its count from byte 0 would see a huge number and could fill rows that the
    // tests expect to stay zero.
    const std::uint32_t words[] = {0xFFFFFFFFu, rows};
    return graph().create_buffer_from_data("counter", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                           std::span<const std::uint32_t>(words));
  }
};

TEST_F(IndirectGpuTest, AGraphOfReluAndConcatComputesOnlyTheCountedRows) {
  // 3000 rows of 4 channels: 12,000 elements, 12 unary groups of 1024 for all rows.
  constexpr std::uint32_t kRows = 3000, kChannels = 4;
  // The first count leaves part of the 3000 rows uncomputed, the second exceeds them.
  for (const std::uint32_t counted : {1234u, 5000u}) {
    std::mt19937 rng(counted);
    std::uniform_real_distribution<float> draw(-1.0f, 1.0f);
    std::vector<float> x(kRows * kChannels);
    for (float& v : x) v = draw(rng);
    // The reference must start from the values rounded to halves, because the comparison below
    // allows no tolerance.
    x = as_halves(x);
    // x → ReLU → concat(relu(x), x) through the graph operator's indirect walk.
    std::vector<GraphNode> nodes(3);
    // The first node has no dependencies and passes the graph's input on unchanged, so both later
    // nodes can name it as a source.
    nodes[0].layer = std::make_unique<UnaryOp>(UnaryKind::NoOp);
    nodes[1].layer = std::make_unique<UnaryOp>(UnaryKind::ReLU);
    nodes[1].dependencies = {0};
    nodes[2].layer = std::make_unique<ConcatOp>(kChannels, kChannels);
    // The order of dependencies sets the order of channels: the ReLU result fills channels 0 to 3
    // and the plain input channels 4 to 7.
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
    // This guards the test itself: if the rounding reached all the rows, the partial case would no
    // longer check an untouched tail.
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
  // Positions are 32-bit floats, unlike the half values elsewhere, so they are uploaded as raw
  // bytes. With two coordinates no padding coordinate is needed.
  std::vector<std::byte> bytes(positions.size() * 4);
  std::memcpy(bytes.data(), positions.data(), bytes.size());
  const Shape input_shape = feature_shape(kSamples, grid.input_channels());
  const Tensor input = Tensor::from_bytes(graph(), "positions", bytes, input_shape, false);
  // The factor 2 is the number of features per level in the config above, and the shape of the
  // parameter tensor repeats it.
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
  // A sample yields 3 levels of 2 features, so 6 values.
  const std::uint32_t row = grid.n_levels * grid.n_features_per_level;
  std::vector<double> expected(read[1].begin(), read[1].end());
  // 123 samples of 3 levels: three groups of 128 threads, which cover 128 samples.
  constexpr std::uint32_t kCovered = 128;
  // Everything from value 128·6 = 768 onwards was computed by the direct pass but must still be
  // zero in the indirect output.
  std::fill(expected.begin() + kCovered * row, expected.end(), 0.0);
  // Both passes evaluate the same encoding on the same tensors, so no tolerance is given.
  expect_close(read[0], expected, 0, 0, "indirect latent grid");
  // Without a nonzero value past the covered part, the zeros expected there would prove nothing.
  // The features lie between 0 and 1, so their weighted sums cannot cancel out.
  EXPECT_NE(read[1][kCovered * row + 1], 0.0f) << "the direct pass covers every sample";
}

// Of `total` values, the first `covered` are the reference's and the rest zero
// (static outputs start as zeros).
std::vector<double> covered_part(std::vector<double> reference, std::size_t covered) {
  // The minimum keeps the start iterator inside the vector; when everything is covered, the range
  // is empty and nothing is cleared. The parameter is a copy, so callers can reuse one full
  // reference for several counts.
  std::fill(reference.begin() + static_cast<std::ptrdiff_t>(std::min(covered, reference.size())), reference.end(), 0.0);
  return reference;
}

TEST_F(IndirectGpuTest, ALinearLayerComputesTheCountedSamplesInTilesOf32) {
  constexpr std::uint32_t kRows = 200, kIn = 12, kOut = 40;
  const LinearLayer layer(kIn, kOut, true);
  const std::vector<float> x = uniform_halves(std::size_t{kRows} * kIn, 1.0f, 21);
  const std::vector<float> w = uniform_halves(std::size_t{kOut} * kIn, 0.3f, 22);
  const std::vector<float> b = uniform_halves(kOut, 0.5f, 23);
  // The reference covers all 200 rows and does not depend on the count, so it is built once for
  // both counts.
  std::vector<double> y(std::size_t{kRows} * kOut);
  for (std::uint32_t r = 0; r < kRows; ++r) {
    for (std::uint32_t o = 0; o < kOut; ++o) {
      double sum = b[o];
      // A row of w holds the 12 input weights of one output, so the index is output times kIn plus
      // input. The cast makes the product double.
      for (std::uint32_t i = 0; i < kIn; ++i) sum += double(x[r * kIn + i]) * w[o * kIn + i];
      y[r * kOut + o] = sum;
    }
  }
  for (const std::uint32_t counted : {45u, 1000u}) {
    SCOPED_TRACE(::testing::Message() << counted << " counted");
    const Tensor input = tensor_of("x", feature_shape(kRows, kIn), x);
    const Tensor weights = tensor_of("w", feature_shape(kOut, kIn), w);
    const Tensor biases = tensor_of("b", feature_shape(1, kOut), b);
    const LayerOutput output = layer.inference_output(input.shape, graph());
    const Tensor* inputs[] = {&input};
    const Tensor* parameters[] = {&weights, &biases};
    const rg::RenderGraphBuffer count = counter(counted);
    layer.forward_indirect({input.shape, inputs, {}, output.output, parameters}, {count, 4}, shaders(), graph());
    const auto read = run_and_read({&output.output.resource});
    ASSERT_EQ(read.size(), 1u);
    // 45 samples: two tiles of 32, so 64 rows.
    const std::uint32_t rows = std::min((counted + 31) / 32 * 32, kRows);
    expect_close(read[0], covered_part(y, std::size_t{rows} * kOut), 0.01, 2e-3, "linear");
    if (counted < kRows) {
      // With 45 counted, row 63 lies past the count but inside the second tile, so it has to hold
      // a result. The full case skips this check.
      EXPECT_NE(read[0][std::size_t{rows - 1} * kOut + 1], 0.0f) << "the last covered row is computed";
    }
  }
}

TEST_F(IndirectGpuTest, AFusedMlpComputesTheCountedRowsInGroupsOf64) {
  constexpr std::uint32_t kRows = 300, kIn = 8, kHidden = 16, kOut = 4;
  const FusedMlp mlp = FusedMlp::create({.backend = ScalarBackend{},
                                         .activation = UnaryOp(UnaryKind::ReLU),
                                         .out_activation = UnaryOp(UnaryKind::NoOp),
                                         .hidden_features = HiddenFeatures::Size16,
                                         .in_features = kIn,
                                         .hidden_layers = 1,
                                         .out_features = kOut},
                                        device());
  // One hidden layer still means three weight matrices: 8 to 16, 16 to 16 and 16 to 4. The outputs
  // of one must equal the inputs of the next.
  const std::uint32_t ins[] = {kIn, kHidden, kHidden};
  const std::uint32_t outs[] = {kHidden, kHidden, kOut};
  std::vector<std::vector<float>> w;
  for (std::uint32_t j = 0; j < 3; ++j) w.push_back(uniform_halves(std::size_t{outs[j]} * ins[j], 0.5f, 30 + j));
  const std::vector<float> x = uniform_halves(std::size_t{kRows} * kIn, 1.0f, 29);
  std::vector<double> y;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    std::vector<double> a(x.begin() + r * kIn, x.begin() + (r + 1) * kIn);
    for (std::uint32_t j = 0; j < 3; ++j) {
      // The sums start at zero and no bias is added, as the network is given weights only.
      std::vector<double> z(outs[j]);
      for (std::uint32_t o = 0; o < outs[j]; ++o) {
        for (std::uint32_t i = 0; i < ins[j]; ++i) z[o] += w[j][o * ins[j] + i] * a[i];
        // ReLU follows the first two matrices; the last stays linear to match the NoOp output
        // activation.
        if (j < 2) z[o] = std::max(z[o], 0.0);
      }
      // The result becomes the input of the next matrix, and the vector changes its length with
      // it, from 8 to 16 to 16 to 4.
      a = std::move(z);
    }
    y.insert(y.end(), a.begin(), a.end());
  }
  // 301 is just one more than the rows of the tensors, the smallest count that goes beyond them.
  for (const std::uint32_t counted : {70u, 301u}) {
    SCOPED_TRACE(::testing::Message() << counted << " counted");
    const Tensor input = tensor_of("x", feature_shape(kRows, kIn), x);
    std::vector<Tensor> weights;
    for (std::uint32_t j = 0; j < 3; ++j) weights.push_back(tensor_of("w", feature_shape(outs[j], ins[j]), w[j]));
    // The list points at the tensors in weights, so that vector must not grow or go away before
    // the pass has used it.
    const std::vector<const Tensor*> parameters = pointers(weights);
    const LayerOutput output = mlp.inference_output(input.shape, graph());
    const Tensor* inputs[] = {&input};
    const rg::RenderGraphBuffer count = counter(counted);
    mlp.forward_indirect({input.shape, inputs, {}, output.output, parameters}, {count, 4}, shaders(), graph());
    const auto read = run_and_read({&output.output.resource});
    ASSERT_EQ(read.size(), 1u);
    // 70 rows: two groups of 64, so 128 rows.
    const std::uint32_t rows = std::min((counted + 63) / 64 * 64, kRows);
    expect_close(read[0], covered_part(y, std::size_t{rows} * kOut), 0.02, 4e-3, "fused MLP");
  }
}

TEST_F(IndirectGpuTest, ATriangleWaveEncodesEveryFeatureOfTheCountedSamples) {
  constexpr std::uint32_t kRows = 400, kIn = 4, kFeatures = 16;
  const TriangleWaveEncoding encoding(kFeatures, 3);
  const std::vector<float> x = uniform_halves(std::size_t{kRows} * kIn, 1.0f, 41);
  // This gives the signed distance to the nearest integer, from -0.5 up to but not including 0.5:
  // 0.25 stays 0.25, while 0.5 becomes -0.5.
  const auto offset = [](double t) { return t - std::floor(t + 0.5); };
  std::vector<double> y(std::size_t{kRows} * kFeatures);
  for (std::uint32_t r = 0; r < kRows; ++r) {
    for (std::uint32_t f = 0; f < kFeatures; ++f) {
      // The integer quotient f / kIn picks the power of two and the remainder picks the input
      // channel. Feature 6 uses 2·x of channel 2; for x = 0.3 that is 0.6, the distance is -0.4
      // and the result 4·0.4 - 1 = 0.6. The wave runs from -1 at integers to 1 halfway between
      // them.
      y[r * kFeatures + f] = 4 * std::abs(offset(std::exp2(f / kIn) * x[r * kIn + f % kIn])) - 1;
    }
  }
  for (const std::uint32_t counted : {100u, 401u}) {
    SCOPED_TRACE(::testing::Message() << counted << " counted");
    const Tensor input = tensor_of("x", feature_shape(kRows, kIn), x);
    const LayerOutput output = encoding.inference_output(input.shape, graph());
    const Tensor* inputs[] = {&input};
    const rg::RenderGraphBuffer count = counter(counted);
    encoding.forward_indirect({input.shape, inputs, {}, output.output, {}}, {count, 4}, shaders(), graph());
    const auto read = run_and_read({&output.output.resource});
    ASSERT_EQ(read.size(), 1u);
    // 100 samples of 16 features: 1600 elements, seven groups of 256 threads.
    const std::size_t elements = std::min<std::size_t>((counted * kFeatures + 255) / 256 * 256, y.size());
    expect_close(read[0], covered_part(y, elements), 2e-3, 1e-3, "triangle wave");
  }
}

}  // namespace
}  // namespace tavik_nn
