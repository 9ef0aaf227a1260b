/*
 * Records the GPU passes of a fully connected layer: a matrix product with the weights plus an
 * optional bias. The two forward variants share their bindings and differ in how the group count
 * is supplied. Backward first writes transposed copies of the input and the output gradient to
 * scratch buffers, then records up to three passes for the gradients of weights, input and bias.
 * Parameter 0 is the weight matrix and parameter 1 the bias throughout. The kernels get their
 * sizes as constants, so shapes are checked on the CPU before a pass is recorded.
 */
#include "tavik_nn/linear.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"
#include "tavik_nn/random_init.hpp"

namespace tavik_nn {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

using Words3 = std::array<std::uint32_t, 3>;
using Words2 = std::array<std::uint32_t, 2>;

// Span of one workgroup along a matrix dimension in the tiled passes: 33 output features need
// ceil(33 / 32) = 2 groups.
constexpr std::uint32_t kTile = 32;
constexpr std::uint32_t kBatchTilesPerRow = 1024;
constexpr std::uint32_t kTransposeGroup = 64;

// Transposing keeps the element count, so a transposed copy can take its buffer size from the
// untransposed shape.
rg::RenderGraphBuffer scratch(rg::RenderGraph& graph, const char* name, const Shape& shape) {
  return graph.create_buffer(name, shape.size_in_bytes(),
                             {.location = api::MemoryLocation::GpuOnly, .usage = api::BufferUsage::Storage});
}

}  // namespace

// x counts tiles of output features; y and z together cover the tiles of the batch. With 100
// output features and a batch of 40000 there are 4 feature tiles and 1250 batch tiles, which gives
// {4, 1024, 2}. Those 1024 * 2 = 2048 groups exceed the 1250 tiles, so y * z is an upper bound and
// not the tile count. A batch of 32768 makes exactly 1024 tiles and still fits in one row.
LinearLayerGroups LinearLayer::forward_groups(std::uint32_t batch) const {
  const std::uint32_t tiles = ceil_div(batch, kTile);
  if (tiles <= kBatchTilesPerRow) return {ceil_div(out_features, kTile), tiles, 1};
  return {ceil_div(out_features, kTile), kBatchTilesPerRow, ceil_div(tiles, kBatchTilesPerRow)};
}

std::string LinearLayer::debug_text() const {
  return fmt::format("LinearLayer {{ in_features: {}, out_features: {}, bias: {}, cooperative_matrix_config: {} }}",
                     in_features, out_features, bias, cooperative_matrix_config ? "Some(..)" : "None");
}

std::vector<Tensor> LinearLayer::create_parameters(rg::RenderGraph& graph) const {
  std::vector<Tensor> parameters;
  // The order is fixed: the passes look up the weights at index 0 and the bias at index 1. A layer
  // without bias has a single parameter, so index 1 may be requested only when bias is set.
  parameters.push_back(Tensor::create(graph, "w", feature_shape(out_features, in_features), true));
  if (bias) parameters.push_back(Tensor::create(graph, "b", feature_shape(1, out_features), true));
  return parameters;
}

void LinearLayer::init_parameters(std::span<const Tensor* const> parameters, rg::RenderGraph& graph,
                                  const Pipelines& pipelines) const {
  // Weights and bias share this range. With 256 input features the bound is 1 / sqrt(256) =
  // 0.0625, so more inputs mean smaller starting values.
  const float bound = 1.0f / std::sqrt(static_cast<float>(in_features));
  random_init_tensor(RandomInit::Uniform, parameter(parameters, 0, name()), graph, pipelines, -bound, bound,
                     std::nullopt);
  if (bias) {
    random_init_tensor(RandomInit::Uniform, parameter(parameters, 1, name()), graph, pipelines, -bound, bound,
                       std::nullopt);
  }
}

// The cooperative matrix bit is set or cleared explicitly, so the layer's config decides even when
// the pipeline's base features already contain that bit. The other base features pass through
// unchanged.
std::shared_ptr<api::Pipeline> LinearLayer::permuted(const Pipelines& pipelines, std::string_view pipeline) const {
  using Flags = tavik_shader_database::ShaderFeatureFlags;
  const auto base = static_cast<std::uint32_t>(pipelines.base_features(pipeline));
  const auto cooperative = static_cast<std::uint32_t>(Flags::CooperativeMatrix);
  const std::uint32_t features = cooperative_matrix_config ? base | cooperative : base & ~cooperative;
  return pipelines.get_pipeline_with_features(pipeline, static_cast<Flags>(features));
}

