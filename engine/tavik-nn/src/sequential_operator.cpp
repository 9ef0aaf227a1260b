/*
 * Runs a list of layers as one operator, feeding each layer's output to the next. Creation settles
 * the parameters, then walks the input shape through the layers to allocate the output tensors for
 * inference, training or both. The forward walks reuse those tensors on each call, and backward
 * visits the layers in reverse over the training set. Layers, parameters and outputs are parallel
 * lists: index i means the same layer in all of them.
 */
#include "tavik_nn/sequential_operator.hpp"

#include <fmt/format.h>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_nn {

namespace rg = tavik_render_graph;

namespace {

constexpr std::string_view kTarget = "tavik_nn::sequential_operator";

std::string layer_listing(const std::vector<std::unique_ptr<NnLayer>>& layers) {
  std::string text = "[";
  for (std::size_t i = 0; i < layers.size(); ++i) text += (i == 0 ? "" : ", ") + layers[i]->debug_text();
  return text + "]";
}

// Writes None for a layer without provided parameters, so the logged list keeps one entry per
// layer slot and can be compared with the layer listing.
std::string parameter_listing(const std::vector<std::optional<std::vector<Tensor>>>& provided) {
  std::string text = "[";
  for (std::size_t i = 0; i < provided.size(); ++i) {
    text += i == 0 ? "" : ", ";
    if (!provided[i]) {
      text += "None";
      continue;
    }
    text += "Some([";
    for (std::size_t j = 0; j < provided[i]->size(); ++j) {
      const Tensor& tensor = (*provided[i])[j];
      text += fmt::format("{}Tensor {{ name: {:?}, shape: {} }}", j == 0 ? "" : ", ", tensor.name(),
                          debug_text(tensor.shape));
    }
    text += "])";
  }
  return text + "]";
}

// The pointers lead into the operator's own parameter vectors and stay valid only while those are
// neither resized nor destroyed.
std::vector<const Tensor*> span_of(const std::vector<Tensor>& tensors) { return pointers(tensors); }

}  // namespace

// Provided parameters are used only if there is one entry per layer; an empty entry lets that
// layer create its own. With 3 layers and 2 entries all are dropped with a warning, and an empty
// list means fresh parameters without one. Only the number of entries is compared here, not the
// tensors' shapes.
SequentialOperator SequentialOperator::create(std::vector<std::unique_ptr<NnLayer>> layers,
                                              const OperatorShapes& shapes,
                                              std::vector<std::optional<std::vector<Tensor>>> provided,
                                              rg::RenderGraph& graph) {
  SequentialOperator op;
  if (provided.size() == layers.size()) {
    for (std::size_t i = 0; i < layers.size(); ++i) {
      op.parameters.push_back(provided[i] ? std::move(*provided[i]) : layers[i]->create_parameters(graph));
    }
  } else {
    if (!provided.empty()) {
      TAVIK_WARN(kTarget,
                 "PARAMETERS OPERATIONS MISMATCH! The provided parameters won't be used! (Operations: {}, "
                 "Parameters: {})",
                 layer_listing(layers), parameter_listing(provided));
    }
    for (const auto& layer : layers) op.parameters.push_back(layer->create_parameters(graph));
  }
  // The layers move in only now because the loops above still read the local list, and they must
  // be in place before allocate_outputs walks them.
  op.layers = std::move(layers);
  op.allocate_outputs(shapes, graph);
  return op;
}

void SequentialOperator::allocate_outputs(const OperatorShapes& shapes, rg::RenderGraph& graph) {
  // Each output records the shape its layer receives, and the passes later read it from there. An
  // input of 8 channels through linear layers 8 to 16 and 16 to 4 gives outputs of 16 and 4
  // channels, with recorded inputs of 8 and 16.
  const auto chain = [&](Shape shape, bool training) {
    std::vector<LayerOutput> outputs;
    for (const auto& layer : layers) {
      outputs.push_back(training ? layer->training_output(shape, graph) : layer->inference_output(shape, graph));
      shape = layer->output_shape(shape);
    }
    return outputs;
  };
  if (const auto* inference = std::get_if<InferenceOnly>(&shapes)) inference_outputs = chain(inference->input, false);
  if (const auto* training = std::get_if<TrainingOnly>(&shapes)) training_outputs = chain(training->input, true);
  // Each set is allocated from its own input shape, so inference and training may use different
  // batch sizes. A set that was not requested stays empty, and using it later panics.
  if (const auto* both = std::get_if<BothShapes>(&shapes)) {
    inference_outputs = chain(both->inference, false);
    training_outputs = chain(both->training, true);
  }
}

