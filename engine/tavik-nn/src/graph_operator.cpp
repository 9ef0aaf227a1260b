/*
 * Holds a neural network as a graph of nodes and records its passes into a render graph. An
 * operator is converted from a sequential one or created from nodes; creation also makes the
 * output tensors for inference, training or both. evaluation_order derives the sequence from what
 * the last node depends on, and both the shape pass in outputs_for and the execution in walk
 * follow it. The forward and backward entry points are thin calls into walk, which panics unless
 * the matching resources exist. The other methods loop over the nodes' parameters to export,
 * initialise, convert, flag or clear them.
 */
#include "tavik_nn/graph_operator.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "tavik_foundation/log.hpp"
#include "tavik_foundation/panic.hpp"

namespace tavik_nn {

namespace rg = tavik_render_graph;

namespace {

constexpr std::string_view kGraphOperatorTarget = "tavik_nn::graph_operator";

// A node without parameters yields an empty list, so callers need no check of their own. The
// pointers refer to tensors held by the node and last only while its parameter vector is neither
// resized nor replaced.
std::vector<const Tensor*> parameters_of(const GraphNode& node) {
  if (!node.parameters) return {};
  return pointers(*node.parameters);
}

// Returns a reference into the map, so it stays valid only as long as that entry does. outputs_for
// makes entries just for visited nodes that have a layer; asking for another node panics.
const LayerOutput& entry(const std::unordered_map<std::uint32_t, LayerOutput>& map, std::uint32_t node) {
  const auto it = map.find(node);
  if (it == map.end()) tavik_panic("no entry found for key");
  return it->second;
}

}  // namespace

// Turns the layer list into a chain. With three layers, node 1 gets dependencies {0} and
// dependents {2}, node 0 has no dependencies and node 2 no dependents. The layers, parameters and
// outputs are moved out of the by-value argument, and the parameter list must have an entry for
// each layer, even if it is empty.
GraphOperator GraphOperator::from_sequential(SequentialOperator sequential) {
  GraphOperator op;
  const auto count = static_cast<std::uint32_t>(sequential.layers.size());
  for (std::uint32_t i = 0; i < count; ++i) {
    GraphNode node;
    if (i > 0) node.dependencies = {i - 1};
    if (i + 1 < count) node.dependents = {i + 1};
    node.layer = std::move(sequential.layers[i]);
    // An empty list leaves the optional unset, so the later loops that test node.parameters pass
    // this node over.
    if (!sequential.parameters[i].empty()) node.parameters = std::move(sequential.parameters[i]);
    op.nodes.push_back(std::move(node));
  }
  // Rekeys a list of outputs by node index, which works because layer i became node i. An absent
  // list stays absent, so walk still reports missing resources instead of finding an empty map.
  const auto take = [](std::optional<std::vector<LayerOutput>>& list) {
    std::optional<std::unordered_map<std::uint32_t, LayerOutput>> map;
    if (!list) return map;
    map.emplace();
    for (std::uint32_t i = 0; i < list->size(); ++i) map->emplace(i, std::move((*list)[i]));
    return map;
  };
  op.inference_resources = take(sequential.inference_outputs);
  op.training_resources = take(sequential.training_outputs);
  if (count > 0) op.output_nodes = {count - 1};
  return op;
}

// Takes over the nodes and treats the last one as the network's output, so the caller's order
// matters in that respect; the other nodes may come in any order.
GraphOperator GraphOperator::create(std::vector<GraphNode> nodes, const OperatorShapes& shapes,
                                    rg::RenderGraph& graph) {
  TAVIK_ASSERT(!nodes.empty(), "a network graph needs at least one node");
  GraphOperator op;
  op.nodes = std::move(nodes);
  op.output_nodes = {static_cast<std::uint32_t>(op.nodes.size() - 1)};
  (void)op.evaluation_order();  // refuses cycles and dangling dependencies before anything is made
  op.create_resources(shapes, graph);
  return op;
}

// Lists node indices so that each node comes after everything it depends on, starting the search
// from the last node. Nodes it does not reach are left out. If node 3 depends on {2, 1} and both
// of those depend on {0}, the result is 0, 2, 1, 3: node 0 is already Done when node 1 looks at it
// and is not added twice.
std::vector<std::uint32_t> GraphOperator::evaluation_order() const {
  TAVIK_ASSERT(!nodes.empty(), "a network graph needs at least one node");
  enum class Mark : std::uint8_t { Unvisited, OnPath, Done };
  std::vector<Mark> marks(nodes.size(), Mark::Unvisited);
  std::vector<std::uint32_t> order;
  // Depth first without recursion: (node, next dependency to look at).
  std::vector<std::pair<std::uint32_t, std::size_t>> stack = {{static_cast<std::uint32_t>(nodes.size() - 1), 0}};
  marks[nodes.size() - 1] = Mark::OnPath;
  while (!stack.empty()) {
    // These are references into the top stack element, and emplace_back below may reallocate the
    // stack. They must not be used after that call, which is why next is advanced before the push.
    auto& [node, next] = stack.back();
    const std::vector<std::uint32_t>& dependencies = nodes[node].dependencies;
    // All dependencies have been handled, so the node can be emitted. Adding it here rather than
    // when it is pushed is what puts dependencies first.
    if (next == dependencies.size()) {
      marks[node] = Mark::Done;
      order.push_back(node);
      stack.pop_back();
      continue;
    }
    const std::uint32_t dependency = dependencies[next++];
    if (dependency >= nodes.size())
      TAVIK_PANIC("network graph node {} depends on node {}, which does not exist", node, dependency);
    // OnPath means the dependency is still waiting on the stack for the current node, so the path
    // has come back to itself. A node that lists itself is caught here too, while a Done node is
    // merely shared and is passed over.
    if (marks[dependency] == Mark::OnPath) TAVIK_PANIC("the network graph has a cycle through node {}", dependency);
    if (marks[dependency] == Mark::Unvisited) {
      marks[dependency] = Mark::OnPath;
      stack.emplace_back(dependency, 0);
    }
  }
  return order;
}

std::optional<std::unordered_map<std::uint32_t, LayerOutput>> GraphOperator::outputs_for(const Shape& input,
                                                                                         bool training,
                                                                                         rg::RenderGraph& graph) const {
  // A node's input shape is the output shape of its first dependency with a
  // layer, for that dependency's own input, so widths follow along a chain.
  std::unordered_map<std::uint32_t, Shape> output_shapes;
  std::unordered_map<std::uint32_t, LayerOutput> map;
  for (const std::uint32_t i : evaluation_order()) {
    const GraphNode& node = nodes[i];
    Shape shape = input;
    for (const std::uint32_t dependency : node.dependencies) {
      if (const auto found = output_shapes.find(dependency); found != output_shapes.end()) {
        shape = found->second;
        break;
      }
    }
    // Dependencies come earlier in the order, so their shapes are already recorded here. A node
    // without a layer passes its input shape on unchanged, and a node without dependencies starts
    // from the network's input shape.
    output_shapes[i] = node.layer ? node.layer->output_shape(shape) : shape;
    if (node.layer)
      map.emplace(i, training ? node.layer->training_output(shape, graph) : node.layer->inference_output(shape, graph));
  }
  return map;
}

void GraphOperator::create_resources(const OperatorShapes& shapes, rg::RenderGraph& graph) {
  // Both sets are dropped first, so a set that the new shapes do not ask for cannot survive with
  // old sizes. References returned by earlier walks point into these maps and end here.
  inference_resources.reset();
  training_resources.reset();
  if (const auto* inference = std::get_if<InferenceOnly>(&shapes))
    inference_resources = outputs_for(inference->input, false, graph);
  if (const auto* training = std::get_if<TrainingOnly>(&shapes))
    training_resources = outputs_for(training->input, true, graph);
  if (const auto* both = std::get_if<BothShapes>(&shapes)) {
    inference_resources = outputs_for(both->inference, false, graph);
    training_resources = outputs_for(both->training, true, graph);
  }
}

// Shared body of all passes: it visits the nodes in order, gathers each one's inputs from the
// stored outputs of its dependencies and lets the layer record its work. The returned tensor
// belongs to this operator's resources, not to the caller.
const Tensor& GraphOperator::walk(Walk walk, std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                  rg::RenderGraph& graph, const IndirectSamples* samples) const {
  // Training and Backward share one set, so the backward pass sees the same output and
  // intermediate tensors that the training forward pass was given.
  const auto& resources = walk == Walk::Inference ? inference_resources : training_resources;
  if (!resources) {
    tavik_panic(walk == Walk::Inference ? "Inference resources not initialized!"
                                        : "Training resources not initialized!");
  }
  std::vector<std::uint32_t> order = evaluation_order();
  // Reversal makes each node run after all visited nodes that depend on it, as gradients flow from
  // the output back. An order of 0, 2, 1, 3 becomes 3, 1, 2, 0.
  if (walk == Walk::Backward) std::reverse(order.begin(), order.end());
  TAVIK_TRACE(kGraphOperatorTarget, "Dependencies: {}", order);
  for (const std::uint32_t i : order) {
    const GraphNode& node = nodes[i];
    std::vector<const Tensor*> node_inputs;
    for (const std::uint32_t dependency : node.dependencies)
      node_inputs.push_back(&entry(*resources, dependency).output);
    // Nodes without dependencies are the entry points, and each of them receives the complete list
    // of network inputs.
    if (node.dependencies.empty()) node_inputs.assign(inputs.begin(), inputs.end());
    if (!node.layer) continue;
    const LayerOutput& own = entry(*resources, i);
    const std::vector<const Tensor*> parameters = parameters_of(node);
    const LayerIo io{own.input_shape, node_inputs, own.intermediates, own.output, parameters};
    TAVIK_TRACE(kGraphOperatorTarget, "Evaluating node: {}", i);
    switch (walk) {
      case Walk::Inference:
        // Samples are passed in by forward_indirect alone; a null pointer selects the ordinary
        // dispatch.
        if (samples != nullptr) {
          node.layer->forward_indirect(io, *samples, pipelines, graph);
        } else {
          node.layer->forward(io, pipelines, graph);
        }
        break;
      case Walk::Training: node.layer->forward_training(io, pipelines, graph); break;
      case Walk::Backward: node.layer->backward(io, pipelines, graph); break;
    }
  }
  // The last node is the root of the evaluation order, so it has been visited in each kind of
  // walk. After a backward walk this is still its forward output, which training_backward ignores.
  return entry(*resources, static_cast<std::uint32_t>(nodes.size() - 1)).output;
}

const Tensor& GraphOperator::forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                     rg::RenderGraph& graph) const {
  return walk(Walk::Inference, inputs, pipelines, graph);
}

