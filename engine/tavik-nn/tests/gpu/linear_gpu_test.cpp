// The linear layer on lavapipe against a double-precision CPU reference of
// y = x·Wᵀ + b and its three gradients, over layers on both weight-gradient
// kernels and batches that span several tiles.
#include <gtest/gtest.h>

#include <random>

#include "tavik_nn/linear.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;
using gpu_testing::expect_close;
using gpu_testing::uniform_halves;

class LinearGpuTest : public gpu_testing::NnGpuTest {};

TEST_F(LinearGpuTest, ForwardAndGradientsEqualTheCpuReference) {
  struct Case {
    std::uint32_t in, out, batch;
  };
  // 16×8: the small weight-gradient kernel; 70×40: the tiled one; batches cross tiles of 32.
  const Case cases[] = {{16, 8, 100}, {70, 40, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in << "->" << c.out << " batch " << c.batch);
    const LinearLayer layer(c.in, c.out, true);
    const std::vector<float> x = uniform_halves(std::size_t{c.batch} * c.in, 1.0f, 1);
    const std::vector<float> w = uniform_halves(std::size_t{c.out} * c.in, 1.0f, 2);
    const std::vector<float> b = uniform_halves(c.out, 1.0f, 3);
    const std::vector<float> dy = uniform_halves(std::size_t{c.batch} * c.out, 1.0f, 4);
    const std::vector<float> zeros_in(x.size()), zeros_w(w.size()), zeros_b(b.size());

    const Tensor input = tensor_of("input", feature_shape(c.batch, c.in), x, zeros_in);
    const Tensor weights = tensor_of("w", feature_shape(c.out, c.in), w, zeros_w);
    const Tensor bias = tensor_of("b", feature_shape(1, c.out), b, zeros_b);
    const Tensor output =
        tensor_of("output", feature_shape(c.batch, c.out), std::vector<float>(std::size_t{c.batch} * c.out), dy);
    const Tensor* inputs[] = {&input};
    const Tensor* parameters[] = {&weights, &bias};
    const LayerIo io{input.shape, inputs, {}, output, parameters};
    layer.forward(io, shaders(), graph());
    layer.backward(io, shaders(), graph());
    const auto read = run_and_read({&output.resource, &*weights.grad, &*input.grad, &*bias.grad});
    ASSERT_EQ(read.size(), 4u);

    std::vector<double> y(output.shape.element_count()), dw(w.size()), dx(x.size()), db(b.size());
    for (std::uint32_t n = 0; n < c.batch; ++n) {
      for (std::uint32_t o = 0; o < c.out; ++o) {
        double sum = b[o];
        for (std::uint32_t i = 0; i < c.in; ++i) sum += double(x[n * c.in + i]) * w[o * c.in + i];
        y[n * c.out + o] = sum;
        const double g = dy[n * c.out + o];
        db[o] += g;
        for (std::uint32_t i = 0; i < c.in; ++i) {
          dw[o * c.in + i] += g * x[n * c.in + i];
          dx[n * c.in + i] += g * w[o * c.in + i];
        }
      }
    }
    // Float sums of half products, stored as halves: relative 2^-10 plus the sums' spread.
    expect_close(read[0], y, 0.01, 2e-3, "y");
    expect_close(read[1], dw, 0.05, 2e-3, "dW");
    expect_close(read[2], dx, 0.01, 2e-3, "dx");
    expect_close(read[3], db, 0.05, 2e-3, "db");
  }
}

}  // namespace
}  // namespace tavik_nn
