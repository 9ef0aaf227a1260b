// The 25 element-wise functions and their derivatives on lavapipe against CPU
// references written from their definitions, each over 1,500 inputs of its
// domain (more than one group of 1,024).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "tavik_nn/testing/nn_gpu_support.hpp"
#include "tavik_nn/unary.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;
using gpu_testing::expect_close;

// Runs the element-wise operators forward and backward on the GPU and compares them with
// double-precision formulas. references() pairs an operator with an input range, its function and
// its derivative, and the test appends the second Gelu form. One loop builds the tensors, a second
// records both passes of each case into the same graph, and a single run reads everything back.
// Results arrive in pairs, the output at 2k and the input's gradient at 2k + 1, so the order of
// the pushes into the read list must match the comparison loop.
struct Reference {
  UnaryOp op;
  double low, high;  // the inputs' domain
  std::function<double(double)> f;
  // The plain derivative at x; the test multiplies it by the upstream gradient itself.
  std::function<double(double)> derivative;
};

// Density of the standard normal distribution, needed by the derivative of the erf form of Gelu.
double phi(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * std::numbers::pi); }
double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }
// Shared by the tanh Gelu and its derivative so that both use the same inner polynomial.
double gelu_tanh_inner(double x) { return std::sqrt(2.0 / std::numbers::pi) * (x + 0.044715 * x * x * x); }

// Ranges keep away from poles and domain edges. Tangent stops at 1.2, short of pi / 2, and the
// arcsine and arccosine stop at 0.9 because their derivatives divide by sqrt(1 - x * x). HardSwish
// and the hard sigmoid run to 4 so that their flat or linear ends, beyond 3 and 2.5, are covered
// too.
std::vector<Reference> references() {
  // The lambdas capture this by value because they are called after the function has returned.
  const double a = 0.3;  // alpha of LeakyReLU, Elu, Celu
  // Celu and Elu differ in where alpha enters. At x = -0.3 Celu gives 0.3 * expm1(-1), about
  // -0.19, while Elu gives 0.3 * expm1(-0.3), about -0.078. Just left of zero Celu's slope nears 1
  // and Elu's nears 0.3.
  return {
      {UnaryOp(UnaryKind::NoOp), -3, 3, [](double x) { return x; }, [](double) { return 1.0; }},
      {UnaryOp(UnaryKind::ReLU), -3, 3, [](double x) { return x > 0 ? x : 0.0; },
       [](double x) { return x > 0 ? 1.0 : 0.0; }},
      {UnaryOp(UnaryKind::Square), -3, 3, [](double x) { return x * x; }, [](double x) { return 2 * x; }},
      {UnaryOp(UnaryKind::Absolute), -3, 3, [](double x) { return std::abs(x); },
       [](double x) { return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0); }},
      {UnaryOp(UnaryKind::Cosine), -3, 3, [](double x) { return std::cos(x); }, [](double x) { return -std::sin(x); }},
      {UnaryOp(UnaryKind::Sine), -3, 3, [](double x) { return std::sin(x); }, [](double x) { return std::cos(x); }},
      {UnaryOp(UnaryKind::Tangent), -1.2, 1.2, [](double x) { return std::tan(x); },
       [](double x) { return 1.0 / (std::cos(x) * std::cos(x)); }},
      {UnaryOp::leaky_relu(float(a)), -3, 3, [a](double x) { return x > 0 ? x : a * x; },
       [a](double x) { return x > 0 ? 1.0 : a; }},
      {UnaryOp(UnaryKind::Arcosine), -0.9, 0.9, [](double x) { return std::acos(x); },
       [](double x) { return -1.0 / std::sqrt(1 - x * x); }},
      {UnaryOp(UnaryKind::Acosh), 1.1, 4, [](double x) { return std::acosh(x); },
       [](double x) { return 1.0 / std::sqrt(x * x - 1); }},
      {UnaryOp(UnaryKind::Asin), -0.9, 0.9, [](double x) { return std::asin(x); },
       [](double x) { return 1.0 / std::sqrt(1 - x * x); }},
      {UnaryOp(UnaryKind::Asinh), -3, 3, [](double x) { return std::asinh(x); },
       [](double x) { return 1.0 / std::sqrt(x * x + 1); }},
      {UnaryOp(UnaryKind::Atan), -3, 3, [](double x) { return std::atan(x); },
       [](double x) { return 1.0 / (1 + x * x); }},
      {UnaryOp(UnaryKind::Atanh), -0.9, 0.9, [](double x) { return std::atanh(x); },
       [](double x) { return 1.0 / (1 - x * x); }},
      {UnaryOp(UnaryKind::Ceil), -3, 3, [](double x) { return std::ceil(x); }, [](double) { return 0.0; }},
      {UnaryOp::celu(float(a)), -3, 3,
       [a](double x) { return std::max(x, 0.0) + std::min(0.0, a * std::expm1(x / a)); },
       [a](double x) { return x > 0 ? 1.0 : std::exp(x / a); }},
      {UnaryOp(UnaryKind::Cosh), -3, 3, [](double x) { return std::cosh(x); }, [](double x) { return std::sinh(x); }},
      {UnaryOp::elu(float(a)), -3, 3, [a](double x) { return x > 0 ? x : a * std::expm1(x); },
       [a](double x) { return x > 0 ? 1.0 : a * std::exp(x); }},
      {UnaryOp(UnaryKind::Exp), -3, 3, [](double x) { return std::exp(x); }, [](double x) { return std::exp(x); }},
      {UnaryOp(UnaryKind::Floor), -3, 3, [](double x) { return std::floor(x); }, [](double) { return 0.0; }},
      {UnaryOp::gelu(0), -3, 3, [](double x) { return 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))); },
       [](double x) { return 0.5 * (1 + std::erf(x / std::sqrt(2.0))) + x * phi(x); }},
      {UnaryOp::hard_sigmoid(0.2f, 0.5f), -4, 4, [](double x) { return std::clamp(0.2 * x + 0.5, 0.0, 1.0); },
       [](double x) { return (0.2 * x + 0.5 > 0 && 0.2 * x + 0.5 < 1) ? 0.2 : 0.0; }},
      {UnaryOp(UnaryKind::HardSwish), -4, 4, [](double x) { return x * std::clamp(x / 6 + 0.5, 0.0, 1.0); },
       [](double x) { return x < -3 ? 0.0 : (x > 3 ? 1.0 : x / 3 + 0.5); }},
      {UnaryOp(UnaryKind::Sigmoid), -4, 4, [](double x) { return sigmoid(x); },
       [](double x) { return sigmoid(x) * (1 - sigmoid(x)); }},
      {UnaryOp(UnaryKind::Tanh), -3, 3, [](double x) { return std::tanh(x); },
       [](double x) { return 1 - std::tanh(x) * std::tanh(x); }},
  };
}