// Makes one CPU-readable buffer per parameter tensor and records a copy into each. The copies are
// only added to the graph here, so the data can be read once that graph has run.
std::map<std::string, std::shared_ptr<rg::StaticRenderGraphBuffer>> GraphOperator::export_parameters(
    rg::RenderGraph& graph) const {
  std::map<std::string, std::shared_ptr<rg::StaticRenderGraphBuffer>> exported;
  std::vector<std::pair<std::string, const Tensor*>> copies;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const GraphNode& node = nodes[i];
    if (!node.layer || !node.parameters) continue;
    for (std::size_t j = 0; j < node.parameters->size(); ++j) {
      const Tensor& tensor = (*node.parameters)[j];
      // The node and tensor indices keep names unique when layers share a name: the second tensor
      // of node 4 ends in "_4_1".
      std::string name = fmt::format("{}_{}_{}", node.layer->name(), i, j);
      TAVIK_DEBUG(kGraphOperatorTarget, "Recording: {}", name);
      exported.insert_or_assign(name, graph.store().create_static_buffer_bytes(
                                          rg::DebugName(name), tavik_render_backend_api::MemoryLocation::GpuToCpu,
                                          tavik_render_backend_api::BufferUsage::Storage,
                                          std::vector<std::byte>(tensor.shape.size_in_bytes(), std::byte{0})));
      copies.emplace_back(std::move(name), &tensor);
    }
  }
  for (const auto& [name, tensor] : copies) {
    const rg::MutRenderGraphHandle& source = tensor->buffer(graph);
    const rg::MutRenderGraphHandle& target = graph.static_resource_handle(exported.at(name)->static_handle);
    const rg::pass_kind::CopyBufferToBuffer copy{source.current(), target.current()};
    PassBuilder(graph, rg::DebugName(name + "_copy"))
        .read_without_binding(source)
        .write_without_binding(target)
        .add_to_graph(copy);
  }
  return exported;
}

