#pragma once
// `NnOptimizer`: the parameter update of a network, with its Adam (and AdamW)
// and SGD forms. An optimizer is made for one network operator and keeps one
// 32-bit state per parameter element ("first_moment"/"second_moment" or
// "velocity", tensors of twice the channel count); `step` records one update
// pass per trainable parameter with a gradient and advances the step number.
// Render thread only; the render graph orders the updates after the backward
// passes that wrote the gradients.

#include <cstdint>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

#include "tavik_nn/sequential_operator.hpp"

namespace tavik_nn {

struct AdamOptimizerConfig {
  float learning_rate = 0.0f;
  float beta1 = 0.0f;
  float beta2 = 0.0f;
  float epsilon = 0.0f;
  float weight_decay = 0.0f;
  float gradient_scaling_factor = 1.0f;
  float gradient_clipping_magnitude = 0.0f;
  bool decoupled_weight_decay = true;
  friend bool operator==(const AdamOptimizerConfig&, const AdamOptimizerConfig&) = default;
};

struct SGDOptimizerConfig {
  float learning_rate = 0.0f;
  float momentum = 0.0f;
  float dampening = 0.0f;
  float weight_decay = 0.0f;
  float gradient_scaling_factor = 1.0f;
  friend bool operator==(const SGDOptimizerConfig&, const SGDOptimizerConfig&) = default;
};

using OptimizerType = std::variant<AdamOptimizerConfig, SGDOptimizerConfig>;

// The 40-byte constants block of "adam-step".
struct AdamStepConstants {
  float beta1 = 0.0f;
  float beta2 = 0.0f;
  std::uint32_t element_count = 0;
  float learning_rate = 0.0f;
  float epsilon = 0.0f;
  float weight_decay = 0.0f;
  std::uint32_t step = 0;
  float gradient_scaling_factor = 1.0f;
  float gradient_clipping_magnitude = 0.0f;
  std::uint32_t decoupled_weight_decay = 0;
};
static_assert(sizeof(AdamStepConstants) == 40);

// The 28-byte constants block of "sgd-step".
struct SgdStepConstants {
  std::uint32_t element_count = 0;
  float learning_rate = 0.0f;
  float momentum = 0.0f;
  float dampening = 0.0f;
  float weight_decay = 0.0f;
  std::uint32_t step = 0;
  float gradient_scaling_factor = 1.0f;
};
static_assert(sizeof(SgdStepConstants) == 28);

class NnOptimizer {
 public:
  virtual ~NnOptimizer() = default;
  virtual void set_learning_rate(float learning_rate) = 0;
  virtual float learning_rate() const = 0;
  // The current values (Adam reports its clamped gradient scaling factor).
  virtual OptimizerType config() const = 0;
  // Records the update passes of all parameters of `network`, then advances the step.
  virtual void step(const NnOperator& network, tavik_render_graph::RenderGraph& graph, const Pipelines& pipelines) = 0;
  // A one-float buffer holding 1.0 that scales the learning rate in the kernels.
  virtual const std::shared_ptr<tavik_render_graph::StaticRenderGraphBuffer>& learning_rate_scaling_factor() const = 0;
  virtual std::uint32_t step_number() const = 0;
  // The settings panel: a collapsing section "<header> (Adam)" or "<header>
  // (SGD)" that edits the live values in place. Returns whether any value
  // changed this frame. Inside an interface frame, on the render thread.
  virtual bool ui(std::string_view header) = 0;
  // The gradient scaling factor as IEEE half bits (round to nearest even).
  std::uint16_t gradient_scaling_factor_f16() const;
  // Zeroes the state tensors; the next step is 1.
  virtual void reset(tavik_render_graph::RenderGraph& graph) = 0;
  // One training iteration: forward through network and loss, gradients
  // zeroed, the loss gradient filled with the scaling factor, backward through
  // both, and the update.
  void train_step(const NnOperator& network, const NnOperator& loss, std::span<const Tensor* const> inputs,
                  const Tensor& target, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph);

 protected:
  virtual float gradient_scaling_factor() const = 0;
};

class AdamOptimizer final : public NnOptimizer {
 public:
  AdamOptimizer(const NnOperator& network, const AdamOptimizerConfig& config, tavik_render_graph::RenderGraph& graph);

  void set_learning_rate(float learning_rate) override { config_.learning_rate = learning_rate; }
  float learning_rate() const override { return config_.learning_rate; }
  OptimizerType config() const override { return config_; }
  void step(const NnOperator& network, tavik_render_graph::RenderGraph& graph, const Pipelines& pipelines) override;
  const std::shared_ptr<tavik_render_graph::StaticRenderGraphBuffer>& learning_rate_scaling_factor() const override {
    return scaling_factor_;
  }
  std::uint32_t step_number() const override { return step_; }
  bool ui(std::string_view header) override;
  void reset(tavik_render_graph::RenderGraph& graph) override;

  const std::vector<Tensor>& first_moments() const { return first_moments_; }
  const std::vector<Tensor>& second_moments() const { return second_moments_; }

 protected:
  float gradient_scaling_factor() const override { return config_.gradient_scaling_factor; }

 private:
  std::vector<Tensor> first_moments_;
  std::vector<Tensor> second_moments_;
  std::shared_ptr<tavik_render_graph::StaticRenderGraphBuffer> scaling_factor_;
  AdamOptimizerConfig config_;
  std::uint32_t step_ = 1;
};

class SgdOptimizer final : public NnOptimizer {
 public:
  SgdOptimizer(const NnOperator& network, const SGDOptimizerConfig& config, tavik_render_graph::RenderGraph& graph);

  void set_learning_rate(float learning_rate) override { config_.learning_rate = learning_rate; }
  float learning_rate() const override { return config_.learning_rate; }
  OptimizerType config() const override { return config_; }
  void step(const NnOperator& network, tavik_render_graph::RenderGraph& graph, const Pipelines& pipelines) override;
  const std::shared_ptr<tavik_render_graph::StaticRenderGraphBuffer>& learning_rate_scaling_factor() const override {
    return scaling_factor_;
  }
  std::uint32_t step_number() const override { return step_; }
  bool ui(std::string_view header) override;
  void reset(tavik_render_graph::RenderGraph& graph) override;

  const std::vector<Tensor>& velocities() const { return velocities_; }

 protected:
  float gradient_scaling_factor() const override { return config_.gradient_scaling_factor; }

 private:
  std::vector<Tensor> velocities_;
  std::shared_ptr<tavik_render_graph::StaticRenderGraphBuffer> scaling_factor_;
  SGDOptimizerConfig config_;
  std::uint32_t step_ = 1;
};

// The optimizer an `OptimizerType` names, for `network`.
std::unique_ptr<NnOptimizer> create_optimizer(const OptimizerType& type, const NnOperator& network,
                                              tavik_render_graph::RenderGraph& graph);

}  // namespace tavik_nn
