/*
 * Records the compute passes of layers that rearrange, join, encode or resize tensor data. In each
 * layer output_shape gives the size of the result, and forward binds the tensors and derives the
 * group count from the output's shape. Concatenation and the triangle wave encoding keep their
 * bindings in a forward_pass shared by the direct and the indirect dispatch, and they also record
 * backward passes. The two depth and space layers share one helper that takes NCHW input alone.
 * The output tensor must already have the shape that output_shape reports, since the dispatches
 * trust it.
 */
#include "tavik_nn/data_movement.hpp"

#include <fmt/format.h>

#include <array>

#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"

namespace tavik_nn {

namespace rg = tavik_render_graph;

namespace {

// Elements handled per thread group. These divide the element counts in both the direct and the
// indirect dispatches, so they must equal the local sizes of the kernels: a larger number here
// would leave elements unprocessed.
constexpr std::uint32_t kConcatGroup = 1024;
constexpr std::uint32_t kTriangleWaveGroup = 256;

// Covers both a list that is too short and a null entry in it; the layer name goes into the panic
// message so the failing pass can be told apart.
const Tensor& second_input(const LayerIo& io, std::string_view layer) {
  if (io.inputs.size() < 2 || io.inputs[1] == nullptr) TAVIK_PANIC("{}: the pass has no second input", layer);
  return *io.inputs[1];
}

}  // namespace

std::string ConcatOp::debug_text() const {
  return fmt::format("ConcatOp {{ lhs_features: {}, rhs_features: {} }}", lhs_features, rhs_features);
}

// Channels come from the two feature counts and not from input.c, which describes one operand: 3
// and 5 features give 8 channels. The remaining sizes and the layout are taken from the input, so
// both operands need the same number of rows.
Shape ConcatOp::output_shape(const Shape& input) const {
  return {input.n, input.h, input.w, lhs_features + rhs_features, input.layout};
}

// Slots in order: the record, then three bindings each for lhs, rhs and the output. The nested
// calls run from the inside out, so lhs is bound first.
PassBuilder ConcatOp::forward_pass(const LayerIo& io, rg::RenderGraph& graph) const {
  const Tensor& lhs = first_input(io, name());
  const Tensor& rhs = second_input(io, name());
  const std::array<std::uint32_t, 4> record = {lhs_features, rhs_features, io.input_shape.batch_count(),
                                               static_cast<std::uint32_t>(io.output.shape.layout)};
  PassBuilder builder = inline_constants(PassBuilder(graph, "concat-forward"), record);
  return bind_tensor_mut(bind_tensor(bind_tensor(std::move(builder), lhs), rhs), io.output);
}

// Work is counted in output values: 1000 rows of 8 channels are 8000 elements, hence 8 groups of
// 1024.
void ConcatOp::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  element_wise_operation::dispatch(forward_pass(io, graph), pipelines.get_pipeline("concat-forward"),
                                   static_cast<std::uint32_t>(io.output.shape.element_count()), kConcatGroup);
}

// The pass that writes the arguments is recorded ahead of the one that consumes them. Elements per
// sample are the output's channels, and the input's batch count is passed as the capacity of the
// tensors.
void ConcatOp::forward_indirect(const LayerIo& io, const IndirectSamples& samples, const Pipelines& pipelines,
                                rg::RenderGraph& graph) const {
  const rg::RenderGraphBuffer args =
      gen_indirect_args(graph, pipelines, samples, kConcatGroup, io.output.shape.c, io.input_shape.batch_count());
  forward_pass(io, graph).dispatch_indirect(pipelines.get_pipeline("concat-forward"), args, 0);
}

// Records up to two passes, one per operand that wants a gradient, and none when the output has no
// gradient to start from. An operand that is constant therefore costs nothing.
void ConcatOp::backward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  if (!io.output.requires_grad || !io.output.grad) return;
  const Tensor& lhs = first_input(io, name());
  const Tensor& rhs = second_input(io, name());
  const std::array<std::uint32_t, 4> record = {lhs_features, rhs_features, io.input_shape.batch_count(),
                                               static_cast<std::uint32_t>(io.output.shape.layout)};
  if (lhs.requires_grad && lhs.grad) {
    PassBuilder builder = inline_constants(PassBuilder(graph, "concat-backward-lhs"), record);
    // The mutable binding moves to the operand being differentiated, while the order lhs, rhs,
    // output stays as in the forward pass.
    builder = bind_tensor(bind_tensor(bind_tensor_mut(std::move(builder), lhs), rhs), io.output);
    // Sized by the operand and not by the output, since one gradient value is produced per lhs
    // element.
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

// The input's channels must already be padded to a multiple of 4: 8 is accepted, 6 stops. The
// result is NHWC whatever the input's layout was.
Shape TriangleWaveEncoding::output_shape(const Shape& input) const {
  TAVIK_ASSERT_EQ(input.c % 4, 0u, "TriangleWaveEncoding input shape must be padded to 4 f16's!");
  return {input.n, input.h, input.w, output_features, TensorLayout::NHWC};
}

// Binds two separate constants, the output features and then the total element count, followed by
// the bare data of both tensors. No shapes or gradients are bound here, unlike in the
// concatenation.
PassBuilder TriangleWaveEncoding::forward_pass(const LayerIo& io, rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  const auto count = static_cast<std::uint32_t>(io.output.shape.element_count());
  PassBuilder builder = inline_constants(PassBuilder(graph, "triangle-wave-encoding-forward"), output_features);
  builder = inline_constants(std::move(builder), count);
  return write_tensor(read_tensor(std::move(builder), input), io.output);
}

void TriangleWaveEncoding::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const auto count = static_cast<std::uint32_t>(io.output.shape.element_count());
  forward_pass(io, graph).dispatch(pipelines.get_pipeline("triangle-wave-encoding-forward"),
                                   ceil_div(count, kTriangleWaveGroup), 1, 1);
}

