/*
 * Records the GPU passes of two operators: one turns MLP features and the auxiliary input into a
 * four-channel output, the other computes the gradients of the loss. Forward and backward of the
 * first share one helper that packs the constants and binds the tensors in the same order,
 * changing only which of them is writable. In training the loss pass comes first and writes the
 * gradient of the prediction, from which the operator's backward pass goes on to the features.
 */
#include "tavik_nrc/nrc_operations.hpp"

#include <fmt/format.h>

#include <array>
#include <bit>

#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"

namespace tavik_nrc {

namespace rg = tavik_render_graph;
using tavik_nn::ceil_div;
using tavik_nn::PassBuilder;
using tavik_nn::Tensor;
using tavik_nrc_config::NrcFactorizationType;

namespace {

// Input 0 is the auxiliary tensor and input 1 the MLP features; a null entry counts as missing.
const Tensor& input_at(const tavik_nn::LayerIo& io, std::size_t index) {
  if (io.inputs.size() <= index || io.inputs[index] == nullptr)
    TAVIK_PANIC("nrc-radiance: the pass has no input {}", index);
  return *io.inputs[index];
}

// Channels are left out: a shape of 1, 1, 1000 with 4 channels has 1000 samples.
std::uint32_t sample_count(const tavik_nn::Shape& shape) { return shape.n * shape.h * shape.w; }

}  // namespace

// Also sets the width of the MLP's last layer and the channel count an imported model must have,
// so the three stay in agreement.
std::uint32_t NrcRadianceOperator::mlp_outputs(NrcFactorizationType factorization) {
  return factorization == NrcFactorizationType::Separated ? 8 : 4;
}

std::string NrcRadianceOperator::debug_text() const {
  return fmt::format(
      "NrcRadianceOperator {{ output_transform_type: {}, factorization_type: {}, auxiliary_encoding: {} }}",
      static_cast<std::uint32_t>(radiance.output_transform_type),
      static_cast<std::uint32_t>(radiance.factorization_type), static_cast<std::uint32_t>(auxiliary_encoding));
}

// The output has four channels even when the separated factorization feeds in eight.
tavik_nn::Shape NrcRadianceOperator::output_shape(const tavik_nn::Shape& input) const {
  return {input.n, input.h, input.w, 4, tavik_nn::TensorLayout::NHWC};
}

PassBuilder NrcRadianceOperator::bound_pass(const tavik_nn::LayerIo& io, std::string_view name, bool backward,
                                            rg::RenderGraph& graph) const {
  const Tensor& auxiliary = input_at(io, 0);
  const Tensor& features = input_at(io, 1);
  // The kernels read the encoding before the factorization before the transform.
  const std::array<std::uint32_t, 4> record = {sample_count(io.input_shape),
                                               static_cast<std::uint32_t>(auxiliary_encoding),
                                               static_cast<std::uint32_t>(radiance.factorization_type),
                                               static_cast<std::uint32_t>(radiance.output_transform_type)};
  PassBuilder builder = tavik_nn::inline_constants(PassBuilder(graph, std::string(name)), record);
  builder = tavik_nn::bind_tensor(std::move(builder), auxiliary);
  // Going backward, the result lands on the features, so they are bound writable and the output is
  // not. The order auxiliary, features, output stays the same in both directions.
  if (backward) return tavik_nn::bind_tensor(tavik_nn::bind_tensor_mut(std::move(builder), features), io.output);
  return tavik_nn::bind_tensor_mut(tavik_nn::bind_tensor(std::move(builder), features), io.output);
}

void NrcRadianceOperator::forward(const tavik_nn::LayerIo& io, const tavik_nn::Pipelines& pipelines,
                                  rg::RenderGraph& graph) const {
  // Rounded up so that a partly filled last group still runs: if a group held 64 samples, 100
  // samples would need 2 groups.
  const std::uint32_t groups = ceil_div(sample_count(io.input_shape), kRadianceGroup);
  bound_pass(io, "nrc-radiance-operator-forward", false, graph)
      .dispatch(pipelines.get_pipeline("nrc-radiance-operator-forward"), groups, 1, 1);
}

void NrcRadianceOperator::forward_indirect(const tavik_nn::LayerIo& io, const tavik_nn::IndirectSamples& samples,
                                           const tavik_nn::Pipelines& pipelines, rg::RenderGraph& graph) const {
  // The group count is read from this buffer at dispatch instead of being fixed here. The
  // constants still carry the sample count of the full shape.
  const rg::RenderGraphBuffer args =
      tavik_nn::gen_row_indirect_args(graph, pipelines, samples, kRadianceGroup, 1, sample_count(io.input_shape));
  bound_pass(io, "nrc-radiance-operator-forward", false, graph)
      .dispatch_indirect(pipelines.get_pipeline("nrc-radiance-operator-forward"), args, 0);
}

void NrcRadianceOperator::backward(const tavik_nn::LayerIo& io, const tavik_nn::Pipelines& pipelines,
                                   rg::RenderGraph& graph) const {
  // Without a gradient on the output there is nothing to pass on, and without one on the features
  // there is nowhere to put it.
  if (!io.output.grad || !input_at(io, 1).grad) return;
  const std::uint32_t groups = ceil_div(sample_count(io.input_shape), kRadianceGroup);
  bound_pass(io, "nrc-radiance-operator-backward", true, graph)
      .dispatch(pipelines.get_pipeline("nrc-radiance-operator-backward"), groups, 1, 1);
}

Tensor NrcLossOperator::make_output(bool requires_grad, rg::RenderGraph& graph) {
  return Tensor::create(graph, "nrc_loss_forward_output", tavik_nn::Shape{1, 1, 1, 2}, requires_grad);
}

NrcLossOperator NrcLossOperator::create_training(tavik_nrc_config::NrcLossOp loss, rg::RenderGraph& graph) {
  NrcLossOperator op;
  op.loss = loss;
  // Created with a gradient, because backward reads that gradient when it is given no scale.
  op.training_output = make_output(true, graph);
  return op;
}

// Does nothing when the prediction carries no gradient. A given scale takes the place of the
// gradient on the training output; without either, the factor is 1.
void NrcLossOperator::backward(const Tensor& prediction, const Tensor& target, std::optional<float> scale,
                               const tavik_nn::Pipelines& pipelines, rg::RenderGraph& graph) const {
  if (!prediction.grad) return;
  const std::uint32_t samples = sample_count(prediction.shape);
  // The dispatch is sized by elements and the constants hold samples: 1000 samples of 4 channels
  // make 4000 elements.
  const std::uint32_t elements = samples * prediction.shape.c;
  const std::array<std::uint32_t, 2> record = {samples, static_cast<std::uint32_t>(loss)};
  PassBuilder builder = tavik_nn::bind_constants(PassBuilder(graph, "nrc-loss-backward"), record);
  // The push constants are 32-bit integers, so the float travels as its bit pattern and is not
  // converted.
  builder = std::move(builder).push_constants({std::bit_cast<std::uint32_t>(scale.value_or(1.0f))});
  builder = tavik_nn::read_tensor(tavik_nn::read_tensor(std::move(builder), prediction), target);
  const Tensor* upstream = !scale && training_output && training_output->grad ? &*training_output : nullptr;
  // The slot is filled in both cases, with an empty binding if there is no upstream gradient, so
  // the bindings after it keep their places.
  builder = upstream ? tavik_nn::read_gradient(std::move(builder), *upstream)
                     : tavik_nn::read_optional(std::move(builder), nullptr);
  builder = tavik_nn::write_gradient(tavik_nn::write_gradient(std::move(builder), prediction), target);
  std::move(builder).dispatch(pipelines.get_pipeline("nrc-loss-backward"), ceil_div(elements, kLossGroup), 1, 1);
}

// Without a training output nothing is cleared, the given tensors included. The entries of the
// list must not be null.
void NrcLossOperator::zero_gradients(std::span<const Tensor* const> tensors, rg::RenderGraph& graph) const {
  if (!training_output) return;
  training_output->zero_grad(graph);
  for (const Tensor* tensor : tensors) tensor->zero_grad(graph);
}

}  // namespace tavik_nrc
