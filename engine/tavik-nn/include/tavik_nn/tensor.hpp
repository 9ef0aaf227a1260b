#pragma once
// `Tensor`: the data type of the network library. A named GPU buffer of 16-bit
// floats with a four-dimensional `Shape`, an optional gradient buffer of the
// same size and a flag saying whether backward passes write that gradient.
// Buffers are render-graph resources: static buffers registered once in the
// graph's persistent store and resolved in every frame's graph, or transient
// buffers of one frame. Copies of a tensor share its buffers. Everything here
// records passes or registers buffers; nothing reads back. Render thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tavik_render_backend_api/linear_algebra.hpp"
#include "tavik_render_graph/render_graph.hpp"

namespace tavik_nn {

enum class TensorLayout : std::uint8_t { NHWC = 0, NCHW = 1 };

struct Shape {
  std::uint32_t n = 1;
  std::uint32_t h = 1;
  std::uint32_t w = 1;
  std::uint32_t c = 1;
  TensorLayout layout = TensorLayout::NHWC;

  std::uint64_t element_count() const { return std::uint64_t{n} * h * w * c; }
  // n·h·w: the batch count of a feature-vector tensor.
  std::uint32_t batch_count() const { return n * h * w; }
  std::uint64_t size_in_bytes() const { return element_count() * 2; }
  // The five 32-bit words kernels receive: n, h, w, c, layout in the low byte.
  std::array<std::uint32_t, 5> words() const { return {n, h, w, c, static_cast<std::uint32_t>(layout)}; }
  friend bool operator==(const Shape&, const Shape&) = default;
};

// A batch of `batch` feature vectors of `features` elements: 1×1×batch×features, NHWC.
constexpr Shape feature_shape(std::uint32_t batch, std::uint32_t features) { return {1, 1, batch, features}; }

// "Shape { n: 1, h: 1, w: 64, c: 2, layout: NHWC }".
std::string debug_text(const Shape& shape);

// A transient buffer of the current frame's graph, shared by the tensor's copies.
struct TransientTensorBuffer {
  std::shared_ptr<const tavik_render_graph::RenderGraphBuffer> buffer;
};
// A static buffer; released when the last holder drops it.
struct StaticTensorBuffer {
  std::shared_ptr<tavik_render_graph::StaticRenderGraphBuffer> buffer;
};
using TensorResource = std::variant<TransientTensorBuffer, StaticTensorBuffer>;

// The frame's handle of the resource: the transient buffer's own, or the
// graph's entry for the static key.
const tavik_render_graph::MutRenderGraphHandle& resolve(const TensorResource& resource,
                                                        tavik_render_graph::RenderGraph& graph);
std::string_view resource_name(const TensorResource& resource);
std::uint64_t resource_size_in_bytes(const TensorResource& resource);

struct Tensor {
  TensorResource resource;
  Shape shape;
  std::optional<TensorResource> grad;
  bool requires_grad = false;

  // A static buffer of n·h·w·c·2 bytes under `name`, and with `requires_grad`
  // a gradient buffer "<name>_grad" of the same size. Static buffers are made
  // from data, so both start as zeros.
  static Tensor create(tavik_render_graph::RenderGraph& graph, std::string name, Shape shape, bool requires_grad);
  // The same; the name says the contents are zeros on purpose (optimizer state).
  static Tensor zeroed(tavik_render_graph::RenderGraph& graph, std::string name, Shape shape, bool requires_grad);
  // A buffer of exactly the description's size, shape 1×1×rows×columns; with
  // a gradient description also "<name>_grad" of that size.
  static Tensor with_byte_size(tavik_render_graph::RenderGraph& graph, std::string name,
                               const tavik_render_backend_api::MatrixDstDesc& desc,
                               const std::optional<tavik_render_backend_api::MatrixDstDesc>& grad_desc);
  // A buffer holding `bytes` unchanged, whatever the shape says; the gradient
  // (with `requires_grad`) has the shape's size.
  static Tensor from_bytes(tavik_render_graph::RenderGraph& graph, std::string name, std::vector<std::byte> bytes,
                           Shape shape, bool requires_grad);
  // Wraps a buffer of this frame's graph; no gradient.
  static Tensor transient(tavik_render_graph::RenderGraphBuffer buffer, Shape shape);

  const tavik_render_graph::MutRenderGraphHandle& buffer(tavik_render_graph::RenderGraph& graph) const {
    return resolve(resource, graph);
  }
  std::string_view name() const { return resource_name(resource); }

  // "Fill Tensor": every 32-bit word of the buffer becomes `value`. A caller
  // wanting every element set to one half passes it in both halves.
  void fill(tavik_render_graph::RenderGraph& graph, std::uint32_t value) const;
  // "Fill Grad" / "Zero Grad" on the gradient; nothing without one.
  void fill_grad(tavik_render_graph::RenderGraph& graph, std::uint32_t value) const;
  void zero_grad(tavik_render_graph::RenderGraph& graph) const;
};

// The 32-bit fill word that sets every 16-bit element to `half`.
constexpr std::uint32_t half_fill_word(std::uint16_t half) { return std::uint32_t{half} << 16 | half; }

}  // namespace tavik_nn
