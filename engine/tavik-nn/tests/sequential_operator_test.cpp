// The sequential operator on a recording graph: where parameters come from,
// the outputs it allocates, and the order in which it records its layers.
#include "tavik_nn/sequential_operator.hpp"

#include <gtest/gtest.h>

#include "recording.hpp"
#include "tavik_foundation/testing/log_capture.hpp"
#include "tavik_nn/linear.hpp"
#include "tavik_nn/unary.hpp"

namespace tavik_nn {
namespace {

using testing::RecordingTest;

// Maps 4 features to 8 and then to 2. The first linear layer has a bias, the ReLU has no
// parameters and the last layer has a weight only, giving lists of 2, 0 and 1 tensors. Each call
// builds new layers because create() takes ownership of them.
std::vector<std::unique_ptr<NnLayer>> linear_relu_linear() {
  std::vector<std::unique_ptr<NnLayer>> layers;
  layers.push_back(std::make_unique<LinearLayer>(4, 8, true));
  layers.push_back(std::make_unique<UnaryOp>(UnaryKind::ReLU));
  layers.push_back(std::make_unique<LinearLayer>(8, 2, false));
  return layers;
}

class SequentialOperatorTest : public RecordingTest {
 protected:
  // The captured log outlives a single test, so it is emptied first; otherwise warnings from an
  // earlier test would be counted in this one.
  void SetUp() override { tavik_foundation::testing::capture_logs().clear(); }
  std::vector<tavik_foundation::testing::CapturedRecord> warnings() const {
    std::vector<tavik_foundation::testing::CapturedRecord> out;
    for (const auto& record : tavik_foundation::testing::capture_logs().records()) {
      if (record.level == tavik_foundation::log::Level::Warn) out.push_back(record);
    }
    return out;
  }
};

TEST_F(SequentialOperatorTest, ProvidedParametersAreTakenPerLayerAndAbsentOnesCreated) {
  // One slot per layer, all empty at first. An empty slot asks the layer to create its own
  // parameters, and only slot 0 is filled here.
  std::vector<std::optional<std::vector<Tensor>>> provided(3);
  provided[0] = std::vector<Tensor>{Tensor::create(graph, "mine", feature_shape(8, 4), true)};
  const SequentialOperator op =
      SequentialOperator::create(linear_relu_linear(), InferenceOnly{feature_shape(16, 4)}, provided, graph);
  ASSERT_EQ(op.parameters.size(), 3u);
  EXPECT_EQ(op.parameters[0].size(), 1u) << "the provided list replaces the layer's own, bias included";
  EXPECT_EQ(op.parameters[0][0].name(), "mine");
  EXPECT_TRUE(op.parameters[1].empty()) << "a layer without parameters gets an empty list";
  ASSERT_EQ(op.parameters[2].size(), 1u);
  // "w" is the name a linear layer gives the weight it creates, which tells it apart from a
  // provided tensor.
  EXPECT_EQ(op.parameters[2][0].name(), "w");
  EXPECT_TRUE(warnings().empty());
}

TEST_F(SequentialOperatorTest, AMismatchedListIsIgnoredWithAWarningAndAnEmptyOneSilently) {
  // An empty list means that nothing was provided, so the layers create their own parameters, here
  // weight and bias for the first, and no warning is due.
  const SequentialOperator silent =
      SequentialOperator::create(linear_relu_linear(), InferenceOnly{feature_shape(16, 4)}, {}, graph);
  EXPECT_EQ(silent.parameters[0].size(), 2u);
  EXPECT_TRUE(warnings().empty());

  std::vector<std::unique_ptr<NnLayer>> two;
  two.push_back(std::make_unique<LinearLayer>(4, 8, false));
  two.push_back(std::make_unique<UnaryOp>(UnaryKind::Tanh));
  // One entry for two layers. The whole list is dropped, even though its entry would fit the first
  // layer, so the weight below is named "w" and not "ignored".
  std::vector<std::optional<std::vector<Tensor>>> one(1);
  one[0] = std::vector<Tensor>{Tensor::create(graph, "ignored", feature_shape(8, 4), true)};
  const SequentialOperator op =
      SequentialOperator::create(std::move(two), TrainingOnly{feature_shape(16, 4)}, one, graph);
  EXPECT_EQ(op.parameters[0][0].name(), "w");
  const auto logged = warnings();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].target, "tavik_nn::sequential_operator");
  // The full text is compared, so a change to how layers, shapes or tensors are printed fails here
  // too.
  EXPECT_EQ(logged[0].message,
            "PARAMETERS OPERATIONS MISMATCH! The provided parameters won't be used! (Operations: [LinearLayer { "
            "in_features: 4, out_features: 8, bias: false, cooperative_matrix_config: None }, Tanh], Parameters: "
            "[Some([Tensor { name: \"ignored\", shape: Shape { n: 1, h: 1, w: 8, c: 4, layout: NHWC } }])])");
}

