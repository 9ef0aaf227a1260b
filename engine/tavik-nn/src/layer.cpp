/*
 * Supplies the behavior a network layer falls back on when it does not override a step, plus
 * helpers that fetch tensors from a pass. By default a layer has no parameters, accepts any input
 * shape and trains with its ordinary forward pass, while indirect forward and backward panic until
 * overridden. The output factories create the tensor a pass writes and record the input shape it
 * was sized for; zero_grad later clears the gradients of that same output.
 */
#include "tavik_nn/layer.hpp"

#include <fmt/format.h>

#include "tavik_foundation/panic.hpp"
#include "tavik_nn/random_init.hpp"

namespace tavik_nn {

namespace rg = tavik_render_graph;

LayerOutput NnLayer::inference_output(const Shape& input, rg::RenderGraph& graph) const {
  return {Tensor::create(graph, fmt::format("forward_output ({})", name()), output_shape(input), false), {}, input};
}

// Unlike the inference output, this tensor asks for a gradient. LinearLayer's backward returns at
// once when its output has none, so an inference output cannot stand in for this one.
LayerOutput NnLayer::training_output(const Shape& input, rg::RenderGraph& graph) const {
  return {
      Tensor::create(graph, fmt::format("training_forward_output ({})", name()), output_shape(input), true), {}, input};
}

std::vector<Tensor> NnLayer::create_parameters(rg::RenderGraph&) const { return {}; }

void NnLayer::init_parameters(std::span<const Tensor* const> parameters, rg::RenderGraph& graph,
                              const Pipelines& pipelines) const {
  for (const Tensor* tensor : parameters) {
    // No seed is passed, so each tensor draws its own from the shared counter.
    random_init_tensor(RandomInit::Uniform, *tensor, graph, pipelines, -0.01f, 0.01f, std::nullopt);
  }
}

std::vector<const Tensor*> NnLayer::trainable_parameters(std::span<const Tensor* const> parameters) const {
  return {parameters.begin(), parameters.end()};
}

std::optional<std::string> NnLayer::input_error(const Shape&) const { return std::nullopt; }

void NnLayer::forward_training(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  forward(io, pipelines, graph);
}

void NnLayer::forward_indirect(const LayerIo&, const IndirectSamples&, const Pipelines&, rg::RenderGraph&) const {
  TAVIK_PANIC("not yet implemented: indirect forward of {}", name());
}

void NnLayer::backward(const LayerIo&, const Pipelines&, rg::RenderGraph&) const {
  TAVIK_PANIC("not yet implemented: backward of {}", name());
}

void NnLayer::zero_grad(const LayerOutput& output, std::span<const Tensor* const> parameters,
                        rg::RenderGraph& graph) const {
  output.output.zero_grad(graph);
  for (const Tensor* tensor : parameters) tensor->zero_grad(graph);
  for (const Tensor& tensor : output.intermediates) tensor.zero_grad(graph);
}

void NnLayer::convert_weights(std::span<const Tensor* const>, rg::RenderGraph&) const {}

void NnLayer::convert_weight_gradients(std::span<const Tensor* const>, rg::RenderGraph&) const {}

const Tensor& first_input(const LayerIo& io, std::string_view layer) {
  if (io.inputs.empty() || io.inputs[0] == nullptr) TAVIK_PANIC("{}: the pass has no input", layer);
  return *io.inputs[0];
}

// The reference is to the caller's tensor and lives no longer than it. Asking for index 1 when
// only the weights were given panics with "1 given".
const Tensor& parameter(std::span<const Tensor* const> parameters, std::size_t index, std::string_view layer) {
  if (index >= parameters.size() || parameters[index] == nullptr) {
    TAVIK_PANIC("{}: parameter {} is missing ({} given)", layer, index, parameters.size());
  }
  return *parameters[index];
}

// The pointers refer to the span's own elements, so they dangle once the owning vector reallocates
// or is destroyed.
std::vector<const Tensor*> pointers(std::span<const Tensor> tensors) {
  std::vector<const Tensor*> out;
  out.reserve(tensors.size());
  for (const Tensor& tensor : tensors) out.push_back(&tensor);
  return out;
}

}  // namespace tavik_nn