// Only the channel count is compared; the other dimensions are free to vary.
std::optional<std::string> LinearLayer::input_error(const Shape& input) const {
  if (input.c == in_features) return std::nullopt;
  return fmt::format("linear: the input must have {} features, found {}", in_features, tavik_nn::debug_text(input));
}

const Tensor& LinearLayer::checked_input(const LayerIo& io) const {
  const Tensor& input = first_input(io, name());
  // The kernels take the batch from the recorded shape and the row length
  // from the layer, so both the shape and the tensor must match the layer.
  if (const std::optional<std::string> error = input_error(io.input_shape)) tavik_panic(*error);
  if (const std::optional<std::string> error = input_error(input.shape)) tavik_panic(*error);
  return input;
}

// Direct and indirect forward both bind through here, so a change to the binding order reaches
// both and must match the "linear-forward" kernel they share.
PassBuilder LinearLayer::forward_pass(const LayerIo& io, rg::DebugName pass, rg::RenderGraph& graph) const {
  const Tensor& input = checked_input(io);
  const Tensor& weights = parameter(io.parameters, 0, name());
  const Tensor* biases = bias ? &parameter(io.parameters, 1, name()) : nullptr;
  PassBuilder builder(graph, pass);
  // Sizes go in as rows, shared dimension, columns: batch x in_features times in_features x
  // out_features gives batch x out_features.
  builder = bind_constants(std::move(builder), Words3{io.input_shape.batch_count(), in_features, out_features});
  builder = read_tensor(std::move(builder), input);
  builder = read_tensor(std::move(builder), weights);
  builder = read_optional(std::move(builder), biases);
  return write_tensor(std::move(builder), io.output);
}

void LinearLayer::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const LinearLayerGroups groups = forward_groups(io.input_shape.batch_count());
  forward_pass(io, "linear-forward", graph)
      .dispatch(permuted(pipelines, "linear-forward"), groups.x, groups.y, groups.z);
}

void LinearLayer::forward_indirect(const LayerIo& io, const IndirectSamples& samples, const Pipelines& pipelines,
                                   rg::RenderGraph& graph) const {
  const rg::RenderGraphBuffer args =
      gen_tiled_indirect_args(graph, pipelines, samples, out_features, io.input_shape.batch_count());
  // Only the group count comes from the generated buffer. The constants still carry the batch of
  // the recorded input shape, and the kernel is the one the direct path uses.
  forward_pass(io, "linear", graph).dispatch_indirect(permuted(pipelines, "linear-forward"), args, 0);
}

// Runs the combined path with no-op activations on both sides, so the gradient passes exist in one
// place.
void LinearLayer::backward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  backward_with_activations(io, UnaryOp(UnaryKind::NoOp), UnaryOp(UnaryKind::NoOp), pipelines, graph);
}

