#pragma once
// `NnLayer`: the one contract every building block of a network implements (the
// linear layer, the element-wise unary operations, ...). A layer is a
// description plus pass recorders: it knows its output shape and which
// parameter tensors it needs, and records render-graph passes for inference,
// training forward and backward. Layers own no GPU state; parameters, outputs
// and intermediates are tensors held by the operator running them. Layers are
// immutable after construction; recording runs on the render thread.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_nn/bindings.hpp"
#include "tavik_nn/tensor.hpp"
#include "tavik_render_graph/render_graph.hpp"
#include "tavik_shader_database/shader_pipeline_source.hpp"

namespace tavik_nn {

using Pipelines = tavik_shader_database::ShaderPipelineSource;

// What every pass-recording operation receives.
struct LayerIo {
  const Shape& input_shape;
  // The layers of this library read the first input.
  std::span<const Tensor* const> inputs;
  std::span<const Tensor> intermediates;
  const Tensor& output;
  // In the order `create_parameters` returned them.
  std::span<const Tensor* const> parameters;
};

// What `inference_output` and `training_output` return.
struct LayerOutput {
  Tensor output;
  std::vector<Tensor> intermediates;
  Shape input_shape;
};

class NnLayer {
 public:
  virtual ~NnLayer() = default;

  // "LinearLayer { in_features: 4, ... }".
  virtual std::string debug_text() const = 0;
  // "forward_output (<name>)", the output shape, no gradient.
  virtual LayerOutput inference_output(const Shape& input, tavik_render_graph::RenderGraph& graph) const;
  // "training_forward_output (<name>)", with a gradient.
  virtual LayerOutput training_output(const Shape& input, tavik_render_graph::RenderGraph& graph) const;
  virtual std::vector<Tensor> create_parameters(tavik_render_graph::RenderGraph& graph) const;
  // Default: a uniform draw in [-0.01, 0.01] for every parameter.
  virtual void init_parameters(std::span<const Tensor* const> parameters, tavik_render_graph::RenderGraph& graph,
                               const Pipelines& pipelines) const;
  // The subset an optimizer updates; default all.
  virtual std::vector<const Tensor*> trainable_parameters(std::span<const Tensor* const> parameters) const;
  virtual void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const = 0;
  // `forward` over the samples a GPU counter holds instead of the whole
  // input. Default: stops, for the layers without an indirect form.
  virtual void forward_indirect(const LayerIo& io, const IndirectSamples& samples, const Pipelines& pipelines,
                                tavik_render_graph::RenderGraph& graph) const;
  // Default: `forward`.
  virtual void forward_training(const LayerIo& io, const Pipelines& pipelines,
                                tavik_render_graph::RenderGraph& graph) const;
  // Adds into the inputs' gradients, so that a tensor feeding several layers
  // sums their contributions (`zero_grad` clears them first); parameter
  // gradients are written. Default: stops the program, for the layers that
  // have no gradient path.
  virtual void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const;
  virtual Shape output_shape(const Shape& input) const = 0;
  // Why the layer cannot take an input of this shape (what `output_shape`
  // and the passes stop on), or nothing: for callers that check outside
  // descriptions (imported models) before building. Default: any shape.
  virtual std::optional<std::string> input_error(const Shape& input) const;
  // "Zero Grad" of the output, every parameter and every intermediate.
  virtual void zero_grad(const LayerOutput& output, std::span<const Tensor* const> parameters,
                         tavik_render_graph::RenderGraph& graph) const;
  virtual std::string_view name() const = 0;
  // Copies into and out of a device-optimal weight layout; default nothing.
  virtual void convert_weights(std::span<const Tensor* const> parameters, tavik_render_graph::RenderGraph& graph) const;
  virtual void convert_weight_gradients(std::span<const Tensor* const> parameters,
                                        tavik_render_graph::RenderGraph& graph) const;
};

// The first input, or a stop naming the layer when there is none.
const Tensor& first_input(const LayerIo& io, std::string_view layer);
// Parameter `index`, or a stop naming the layer.
const Tensor& parameter(std::span<const Tensor* const> parameters, std::size_t index, std::string_view layer);

// Pointers to the tensors, for the span arguments above.
std::vector<const Tensor*> pointers(std::span<const Tensor> tensors);

}  // namespace tavik_nn