// Only the number of groups follows the counter. The element count bound by forward_pass is still
// that of the whole output tensor.
void TriangleWaveEncoding::forward_indirect(const LayerIo& io, const IndirectSamples& samples,
                                            const Pipelines& pipelines, rg::RenderGraph& graph) const {
  // One thread per output element: the counted samples times the features.
  const rg::RenderGraphBuffer args = gen_row_indirect_args(graph, pipelines, samples, kTriangleWaveGroup,
                                                           output_features, io.output.shape.batch_count());
  forward_pass(io, graph).dispatch_indirect(pipelines.get_pipeline("triangle-wave-encoding-forward"), args, 0);
}

// Needs the gradient on both sides, otherwise nothing is recorded. The constants keep the forward
// order, then the output is bound for reading and the input for writing.
void TriangleWaveEncoding::backward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  if (!input.requires_grad || !input.grad || !io.output.requires_grad || !io.output.grad) return;
  const auto count = static_cast<std::uint32_t>(io.output.shape.element_count());
  PassBuilder builder = inline_constants(PassBuilder(graph, "triangle-wave-encoding-backward"), output_features);
  builder = inline_constants(std::move(builder), count);
  builder = bind_tensor_mut(bind_tensor(std::move(builder), io.output), input);
  // Threads run over the output's elements, not the input's, so several of them can contribute to
  // the same input value.
  std::move(builder).dispatch(pipelines.get_pipeline("triangle-wave-encoding-backward"),
                              ceil_div(count, kTriangleWaveGroup), 1, 1);
}

namespace {

// Output pixels per group: 64 along one row for the depth and space kernels, 128 over the whole
// image for the upsampling.
constexpr std::uint32_t kRowGroup = 64;
constexpr std::uint32_t kUpsampleGroup = 128;

// One line of groups covers one output row, with y as the row and z as the image of the batch. An
// output 130 wide, 20 high and with n = 2 gives 3 x 20 x 2 groups. Channels do not enter the
// count, so a thread has to handle all channels of its pixel.
void depth_space_pass(const LayerIo& io, std::string_view layer, const char* pass, std::string_view pipeline,
                      std::uint32_t block_size, DepthSpaceMode mode, const Pipelines& pipelines,
                      rg::RenderGraph& graph) {
  const Tensor& input = first_input(io, layer);
  if (input.shape.layout != TensorLayout::NCHW) tavik_panic("currently NCHW is the only supported tensorlayout");
  const std::array<std::uint32_t, 2> record = {block_size, static_cast<std::uint32_t>(mode)};
  PassBuilder builder = inline_constants(PassBuilder(graph, pass), record);
  builder = bind_tensor_mut(bind_tensor(std::move(builder), input), io.output);
  const Shape& out = io.output.shape;
  std::move(builder).dispatch(pipelines.get_pipeline(pipeline), ceil_div(out.w, kRowGroup), out.h, out.n);
}

}  // namespace

std::string SpaceToDepthOp::debug_text() const {
  return fmt::format("SpaceToDepthOp {{ block_size: {}, mode: {} }}", block_size,
                     mode == DepthSpaceMode::Dcr ? "Dcr" : "Crd");
}

// Reports as a message what the checks in output_shape would panic on, and adds the layout rule of
// the pass; nullopt means the input is accepted. The block size is tested first because the
// remainders below would divide by zero for 0.
std::optional<std::string> SpaceToDepthOp::input_error(const Shape& input) const {
  if (block_size < 2) return std::string("assertion failed: block_size > 1");
  if (input.w % block_size != 0 || input.h % block_size != 0) {
    return std::string("assertion failed: w % block_size == 0 && h % block_size == 0");
  }
  if (input.layout != TensorLayout::NCHW) return std::string("currently NCHW is the only supported tensorlayout");
  return std::nullopt;
}