const Tensor& GraphOperator::forward_indirect(std::span<const Tensor* const> inputs, const IndirectSamples& samples,
                                              const Pipelines& pipelines, rg::RenderGraph& graph) const {
  return walk(Walk::Inference, inputs, pipelines, graph, &samples);
}

const Tensor& GraphOperator::training_forward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                              rg::RenderGraph& graph) const {
  return walk(Walk::Training, inputs, pipelines, graph);
}

void GraphOperator::training_backward(std::span<const Tensor* const> inputs, const Pipelines& pipelines,
                                      rg::RenderGraph& graph) const {
  walk(Walk::Backward, inputs, pipelines, graph);
}

// Each layer picks which of its parameters count as trainable. The result follows node order and
// then the layer's own order, so positions stay the same between calls as long as the graph and
// the layers' choices do.
std::vector<const Tensor*> GraphOperator::trainable_parameters() const {
  std::vector<const Tensor*> trainable;
  for (const GraphNode& node : nodes) {
    if (!node.layer || !node.parameters) continue;
    const std::vector<const Tensor*> own = node.layer->trainable_parameters(parameters_of(node));
    trainable.insert(trainable.end(), own.begin(), own.end());
  }
  TAVIK_TRACE(kGraphOperatorTarget, "Total params: {}", trainable.size());
  return trainable;
}

