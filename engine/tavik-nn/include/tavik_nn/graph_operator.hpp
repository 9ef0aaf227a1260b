#pragma once
// `GraphOperator`: runs a small directed acyclic graph of layers. Every walk
// visits the nodes the last node depends on in a topological order, each node
// once: inference and training forward dependencies first, training backward
// the reverse, so a node's output gradient holds every consumer's share before
// its own backward pass reads it. Nodes without a layer take part in ordering
// only. The operator owns its nodes, their parameters and one output per node
// for inference and for training. Render thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tavik_nn/sequential_operator.hpp"

namespace tavik_nn {

struct GraphNode {
  // Nodes whose outputs are this node's inputs, in input order.
  std::vector<std::uint32_t> dependencies;
  std::vector<std::uint32_t> dependents;
  std::unique_ptr<NnLayer> layer;
  std::optional<std::vector<Tensor>> parameters;
};

class GraphOperator final : public NnOperator {
 public:
  std::vector<GraphNode> nodes;
  std::vector<std::uint32_t> output_nodes;
  std::optional<std::unordered_map<std::uint32_t, LayerOutput>> inference_resources;
  std::optional<std::unordered_map<std::uint32_t, LayerOutput>> training_resources;

  // Node i is layer i of the chain, depending on node i - 1.
  static GraphOperator from_sequential(SequentialOperator sequential);
  // Takes the nodes over and creates their outputs; stops on a cycle or a
  // dependency that names no node.
  static GraphOperator create(std::vector<GraphNode> nodes, const OperatorShapes& shapes,
                              tavik_render_graph::RenderGraph& graph);
  // Replaces the output maps; a map the shapes do not ask for becomes absent.
  void create_resources(const OperatorShapes& shapes, tavik_render_graph::RenderGraph& graph);
  // The nodes the last node depends on and the last node, dependencies first, each once.
  std::vector<std::uint32_t> evaluation_order() const;
  void init_parameters(tavik_render_graph::RenderGraph& graph, const Pipelines& pipelines) const;
  // A snapshot of every parameter: one persistent buffer readable by the CPU
  // per parameter tensor, named "<layer name>_<node>_<index>" and filled by a
  // copy pass "<that name>_copy" recorded into `graph`.
  std::map<std::string, std::shared_ptr<tavik_render_graph::StaticRenderGraphBuffer>> export_parameters(
      tavik_render_graph::RenderGraph& graph) const;
  void set_requires_grad(bool requires_grad);

  std::vector<const Tensor*> trainable_parameters() const override;
  const Tensor& forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                        tavik_render_graph::RenderGraph& graph) const override;
  // `forward` with each layer's indirect form, over the samples the counter holds.
  const Tensor& forward_indirect(std::span<const Tensor* const> inputs, const IndirectSamples& samples,
                                 const Pipelines& pipelines, tavik_render_graph::RenderGraph& graph) const;
  const Tensor& training_forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                 tavik_render_graph::RenderGraph& graph) const override;
  void training_backward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                         tavik_render_graph::RenderGraph& graph) const override;
  void zero_grad(tavik_render_graph::RenderGraph& graph) const override;
  void convert_weights(tavik_render_graph::RenderGraph& graph) const override;
  void convert_weight_gradients(tavik_render_graph::RenderGraph& graph) const override;

 private:
  enum class Walk : std::uint8_t { Inference, Training, Backward };
  const Tensor& walk(Walk walk, std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                     tavik_render_graph::RenderGraph& graph, const IndirectSamples* samples = nullptr) const;
  std::optional<std::unordered_map<std::uint32_t, LayerOutput>> outputs_for(
      const Shape& input, bool training, tavik_render_graph::RenderGraph& graph) const;
};

}  // namespace tavik_nn