TEST_F(SequentialOperatorTest, BothShapesAllocateTwoChainsFollowingTheirBatches) {
  std::vector<std::unique_ptr<NnLayer>> layers;
  layers.push_back(std::make_unique<LinearLayer>(64, 32, false));
  layers.push_back(std::make_unique<UnaryOp>(UnaryKind::ReLU));
  // The two batch sizes differ so that mixed-up chains would show. Both take 64 features to 32,
  // and the ReLU keeps the shape it receives from the linear layer.
  const SequentialOperator op = SequentialOperator::create(
      std::move(layers), BothShapes{feature_shape(4096, 64), feature_shape(16384, 64)}, {}, graph);
  ASSERT_TRUE(op.inference_outputs && op.training_outputs);
  EXPECT_EQ((*op.inference_outputs)[1].output.shape, feature_shape(4096, 32));
  EXPECT_EQ((*op.training_outputs)[1].output.shape, feature_shape(16384, 32));
  EXPECT_EQ((*op.training_outputs)[1].input_shape, feature_shape(16384, 32));
  EXPECT_EQ((*op.inference_outputs)[0].output.name(), "forward_output (linear)");
  EXPECT_EQ((*op.training_outputs)[1].output.name(), "training_forward_output (Unary::ReLU)");
  // Only the training chain carries gradients. The inference outputs go without them.
  EXPECT_FALSE((*op.inference_outputs)[0].output.grad.has_value());
  EXPECT_TRUE((*op.training_outputs)[0].output.grad.has_value());
}

TEST_F(SequentialOperatorTest, ForwardRunsInLayerOrderAndBackwardInReverse) {
  const SequentialOperator op =
      SequentialOperator::create(linear_relu_linear(), TrainingOnly{feature_shape(16, 4)}, {}, graph);
  const Tensor input = Tensor::create(graph, "input", feature_shape(16, 4), false);
  const Tensor* inputs[] = {&input};
  const Tensor& output = op.training_forward(inputs, pipelines, graph);
  // The result is the last layer's stored output itself, not a copy.
  EXPECT_EQ(&output, &(*op.training_outputs)[2].output);
  op.training_backward(inputs, pipelines, graph);
  // After three forward passes the layers run backward. The last linear layer has no bias and
  // records no bias pass. The first has one, but records no "linear-backward-input": its input is
  // the tensor created above without a gradient.
  EXPECT_EQ(pass_names(), (std::vector<std::string>{
                              "linear-forward", "Unary::ReLU-forward", "linear-forward", "linear-transpose-input",
                              "linear-transpose-output-grad", "linear-backward-weight-small", "linear-backward-input",
                              "Unary::ReLU-backward", "linear-transpose-input", "linear-transpose-output-grad",
                              "linear-backward-weight-small", "linear-backward-bias"}));
  // The second linear layer reads the ReLU's output.
  EXPECT_EQ(index_at(passes()[2], 1), (*op.training_outputs)[1].output.buffer(graph).index());
  // Weight and bias of the first layer plus the weight of the last; the ReLU adds none.
  EXPECT_EQ(op.trainable_parameters().size(), 3u);
}

}  // namespace
}  // namespace tavik_nn
