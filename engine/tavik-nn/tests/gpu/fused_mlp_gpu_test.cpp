// The fused MLP's training on lavapipe, scalar and with the cooperative-matrix
// backend's training kernels: its output and gradients equal those of the
// same network built as a chain of linear and unary layers, and its gradients
// equal finite differences of a double-precision CPU forward pass.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tavik_nn/fused_mlp.hpp"
#include "tavik_nn/sequential_operator.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;

std::vector<float> uniform(std::size_t count, float scale, std::mt19937& rng) {
  std::uniform_real_distribution<float> draw(-scale, scale);
  std::vector<float> values(count);
  for (float& v : values) v = draw(rng);
  return as_halves(values);
}

double apply(UnaryKind kind, double x) {
  switch (kind) {
    case UnaryKind::ReLU: return x > 0 ? x : 0;
    case UnaryKind::Exp: return std::exp(x);
    default: return x;
  }
}

struct Network {
  std::uint32_t in, hidden, out;
  std::uint32_t layers;
  UnaryKind activation, out_activation;
  std::vector<std::vector<float>> weights;  // layer j: rows = outputs

  std::uint32_t inputs_of(std::size_t j) const { return j == 0 ? in : hidden; }
  std::uint32_t outputs_of(std::size_t j) const { return j + 1 == layers ? out : hidden; }

  // Whether a pre-activation of row b lies within `margin` of ReLU's kink, where
  // half rounding may put it on either side (and a central difference across it).
  bool near_kink(const std::vector<float>& x, std::uint32_t b, double margin) const {
    std::vector<double> a(x.begin() + b * in, x.begin() + (b + 1) * in);
    for (std::size_t j = 0; j < weights.size(); ++j) {
      const UnaryKind kind = j + 1 == weights.size() ? out_activation : activation;
      std::vector<double> z(outputs_of(j));
      for (std::uint32_t o = 0; o < z.size(); ++o) {
        for (std::uint32_t i = 0; i < inputs_of(j); ++i) z[o] += weights[j][o * inputs_of(j) + i] * a[i];
        if (kind == UnaryKind::ReLU && std::abs(z[o]) < margin) return true;
        z[o] = apply(kind, z[o]);
      }
      a = std::move(z);
    }
    return false;
  }

  // sum over the batch of dy · f(x): the loss whose gradient the kernels compute.
  double loss(const std::vector<float>& x, const std::vector<float>& dy, std::uint32_t batch) const {
    double total = 0;
    for (std::uint32_t b = 0; b < batch; ++b) {
      std::vector<double> a(x.begin() + b * in, x.begin() + (b + 1) * in);
      for (std::size_t j = 0; j < weights.size(); ++j) {
        std::vector<double> z(outputs_of(j));
        for (std::uint32_t o = 0; o < z.size(); ++o) {
          for (std::uint32_t i = 0; i < inputs_of(j); ++i) z[o] += weights[j][o * inputs_of(j) + i] * a[i];
          z[o] = apply(j + 1 == weights.size() ? out_activation : activation, z[o]);
        }
        a = std::move(z);
      }
      for (std::uint32_t c = 0; c < out; ++c) total += dy[b * out + c] * a[c];
    }
    return total;
  }
};

double largest(const std::vector<float>& values) {
  double m = 0;
  for (const float v : values) m = std::max(m, double(std::abs(v)));
  return m;
}

void expect_near_scaled(const std::vector<float>& actual, const std::vector<float>& expected, double relative,
                        const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  const double tolerance = relative * largest(expected) + 1e-3;
  int reported = 0;
  for (std::size_t i = 0; i < actual.size() && reported < 6; ++i) {
    if (!(std::abs(actual[i] - expected[i]) <= tolerance)) {
      ++reported;
      ADD_FAILURE() << what << " element " << i << ": " << actual[i] << " vs " << expected[i];
    }
  }
}

class FusedMlpGpuTest : public gpu_testing::NnGpuTest {
 protected:
  struct Case {
    HiddenFeatures hidden;
    std::uint32_t hidden_layers;
    std::uint32_t in, out;
    UnaryKind activation, out_activation;
  };
  static constexpr std::uint32_t kBatch = 200;

  // Trains one batch on `backend` (the scalar one when none is given) and
  // compares the output and gradients with the layer chain and with finite
  // differences.
  void expect_equal_to_layer_chain(const Case& c, const std::optional<FusedMlpBackend>& backend, std::mt19937& rng);
};

