// Training end to end on lavapipe: a small fused MLP fitted to sin(x) with
// Adam through `train_step`, the squared-error loss built from the library's
// own layers (concatenate output and target, subtract by a fixed linear
// layer, square). 300 steps run as ten frames of thirty steps each; with some
// forty passes a step under the validation layer's synchronisation checks the
// test takes about 35 seconds on lavapipe.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/fused_mlp.hpp"
#include "tavik_nn/graph_operator.hpp"
#include "tavik_nn/optimizer.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;

class TrainingGpuTest : public gpu_testing::NnGpuTest {};

double mean(const std::vector<float>& values) {
  return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

TEST_F(TrainingGpuTest, AFusedMlpFitsASineAndCutsItsLossTenfoldIn300Steps) {
  constexpr std::uint32_t kRows = 256;
  const Shape shape = feature_shape(kRows, 1);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> draw(-3.0f, 3.0f);
  std::vector<float> x(kRows), target(kRows);
  for (std::uint32_t i = 0; i < kRows; ++i) x[i] = draw(rng);
  x = as_halves(x);
  for (std::uint32_t i = 0; i < kRows; ++i) target[i] = std::sin(x[i]);

  std::vector<std::unique_ptr<NnLayer>> layers;
  layers.push_back(std::make_unique<FusedMlp>(FusedMlp::create({.activation = UnaryOp(UnaryKind::ReLU),
                                                                .out_activation = UnaryOp(UnaryKind::NoOp),
                                                                .hidden_features = HiddenFeatures::Size32,
                                                                .in_features = 2,
                                                                .hidden_layers = 2,
                                                                .out_features = 1},
                                                               device())));
  const SequentialOperator network =
      SequentialOperator::create(std::move(layers), TrainingOnly{feature_shape(kRows, 2)}, {}, graph());
  network.init_parameters(graph(), shaders());

  // (y - t)^2 per row: [y, t] times the fixed weights [1, -1], squared.
  std::vector<GraphNode> nodes(3);
  nodes[0].layer = std::make_unique<ConcatOp>(1, 1);
  nodes[1].layer = std::make_unique<LinearLayer>(2, 1, false);
  nodes[1].dependencies = {0};
  nodes[1].parameters =
      std::vector<Tensor>{tensor_of("difference", feature_shape(1, 2), {1.0f, -1.0f}, {{0.0f, 0.0f}})};
  nodes[2].layer = std::make_unique<UnaryOp>(UnaryKind::Square);
  nodes[2].dependencies = {1};
  const GraphOperator loss = GraphOperator::create(std::move(nodes), TrainingOnly{shape}, graph());

  // The fused layers have no biases: a constant second input channel stands in
  // for the first layer's, without which every unit would kink at x = 0.
  std::vector<float> features(2 * kRows);
  for (std::uint32_t i = 0; i < kRows; ++i) features[2 * i] = x[i], features[2 * i + 1] = 1.0f;
  const Tensor input = tensor_of("x", feature_shape(kRows, 2), features);
  const Tensor goal = tensor_of("sin x", shape, target);
  const Tensor* inputs[] = {&input};
  AdamOptimizer adam(network,
                     {.learning_rate = 0.01f,
                      .beta1 = 0.9f,
                      .beta2 = 0.99f,
                      .epsilon = 1e-6f,
                      .weight_decay = 0.0f,
                      .gradient_scaling_factor = 128.0f,
                      .gradient_clipping_magnitude = 0.0f,
                      .decoupled_weight_decay = true},
                     graph());
  const Tensor& loss_output = loss.training_resources->at(2).output;

  const auto frame_of_steps = [&](int steps) {
    for (int step = 0; step < steps; ++step) adam.train_step(network, loss, inputs, goal, shaders(), graph());
    const auto read = run_and_read({&loss_output.resource});
    return read.empty() ? std::nan("") : mean(read[0]);
  };
  const double first = frame_of_steps(1);
  double last = first;
  for (int frame = 0; frame < 10; ++frame) last = frame_of_steps(frame == 9 ? 29 : 30);
  EXPECT_EQ(adam.step_number(), 301u);
  EXPECT_GT(first, 0.05) << "an untrained network misses the sine";
  EXPECT_LT(last, first / 10) << "mean squared error after the first step " << first << ", after 300 " << last;
}

}  // namespace
}  // namespace tavik_nn
