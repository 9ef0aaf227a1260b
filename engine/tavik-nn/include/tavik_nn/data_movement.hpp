#pragma once
// The layers that move or re-encode data instead of computing weighted sums:
// concatenation of two tensors' leading channels into one, and the
// triangle-wave input encoding. Both are called by the network operators with
// a `LayerIo`; concatenation reads two inputs.

#include <cstdint>

#include "tavik_nn/layer.hpp"

namespace tavik_nn {

// Row b of the output is the first `lhs_features` channels of row b of the
// first input followed by the first `rhs_features` of the second.
class ConcatOp final : public NnLayer {
 public:
  std::uint32_t lhs_features = 0;
  std::uint32_t rhs_features = 0;

  ConcatOp(std::uint32_t lhs, std::uint32_t rhs) : lhs_features(lhs), rhs_features(rhs) {}

  std::string debug_text() const override;
  void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  // The gradient of each input that wants one; nothing without an output gradient.
  void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  Shape output_shape(const Shape& input) const override;
  std::string_view name() const override { return "concat"; }
};

// Output feature f of a row is tri(2^k · x_j) for input channel j = f mod c and
// level k = f div c, where c is the input's (padded) channel count and tri the
// unit-period triangle wave between -1 and 1 (tri(0) = -1, tri(0.5) = 1). The
// output features must be at least the input channels.
class TriangleWaveEncoding final : public NnLayer {
 public:
  std::uint32_t output_features = 0;
  std::uint32_t num_inputs = 0;

  TriangleWaveEncoding(std::uint32_t features, std::uint32_t inputs) : output_features(features), num_inputs(inputs) {}

  std::string debug_text() const override;
  void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  // Writes the input's gradient; nothing unless input and output both have gradients.
  void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  // Stops unless the input's channels are padded to a multiple of four.
  Shape output_shape(const Shape& input) const override;
  std::string_view name() const override { return "TriangleWaveEncoding"; }
};

}  // namespace tavik_nn
