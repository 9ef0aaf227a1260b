#pragma once
// `NrcOperator`: the cache's network. A query's positional input (8
// channels) is encoded by a latent grid or a triangle wave, concatenated with
// its auxiliary input (32 channels for `OneBlob`, 16 otherwise), mapped by
// the MLP to 8 (`separated`) or 4 features, and turned into radiance (4
// channels) by the radiance stage. Forward runs the stages in that order,
// backward in reverse. Its optimizers are `tavik_nn::create_optimizer` over
// `mlp` and over `positional_encoding`. The single-layer stages are `NrcStage`s, each owning
// its layer, parameters and its inference and training outputs.
//
// Built and used on the thread that records the frame's render graph.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tavik_nn/graph_operator.hpp"
#include "tavik_nn/optimizer.hpp"
#include "tavik_nrc_config/nrc_config.hpp"
#include "tavik_render_backend_api/device.hpp"

namespace tavik_nrc {

// An ONNX model file's bytes, with the name its errors give.
struct OnnxModelFile {
  std::string name;  // the path read, ending in ".onnx"
  std::vector<std::uint8_t> bytes;
};

// Reads the ONNX file at `path` with its extension replaced by "onnx". Only a
// regular file of at most `tavik_onnx::kMaxModelBytes` bytes is read; its name
// is opened without blocking, so a FIFO or a device there is refused at once.
// The read itself lasts as long as the file system takes, so the render
// thread hands it to a worker. Any thread.
std::expected<OnnxModelFile, std::string> read_onnx_file(const std::filesystem::path& path);

// One layer with its parameters and its outputs for the shapes it was given.
class NrcStage final : public tavik_nn::NnOperator {
 public:
  std::unique_ptr<tavik_nn::NnLayer> layer;
  std::vector<tavik_nn::Tensor> parameters;
  std::optional<tavik_nn::LayerOutput> inference_resources;
  std::optional<tavik_nn::LayerOutput> training_resources;

  // Without `given` parameters the layer creates its own.
  static NrcStage create(std::unique_ptr<tavik_nn::NnLayer> layer, const tavik_nn::OperatorShapes& shapes,
                         std::optional<std::vector<tavik_nn::Tensor>> given, tavik_render_graph::RenderGraph& graph);
  // Outputs the shapes no longer ask for are dropped.
  void create_resources(const tavik_nn::OperatorShapes& shapes, tavik_render_graph::RenderGraph& graph);
  void initialize_parameters(tavik_render_graph::RenderGraph& graph, const tavik_nn::Pipelines& pipelines) const;
  void set_requires_grad(bool requires_grad);

  // Each stops when the stage has no outputs of that kind.
  const tavik_nn::LayerOutput& inference(std::span<const tavik_nn::Tensor* const> inputs,
                                         const tavik_nn::Pipelines& pipelines,
                                         tavik_render_graph::RenderGraph& graph) const;
  const tavik_nn::LayerOutput& inference_indirect(std::span<const tavik_nn::Tensor* const> inputs,
                                                  const tavik_nn::IndirectSamples& samples,
                                                  const tavik_nn::Pipelines& pipelines,
                                                  tavik_render_graph::RenderGraph& graph) const;
  const tavik_nn::LayerOutput& training(std::span<const tavik_nn::Tensor* const> inputs,
                                        const tavik_nn::Pipelines& pipelines,
                                        tavik_render_graph::RenderGraph& graph) const;

  std::vector<const tavik_nn::Tensor*> trainable_parameters() const override;
  const tavik_nn::Tensor& forward(std::span<const tavik_nn::Tensor* const> inputs, const tavik_nn::Pipelines& pipelines,
                                  tavik_render_graph::RenderGraph& graph) const override;
  const tavik_nn::Tensor& training_forward(std::span<const tavik_nn::Tensor* const> inputs,
                                           const tavik_nn::Pipelines& pipelines,
                                           tavik_render_graph::RenderGraph& graph) const override;
  void training_backward(std::span<const tavik_nn::Tensor* const> inputs, const tavik_nn::Pipelines& pipelines,
                         tavik_render_graph::RenderGraph& graph) const override;
  // Nothing without training outputs.
  void zero_grad(tavik_render_graph::RenderGraph& graph) const override;
  void convert_weights(tavik_render_graph::RenderGraph& graph) const override;
  void convert_weight_gradients(tavik_render_graph::RenderGraph& graph) const override;

