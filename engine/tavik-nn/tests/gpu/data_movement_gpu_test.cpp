// Concatenation and the triangle-wave encoding on lavapipe against CPU
// references: values and gradients.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "nn_gpu_support.hpp"
#include "tavik_nn/data_movement.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;
using gpu_testing::expect_close;

std::vector<float> uniform(std::size_t count, float scale, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> draw(-scale, scale);
  std::vector<float> values(count);
  for (float& v : values) v = draw(rng);
  return as_halves(values);
}

class DataMovementGpuTest : public gpu_testing::NnGpuTest {};

TEST_F(DataMovementGpuTest, ConcatenationCopiesLeadingChannelsAndSplitsTheGradient) {
  constexpr std::uint32_t kBatch = 300;
  // A has 4 channels of which 3 are taken, B 6 of which 5.
  const std::vector<float> a = uniform(kBatch * 4, 1.0f, 1), b = uniform(kBatch * 6, 1.0f, 2);
  const std::vector<float> dy = uniform(kBatch * 8, 1.0f, 3);
  const Tensor ta = tensor_of("a", feature_shape(kBatch, 4), a, std::vector<float>(a.size(), 9.0f));
  const Tensor tb = tensor_of("b", feature_shape(kBatch, 6), b, std::vector<float>(b.size(), 9.0f));
  const Tensor out = tensor_of("out", feature_shape(kBatch, 8), std::vector<float>(kBatch * 8), dy);
  const ConcatOp concat(3, 5);
  const Tensor* inputs[] = {&ta, &tb};
  const LayerIo io{ta.shape, inputs, {}, out, {}};
  concat.forward(io, shaders(), graph());
  concat.backward(io, shaders(), graph());
  const auto read = run_and_read({&out.resource, &*ta.grad, &*tb.grad});
  ASSERT_EQ(read.size(), 3u);
  std::vector<double> y(kBatch * 8), da(a.size()), db(b.size());
  for (std::uint32_t r = 0; r < kBatch; ++r) {
    for (std::uint32_t c = 0; c < 8; ++c) y[r * 8 + c] = c < 3 ? a[r * 4 + c] : b[r * 6 + c - 3];
    for (std::uint32_t c = 0; c < 3; ++c) da[r * 4 + c] = dy[r * 8 + c];
    for (std::uint32_t c = 0; c < 5; ++c) db[r * 6 + c] = dy[r * 8 + 3 + c];
  }
  expect_close(read[0], y, 0, 0, "output");
  expect_close(read[1], da, 0, 0, "lhs gradient");
  expect_close(read[2], db, 0, 0, "rhs gradient");
}

TEST_F(DataMovementGpuTest, TriangleWaveEncodingAndItsGradientEqualTheReference) {
  constexpr std::uint32_t kRows = 500, kIn = 4, kFeatures = 16;
  const std::vector<float> x = uniform(kRows * kIn, 1.0f, 4);
  const std::vector<float> dy = uniform(kRows * kFeatures, 1.0f, 5);
  const Tensor input = tensor_of("x", feature_shape(kRows, kIn), x, std::vector<float>(x.size()));
  const Tensor out = tensor_of("y", feature_shape(kRows, kFeatures), std::vector<float>(kRows * kFeatures), dy);
  const TriangleWaveEncoding encoding(kFeatures, 3);
  const Tensor* inputs[] = {&input};
  const LayerIo io{input.shape, inputs, {}, out, {}};
  encoding.forward(io, shaders(), graph());
  encoding.backward(io, shaders(), graph());
  const auto read = run_and_read({&out.resource, &*input.grad});
  ASSERT_EQ(read.size(), 2u);
  const auto offset = [](double t) { return t - std::floor(t + 0.5); };
  const auto triangle = [&](double t) { return 4 * std::abs(offset(t)) - 1; };
  std::vector<double> y(kRows * kFeatures), dx(x.size());
  for (std::uint32_t r = 0; r < kRows; ++r) {
    for (std::uint32_t f = 0; f < kFeatures; ++f) {
      const double scale = std::exp2(f / kIn);
      const double t = scale * x[r * kIn + f % kIn];
      y[r * kFeatures + f] = triangle(t);
      dx[r * kIn + f % kIn] += dy[r * kFeatures + f] * scale * (offset(t) >= 0 ? 4 : -4);
    }
  }
  expect_close(read[0], y, 2e-3, 1e-3, "encoding");
  expect_close(read[1], dx, 0.02, 2e-3, "input gradient");
}

}  // namespace
}  // namespace tavik_nn
