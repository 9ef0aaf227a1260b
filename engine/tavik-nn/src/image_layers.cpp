/*
 * Implements three image layers, a 3×3 convolution, a pooling window and a slice along one axis,
 * as compute dispatches. For each, input_error reports an unsuitable input as text, output_shape
 * gives the size used to make the output tensor, and forward packs the sizes into constants, binds
 * the tensors and dispatches a pipeline. The forward passes check layout or alignment again, since
 * output_shape does not cover those. None of the three supports training here: their training or
 * backward methods panic.
 */
#include "tavik_nn/image_layers.hpp"

#include <fmt/format.h>

#include <array>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"

namespace tavik_nn {

namespace rg = tavik_render_graph;

namespace {

// These divide output sizes into dispatch counts, so they have to agree with the group sizes of
// the pipelines; a mismatch would leave output unwritten or do work twice.
constexpr std::uint32_t kConvTile = 16;
constexpr std::uint32_t kPoolGroup = 128;
constexpr std::uint32_t kSliceGroup = 256;

}  // namespace

std::string Conv2D::debug_text() const {
  return fmt::format("Conv2D {{ in_features: {}, out_features: {}, activation: {} }}", in_features, out_features,
                     activation.debug_text());
}

// The order is a contract with forward, which fetches weights as parameter 0 and bias as parameter
// 1. Shape fields run n, h, w, c whatever the layout says, so the weights hold a 3×3 window for
// each pair of output and input channel, and the bias one value per output channel.
std::vector<Tensor> Conv2D::create_parameters(rg::RenderGraph& graph) const {
  std::vector<Tensor> parameters;
  parameters.push_back(Tensor::create(graph, "w", {out_features, 3, 3, in_features, TensorLayout::NCHW}, true));
  parameters.push_back(Tensor::create(graph, "b", {1, 1, 1, out_features, TensorLayout::NCHW}, true));
  return parameters;
}

std::optional<std::string> Conv2D::input_error(const Shape& input) const {
  if (input.layout != TensorLayout::NCHW || input.c != in_features) {
    return fmt::format("conv2d: the input must be NCHW with {} channels, found {}", in_features,
                       tavik_nn::debug_text(input));
  }
  return std::nullopt;
}

// Width, height and batch carry over; only the channel count changes.
Shape Conv2D::output_shape(const Shape& input) const {
  return {input.n, input.h, input.w, out_features, TensorLayout::NCHW};
}

void Conv2D::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  const Tensor& weights = parameter(io.parameters, 0, name());
  const Tensor& bias = parameter(io.parameters, 1, name());
  const Shape& in = io.input_shape;
  TAVIK_ASSERT(in.layout == TensorLayout::NCHW && in.c == in_features,
               "conv2d: the input must be NCHW with {} channels, found {}", in_features, tavik_nn::debug_text(in));
  // The kernel also needs the output's channels and the batch, which the
  // image size and input channels alone do not give.
  const std::array<std::uint32_t, 8> sizes = {in.w, in.h, in_features, activation.number(), out_features, in.n, 0, 0};
  PassBuilder builder = bind_constants(PassBuilder(graph, "forward"), sizes);
  builder = bind_constants(std::move(builder), activation.params().words);
  // The nested calls run from the inside out: input, weights and bias are bound for reading in
  // that order, then the output for writing, all after the two constant blocks.
  builder = write_tensor(read_tensor(read_tensor(read_tensor(std::move(builder), input), weights), bias), io.output);
  // Each group covers a 16×16 tile and two output channels, rounded up so that partial tiles and
  // an odd last channel are still covered. A 100×50 image with 5 output channels needs 7×4×3
  // groups.
  std::move(builder).dispatch(pipelines.get_pipeline("conv2d-forward"), ceil_div(in.w, kConvTile),
                              ceil_div(in.h, kConvTile), ceil_div(out_features, 2));
}

// A training walk that reaches a convolution stops here, even if its training resources were made.
void Conv2D::forward_training(const LayerIo&, const Pipelines&, rg::RenderGraph&) const {
  tavik_panic("not yet implemented");
}

std::string Pool2D::debug_text() const {
  return fmt::format("Pool2D {{ kernel_size: {}, stride: {}, padding: {}, op: {} }}", kernel_size, stride, padding,
                     op == PoolOp::Max ? "Max" : "Average");
}

std::optional<std::string> Pool2D::input_error(const Shape& input) const {
  // The stride and window checks come before the layout check, because output_shape dereferences
  // this result whenever one of those two fails and so relies on getting their message.
  if (stride == 0) return std::string("pool2d: the stride must be at least 1");
  if (kernel_size == 0 || kernel_size > input.h || kernel_size > input.w) {
    return fmt::format("pool2d: a kernel of {} does not fit an input of {}×{}", kernel_size, input.w, input.h);
  }
  if (input.layout != TensorLayout::NCHW)
    return fmt::format("pool2d: the input must be NCHW, found {}", tavik_nn::debug_text(input));
  return std::nullopt;
}

Shape Pool2D::output_shape(const Shape& input) const {
  // The layout is the forward pass's to refuse; the size needs only the window to fit.
  if (stride == 0 || kernel_size == 0 || kernel_size > input.h || kernel_size > input.w)
    tavik_panic(*input_error(input));
  // This only logs and carries on. When the stride exceeds the room left beside the window, the
  // division below gives 0 and that side becomes 1: an input of 4 with kernel 3 and stride 2 gives
  // 1 / 2 + 1 = 1.
  if (stride > input.h - kernel_size || stride > input.w - kernel_size) {
    TAVIK_ERROR("tavik_nn::nn::pool2d", "Invalid kernel, stride and padding combination!");
  }
  // Counts the window positions per side: an input of 7 with kernel 3 and stride 2 gives (7 - 3) /
  // 2 + 1 = 3. The check at the top keeps the unsigned subtraction from wrapping and the divisor
  // from being zero.
  return {input.n, (input.h - kernel_size) / stride + 1, (input.w - kernel_size) / stride + 1, input.c,
          TensorLayout::NCHW};
}

