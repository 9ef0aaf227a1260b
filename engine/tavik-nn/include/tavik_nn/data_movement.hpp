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
  // The same pass over the counted rows.
  void forward_indirect(const LayerIo& io, const IndirectSamples& samples, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  // The gradient of each input that wants one; nothing without an output gradient.
  void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  Shape output_shape(const Shape& input) const override;
  std::string_view name() const override { return "concat"; }

 private:
  PassBuilder forward_pass(const LayerIo& io, tavik_render_graph::RenderGraph& graph) const;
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
  // The forward pass over the counted samples' output elements.
  void forward_indirect(const LayerIo& io, const IndirectSamples& samples, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  // Writes the input's gradient; nothing unless input and output both have gradients.
  void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  // Stops unless the input's channels are padded to a multiple of four.
  Shape output_shape(const Shape& input) const override;
  std::string_view name() const override { return "TriangleWaveEncoding"; }

 private:
  PassBuilder forward_pass(const LayerIo& io, tavik_render_graph::RenderGraph& graph) const;
};

enum class DepthSpaceMode : std::uint8_t { Dcr = 0, Crd = 1 };

// NCHW rearrangements between blocks of bs×bs pixels and channels. In `Dcr`
// order channel (by·bs + bx)·C + c of the deep tensor holds pixel (by, bx) of
// channel c's block; in `Crd` order channel c·bs² + by·bs + bx. Depth-to-space
// undoes space-to-depth of the same mode.
class SpaceToDepthOp final : public NnLayer {
 public:
  std::uint32_t block_size = 2;
  DepthSpaceMode mode = DepthSpaceMode::Dcr;

  SpaceToDepthOp(std::uint32_t size, DepthSpaceMode m) : block_size(size), mode(m) {}

  std::string debug_text() const override;
  // Stops on a block size below 2 or extents that are not multiples of it.
  Shape output_shape(const Shape& input) const override;
  // Stops unless the input is NCHW.
  void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  std::optional<std::string> input_error(const Shape& input) const override;
  std::string_view name() const override { return "SpaceToDepth"; }
};

class DepthToSpaceOp final : public NnLayer {
 public:
  std::uint32_t block_size = 2;
  DepthSpaceMode mode = DepthSpaceMode::Dcr;

  DepthToSpaceOp(std::uint32_t size, DepthSpaceMode m) : block_size(size), mode(m) {}

  std::string debug_text() const override;
  // Stops on a block size below 2 or channels that are not a multiple of its square.
  Shape output_shape(const Shape& input) const override;
  void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  std::optional<std::string> input_error(const Shape& input) const override;
  std::string_view name() const override { return "DepthToSpace"; }
};

enum class UpsampleMode : std::uint8_t { Nearest = 0, Bilinear = 1 };

// NCHW upsampling by a factor: the output extents are the input's times the
// factor, truncated; the kernels use the factor truncated to a whole number.
// Bilinear sampling takes pixel centres (half-pixel offsets), clamped at the edges.
class Upsample2D final : public NnLayer {
 public:
  float scale_factor = 2.0f;
  UpsampleMode mode = UpsampleMode::Nearest;

  Upsample2D(float scale, UpsampleMode m) : scale_factor(scale), mode(m) {}

  std::string debug_text() const override;
  Shape output_shape(const Shape& input) const override;
  // Inference only: the training forms stop.
  LayerOutput training_output(const Shape& input, tavik_render_graph::RenderGraph& graph) const override;
  void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  void forward_training(const LayerIo& io, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  std::string_view name() const override { return "upsample2d"; }
};

// The factor as a 32-bit unsigned count, saturating: negative or NaN give 0.
std::uint32_t saturating_u32(float value);

}  // namespace tavik_nn
