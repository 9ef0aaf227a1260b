/*
 * Records the forward and backward compute passes of the element-wise functions. One pipeline per
 * direction serves every kind: the pass carries the kind's number and the element count as inline
 * constants, and params packs the kind's parameters into a constant block. forward_pass does the
 * bindings for both forward and forward_indirect, which differ in how the group count is found,
 * while backward binds its own because input and output swap roles.
 */
#include "tavik_nn/unary.hpp"

#include <fmt/format.h>

#include <bit>

#include "tavik_nn/bindings.hpp"

namespace tavik_nn {

namespace rg = tavik_render_graph;

namespace {

struct UnaryNames {
  std::string_view variant;
  std::string_view label;
};

// Indexed by number(), so the order has to follow UnaryKind; a missing entry would leave empty
// names at the end rather than fail to compile. The two columns differ for Exp, whose pass label
// reads Unary::Exponential.
constexpr std::array<UnaryNames, kUnaryKindCount> kNames = {{
    {"NoOp", "Unary::NoOp"},           {"ReLU", "Unary::ReLU"},
    {"Square", "Unary::Square"},       {"Absolute", "Unary::Absolute"},
    {"Cosine", "Unary::Cosine"},       {"Sine", "Unary::Sine"},
    {"Tangent", "Unary::Tangent"},     {"LeakyReLU", "Unary::LeakyReLU"},
    {"Arcosine", "Unary::Arcosine"},   {"Acosh", "Unary::Acosh"},
    {"Asin", "Unary::Asin"},           {"Asinh", "Unary::Asinh"},
    {"Atan", "Unary::Atan"},           {"Atanh", "Unary::Atanh"},
    {"Ceil", "Unary::Ceil"},           {"Celu", "Unary::Celu"},
    {"Cosh", "Unary::Cosh"},           {"Elu", "Unary::Elu"},
    {"Exp", "Unary::Exponential"},     {"Floor", "Unary::Floor"},
    {"Gelu", "Unary::Gelu"},           {"HardSigmoid", "Unary::HardSigmoid"},
    {"HardSwish", "Unary::HardSwish"}, {"Sigmoid", "Unary::Sigmoid"},
    {"Tanh", "Unary::Tanh"},
}};

// The kernels' inline record: the variant number and the element count.
using UnaryRecord = std::array<std::uint32_t, 2>;
constexpr std::uint32_t kGroupSize = 1024;

}  // namespace

UnaryOp UnaryOp::gelu(std::uint32_t approximate) {
  UnaryOp op(UnaryKind::Gelu);
  op.approximate = approximate;
  return op;
}

UnaryOp UnaryOp::hard_sigmoid(float alpha, float beta) {
  UnaryOp op(UnaryKind::HardSigmoid);
  op.alpha = alpha;
  op.beta = beta;
  return op;
}

// Floats travel as their bit patterns, so an alpha of 1.0 becomes 0x3F800000. The first word holds
// alpha or approximate depending on the kind, which the variant number in the inline record tells
// apart.
UnaryParams UnaryOp::params() const {
  switch (kind) {
    case UnaryKind::LeakyReLU:
    case UnaryKind::Celu:
    case UnaryKind::Elu: return {{std::bit_cast<std::uint32_t>(alpha), 0, 0, 0}};
    case UnaryKind::Gelu: return {{approximate, 0, 0, 0}};
    case UnaryKind::HardSigmoid:
      return {{std::bit_cast<std::uint32_t>(alpha), std::bit_cast<std::uint32_t>(beta), 0, 0}};
    default: return {};
  }
}

std::string_view UnaryOp::variant_name() const { return kNames[number()].variant; }
std::string_view UnaryOp::label() const { return kNames[number()].label; }

std::string UnaryOp::debug_text() const {
  switch (kind) {
    case UnaryKind::LeakyReLU:
    case UnaryKind::Celu:
    case UnaryKind::Elu: return fmt::format("{} {{ alpha: {} }}", variant_name(), alpha);
    case UnaryKind::Gelu: return fmt::format("Gelu {{ approximate: {} }}", approximate);
    case UnaryKind::HardSigmoid: return fmt::format("HardSigmoid {{ alpha: {}, beta: {} }}", alpha, beta);
    default: return std::string(variant_name());
  }
}

// Stops short of dispatching, so the caller picks direct or indirect. The element count is
// narrowed to 32 bits and has to fit there.
PassBuilder UnaryOp::forward_pass(const LayerIo& io, rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  const auto count = static_cast<std::uint32_t>(io.input_shape.element_count());
  PassBuilder builder(graph, rg::DebugName(fmt::format("{}-forward", label())));
  builder = inline_constants(std::move(builder), UnaryRecord{number(), count});
  builder = bind_constants(std::move(builder), params());
  builder = bind_tensor(std::move(builder), input);
  return bind_tensor_mut(std::move(builder), io.output);
}

void UnaryOp::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  element_wise_operation::dispatch(forward_pass(io, graph), pipelines.get_pipeline("unary-forward"),
                                   static_cast<std::uint32_t>(io.input_shape.element_count()), kGroupSize);
}

void UnaryOp::forward_indirect(const LayerIo& io, const IndirectSamples& samples, const Pipelines& pipelines,
                               rg::RenderGraph& graph) const {
  // Recorded before the forward pass, which takes its group count from these arguments. Each
  // counted sample stands for c elements, and the batch count is the upper limit.
  const rg::RenderGraphBuffer args =
      gen_indirect_args(graph, pipelines, samples, kGroupSize, io.input_shape.c, io.input_shape.batch_count());
  forward_pass(io, graph).dispatch_indirect(pipelines.get_pipeline("unary-forward"), args, 0);
}

void UnaryOp::backward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  // Without a gradient on both sides there is nothing to propagate, and no pass is recorded.
  if (!input.requires_grad || !input.grad || !io.output.requires_grad || !io.output.grad) return;
  const auto count = static_cast<std::uint32_t>(io.input_shape.element_count());
  PassBuilder builder(graph, rg::DebugName(fmt::format("{}-backward", label())));
  builder = inline_constants(std::move(builder), UnaryRecord{number(), count});
  builder = bind_constants(std::move(builder), params());
  // The gradient flows from output to input, so here the input is bound as writable and the output
  // as read.
  builder = bind_tensor_mut(std::move(builder), input);
  builder = bind_tensor(std::move(builder), io.output);
  element_wise_operation::dispatch(std::move(builder), pipelines.get_pipeline("unary-backward"), count, kGroupSize);
}

}  // namespace tavik_nn