void Pool2D::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  const Shape& out = io.output.shape;
  const Shape& in = io.input_shape;
  TAVIK_ASSERT(in.layout == TensorLayout::NCHW, "pool2d: the input must be NCHW, found {}", tavik_nn::debug_text(in));
  // After the output's size and the window: the input's width and height and
  // the batch, without which the kernel cannot address the input's rows.
  const std::array<std::uint32_t, 10> record = {
      out.w, out.h, out.c, kernel_size, stride, padding, static_cast<std::uint32_t>(op), in.w, in.h, out.n};
  PassBuilder builder = bind_constants(PassBuilder(graph, "pool2d-forward"), record);
  builder = write_tensor(read_tensor(std::move(builder), input), io.output);
  // The item count covers output positions across the batch but not channels; their number reaches
  // the kernel through the record.
  element_wise_operation::dispatch(std::move(builder), pipelines.get_pipeline("pool2d-forward"), out.n * out.h * out.w,
                                   kPoolGroup);
}

void Pool2D::forward_training(const LayerIo&, const Pipelines&, rg::RenderGraph&) const {
  tavik_panic("not yet implemented");
}

namespace {

// The field of `shape` that slice axis `axis` names.
std::uint32_t& axis_extent(Shape& shape, std::uint32_t axis) {
  // Axis 0 is the batch in both layouts; the others depend on the layout, so axis 1 means channels
  // for NCHW and height otherwise. The result is a reference, which lets output_shape shrink the
  // chosen side in place.
  if (axis == 0) return shape.n;
  if (shape.layout == TensorLayout::NCHW) return axis == 1 ? shape.c : axis == 2 ? shape.h : shape.w;
  return axis == 1 ? shape.h : axis == 2 ? shape.w : shape.c;
}

bool is_channel_axis(const Shape& shape, std::uint32_t axis) {
  return shape.layout == TensorLayout::NCHW ? axis == 1 : axis == 3;
}

}  // namespace

std::string SliceOp::debug_text() const {
  return fmt::format("SliceOp {{ axis: {}, start: {}, end: {}, step: {} }}", axis, start, end, step);
}

// Reports as text what output_shape and forward would otherwise stop on, in an order that checks
// the range before the channel alignment.
std::optional<std::string> SliceOp::input_error(const Shape& input) const {
  if (end <= start) return std::string("assertion failed: self.end > self.start");
  // axis_extent takes a mutable shape, so the const input is copied even though nothing is changed
  // here.
  Shape out = input;
  const std::uint32_t extent = axis_extent(out, axis);
  if (start >= extent) return fmt::format("Slice: start {} lies beyond the axis extent {}", start, extent);
  if (is_channel_axis(input, axis) && start % 2 != 0) {
    return fmt::format("Slice: a channel slice starts at an even channel, not {}", start);
  }
  return std::nullopt;
}

Shape SliceOp::output_shape(const Shape& input) const {
  TAVIK_ASSERT(end > start, "assertion failed: self.end > self.start");
  Shape out = input;
  std::uint32_t& extent = axis_extent(out, axis);
  TAVIK_ASSERT(start < extent, "Slice: start {} lies beyond the axis extent {}", start, extent);
  // An end beyond the axis is clamped: extent 10, start 2 and end 100 give 10 - 2 = 8. The two
  // assertions above ensure that at least one element remains and that the subtraction cannot
  // wrap.
  extent = std::min(extent, end) - start;
  return out;
}

// Refuses early: creating a graph with training shapes panics here as soon as it reaches a slice,
// before any training pass is recorded.
LayerOutput SliceOp::training_output(const Shape&, rg::RenderGraph&) const {
  tavik_panic("not yet implemented: backward not supported");
}

void SliceOp::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  Shape out = io.output.shape;
  std::uint32_t first = start;
  std::uint32_t last = std::min(axis_extent(out, axis), end);
  if (is_channel_axis(out, axis)) {
    TAVIK_ASSERT(start % 2 == 0, "Slice: a channel slice starts at an even channel, not {}", start);
    // On the channel axis the kernel is given indices of channel pairs, so a start of 4 becomes 2.
    // An odd start would be rounded down to the pair before it, 5 also giving 2, hence the
    // assertion.
    first /= 2;
    last /= 2;
  }
  const std::array<std::uint32_t, 4> record = {axis, first, last, step};
  PassBuilder builder = inline_constants(PassBuilder(graph, "slice forward"), record);
  builder = bind_tensor_mut(bind_tensor(std::move(builder), input), io.output);
  element_wise_operation::dispatch(std::move(builder), pipelines.get_pipeline("slice-forward"),
                                   static_cast<std::uint32_t>(io.output.shape.element_count()), kSliceGroup);
}

// A graph containing a slice can run forward but not forward_indirect, whose walk panics on
// reaching this node.
void SliceOp::forward_indirect(const LayerIo&, const IndirectSamples&, const Pipelines&, rg::RenderGraph&) const {
  tavik_panic("not yet implemented: indirect not supported");
}

void SliceOp::backward(const LayerIo&, const Pipelines&, rg::RenderGraph&) const {
  tavik_panic("not yet implemented: backward not supported");
}

}  // namespace tavik_nn
