/*
 * Creates the GPU buffers behind a tensor and its optional gradient, and records the passes that
 * clear them. Apart from the transient case, the factories end in static_buffer, which hands the
 * initial bytes to the graph's store; the transient factory wraps a buffer that the caller already
 * obtained. The free functions read handle, name and size from whichever of the two kinds a
 * TensorResource holds, so callers can treat both alike.
 */
#include "tavik_nn/tensor.hpp"

#include <fmt/format.h>

#include "tavik_foundation/panic.hpp"
#include "tavik_nn/bindings.hpp"

namespace tavik_nn {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;

namespace {

StaticTensorBuffer static_buffer(rg::RenderGraph& graph, std::string name, std::vector<std::byte> bytes) {
  return {graph.store().create_static_buffer_bytes(rg::DebugName(std::move(name)), api::MemoryLocation::GpuOnly,
                                                   api::BufferUsage::Storage, std::move(bytes))};
}

StaticTensorBuffer zero_buffer(rg::RenderGraph& graph, std::string name, std::uint64_t size_in_bytes) {
  return static_buffer(graph, std::move(name), std::vector<std::byte>(size_in_bytes, std::byte{0}));
}

std::optional<TensorResource> gradient(rg::RenderGraph& graph, const std::string& name, std::uint64_t size_in_bytes,
                                       bool wanted) {
  if (!wanted) return std::nullopt;
  return zero_buffer(graph, name + "_grad", size_in_bytes);
}

}  // namespace

std::string debug_text(const Shape& shape) {
  return fmt::format("Shape {{ n: {}, h: {}, w: {}, c: {}, layout: {} }}", shape.n, shape.h, shape.w, shape.c,
                     shape.layout == TensorLayout::NHWC ? "NHWC" : "NCHW");
}

const rg::MutRenderGraphHandle& resolve(const TensorResource& resource, rg::RenderGraph& graph) {
  if (const auto* transient = std::get_if<TransientTensorBuffer>(&resource)) return transient->buffer->handle;
  return graph.static_resource_handle(std::get<StaticTensorBuffer>(resource).buffer->static_handle);
}

std::string_view resource_name(const TensorResource& resource) {
  if (const auto* transient = std::get_if<TransientTensorBuffer>(&resource)) return transient->buffer->name();
  return std::get<StaticTensorBuffer>(resource).buffer->meta_data.name.view();
}

std::uint64_t resource_size_in_bytes(const TensorResource& resource) {
  if (const auto* transient = std::get_if<TransientTensorBuffer>(&resource)) return transient->buffer->size_in_bytes();
  return std::get<StaticTensorBuffer>(resource).buffer->meta_data.size_in_bytes;
}

Tensor Tensor::create(rg::RenderGraph& graph, std::string name, Shape shape, bool requires_grad) {
  // Comes before the return statement, which moves the name away: the gradient of a tensor "x" is
  // called "x_grad".
  std::optional<TensorResource> grad = gradient(graph, name, shape.size_in_bytes(), requires_grad);
  return Tensor{zero_buffer(graph, std::move(name), shape.size_in_bytes()), shape, std::move(grad), requires_grad};
}

Tensor Tensor::zeroed(rg::RenderGraph& graph, std::string name, Shape shape, bool requires_grad) {
  return create(graph, std::move(name), shape, requires_grad);
}

// The sizes come from the descriptors, not from the shape, because a converted matrix can take
// more bytes than rows times columns suggest. Passing a gradient descriptor is what makes the
// tensor require a gradient.
Tensor Tensor::with_byte_size(rg::RenderGraph& graph, std::string name, const api::MatrixDstDesc& desc,
                              const std::optional<api::MatrixDstDesc>& grad_desc) {
  std::optional<TensorResource> grad;
  if (grad_desc) grad = zero_buffer(graph, name + "_grad", grad_desc->size_in_bytes);
  const bool requires_grad = grad.has_value();
  return Tensor{zero_buffer(graph, std::move(name), desc.size_in_bytes), feature_shape(desc.rows, desc.columns),
                std::move(grad), requires_grad};
}

// The buffer is as long as the bytes given, while the gradient is sized from the shape, so the
// caller has to pass exactly shape.size_in_bytes() bytes for the two to match.
Tensor Tensor::from_bytes(rg::RenderGraph& graph, std::string name, std::vector<std::byte> bytes, Shape shape,
                          bool requires_grad) {
  std::optional<TensorResource> grad = gradient(graph, name, shape.size_in_bytes(), requires_grad);
  return Tensor{static_buffer(graph, std::move(name), std::move(bytes)), shape, std::move(grad), requires_grad};
}

// Copies of the tensor share one buffer object through the shared_ptr. A transient tensor has no
// gradient, so fill_grad and zero_grad do nothing on it.
Tensor Tensor::transient(rg::RenderGraphBuffer buffer, Shape shape) {
  return Tensor{TransientTensorBuffer{std::make_shared<const rg::RenderGraphBuffer>(std::move(buffer))}, shape,
                std::nullopt, false};
}

void Tensor::fill(rg::RenderGraph& graph, std::uint32_t value) const {
  clear_buffer(PassBuilder(graph, "Fill Tensor"), resource, value);
}

void Tensor::fill_grad(rg::RenderGraph& graph, std::uint32_t value) const {
  if (grad) clear_buffer(PassBuilder(graph, "Fill Grad"), *grad, value);
}

void Tensor::zero_grad(rg::RenderGraph& graph) const {
  if (grad) clear_buffer(PassBuilder(graph, "Zero Grad"), *grad, 0);
}

}  // namespace tavik_nn
