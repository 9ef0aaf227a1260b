// Concatenation and the triangle-wave encoding on a recording graph: shapes,
// bindings, group counts and which gradient passes are recorded.
#include "tavik_nn/data_movement.hpp"

#include <gtest/gtest.h>

#include "recording.hpp"

namespace tavik_nn {
namespace {

using testing::RecordingTest;

class DataMovementTest : public RecordingTest {};

TEST_F(DataMovementTest, ConcatenationBindsBothInputsAndRecordsOnlyTheWantedGradients) {
  const ConcatOp concat(3, 5);
  const Shape shape{1, 2, 50, 4, TensorLayout::NHWC};
  EXPECT_EQ(concat.output_shape(shape), (Shape{1, 2, 50, 8, TensorLayout::NHWC}));
  const Tensor a = Tensor::create(graph, "a", shape, false);
  const Tensor b = Tensor::create(graph, "b", feature_shape(100, 5), true);
  const LayerOutput output = concat.training_output(shape, graph);
  EXPECT_EQ(output.output.name(), "training_forward_output (concat)");
  const Tensor* inputs[] = {&a, &b};
  const LayerIo io{shape, inputs, {}, output.output, {}};
  concat.forward(io, pipelines, graph);
  concat.backward(io, pipelines, graph);
  EXPECT_EQ(pass_names(), (std::vector<std::string>{"concat-forward", "concat-backward-rhs"}));
  EXPECT_EQ(slot_kinds(passes()[0]), "ccrecrrcww");
  EXPECT_EQ(words_at(passes()[0], 0), (std::vector<std::uint32_t>{3, 5, 100, 0}));
  EXPECT_EQ(groups_of(passes()[0]), (std::array<std::uint32_t, 3>{1, 1, 1}));
  EXPECT_EQ(slot_kinds(passes()[1]), "ccrecwwcrr");
  const Tensor* one[] = {&a};
  EXPECT_DEATH(concat.forward({shape, one, {}, output.output, {}}, pipelines, graph), "no second input");
}

TEST_F(DataMovementTest, TriangleWaveEncodingNeedsPaddedInputsAndCoversTheOutput) {
  const TriangleWaveEncoding encoding(64, 3);
  EXPECT_EQ(encoding.output_shape(feature_shape(1000, 8)), feature_shape(1000, 64));
  EXPECT_DEATH(encoding.output_shape(feature_shape(1000, 6)), "TriangleWaveEncoding input shape must be padded");
  const Tensor input = Tensor::create(graph, "x", feature_shape(1000, 8), true);
  const LayerOutput output = encoding.training_output(input.shape, graph);
  EXPECT_EQ(output.output.name(), "training_forward_output (TriangleWaveEncoding)");
  const Tensor* inputs[] = {&input};
  const LayerIo io{input.shape, inputs, {}, output.output, {}};
  encoding.forward_training(io, pipelines, graph);
  encoding.backward(io, pipelines, graph);
  ASSERT_EQ(pass_names(),
            (std::vector<std::string>{"triangle-wave-encoding-forward", "triangle-wave-encoding-backward"}));
  EXPECT_EQ(slot_kinds(passes()[0]), "ccrw");
  EXPECT_EQ(words_at(passes()[0], 0), (std::vector<std::uint32_t>{64}));
  EXPECT_EQ(words_at(passes()[0], 1), (std::vector<std::uint32_t>{64000}));
  EXPECT_EQ(groups_of(passes()[0]), (std::array<std::uint32_t, 3>{250, 1, 1}));
  EXPECT_EQ(slot_kinds(passes()[1]), "cccrrcww");

  const Tensor frozen = Tensor::create(graph, "frozen", feature_shape(1000, 8), false);
  const Tensor* frozen_inputs[] = {&frozen};
  encoding.backward({frozen.shape, frozen_inputs, {}, output.output, {}}, pipelines, graph);
  EXPECT_EQ(passes().size(), 2u) << "no gradient wanted, no pass";
}

}  // namespace
}  // namespace tavik_nn