// Moves each block of pixels into channels and keeps the element count: with block size 2, 8 x 8
// pixels of 3 channels become 4 x 4 pixels of 12. The divisibility checks keep the divisions
// exact.
Shape SpaceToDepthOp::output_shape(const Shape& input) const {
  TAVIK_ASSERT(block_size > 1, "assertion failed: block_size > 1");
  TAVIK_ASSERT(input.w % block_size == 0 && input.h % block_size == 0,
               "assertion failed: w % block_size == 0 && h % block_size == 0");
  return {input.n, input.h / block_size, input.w / block_size, input.c * block_size * block_size, input.layout};
}

void SpaceToDepthOp::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  depth_space_pass(io, name(), "Space to depth forward", "space-to-depth-forward", block_size, mode, pipelines, graph);
}

void SpaceToDepthOp::backward(const LayerIo&, const Pipelines&, rg::RenderGraph&) const {
  tavik_panic("not yet implemented: backward not supported");
}

std::string DepthToSpaceOp::debug_text() const {
  return fmt::format("DepthToSpaceOp {{ block_size: {}, mode: {} }}", block_size,
                     mode == DepthSpaceMode::Dcr ? "Dcr" : "Crd");
}

// The channels must split evenly into block_size squared parts. With block size 2, 12 channels
// pass and 10 leave a remainder of 2 and are refused.
std::optional<std::string> DepthToSpaceOp::input_error(const Shape& input) const {
  if (block_size < 2) return std::string("assertion failed: block_size > 1");
  if (input.c % (block_size * block_size) != 0) {
    return std::string("assertion failed: c % (block_size * block_size) == 0");
  }
  if (input.layout != TensorLayout::NCHW) return std::string("currently NCHW is the only supported tensorlayout");
  return std::nullopt;
}

// Inverse of the sizes in SpaceToDepthOp: with block size 2, 4 x 4 pixels of 12 channels become 8
// x 8 pixels of 3.
Shape DepthToSpaceOp::output_shape(const Shape& input) const {
  TAVIK_ASSERT(block_size > 1, "assertion failed: block_size > 1");
  TAVIK_ASSERT(input.c % (block_size * block_size) == 0, "assertion failed: c % (block_size * block_size) == 0");
  return {input.n, input.h * block_size, input.w * block_size, input.c / (block_size * block_size), input.layout};
}

void DepthToSpaceOp::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  depth_space_pass(io, name(), "Depth to space forward", "depth-to-space-forward", block_size, mode, pipelines, graph);
}

void DepthToSpaceOp::backward(const LayerIo&, const Pipelines&, rg::RenderGraph&) const {
  tavik_panic("not yet implemented: backward not supported");
}

// Converting a float outside the target range is undefined in C++, so the ends are handled first.
// The negated comparison also catches NaN, which becomes 0 like negative values; 2^32 and above
// give the largest value. In between the fraction is dropped, 7.9 to 7.
std::uint32_t saturating_u32(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(value);
}

std::string Upsample2D::debug_text() const {
  return fmt::format("Upsample2D {{ scale_factor: {}, mode: {} }}", scale_factor,
                     mode == UpsampleMode::Nearest ? "Nearest" : "Bilinear");
}

// Sizes round down: a height of 5 with factor 1.5 gives 7.5 and so 7 rows. Channels are unchanged
// and the result is labelled NCHW whatever the input's layout.
Shape Upsample2D::output_shape(const Shape& input) const {
  return {input.n, saturating_u32(static_cast<float>(input.h) * scale_factor),
          saturating_u32(static_cast<float>(input.w) * scale_factor), input.c, TensorLayout::NCHW};
}

LayerOutput Upsample2D::training_output(const Shape&, rg::RenderGraph&) const { tavik_panic("not yet implemented"); }

// The record begins with the output's width, height and channels, so the shapes need no bindings
// of their own. Groups count pixels and not values: 64 x 64 pixels make 32 groups of 128, whatever
// the number of channels.
void Upsample2D::forward(const LayerIo& io, const Pipelines& pipelines, rg::RenderGraph& graph) const {
  const Tensor& input = first_input(io, name());
  const Shape& out = io.output.shape;
  const std::array<std::uint32_t, 5> record = {out.w, out.h, out.c, saturating_u32(scale_factor),
                                               static_cast<std::uint32_t>(mode)};
  PassBuilder builder = inline_constants(PassBuilder(graph, "upsample2d-forward"), record);
  builder = write_tensor(read_tensor(std::move(builder), input), io.output);
  std::move(builder).dispatch(pipelines.get_pipeline("upsample2d-forward"), ceil_div(out.h * out.w, kUpsampleGroup), 1,
                              1);
}

void Upsample2D::forward_training(const LayerIo&, const Pipelines&, rg::RenderGraph&) const {
  tavik_panic("not yet implemented");
}

void Upsample2D::backward(const LayerIo&, const Pipelines&, rg::RenderGraph&) const {
  tavik_panic("not yet implemented");
}

}  // namespace tavik_nn