// Handles the layer together with the activations around it: previous goes into the pass that
// transposes the input, next into the one that transposes the output gradient.
void LinearLayer::backward_with_activations(const LayerIo& io, const UnaryOp& previous, const UnaryOp& next,
                                            const Pipelines& pipelines, rg::RenderGraph& graph) const {
  // Without an output gradient there is nothing to propagate, so no pass is recorded and the other
  // gradients stay as they are.
  if (!io.output.requires_grad || !io.output.grad) return;
  const Tensor& input = checked_input(io);
  const Tensor& weights = parameter(io.parameters, 0, name());
  const std::uint32_t batch = io.input_shape.batch_count();

  const rg::RenderGraphBuffer transposed_input = scratch(graph, "transposed input", input.shape);
  const rg::RenderGraphBuffer transposed_grad = scratch(graph, "transposed output grad", io.output.shape);

  // Both transposes are recorded before the gradient passes because those read the scratch
  // buffers. Each group takes 64 batch rows, so a batch of 100 needs 2 groups.
  PassBuilder transpose_input(graph, "linear-transpose-input");
  transpose_input = inline_constants(std::move(transpose_input), Words3{batch, in_features, previous.number()});
  transpose_input = bind_constants(std::move(transpose_input), previous.params());
  transpose_input = read_tensor(std::move(transpose_input).bind_empty(), input);
  std::move(transpose_input)
      .write(transposed_input)
      .dispatch(pipelines.get_pipeline("linear-transpose-prev-activation-forward"), ceil_div(batch, kTransposeGroup), 1,
                1);

  PassBuilder transpose_grad(graph, "linear-transpose-output-grad");
  transpose_grad = inline_constants(std::move(transpose_grad), Words3{batch, out_features, next.number()});
  transpose_grad = bind_constants(std::move(transpose_grad), next.params());
  transpose_grad = read_tensor(std::move(transpose_grad), io.output);
  transpose_grad = read_gradient(std::move(transpose_grad), io.output);
  std::move(transpose_grad)
      .write(transposed_grad)
      .dispatch(pipelines.get_pipeline("linear-transpose-next-activation-backward"), ceil_div(batch, kTransposeGroup),
                1, 1);

  if (weights.grad) {
    if (uses_small_weight_gradient()) {
      PassBuilder builder(graph, "linear-backward-weight-small");
      // The two weight kernels take their arguments in different orders. This one wants
      // in_features first and the transposed input before the transposed gradient; the tiled one
      // below wants out_features first and the gradient before the input.
      builder = inline_constants(std::move(builder), Words3{in_features, out_features, batch});
      builder = std::move(builder).read(transposed_input).read(transposed_grad);
      builder = write_gradient(std::move(builder), weights);
      // One group per 2 x 2 block of weights: 5 inputs and 3 outputs dispatch 3 x 2 groups.
      std::move(builder).dispatch(pipelines.get_pipeline("linear-backward-weight-small"), ceil_div(in_features, 2),
                                  ceil_div(out_features, 2), 1);
    } else {
      PassBuilder builder(graph, "linear-backward-weight");
      builder = bind_constants(std::move(builder), Words3{out_features, batch, in_features});
      builder = std::move(builder).read(transposed_grad).read(transposed_input).bind_empty();
      builder = write_gradient(std::move(builder), weights);
      std::move(builder).dispatch(permuted(pipelines, "linear-backward-weight"), ceil_div(in_features, kTile),
                                  ceil_div(out_features, kTile), 1);
    }
  }

  // In a chain of layers this input is the previous layer's output tensor, so the gradient written
  // here is what that layer's backward starts from.
  if (input.requires_grad && input.grad) {
    PassBuilder builder(graph, "linear-backward-input");
    // Rows, shared dimension, columns again: a batch x out_features gradient times the
    // out_features x in_features weights gives batch x in_features.
    builder = bind_constants(std::move(builder), Words3{batch, out_features, in_features});
    builder = std::move(builder).read(transposed_grad);
    builder = read_tensor(std::move(builder), weights).bind_empty();
    builder = write_gradient(std::move(builder), input);
    std::move(builder).dispatch(permuted(pipelines, "linear-backward-input"), ceil_div(in_features, kTile),
                                ceil_div(batch, kTile), 1);
  }

  if (bias) {
    const Tensor& biases = parameter(io.parameters, 1, name());
    if (biases.requires_grad && biases.grad) {
      PassBuilder builder(graph, "linear-backward-bias");
      builder = bind_constants(std::move(builder), Words2{batch, out_features});
      builder = read_tensor(std::move(builder), input);
      builder = read_gradient(std::move(builder), io.output);
      builder = write_gradient(std::move(builder), biases);
      std::move(builder).dispatch(pipelines.get_pipeline("linear-backward-bias"), ceil_div(out_features, 2), 1, 1);
    }
  }
}

// Panics on a mismatched input, so layers that do not fit together already fail when an operator
// allocates its outputs, not at the first forward pass.
Shape LinearLayer::output_shape(const Shape& input) const {
  if (const std::optional<std::string> error = input_error(input)) tavik_panic(*error);
  return {input.n, input.h, input.w, out_features};
}

}  // namespace tavik_nn