void FusedMlpGpuTest::expect_equal_to_layer_chain(const Case& c, const std::optional<FusedMlpBackend>& backend,
                                                  std::mt19937& rng) {
  const auto hidden = static_cast<std::uint32_t>(c.hidden);
  SCOPED_TRACE(::testing::Message() << "hidden " << hidden << ", " << c.hidden_layers << " hidden layers");
  FusedMlp mlp = FusedMlp::create({.backend = ScalarBackend{},
                                   .activation = UnaryOp(c.activation),
                                   .out_activation = UnaryOp(c.out_activation),
                                   .hidden_features = c.hidden,
                                   .in_features = c.in,
                                   .hidden_layers = c.hidden_layers,
                                   .out_features = c.out},
                                  device());
  if (backend) mlp.backend = *backend;
  Network network{c.in, hidden, c.out, mlp.layer_count(), c.activation, c.out_activation, {}};
  std::vector<Tensor> weights;
  for (std::uint32_t j = 0; j < mlp.layer_count(); ++j) {
    const std::uint32_t rows = network.outputs_of(j), columns = j == 0 ? c.in : hidden;
    // ±sqrt(6 / fan-in) keeps the activations' spread from layer to layer, so deep
    // networks do not crowd every unit next to ReLU's kink.
    // Exponential hidden units get small weights so that they stay in the half range.
    const float spread =
        c.activation == UnaryKind::Exp ? 0.5f / std::sqrt(float(columns)) : std::sqrt(6.0f / float(columns));
    network.weights.push_back(uniform(std::size_t{rows} * columns, spread, rng));
    weights.push_back(tensor_of("w", feature_shape(rows, columns), network.weights.back(),
                                std::vector<float>(std::size_t{rows} * columns)));
  }
  const std::vector<float> x = uniform(std::size_t{kBatch} * c.in, 1.0f, rng);
  std::vector<float> dy = uniform(std::size_t{kBatch} * c.out, 1.0f, rng);
  // Rows next to a kink carry no gradient, so that the comparisons see only smooth parts.
  std::uint32_t smooth_rows = 0;
  for (std::uint32_t b = 0; b < kBatch; ++b) {
    if (network.near_kink(x, b, 3e-3)) {
      std::fill(dy.begin() + b * c.out, dy.begin() + (b + 1) * c.out, 0.0f);
    } else {
      ++smooth_rows;
    }
  }
  EXPECT_GT(smooth_rows, kBatch / 4) << "too few rows left to compare";
  const Tensor input = tensor_of("x", feature_shape(kBatch, c.in), x, std::vector<float>(x.size()));
  const Tensor* inputs[] = {&input};

  // The fused network, with the upstream gradient in its output's gradient.
  LayerOutput fused = mlp.training_output(input.shape, graph());
  fused.output.grad = tensor_of("dy", fused.output.shape, std::vector<float>(dy.size()), dy).grad;
  const std::vector<const Tensor*> weight_list = pointers(weights);
  const LayerIo io{input.shape, inputs, fused.intermediates, fused.output, weight_list};
  mlp.forward_training(io, shaders(), graph());
  mlp.backward(io, shaders(), graph());
  std::vector<const TensorResource*> read = {&fused.output.resource, &*input.grad};
  for (const Tensor& w : weights) read.push_back(&*w.grad);
  const auto fused_values = run_and_read(read);

  // The same weights as a chain of linear and unary layers.
  std::vector<std::unique_ptr<NnLayer>> layers;
  std::vector<std::optional<std::vector<Tensor>>> provided;
  std::vector<Tensor> chain_weights;
  for (std::uint32_t j = 0; j < mlp.layer_count(); ++j) {
    const std::uint32_t rows = network.outputs_of(j), columns = j == 0 ? c.in : hidden;
    chain_weights.push_back(tensor_of("w", feature_shape(rows, columns), network.weights[j],
                                      std::vector<float>(std::size_t{rows} * columns)));
    layers.push_back(std::make_unique<LinearLayer>(columns, rows, false));
    provided.push_back(std::vector<Tensor>{chain_weights.back()});
    layers.push_back(std::make_unique<UnaryOp>(j + 1 == mlp.layer_count() ? c.out_activation : c.activation));
    provided.push_back(std::nullopt);
  }
  const Tensor chain_input = tensor_of("x", feature_shape(kBatch, c.in), x, std::vector<float>(x.size()));
  const Tensor* chain_inputs[] = {&chain_input};
  SequentialOperator chain =
      SequentialOperator::create(std::move(layers), TrainingOnly{chain_input.shape}, std::move(provided), graph());
  Tensor& chain_output = chain.training_outputs->back().output;
  chain_output.grad = tensor_of("dy", chain_output.shape, std::vector<float>(dy.size()), dy).grad;
  chain.training_forward(chain_inputs, shaders(), graph());
  chain.training_backward(chain_inputs, shaders(), graph());
  std::vector<const TensorResource*> chain_read = {&chain_output.resource, &*chain_input.grad};
  for (const Tensor& w : chain_weights) chain_read.push_back(&*w.grad);
  const auto chain_values = run_and_read(chain_read);
  ASSERT_EQ(fused_values.size(), chain_values.size());

  expect_near_scaled(fused_values[0], chain_values[0], 1e-2, "output");
  expect_near_scaled(fused_values[1], chain_values[1], 2e-2, "input gradient");
  for (std::size_t j = 0; j < weights.size(); ++j) {
    expect_near_scaled(fused_values[2 + j], chain_values[2 + j], 2e-2, "weight gradient " + std::to_string(j));
  }

  // Central differences of the CPU loss at a sample of weights and inputs.
  constexpr double kStep = 2e-4;
  for (std::size_t j = 0; j < weights.size(); ++j) {
    const std::vector<float>& gpu = fused_values[2 + j];
    const double tolerance = 2e-2 * largest(gpu) + 2e-3;
    for (std::size_t k = 0; k < network.weights[j].size();
         k += std::max<std::size_t>(1, network.weights[j].size() / 12)) {
      Network plus = network, minus = network;
      plus.weights[j][k] += float(kStep);
      minus.weights[j][k] -= float(kStep);
      const double numeric = (plus.loss(x, dy, kBatch) - minus.loss(x, dy, kBatch)) /
                             (double(plus.weights[j][k]) - double(minus.weights[j][k]));
      EXPECT_NEAR(gpu[k], numeric, tolerance) << "dW" << j << "[" << k << "]";
    }
  }
  for (std::size_t k = 0; k < x.size(); k += x.size() / 10) {
    std::vector<float> plus = x, minus = x;
    plus[k] += float(kStep);
    minus[k] -= float(kStep);
    const double numeric =
        (network.loss(plus, dy, kBatch) - network.loss(minus, dy, kBatch)) / (double(plus[k]) - double(minus[k]));
    EXPECT_NEAR(fused_values[1][k], numeric, 2e-2 * largest(fused_values[1]) + 2e-3) << "dx[" << k << "]";
  }
}

