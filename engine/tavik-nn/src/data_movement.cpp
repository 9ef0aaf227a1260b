#include "tavik_nn/data_movement.hpp"

#include <fmt/format.h>

#include <array>

#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"

namespace tavik_nn {

namespace rg = tavik_render_graph;

namespace {

constexpr std::uint32_t kConcatGroup = 1024;
constexpr std::uint32_t kTriangleWaveGroup = 256;

const Tensor& second_input(const LayerIo& io, std::string_view layer) {
  if (io.inputs.size() < 2 || io.inputs[1] == nullptr) TAVIK_PANIC("{}: the pass has no second input", layer);
  return *io.inputs[1];
}

}  // namespace

std::string ConcatOp::debug_text() const {
  return fmt::format("ConcatOp {{ lhs_features: {}, rhs_features: {} }}", lhs_features, rhs_features);
}

Shape ConcatOp::output_shape(const Shape& input) const {
  return {input.n, input.h, input.w, lhs_features + rhs_features, input.layout};
}

void ConcatOp::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const Tensor& lhs = first_input(io, name());
  const Tensor& rhs = second_input(io, name());
  const std::array<std::uint32_t, 4> record = {lhs_features, rhs_features, io.input_shape.batch_count(),
                                               static_cast<std::uint32_t>(io.output.shape.layout)};
  PassBuilder builder = inline_constants(PassBuilder(graph, "concat-forward"), record);
  builder = bind_tensor_mut(bind_tensor(bind_tensor(std::move(builder), lhs), rhs), io.output);
  element_wise_operation::dispatch(std::move(builder), pipelines.get_pipeline("concat-forward"),
                                   static_cast<std::uint32_t>(io.output.shape.element_count()), kConcatGroup);
}

void ConcatOp::backward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  if (!io.output.requires_grad || !io.output.grad) return;
  const Tensor& lhs = first_input(io, name());
  const Tensor& rhs = second_input(io, name());
  const std::array<std::uint32_t, 4> record = {lhs_features, rhs_features, io.input_shape.batch_count(),
                                               static_cast<std::uint32_t>(io.output.shape.layout)};
  if (lhs.requires_grad && lhs.grad) {
    PassBuilder builder = inline_constants(PassBuilder(graph, "concat-backward-lhs"), record);
    builder = bind_tensor(bind_tensor(bind_tensor_mut(std::move(builder), lhs), rhs), io.output);
    element_wise_operation::dispatch(std::move(builder), pipelines.get_pipeline("concat-backward-lhs"),
                                     static_cast<std::uint32_t>(lhs.shape.element_count()), kConcatGroup);
  }
  if (rhs.requires_grad && rhs.grad) {
    PassBuilder builder = inline_constants(PassBuilder(graph, "concat-backward-rhs"), record);
    builder = bind_tensor(bind_tensor_mut(bind_tensor(std::move(builder), lhs), rhs), io.output);
    element_wise_operation::dispatch(std::move(builder), pipelines.get_pipeline("concat-backward-rhs"),
                                     static_cast<std::uint32_t>(rhs.shape.element_count()), kConcatGroup);
  }
}

std::string TriangleWaveEncoding::debug_text() const {
  return fmt::format("TriangleWaveEncoding {{ output_features: {}, num_inputs: {} }}", output_features, num_inputs);
}

Shape TriangleWaveEncoding::output_shape(const Shape& input) const {
  TAVIK_ASSERT_EQ(input.c % 4, 0u, "TriangleWaveEncoding input shape must be padded to 4 f16's!");
  return {input.n, input.h, input.w, output_features, TensorLayout::NHWC};
}

void TriangleWaveEncoding::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  const auto count = static_cast<std::uint32_t>(io.output.shape.element_count());
  PassBuilder builder = inline_constants(PassBuilder(graph, "triangle-wave-encoding-forward"), output_features);
  builder = inline_constants(std::move(builder), count);
  builder = write_tensor(read_tensor(std::move(builder), input), io.output);
  std::move(builder).dispatch(pipelines.get_pipeline("triangle-wave-encoding-forward"),
                              ceil_div(count, kTriangleWaveGroup), 1, 1);
}

void TriangleWaveEncoding::backward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  if (!input.requires_grad || !input.grad || !io.output.requires_grad || !io.output.grad) return;
  const auto count = static_cast<std::uint32_t>(io.output.shape.element_count());
  PassBuilder builder = inline_constants(PassBuilder(graph, "triangle-wave-encoding-backward"), output_features);
  builder = inline_constants(std::move(builder), count);
  builder = bind_tensor_mut(bind_tensor(std::move(builder), io.output), input);
  std::move(builder).dispatch(pipelines.get_pipeline("triangle-wave-encoding-backward"),
                              ceil_div(count, kTriangleWaveGroup), 1, 1);
}

}  // namespace tavik_nn
