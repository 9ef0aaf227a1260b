// The graph operator on a recording graph: evaluation order (each node once,
// backward reversed), inputs of each node, shapes along the graph, and the
// refusals of graphs that are not acyclic.
#include "tavik_nn/graph_operator.hpp"

#include <gtest/gtest.h>

#include "recording.hpp"
#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/linear.hpp"
#include "tavik_nn/unary.hpp"

namespace tavik_nn {
namespace {

namespace rg = tavik_render_graph;
using testing::RecordingTest;

// Checks GraphOperator by what it records: pass names, the buffers bound to their slots, and
// tensor shapes. The first test runs a branching graph both ways, the second converts a sequential
// operator and rebuilds its resources, and the third feeds in graphs that must be refused. A
// node's number is its position in the vector, and dependencies refer to those positions. Recorded
// passes pile up over a test, so a check on a later call must first note how many there were.
GraphNode node(std::unique_ptr<NnLayer> layer, std::vector<std::uint32_t> dependencies) {
  GraphNode n;
  n.layer = std::move(layer);
  n.dependencies = std::move(dependencies);
  return n;
}

// 3 concatenates 1 and 2, which both read 0.
std::vector<GraphNode> diamond(rg::RenderGraph& graph) {
  std::vector<GraphNode> nodes;
  nodes.push_back(node(std::make_unique<LinearLayer>(4, 8, false), {}));
  // node() leaves parameters unset, so the linear layer creates its own here. The other three
  // nodes have none to fill in.
  nodes[0].parameters = nodes[0].layer->create_parameters(graph);
  nodes.push_back(node(std::make_unique<UnaryOp>(UnaryKind::ReLU), {0}));
  nodes.push_back(node(std::make_unique<UnaryOp>(UnaryKind::Tanh), {0}));
  // Both activations keep the 8 channels of node 0, so the concatenation takes 8 + 8 and gives the
  // 16 checked in the test.
  nodes.push_back(node(std::make_unique<ConcatOp>(8, 8), {1, 2}));
  return nodes;
}

class GraphOperatorTest : public RecordingTest {};

TEST_F(GraphOperatorTest, ADiamondRunsEachNodeOnceAndBackwardInReverse) {
  const GraphOperator op = GraphOperator::create(diamond(graph), TrainingOnly{feature_shape(10, 4)}, graph);
  EXPECT_EQ(op.evaluation_order(), (std::vector<std::uint32_t>{0, 1, 2, 3}));
  const Tensor input = Tensor::create(graph, "input", feature_shape(10, 4), false);
  const Tensor* inputs[] = {&input};
  const Tensor& output = op.training_forward(inputs, pipelines, graph);
  EXPECT_EQ(output.shape, feature_shape(10, 16));
  EXPECT_EQ(pass_names(), (std::vector<std::string>{"linear-forward", "Unary::ReLU-forward", "Unary::Tanh-forward",
                                                    "concat-forward"}));
  // Both branches read node 0's output; the concatenation reads both branches.
  const auto& resources = *op.training_resources;
  // Slot 3 of a unary pass and slots 2 and 5 of the concatenation hold the buffers they read.
  // Comparing buffer indices proves the wiring, which the pass names alone would not show.
  EXPECT_EQ(index_at(passes()[1], 3), resources.at(0).output.buffer(graph).index());
  EXPECT_EQ(index_at(passes()[2], 3), resources.at(0).output.buffer(graph).index());
  EXPECT_EQ(index_at(passes()[3], 2), resources.at(1).output.buffer(graph).index());
  EXPECT_EQ(index_at(passes()[3], 5), resources.at(2).output.buffer(graph).index());
  // Marks where the backward passes begin, after the four forward ones.
  const std::size_t forward_passes = passes().size();
  op.training_backward(inputs, pipelines, graph);
  const std::vector<std::string> names = pass_names();
  // Reverse order matters because node 0's output gradient is the sum of what Tanh and ReLU send
  // back; running it earlier would use a partial sum. The concatenation records one pass per input
  // and the linear layer three.
  EXPECT_EQ(std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(forward_passes), names.end()),
            (std::vector<std::string>{"concat-backward-lhs", "concat-backward-rhs", "Unary::Tanh-backward",
                                      "Unary::ReLU-backward", "linear-transpose-input", "linear-transpose-output-grad",
                                      "linear-backward-weight-small"}))
      << "node 0's gradient pass runs once, after both branches added their share";
}

TEST_F(GraphOperatorTest, AChainFromASequentialOperatorKeepsItsOrderAndOutputs) {
  std::vector<std::unique_ptr<NnLayer>> layers;
  layers.push_back(std::make_unique<LinearLayer>(40, 64, true));
  layers.push_back(std::make_unique<UnaryOp>(UnaryKind::ReLU));
  layers.push_back(std::make_unique<LinearLayer>(64, 2, false));
  SequentialOperator sequential = SequentialOperator::create(
      std::move(layers), BothShapes{feature_shape(4096, 40), feature_shape(256, 40)}, {}, graph);
  // Points into the sequential operator, so the name is copied to a string before that operator is
  // moved from below.
  const Tensor* first_output = &(*sequential.inference_outputs)[2].output;
  const std::string first_name(first_output->name());
  GraphOperator op = GraphOperator::from_sequential(std::move(sequential));
  EXPECT_EQ(op.evaluation_order(), (std::vector<std::uint32_t>{0, 1, 2}));
  // A sequence has no explicit links, so the conversion makes each later layer depend on the one
  // before it, and fills in dependents as the opposite direction.
  EXPECT_EQ(op.nodes[2].dependencies, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(op.nodes[0].dependents, (std::vector<std::uint32_t>{1}));
  EXPECT_FALSE(op.nodes[1].parameters.has_value()) << "an empty list is stored as none";
  // Weight and bias of the first linear layer, and the weight of the second, which has no bias.
  EXPECT_EQ(op.trainable_parameters().size(), 3u);
  const Tensor input = Tensor::create(graph, "input", feature_shape(4096, 40), false);
  const Tensor* inputs[] = {&input};
  EXPECT_EQ(op.forward(inputs, pipelines, graph).name(), first_name);
  EXPECT_EQ(index_at(passes()[0], 1), input.buffer(graph).index()) << "node 0 reads the default inputs";

  // Rebuilt from the shapes: widths follow the chain (the ReLU's input is 64 wide, not 40).
  op.create_resources(InferenceOnly{feature_shape(4096, 40)}, graph);
  // The operator was built with both sets of resources. Asking for inference alone drops the
  // training set, which the zero_grad and training_forward checks below rely on.
  EXPECT_FALSE(op.training_resources.has_value());
  EXPECT_EQ(op.inference_resources->at(1).input_shape, feature_shape(4096, 64));
  EXPECT_EQ(op.inference_resources->at(2).input_shape, feature_shape(4096, 64))
      << "the ReLU passes its input's width on";
  EXPECT_EQ(op.inference_resources->at(2).output.shape, feature_shape(4096, 2));
  const std::size_t before = passes().size();
  op.zero_grad(graph);
  EXPECT_EQ(passes().size(), before) << "no training outputs, nothing to zero";
  // A death check runs its statement in a child process, so the operator here stays usable for the
  // lines that follow.
  EXPECT_DEATH(op.training_forward(inputs, pipelines, graph), "Training resources not initialized!");
  op.set_requires_grad(false);
  // The switch reaches the parameter tensors held by the nodes; the first layer's weight stands
  // for them.
  EXPECT_FALSE(op.nodes[0].parameters->at(0).requires_grad);
}

TEST_F(GraphOperatorTest, CyclesAndMissingNodesAreRefusedByName) {
  std::vector<GraphNode> cycle;
  // Node 0 reads 2, node 2 reads 1 and node 1 reads 0, so no node can go first.
  cycle.push_back(node(std::make_unique<UnaryOp>(UnaryKind::ReLU), {2}));
  cycle.push_back(node(std::make_unique<UnaryOp>(UnaryKind::ReLU), {0}));
  cycle.push_back(node(std::make_unique<UnaryOp>(UnaryKind::ReLU), {1}));
  EXPECT_DEATH(GraphOperator::create(std::move(cycle), InferenceOnly{feature_shape(4, 4)}, graph),
               "the network graph has a cycle through node 2");
  std::vector<GraphNode> dangling;
  // Index 7 in a graph of one node must be caught before it is used to look up a node.
  dangling.push_back(node(std::make_unique<UnaryOp>(UnaryKind::ReLU), {7}));
  EXPECT_DEATH(GraphOperator::create(std::move(dangling), InferenceOnly{feature_shape(4, 4)}, graph),
               "network graph node 0 depends on node 7, which does not exist");
  std::vector<GraphNode> single;
  single.push_back(node(std::make_unique<UnaryOp>(UnaryKind::Sigmoid), {}));
  // The mirror of the earlier refusal: resources for training alone do not allow the inference
  // forward.
  const GraphOperator one = GraphOperator::create(std::move(single), TrainingOnly{feature_shape(4, 4)}, graph);
  EXPECT_EQ(one.evaluation_order(), (std::vector<std::uint32_t>{0}));
  const Tensor input = Tensor::create(graph, "input", feature_shape(4, 4), false);
  const Tensor* inputs[] = {&input};
  EXPECT_DEATH(one.forward(inputs, pipelines, graph), "Inference resources not initialized!");
}

}  // namespace
}  // namespace tavik_nn