TEST_F(FusedMlpGpuTest, EqualsTheLayerChainAndFiniteDifferences) {
  const Case cases[] = {
      {HiddenFeatures::Size16, 0, 5, 3, UnaryKind::ReLU, UnaryKind::NoOp},
      {HiddenFeatures::Size32, 2, 8, 4, UnaryKind::ReLU, UnaryKind::Exp},
      {HiddenFeatures::Size64, 5, 12, 16, UnaryKind::ReLU, UnaryKind::NoOp},
      {HiddenFeatures::Size32, 1, 6, 2, UnaryKind::Exp, UnaryKind::ReLU},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) expect_equal_to_layer_chain(c, std::nullopt, rng);
}

// The cooperative-matrix backend trains with the kernels its variant names:
// lavapipe has no cooperative matrices, so only the inference kernel is out of
// its reach, and its training and backward passes (with the weight gradients
// after them) run here as a device with matrices runs them. The variant's
// 128 rows per workgroup are those of inference alone: the 200 rows of the
// batch train in groups of 64, and a pass grouped by 128 leaves rows untrained.
TEST_F(FusedMlpGpuTest, TheCooperativeMatrixBackendTrainsLikeTheLayerChain) {
  CooperativeMatrixVariant variant{.inference_pipeline = "nrc-mlp-high-forward-inference-coopmat-nv-amd",
                                   .training_pipeline = "fused-mlp-forward-training-32",
                                   .backward_pipeline = "fused-mlp-backward-32",
                                   .rows_per_workgroup = 128,
                                   .config = {}};
  const Case cases[] = {
      {HiddenFeatures::Size32, 2, 8, 4, UnaryKind::ReLU, UnaryKind::Exp},
      {HiddenFeatures::Size32, 4, 7, 3, UnaryKind::ReLU, UnaryKind::NoOp},
  };
  ASSERT_FALSE(is_supported(CooperativeMatrixRequest{{variant}}, device()))
      << "a device with cooperative matrices runs this backend through its own choice";
  std::mt19937 rng(23);
  for (const Case& c : cases) expect_equal_to_layer_chain(c, CooperativeMatrixBackend{variant}, rng);
}

}  // namespace
}  // namespace tavik_nn