class UnaryGpuTest : public gpu_testing::NnGpuTest {};

TEST_F(UnaryGpuTest, EveryFunctionAndDerivativeEqualsItsDefinition) {
  // Must divide by 4 for the shape of 375 rows by 4 channels.
  constexpr std::uint32_t kCount = 1500;
  std::vector<Reference> cases = references();
  // The tanh form of Gelu, against its own formula.
  cases.push_back({UnaryOp::gelu(1), -3, 3, [](double x) { return 0.5 * x * (1 + std::tanh(gelu_tanh_inner(x))); },
                   [](double x) {
                     const double t = std::tanh(gelu_tanh_inner(x));
                     // Product rule on 0.5 * x * (1 + t); the second term carries tanh's
                     // derivative 1 - t * t times the derivative of the inner polynomial.
                     return 0.5 * (1 + t) +
                            0.5 * x * (1 - t * t) * std::sqrt(2.0 / std::numbers::pi) * (1 + 3 * 0.044715 * x * x);
                   }});
  // A new kind without a reference makes this fail; the extra one is the tanh Gelu.
  ASSERT_EQ(cases.size(), kUnaryKindCount + 1);
  std::vector<Tensor> inputs, outputs;
  std::vector<std::vector<float>> xs, upstream;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::vector<float> x(kCount), dy(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
      // Takes the middle of 1,500 equal cells, so the range ends are not sampled. For -3 to 3 the
      // points nearest zero are -0.002 and 0.002, which keeps the kinks of ReLU and Absolute and
      // the jumps of Ceil and Floor between samples.
      x[i] = float(cases[k].low + (cases[k].high - cases[k].low) * (i + 0.5) / kCount);
      // Cycles through 0.5, 0.75 up to 2.0. A period of 7 does not line up with the 4 channels, so
      // a gradient read from a neighbouring row or channel shows up.
      dy[i] = 0.5f + float(i % 7) * 0.25f;
    }
    // The references are evaluated at these rounded values, the ones the GPU reads, so input
    // rounding does not count as an error.
    xs.push_back(as_halves(x));
    upstream.push_back(as_halves(dy));
    const Shape shape = feature_shape(kCount / 4, 4);
    // The input's gradient starts at zero and the output's holds the upstream values for the
    // backward pass.
    inputs.push_back(tensor_of("x", shape, xs.back(), std::vector<float>(kCount)));
    outputs.push_back(tensor_of("y", shape, std::vector<float>(kCount), upstream.back()));
  }
  std::vector<const TensorResource*> read;
  // A separate loop, because the pointers taken here into inputs and outputs would dangle if those
  // vectors grew afterwards.
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Tensor* in[] = {&inputs[k]};
    const LayerIo io{inputs[k].shape, in, {}, outputs[k], {}};
    cases[k].op.forward(io, shaders(), graph());
    cases[k].op.backward(io, shaders(), graph());
    read.push_back(&outputs[k].resource);
    read.push_back(&*inputs[k].grad);
  }
  const auto values = run_and_read(read);
  ASSERT_EQ(values.size(), 2 * cases.size());
  for (std::size_t k = 0; k < cases.size(); ++k) {
    std::vector<double> y(kCount), dx(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
      y[i] = cases[k].f(xs[k][i]);
      dx[i] = upstream[k][i] * cases[k].derivative(xs[k][i]);
    }
    const std::string label = cases[k].op.debug_text();
    expect_close(values[2 * k], y, 2e-3, 2e-3, label + " forward");
    expect_close(values[2 * k + 1], dx, 2e-3, 3e-3, label + " derivative");
  }
}

}  // namespace
}  // namespace tavik_nn