 private:
  tavik_nn::LayerIo io(const tavik_nn::LayerOutput& resources, std::span<const tavik_nn::Tensor* const> inputs,
                       const std::vector<const tavik_nn::Tensor*>& params) const;
};

struct NrcOperatorCreateInfo {
  tavik_nrc_config::NrcRadianceOpCreateInfo radiance;
  // Row counts of the queries: the shapes' `c` is replaced per stage.
  tavik_nn::OperatorShapes shapes = tavik_nn::InferenceOnly{};
  tavik_nrc_config::NrcMlpDesc mlp;
  tavik_nrc_config::NrcPositionalEncodingType positional_encoding;
  tavik_nrc_config::NrcAuxiliaryEncodingType auxiliary_encoding = tavik_nrc_config::NrcAuxiliaryEncodingType::OneBlob;
};

inline constexpr std::uint32_t kPositionalInputWidth = 8;

// The encoded position's width E: the triangle wave's output features, or
// the grid's levels × features per level.
std::uint32_t encoded_position_width(const tavik_nrc_config::NrcPositionalEncodingType& encoding);
// A: 32 for `OneBlob`, 16 otherwise.
std::uint32_t auxiliary_width(tavik_nrc_config::NrcAuxiliaryEncodingType encoding);

class NrcOperator {
 public:
  NrcStage radiance;
  NrcStage concat;
  NrcStage positional_encoding;
  std::unique_ptr<tavik_nn::GraphOperator> mlp;

  // Stops when the MLP's path cannot run on the device (ask
  // `nrc_mlp::is_supported` first) or its widths are outside the fused MLP's.
  static NrcOperator create(const NrcOperatorCreateInfo& info, tavik_render_graph::RenderGraph& graph,
                            tavik_render_backend_api::Device& device);

  // Inputs: [positional input, auxiliary input]. Each returns the radiance
  // stage's outputs.
  const tavik_nn::LayerOutput& inference(std::span<const tavik_nn::Tensor* const> inputs,
                                         const tavik_nn::Pipelines& pipelines,
                                         tavik_render_graph::RenderGraph& graph) const;
  const tavik_nn::LayerOutput& inference_indirect(std::span<const tavik_nn::Tensor* const> inputs,
                                                  const tavik_nn::IndirectSamples& samples,
                                                  const tavik_nn::Pipelines& pipelines,
                                                  tavik_render_graph::RenderGraph& graph) const;
  const tavik_nn::LayerOutput& training_forward(std::span<const tavik_nn::Tensor* const> inputs,
                                                const tavik_nn::Pipelines& pipelines,
                                                tavik_render_graph::RenderGraph& graph) const;
  // The loss gradient is already in the radiance stage's training output gradient.
  void training_backward(std::span<const tavik_nn::Tensor* const> inputs, const tavik_nn::Pipelines& pipelines,
                         tavik_render_graph::RenderGraph& graph) const;

  // The MLP's, then the positional encoding's.
  std::vector<const tavik_nn::Tensor*> trainable_parameters() const;
  void create_resources(const tavik_nn::OperatorShapes& shapes, tavik_render_graph::RenderGraph& graph);
  void zero_gradients(tavik_render_graph::RenderGraph& graph) const;
  void initialize_network(const tavik_nn::Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const;
  void initialize_encoding(const tavik_nn::Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const;
  void convert_weights(tavik_render_graph::RenderGraph& graph) const;
  void convert_weight_gradients(tavik_render_graph::RenderGraph& graph) const;

  // Replaces the MLP by the network of a model file read by
  // `read_onnx_file`. The model must take the concatenated input (E + A
  // channels, for the rows of this operator's outputs) and give the MLP's
  // output width; a model of other widths is refused naming the file, and the
  // MLP stays as it was.
  std::expected<void, std::string> import_onnx(const OnnxModelFile& file, tavik_render_graph::RenderGraph& graph);
  // `read_onnx_file` and `import_onnx` on the calling thread; a file that
  // cannot be opened or read is refused as `read_onnx_file` refuses it.
  std::expected<void, std::string> load_onnx(const std::filesystem::path& path, tavik_render_graph::RenderGraph& graph);

  std::uint32_t encoded_width = 0;
  std::uint32_t auxiliary_channels = 0;
  std::uint32_t mlp_outputs = 0;
};

}  // namespace tavik_nrc
