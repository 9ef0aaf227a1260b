// A diamond graph on lavapipe: a linear layer feeding a ReLU and a tanh whose
// outputs are concatenated. The linear layer's weight gradient must hold both
// branches' shares once each, as the CPU reference computes it.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tavik_nn/data_movement.hpp"
#include "tavik_nn/graph_operator.hpp"
#include "tavik_nn/linear.hpp"
#include "tavik_nn/testing/nn_gpu_support.hpp"
#include "tavik_nn/unary.hpp"

namespace tavik_nn {
namespace {

using gpu_testing::as_halves;
using gpu_testing::expect_close;
using gpu_testing::uniform_halves;

class GraphOperatorGpuTest : public gpu_testing::NnGpuTest {};

// Backward has to gather the gradients of both branches before it runs the linear layer. Running
// that layer after each branch on the running sum would count the first branch's share twice,
// which the weight gradient would show.
TEST_F(GraphOperatorGpuTest, ADiamondSumsBothBranchesIntoTheSharedGradientOnce) {
  constexpr std::uint32_t kBatch = 200, kIn = 4, kHidden = 8;
  const std::vector<float> x = uniform_halves(kBatch * kIn, 1.0f, 1), w = uniform_halves(kHidden * kIn, 1.0f, 2);
  const std::vector<float> dy = uniform_halves(kBatch * 2 * kHidden, 1.0f, 3);

  // Dependencies are indices into this vector. Node 0 names none and takes the operator's own
  // input.
  std::vector<GraphNode> nodes(4);
  nodes[0].layer = std::make_unique<LinearLayer>(kIn, kHidden, false);
  nodes[0].parameters =
      std::vector<Tensor>{tensor_of("w", feature_shape(kHidden, kIn), w, std::vector<float>(w.size()))};
  nodes[1].layer = std::make_unique<UnaryOp>(UnaryKind::ReLU);
  nodes[1].dependencies = {0};
  nodes[2].layer = std::make_unique<UnaryOp>(UnaryKind::Tanh);
  nodes[2].dependencies = {0};
  nodes[3].layer = std::make_unique<ConcatOp>(kHidden, kHidden);
  // The order matters: ReLU fills output channels 0 to 7 and tanh channels 8 to 15, the layout the
  // reference uses for both out and dy.
  nodes[3].dependencies = {1, 2};
  GraphOperator op = GraphOperator::create(std::move(nodes), TrainingOnly{feature_shape(kBatch, kIn)}, graph());
  // A reference into the operator's own resources, so the gradient assigned next is the one
  // backward starts from. It has to be in place before training_backward is recorded.
  LayerOutput& last = op.training_resources->at(3);
  last.output.grad = tensor_of("dy", last.output.shape, std::vector<float>(dy.size()), dy).grad;

  const Tensor input = tensor_of("x", feature_shape(kBatch, kIn), x);
  const Tensor* inputs[] = {&input};
  op.training_forward(inputs, shaders(), graph());
  op.training_backward(inputs, shaders(), graph());
  const auto read = run_and_read({&last.output.resource, &*op.nodes[0].parameters->at(0).grad});
  ASSERT_EQ(read.size(), 2u);

  std::vector<double> out(kBatch * 2 * kHidden), dw(w.size());
  for (std::uint32_t b = 0; b < kBatch; ++b) {
    for (std::uint32_t o = 0; o < kHidden; ++o) {
      double z = 0;
      for (std::uint32_t i = 0; i < kIn; ++i) z += double(x[b * kIn + i]) * w[o * kIn + i];
      // The branches read the stored half, so the reference must round too before applying them,
      // or its activations would start from a slightly different value.
      const double zh = as_halves({float(z)})[0];  // node 0's output is stored as a half
      out[b * 2 * kHidden + o] = std::max(zh, 0.0);
      out[b * 2 * kHidden + kHidden + o] = std::tanh(zh);
      // For zh = 0.5 ReLU passes its dy on whole and tanh passes 1 - 0.462² = 0.786 of its own;
      // for zh = -0.5 ReLU passes nothing and tanh still 0.786.
      const double share_relu = zh > 0 ? dy[b * 2 * kHidden + o] : 0.0;
      const double share_tanh = (1 - std::tanh(zh) * std::tanh(zh)) * dy[b * 2 * kHidden + kHidden + o];
      for (std::uint32_t i = 0; i < kIn; ++i) dw[o * kIn + i] += (share_relu + share_tanh) * x[b * kIn + i];
    }
  }
  expect_close(read[0], out, 2e-3, 2e-3, "output");
  expect_close(read[1], dw, 0.05, 5e-3, "weight gradient");
}

TEST_F(GraphOperatorGpuTest, ExportedParametersHoldTheTensorsValues) {
  const std::vector<float> w = uniform_halves(8 * 4, 1.0f, 4), b = uniform_halves(8, 1.0f, 5);
  std::vector<GraphNode> nodes(2);
  nodes[0].layer = std::make_unique<UnaryOp>(UnaryKind::ReLU);
  nodes[1].layer = std::make_unique<LinearLayer>(4, 8, true);
  nodes[1].parameters = std::vector<Tensor>{tensor_of("w", feature_shape(8, 4), w), tensor_of("b", {1, 1, 1, 8}, b)};
  nodes[1].dependencies = {0};
  const GraphOperator op = GraphOperator::create(std::move(nodes), InferenceOnly{feature_shape(10, 4)}, graph());
  const auto exported = op.export_parameters(graph());
  ASSERT_EQ(exported.size(), 2u);
  // The names end in the node's index and the parameter's index within that node. The linear layer
  // is node 1, so its weights are linear_1_0 and its bias linear_1_1; the ReLU at node 0 has no
  // parameters and adds no entry.
  ASSERT_TRUE(exported.contains("linear_1_0") && exported.contains("linear_1_1"));
  // 8 * 4 = 32 weights at two bytes make 64.
  EXPECT_EQ(exported.at("linear_1_0")->meta_data.size_in_bytes, 64u) << "two bytes per element";
  EXPECT_EQ(exported.at("linear_1_0")->meta_data.desc.location, tavik_render_backend_api::MemoryLocation::GpuToCpu);
  std::vector<std::string> copies;
  // Looked at before run_and_read, while the graph holds just the copies that the export recorded:
  // weights first, then bias.
  for (const auto& pass : graph().passes()) copies.emplace_back(pass.name.view());
  EXPECT_EQ(copies, (std::vector<std::string>{"linear_1_0_copy", "linear_1_1_copy"}));
  const TensorResource weights = StaticTensorBuffer{exported.at("linear_1_0")};
  const TensorResource bias = StaticTensorBuffer{exported.at("linear_1_1")};
  const auto read = run_and_read({&weights, &bias});
  ASSERT_EQ(read.size(), 2u);
  // The source values were already rounded to halves, so the exported copies must match without
  // tolerance.
  expect_close(read[0], std::vector<double>(w.begin(), w.end()), 0, 0, "exported weights");
  expect_close(read[1], std::vector<double>(b.begin(), b.end()), 0, 0, "exported bias");
}

}  // namespace
}  // namespace tavik_nn
