// Ten Adam, AdamW and SGD steps on lavapipe against CPU references of the
// published update rules, with 16-bit parameters rounded after every step as
// the kernels store them.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tavik_nn/optimizer.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;
using gpu_testing::expect_close;
using gpu_testing::uniform_halves;

// Replays ten optimizer steps on the CPU and checks that the GPU ends at the same parameters.
// OneParameter presents a single tensor as a whole network, so run_steps can drive an optimizer
// without layers, a loss or a backward pass. Both tests pass their config, start values and
// constant gradient to run_steps, then compute the reference element by element. The reference
// keeps its moments and velocity in float and rounds just the parameter through to_half, once per
// step, so that rounding errors build up as they do on the GPU.
float to_half(float value) { return as_halves({value})[0]; }

// The forward calls hand back the parameter itself and the remaining calls do nothing, so this
// operator never changes the gradient that tensor_of stored. Each step therefore sees the same g.
class OneParameter final : public NnOperator {
 public:
  explicit OneParameter(const Tensor& parameter) : parameter_(parameter) {}
  std::vector<const Tensor*> trainable_parameters() const override { return {&parameter_}; }
  const Tensor& forward(std::span<const Tensor* const>, const Pipelines&,
                        tavik_render_graph::RenderGraph&) const override {
    return parameter_;
  }
  const Tensor& training_forward(std::span<const Tensor* const>, const Pipelines&,
                                 tavik_render_graph::RenderGraph&) const override {
    return parameter_;
  }
  void training_backward(std::span<const Tensor* const>, const Pipelines&,
                         tavik_render_graph::RenderGraph&) const override {}
  void zero_grad(tavik_render_graph::RenderGraph&) const override {}
  void convert_weights(tavik_render_graph::RenderGraph&) const override {}
  void convert_weight_gradients(tavik_render_graph::RenderGraph&) const override {}

 private:
  // Held by reference, so the tensor must outlive the operator. run_steps declares the tensor
  // first, which destroys it last.
  const Tensor& parameter_;
};

class OptimizerGpuTest : public gpu_testing::NnGpuTest {
 protected:
  static constexpr int kSteps = 10;
  // Must stay a multiple of 8 for the 40 by 8 shape in run_steps. The second group is partly
  // filled, with 64 elements.
  static constexpr std::uint32_t kElements = 320;  // more than one group of 256

  // Runs ten steps of `type` from `p0` with the fixed gradient `g`; returns the parameters.
  std::vector<float> run_steps(const OptimizerType& type, const std::vector<float>& p0, const std::vector<float>& g) {
    const Tensor parameter = tensor_of("p", feature_shape(kElements / 8, 8), p0, g);
    const OneParameter network(parameter);
    const std::unique_ptr<NnOptimizer> optimizer = create_optimizer(type, network, graph());
    for (int step = 0; step < kSteps; ++step) optimizer->step(network, graph(), shaders());
    // The counter names the coming step and starts at 1, so ten steps leave it at 11.
    EXPECT_EQ(optimizer->step_number(), std::uint32_t(kSteps + 1));
    const auto read = run_and_read({&parameter.resource});
    return read.empty() ? std::vector<float>{} : read[0];
  }
};

TEST_F(OptimizerGpuTest, AdamAndAdamWStepsEqualTheReference) {
  const std::vector<float> p0 = uniform_halves(kElements, 1.0f, 5);
  const float scale = 16.0f;
  const std::vector<float> g = uniform_halves(kElements, 20.0f, 6);  // scaled gradients; some beyond the clip
  for (const bool decoupled : {false, true}) {
    SCOPED_TRACE(decoupled ? "AdamW" : "Adam");
    const AdamOptimizerConfig config{.learning_rate = 0.01f,
                                     .beta1 = 0.9f,
                                     .beta2 = 0.99f,
                                     .epsilon = 1e-6f,
                                     .weight_decay = 0.05f,
                                     .gradient_scaling_factor = scale,
                                     .gradient_clipping_magnitude = 1.0f,
                                     .decoupled_weight_decay = decoupled};
    const std::vector<float> gpu = run_steps(config, p0, g);
    std::vector<double> expected(kElements);
    for (std::uint32_t i = 0; i < kElements; ++i) {
      float p = p0[i], m = 0, v = 0;
      for (int t = 1; t <= kSteps; ++t) {
        // Unscaling comes before clipping: 20 / 16 = 1.25 is cut to 1. Clipping first would turn
        // the same gradient into 1 / 16.
        float gi = std::clamp(g[i] / scale, -1.0f, 1.0f);
        // Adam's decay joins the gradient after the clip and so passes through both moments.
        if (!decoupled) gi += config.weight_decay * p;
        m = config.beta1 * m + (1 - config.beta1) * gi;
        v = config.beta2 * v + (1 - config.beta2) * gi * gi;
        // Undoes the bias of moments that start at zero. At t = 1, m is 0.1 * gi and the divisor
        // is 0.1, which gives gi back. Counting from t = 0 would divide by zero.
        const float m_hat = m / (1 - std::pow(config.beta1, float(t)));
        const float v_hat = v / (1 - std::pow(config.beta2, float(t)));
        // AdamW shrinks the parameter directly, by 0.01 * 0.05 = 0.0005 of its value, and leaves
        // the moments alone. The result is not rounded here, so a step still rounds once.
        if (decoupled) p -= config.learning_rate * config.weight_decay * p;
        p = to_half(p - config.learning_rate * m_hat / (std::sqrt(v_hat) + config.epsilon));
      }
      expected[i] = p;
    }
    // A step moves a parameter by about the learning rate; one half ulp either way per step.
    expect_close(gpu, expected, 2e-3, 2e-3, "parameters");
    // Guards against both sides agreeing because neither moved.
    double moved = 0;
    for (std::uint32_t i = 0; i < kElements; ++i) moved += std::abs(gpu[i] - p0[i]);
    EXPECT_GT(moved / kElements, 0.05) << "ten steps of 0.01 move the parameters";
  }
}

TEST_F(OptimizerGpuTest, SgdStepsWithMomentumEqualTheReference) {
  const std::vector<float> p0 = uniform_halves(kElements, 1.0f, 7);
  const std::vector<float> g = uniform_halves(kElements, 4.0f, 8);
  const SGDOptimizerConfig config{.learning_rate = 0.05f,
                                  .momentum = 0.9f,
                                  .dampening = 0.1f,
                                  .weight_decay = 0.01f,
                                  .gradient_scaling_factor = 2.0f};
  const std::vector<float> gpu = run_steps(config, p0, g);
  std::vector<double> expected(kElements);
  for (std::uint32_t i = 0; i < kElements; ++i) {
    float p = p0[i], velocity = 0;
    for (int t = 1; t <= kSteps; ++t) {
      const float gi = g[i] / config.gradient_scaling_factor + config.weight_decay * p;
      // The first step takes the gradient whole, without dampening. With a constant gi of 1 the
      // velocity is 1, then 0.9 * 1 + 0.9 * 1 = 1.8.
      velocity = t == 1 ? gi : config.momentum * velocity + (1 - config.dampening) * gi;
      p = to_half(p - config.learning_rate * velocity);
    }
    expected[i] = p;
  }
  expect_close(gpu, expected, 3e-3, 2e-3, "parameters");
}

}  // namespace
}  // namespace tavik_nn