void GraphOperator::init_parameters(rg::RenderGraph& graph, const Pipelines& pipelines) const {
  for (const GraphNode& node : nodes) {
    if (node.layer && node.parameters) node.layer->init_parameters(parameters_of(node), graph, pipelines);
  }
}

// Sets the flag on the stored tensors themselves, for every node with parameters, whether or not
// it has a layer.
void GraphOperator::set_requires_grad(bool requires_grad) {
  for (GraphNode& node : nodes) {
    if (!node.parameters) continue;
    for (Tensor& tensor : *node.parameters) tensor.requires_grad = requires_grad;
  }
}

// Without training resources there are no gradients of outputs to clear, so the call does nothing
// rather than panic as walk would.
void GraphOperator::zero_grad(rg::RenderGraph& graph) const {
  if (!training_resources) return;
  for (std::uint32_t i = 0; i < nodes.size(); ++i) {
    // Nodes the output does not depend on have no outputs.
    const auto own = training_resources->find(i);
    if (nodes[i].layer && own != training_resources->end()) {
      nodes[i].layer->zero_grad(own->second, parameters_of(nodes[i]), graph);
    }
  }
}

void GraphOperator::convert_weights(rg::RenderGraph& graph) const {
  for (const GraphNode& node : nodes) {
    if (node.layer && node.parameters) node.layer->convert_weights(parameters_of(node), graph);
  }
}

void GraphOperator::convert_weight_gradients(rg::RenderGraph& graph) const {
  for (const GraphNode& node : nodes) {
    if (node.layer && node.parameters) node.layer->convert_weight_gradients(parameters_of(node), graph);
  }
}

}  // namespace tavik_nn
