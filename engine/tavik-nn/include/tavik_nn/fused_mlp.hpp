#pragma once
// `FusedMlp`: a whole multilayer perceptron run by one compute pass per
// direction, the hidden activations kept on chip. Its linear layers are plain
// `LinearLayer` descriptions without bias, its activations `UnaryOp` values.
// Three backends share the interface: scalar kernels (hidden widths 16, 32, 64
// from one source), cooperative vectors (device-optimal weight layouts,
// converted by extra passes) and cooperative matrices (a workgroup covers a
// variant's row count). A cooperative backend the device lacks falls back to
// the scalar one with a warning. Render thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tavik_nn/linear.hpp"
#include "tavik_nn/unary.hpp"
#include "tavik_render_backend_api/device.hpp"

namespace tavik_nn {

enum class HiddenFeatures : std::uint32_t { Size16 = 16, Size32 = 32, Size64 = 64 };
enum class OutputPadding : std::uint8_t { None, Pad8, Pad16 };

// The three pipelines of the cooperative-vector kernels: forward inference,
// forward training, backward.
struct FusedMlpPipelines {
  std::string forward_inference;
  std::string forward_training;
  std::string backward;
};

struct CooperativeMatrixVariant {
  std::string inference_pipeline;
  std::string training_pipeline;
  std::string backward_pipeline;
  std::uint32_t rows_per_workgroup = 0;
  tavik_render_backend_api::CooperativeMatrixConfig config;
};

struct ScalarBackend {};
struct CooperativeVectorsBackend {
  FusedMlpPipelines pipelines;
};
// As requested: variants in order of preference.
struct CooperativeMatrixRequest {
  std::vector<CooperativeMatrixVariant> variants;
};
// As chosen: the first variant the device supports.
struct CooperativeMatrixBackend {
  CooperativeMatrixVariant variant;
};
using FusedMlpRequest = std::variant<ScalarBackend, CooperativeVectorsBackend, CooperativeMatrixRequest>;
using FusedMlpBackend = std::variant<ScalarBackend, CooperativeVectorsBackend, CooperativeMatrixBackend>;

struct FusedMlpConfig {
  FusedMlpRequest backend = ScalarBackend{};
  UnaryOp activation = UnaryOp(UnaryKind::ReLU);
  UnaryOp out_activation = UnaryOp(UnaryKind::NoOp);
  HiddenFeatures hidden_features = HiddenFeatures::Size32;
  std::uint32_t in_features = 0;
  std::uint32_t hidden_layers = 0;
  std::uint32_t out_features = 0;
  OutputPadding stride = OutputPadding::None;
};

// The 32-byte block every fused pass binds first.
struct FusedMlpConstants {
  std::uint32_t batch = 0;
  std::uint32_t in_features = 0;
  std::uint32_t out_features = 0;
  std::uint32_t hidden_layers = 0;
  std::uint32_t hidden_features = 0;
  std::uint32_t activation = 0;
  std::uint32_t out_activation = 0;
  std::uint32_t padded_out = 0;
};
static_assert(sizeof(FusedMlpConstants) == 32);

// Whether the device can run the requested backend.
bool is_supported(const FusedMlpRequest& request, const tavik_render_backend_api::Device& device);

class FusedMlp final : public NnLayer {
 public:
  // The weights are bound as an array of eight buffers.
  static constexpr std::uint32_t kMaxLayers = 8;

  std::uint32_t in_features = 0;
  std::uint32_t hidden_layers = 0;
  HiddenFeatures hidden_features = HiddenFeatures::Size32;
  std::uint32_t out_features = 0;
  UnaryOp activation;
  UnaryOp out_activation;
  std::vector<LinearLayer> linear_layers;
  // Cooperative vectors only: per layer the MulOptimal layout, then per layer OuterProductOptimal.
  std::optional<std::vector<tavik_render_backend_api::MatrixDstDesc>> dst_matrix_descs;
  OutputPadding stride = OutputPadding::None;
  FusedMlpBackend backend = ScalarBackend{};

  // Stops on more than seven linear layers, an output wider than the hidden
  // width, or a hidden width other than 16, 32 or 64.
  static FusedMlp create(const FusedMlpConfig& config, tavik_render_backend_api::Device& device);
  static std::uint32_t validate_hidden_features(std::uint32_t hidden);

  // Linear layers: hidden_layers + 2.
  std::uint32_t layer_count() const { return hidden_layers + 2; }
  std::uint32_t padded_out() const;
  std::uint32_t hidden() const { return static_cast<std::uint32_t>(hidden_features); }
  FusedMlpConstants constants(const Shape& input) const;

  std::string debug_text() const override;
  LayerOutput training_output(const Shape& input, tavik_render_graph::RenderGraph& graph) const override;
  std::vector<Tensor> create_parameters(tavik_render_graph::RenderGraph& graph) const override;
  // Weight j within ±1/sqrt(in_features of layer j); optimal weights are made by conversion.
  void init_parameters(std::span<const Tensor* const> parameters, tavik_render_graph::RenderGraph& graph,
                       const Pipelines& pipelines) const override;
  std::vector<const Tensor*> trainable_parameters(std::span<const Tensor* const> parameters) const override;
  void forward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  // The backend's inference pass over the counted rows, in groups of its
  // rows per workgroup; its constants keep the input's batch, the upper bound.
  void forward_indirect(const LayerIo& io, const IndirectSamples& samples, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  void forward_training(const LayerIo& io, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  void backward(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const override;
  Shape output_shape(const Shape& input) const override;
  std::string_view name() const override { return "fused_mlp"; }
  void convert_weights(std::span<const Tensor* const> parameters,
                       tavik_render_graph::RenderGraph& graph) const override;
  void convert_weight_gradients(std::span<const Tensor* const> parameters,
                                tavik_render_graph::RenderGraph& graph) const override;

 private:
  // The backend's inference pass, ready for its dispatch.
  struct InferencePass {
    tavik_render_graph::PassBuilder builder;
    std::shared_ptr<tavik_render_backend_api::Pipeline> pipeline;
  };
  // Rows each inference workgroup covers; stops on a cooperative-matrix variant of none.
  std::uint32_t inference_rows() const;
  InferencePass inference_pass(const LayerIo& io, const Pipelines& pipelines,
                               tavik_render_graph::RenderGraph& graph) const;
  tavik_render_graph::PassBuilder bind_common(tavik_render_graph::PassBuilder builder, const Shape& input) const;
  void weight_gradients(const LayerIo& io, const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const;
};

std::string_view hidden_features_name(HiddenFeatures hidden);

}  // namespace tavik_nn
