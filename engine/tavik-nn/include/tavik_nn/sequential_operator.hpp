#pragma once
// `NnOperator`: what optimizers and owners call on a whole network (forward,
// backward, gradients, parameters). `SequentialOperator` is the operator of a
// chain of layers: one parameter list per layer and the output tensors of
// every layer for inference and for training. Forward runs the layers in
// order, backward in reverse order. Render thread only.

#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "tavik_nn/layer.hpp"

namespace tavik_nn {

class NnOperator {
 public:
  virtual ~NnOperator() = default;
  // The parameter tensors an optimizer updates, in a fixed order.
  virtual std::vector<const Tensor*> trainable_parameters() const = 0;
  // Records the inference passes; returns the output tensor.
  virtual const Tensor& forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                tavik_render_graph::RenderGraph& graph) const = 0;
  virtual const Tensor& training_forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                         tavik_render_graph::RenderGraph& graph) const = 0;
  // Records the gradient passes, from the output gradient back to the inputs.
  virtual void training_backward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                 tavik_render_graph::RenderGraph& graph) const = 0;
  virtual void zero_grad(tavik_render_graph::RenderGraph& graph) const = 0;
  virtual void convert_weights(tavik_render_graph::RenderGraph& graph) const = 0;
  virtual void convert_weight_gradients(tavik_render_graph::RenderGraph& graph) const = 0;
};

// Which outputs to allocate, from which input shape.
struct InferenceOnly {
  Shape input;
};
struct TrainingOnly {
  Shape input;
};
struct BothShapes {
  Shape inference;
  Shape training;
};
using OperatorShapes = std::variant<InferenceOnly, TrainingOnly, BothShapes>;

class SequentialOperator final : public NnOperator {
 public:
  std::vector<std::unique_ptr<NnLayer>> layers;
  // Entry i belongs to layer i.
  std::vector<std::vector<Tensor>> parameters;
  std::optional<std::vector<LayerOutput>> inference_outputs;
  std::optional<std::vector<LayerOutput>> training_outputs;

  // With exactly one provided entry per layer, a present entry is that layer's
  // parameters and an absent one is created; any other non-empty list is
  // ignored with a warning. Parameters are created, never initialised.
  static SequentialOperator create(std::vector<std::unique_ptr<NnLayer>> layers, const OperatorShapes& shapes,
                                   std::vector<std::optional<std::vector<Tensor>>> provided,
                                   tavik_render_graph::RenderGraph& graph);
  // Replaces the inference and/or training output lists.
  void allocate_outputs(const OperatorShapes& shapes, tavik_render_graph::RenderGraph& graph);
  // Records every layer's `init_parameters`.
  void init_parameters(tavik_render_graph::RenderGraph& graph, const Pipelines& pipelines) const;

  std::vector<const Tensor*> trainable_parameters() const override;
  const Tensor& forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  const Tensor& training_forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                 tavik_render_graph::RenderGraph& graph) const override;
  void training_backward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                         tavik_render_graph::RenderGraph& graph) const override;
  void zero_grad(tavik_render_graph::RenderGraph& graph) const override;
  void convert_weights(tavik_render_graph::RenderGraph& graph) const override;
  void convert_weight_gradients(tavik_render_graph::RenderGraph& graph) const override;

 private:
  // Layer i's inputs: the operator's for the first layer, the previous output after.
  std::vector<const Tensor*> layer_inputs(std::size_t i, std::span<const Tensor* const> inputs,
                                          const std::vector<LayerOutput>& outputs) const;
  const Tensor& walk_forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                             tavik_render_graph::RenderGraph& graph, bool training) const;
};

}  // namespace tavik_nn