void SequentialOperator::init_parameters(rg::RenderGraph& graph, const Pipelines& pipelines) const {
  for (std::size_t i = 0; i < layers.size(); ++i) layers[i]->init_parameters(span_of(parameters[i]), graph, pipelines);
}

// Collects in layer order, and in each layer's own order within it. The optimizers pair their
// state with this list by index, so the order must not change between calls.
std::vector<const Tensor*> SequentialOperator::trainable_parameters() const {
  std::vector<const Tensor*> trainable;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const std::vector<const Tensor*> own = layers[i]->trainable_parameters(span_of(parameters[i]));
    trainable.insert(trainable.end(), own.begin(), own.end());
  }
  return trainable;
}

// Only the first layer sees the caller's inputs, and it sees all of them. Later layers get exactly
// one input, so a layer that needs two, such as a prediction and a target, has to come first.
std::vector<const Tensor*> SequentialOperator::layer_inputs(std::size_t i, std::span<const Tensor* const> inputs,
                                                            const std::vector<LayerOutput>& outputs) const {
  if (i == 0) return {inputs.begin(), inputs.end()};
  return {&outputs[i - 1].output};
}

const Tensor& SequentialOperator::walk_forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                               rg::RenderGraph& graph, bool training) const {
  const std::optional<std::vector<LayerOutput>>& outputs = training ? training_outputs : inference_outputs;
  if (!outputs) TAVIK_PANIC("the sequential operator has no {} outputs", training ? "training" : "inference");
  // Without layers there is no last output to return, and back() on an empty vector is undefined.
  if (layers.empty()) TAVIK_PANIC("the sequential operator has no layers");
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const std::vector<const Tensor*> layer_in = layer_inputs(i, inputs, *outputs);
    const std::vector<const Tensor*> layer_parameters = span_of(parameters[i]);
    const LayerOutput& out = (*outputs)[i];
    // The shape comes from allocation, not from the tensor passed in, so a layer has to compare
    // the two itself, as LinearLayer does.
    const LayerIo io{out.input_shape, layer_in, out.intermediates, out.output, layer_parameters};
    if (training) {
      layers[i]->forward_training(io, pipelines, graph);
    } else {
      layers[i]->forward(io, pipelines, graph);
    }
  }
  // Refers to a tensor the operator owns; the next walk of the same kind writes to it again.
  return outputs->back().output;
}

const Tensor& SequentialOperator::forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                          rg::RenderGraph& graph) const {
  return walk_forward(inputs, pipelines, graph, false);
}

const Tensor& SequentialOperator::training_forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                                   rg::RenderGraph& graph) const {
  return walk_forward(inputs, pipelines, graph, true);
}

// Expects the output gradient of the last layer to be filled already, as train_step does through
// the loss.
void SequentialOperator::training_backward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                           rg::RenderGraph& graph) const {
  if (!training_outputs) TAVIK_PANIC("the sequential operator has no training outputs");
  // Reverse order, because a layer's backward writes the gradient of its input, which is the
  // output of the layer before. Testing before the decrement keeps the unsigned index from
  // wrapping: 3 layers visit 2, 1, 0, and an empty list visits none.
  for (std::size_t i = layers.size(); i-- > 0;) {
    const std::vector<const Tensor*> layer_in = layer_inputs(i, inputs, *training_outputs);
    const std::vector<const Tensor*> layer_parameters = span_of(parameters[i]);
    const LayerOutput& out = (*training_outputs)[i];
    layers[i]->backward({out.input_shape, layer_in, out.intermediates, out.output, layer_parameters}, pipelines, graph);
  }
}

void SequentialOperator::zero_grad(rg::RenderGraph& graph) const {
  // An operator set up for inference only returns quietly here, whereas its training passes panic.
  if (!training_outputs) return;
  for (std::size_t i = 0; i < layers.size(); ++i) {
    layers[i]->zero_grad((*training_outputs)[i], span_of(parameters[i]), graph);
  }
}

void SequentialOperator::convert_weights(rg::RenderGraph& graph) const {
  for (std::size_t i = 0; i < layers.size(); ++i) layers[i]->convert_weights(span_of(parameters[i]), graph);
}

// Runs between backward and the optimizer step. Each layer touches only its own parameters, so the
// order among layers does not matter.
void SequentialOperator::convert_weight_gradients(rg::RenderGraph& graph) const {
  for (std::size_t i = 0; i < layers.size(); ++i) layers[i]->convert_weight_gradients(span_of(parameters[i]), graph);
}

}  // namespace tavik_nn
