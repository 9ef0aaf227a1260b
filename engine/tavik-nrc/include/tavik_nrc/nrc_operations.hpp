#pragma once
// The two small operators at the output end of the cache's network. The
// radiance operator turns the MLP's output features and the query's auxiliary
// input into radiance, and carries the radiance gradient back to the MLP's
// output. The loss operator writes the gradient of the training loss with
// respect to the predicted radiance.
//
// The reflectances the `weighted` transform multiplies by are the last six
// channels of the auxiliary input: diffuse red, green, blue, then specular
// red, green, blue (`kDiffuseReflectanceFromEnd`, `kSpecularReflectanceFromEnd`).
// With `combined` or `no-factorization` the MLP gives four features (rgb, a),
// with `separated` eight: a diffuse rgb and a, then a specular rgb and a;
// radiance is diffuse + specular, each weighted by its reflectance under
// `weighted`, and its alpha the diffuse alpha. `no-factorization` passes the
// features through whatever the transform.
//
// Losses, per element over the E predicted elements, p the prediction and t
// the target (the denominators are held constant, as in relative losses):
//   mae   sign(p − t) / E
//   mse   2 (p − t) / E
//   rmse  2 (p − t) / ((p² + 0.01) E)
//   rmse-luminance  2 (p − t) / ((Y(p)² + 0.01) E), Y the row's luminance.
// Each gradient is then multiplied by the explicit scale or, without one, by
// the upstream gradient's first element.
//
// Passes are recorded on the render thread.

#include <cstdint>
#include <optional>

#include "tavik_nn/layer.hpp"
#include "tavik_nrc_config/nrc_config.hpp"

namespace tavik_nrc {

inline constexpr std::uint32_t kDiffuseReflectanceFromEnd = 6;
inline constexpr std::uint32_t kSpecularReflectanceFromEnd = 3;
// Radiance rows per group and loss elements per group.
inline constexpr std::uint32_t kRadianceGroup = 128;
inline constexpr std::uint32_t kLossGroup = 2048;

// Its inputs: [auxiliary input, MLP output]; its output has 4 channels.
class NrcRadianceOperator final : public tavik_nn::NnLayer {
 public:
  tavik_nrc_config::NrcRadianceOpCreateInfo radiance;
  tavik_nrc_config::NrcAuxiliaryEncodingType auxiliary_encoding = tavik_nrc_config::NrcAuxiliaryEncodingType::OneBlob;

  NrcRadianceOperator(tavik_nrc_config::NrcRadianceOpCreateInfo info,
                      tavik_nrc_config::NrcAuxiliaryEncodingType encoding)
      : radiance(info), auxiliary_encoding(encoding) {}

  // The MLP's output width for a factorization: 8 when `separated`, else 4.
  static std::uint32_t mlp_outputs(tavik_nrc_config::NrcFactorizationType factorization);

  std::string debug_text() const override;
  void forward(const tavik_nn::LayerIo& io, const tavik_nn::Pipelines& pipelines,
               tavik_render_graph::RenderGraph& graph) const override;
  // "Gen Indirect Args" from the counter, then the forward over the counted rows.
  void forward_indirect(const tavik_nn::LayerIo& io, const tavik_nn::IndirectSamples& samples,
                        const tavik_nn::Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  // Adds into the MLP output's gradient; nothing without an output gradient.
  void backward(const tavik_nn::LayerIo& io, const tavik_nn::Pipelines& pipelines,
                tavik_render_graph::RenderGraph& graph) const override;
  tavik_nn::Shape output_shape(const tavik_nn::Shape& input) const override;
  std::string_view name() const override { return "nrc-radiance"; }

 private:
  tavik_nn::PassBuilder bound_pass(const tavik_nn::LayerIo& io, std::string_view name, bool backward,
                                   tavik_render_graph::RenderGraph& graph) const;
};

class NrcLossOperator {
 public:
  tavik_nrc_config::NrcLossOp loss = tavik_nrc_config::NrcLossOp::Mae;
  // The second output carries the upstream gradient a scale-less backward reads.
  std::optional<tavik_nn::Tensor> forward_output;
  std::optional<tavik_nn::Tensor> training_output;

  // Training resources only: the output with a gradient.
  static NrcLossOperator create_training(tavik_nrc_config::NrcLossOp loss, tavik_render_graph::RenderGraph& graph);
  // "nrc_loss_forward_output", 1×1×1×2.
  static tavik_nn::Tensor make_output(bool requires_grad, tavik_render_graph::RenderGraph& graph);

  // "nrc-loss-backward": the prediction's gradient (and nothing when it has none).
  void backward(const tavik_nn::Tensor& prediction, const tavik_nn::Tensor& target, std::optional<float> scale,
                const tavik_nn::Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const;
  // "Zero Grad" of the training output and of each tensor given.
  void zero_gradients(std::span<const tavik_nn::Tensor* const> tensors, tavik_render_graph::RenderGraph& graph) const;
};

}  // namespace tavik_nrc
