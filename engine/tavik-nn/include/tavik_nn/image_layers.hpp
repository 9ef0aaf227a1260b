#pragma once
// Inference-only layers over NCHW images, made by the model importer: a 3×3
// convolution with a fused activation, max or average pooling, and a slice
// along one axis. Their training and indirect forms stop the program.

#include <cstdint>

#include "tavik_nn/layer.hpp"
#include "tavik_nn/unary.hpp"

namespace tavik_nn {

// Output pixel (x, y) of channel o is activation(b[o] + Σ w[o][ky][kx][i] ·
// in[i][y + ky − 1][x + kx − 1]) over the input channels i and the 3×3
// window; pixels outside the image count as zero, so the size is kept.
class Conv2D final : public NnLayer {
 public:
  std::uint32_t in_features = 0;
  std::uint32_t out_features = 0;
  UnaryOp activation;

  Conv2D(std::uint32_t in, std::uint32_t out, UnaryOp act) : in_features(in), out_features(out), activation(act) {}

  std::string debug_text() const override;
  // [w: out×3×3×in, b: 1×1×1×out], both NCHW.
  std::vector<Tensor> create_parameters(tavik_render_graph::RenderGraph& graph) const override;
  // Stops unless the input is NCHW with `in_features` channels.
  void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  void forward_training(const LayerIo& io, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  Shape output_shape(const Shape& input) const override;
  std::optional<std::string> input_error(const Shape& input) const override;
  std::string_view name() const override { return "conv2d"; }
};

enum class PoolOp : std::uint32_t { Max = 0, Average = 1 };

// Square windows of `kernel_size` pixels, `stride` apart. The window of output
// pixel (x, y) starts at input pixel (x·stride − padding, y·stride − padding);
// window pixels outside the input take no part (an average divides by the
// pixels inside). Padding does not change the output size.
class Pool2D final : public NnLayer {
 public:
  std::uint32_t kernel_size = 2;
  std::uint32_t stride = 2;
  std::uint32_t padding = 0;
  PoolOp op = PoolOp::Max;

  Pool2D(std::uint32_t kernel, std::uint32_t step, std::uint32_t pad, PoolOp pool)
      : kernel_size(kernel), stride(step), padding(pad), op(pool) {}

  std::string debug_text() const override;
  // Stops on a stride of 0 or a window larger than the input; logs an error
  // when the stride exceeds the room the window leaves, as the size then drops pixels.
  Shape output_shape(const Shape& input) const override;
  void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  void forward_training(const LayerIo& io, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  std::optional<std::string> input_error(const Shape& input) const override;
  std::string_view name() const override { return "pool2d"; }
};

// The half-open range [start, end) of one axis, numbered in the layout's
// order (NCHW: 0 n, 1 c, 2 h, 3 and above w; NHWC: 0 n, 1 h, 2 w, 3 and above
// c). `step` reaches the kernel unchanged and does not enter the shape; the
// kernel copies every element of the range.
class SliceOp final : public NnLayer {
 public:
  std::uint32_t axis = 0;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t step = 1;

  SliceOp(std::uint32_t a, std::uint32_t first, std::uint32_t last, std::uint32_t s)
      : axis(a), start(first), end(last), step(s) {}

  std::string debug_text() const override;
  // Stops unless end > start and start lies inside the axis.
  Shape output_shape(const Shape& input) const override;
  LayerOutput training_output(const Shape& input, tavik_render_graph::RenderGraph& graph) const override;
  // Channels travel in pairs of halves: a channel slice must start at an even channel.
  void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  void forward_indirect(const LayerIo& io, const IndirectSamples& samples, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  std::optional<std::string> input_error(const Shape& input) const override;
  std::string_view name() const override { return "Slice"; }
};

}  // namespace tavik_nn
