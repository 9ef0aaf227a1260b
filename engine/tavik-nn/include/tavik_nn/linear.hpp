#pragma once
// `LinearLayer`: the fully connected layer, y = x·Wᵀ (+ b) for every element of
// a batch, with 16-bit row-major weights "w" (row r holds the weights of output
// feature r) and an optional bias "b". Its three main kernels come in a
// cooperative-matrix permutation, taken when the layer has a configuration.

#include <cstdint>
#include <optional>

#include "tavik_nn/layer.hpp"
#include "tavik_nn/unary.hpp"
#include "tavik_render_backend_api/device_capabilities.hpp"

namespace tavik_nn {

struct LinearLayerGroups {
  std::uint32_t x = 0, y = 0, z = 0;
  friend bool operator==(const LinearLayerGroups&, const LinearLayerGroups&) = default;
};

class LinearLayer final : public NnLayer {
 public:
  std::uint32_t in_features = 0;
  std::uint32_t out_features = 0;
  bool bias = false;
  std::optional<tavik_render_backend_api::CooperativeMatrixConfig> cooperative_matrix_config;

  LinearLayer(std::uint32_t in, std::uint32_t out, bool with_bias,
              std::optional<tavik_render_backend_api::CooperativeMatrixConfig> config = std::nullopt)
      : in_features(in), out_features(out), bias(with_bias), cooperative_matrix_config(config) {}

  // Tiles of 32 outputs × 32 batch elements; the batch tiles fold into y and z
  // so that y never exceeds 1024.
  LinearLayerGroups forward_groups(std::uint32_t batch) const;
  // Whether the weight gradient takes the kernel that covers 2×2 weights per group.
  bool uses_small_weight_gradient() const { return in_features <= 64 && out_features <= 64; }

  std::string debug_text() const override;
  std::vector<Tensor> create_parameters(tavik_render_graph::RenderGraph& graph) const override;
  // Uniform within ±1/sqrt(in_features).
  void init_parameters(std::span<const Tensor* const> parameters, tavik_render_graph::RenderGraph& graph,
                       const Pipelines& pipelines) const override;
  void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  // The pass "linear" over the counted samples; its constants keep the
  // input's batch, the upper bound.
  void forward_indirect(const LayerIo& io, const IndirectSamples& samples, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  // The gradients of the weights, the input and the bias, each when wanted;
  // nothing when the output has no gradient.
  void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  // The backward path with the activations its two transposes apply: `previous`
  // to the input, the derivative of `next` to the output gradient.
  void backward_with_activations(const LayerIo& io, const UnaryOp& previous, const UnaryOp& next,
                                 const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const;
  Shape output_shape(const Shape& input) const override;
  // An input whose feature count is not `in_features`: the kernels would read
  // past the input's rows or the weights'. `output_shape` and every pass stop on it.
  std::optional<std::string> input_error(const Shape& input) const override;
  std::string_view name() const override { return "linear"; }

 private:
  // The forward pass's constants and tensors, ready for its dispatch.
  PassBuilder forward_pass(const LayerIo& io, tavik_render_graph::DebugName pass,
                           tavik_render_graph::RenderGraph& graph) const;
  std::shared_ptr<tavik_render_backend_api::Pipeline> permuted(const Pipelines& pipelines,
                                                               std::string_view pipeline) const;
  // The first input, after refusing an input of another width than the layer's.
  const Tensor& checked_input(const LayerIo& io) const;
};

}  // namespace tavik_nn
