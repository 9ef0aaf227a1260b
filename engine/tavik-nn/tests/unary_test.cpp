// The element-wise unary operations on a recording graph: numbers, labels,
// parameter words, pass names, bindings and group counts.
#include "tavik_nn/unary.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "recording.hpp"

namespace tavik_nn {
namespace {

using testing::RecordingTest;

TEST(UnaryOpTable, NumbersLabelsAndParameterWords) {
  struct Case {
    UnaryOp op;
    std::uint32_t number;
    std::string_view variant;
    std::string_view label;
    UnaryParams params;
  };
  // Float parameters are compared by their bits, the form in which they are placed in the 32-bit
  // parameter words.
  const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  // Exp is the row where the two names differ: its variant name is "Exp" and its label
  // "Unary::Exponential". Gelu's parameter is the plain integer 3, not the bits of a float, and
  // HardSigmoid is the row that fills two words.
  const Case cases[] = {
      {UnaryOp(UnaryKind::NoOp), 0, "NoOp", "Unary::NoOp", {}},
      {UnaryOp(UnaryKind::ReLU), 1, "ReLU", "Unary::ReLU", {}},
      {UnaryOp::leaky_relu(0.1f), 7, "LeakyReLU", "Unary::LeakyReLU", {{bits(0.1f), 0, 0, 0}}},
      {UnaryOp(UnaryKind::Arcosine), 8, "Arcosine", "Unary::Arcosine", {}},
      {UnaryOp::celu(1.5f), 15, "Celu", "Unary::Celu", {{bits(1.5f), 0, 0, 0}}},
      {UnaryOp::elu(0.5f), 17, "Elu", "Unary::Elu", {{bits(0.5f), 0, 0, 0}}},
      {UnaryOp(UnaryKind::Exp), 18, "Exp", "Unary::Exponential", {}},
      {UnaryOp::gelu(3), 20, "Gelu", "Unary::Gelu", {{3, 0, 0, 0}}},
      {UnaryOp::hard_sigmoid(0.2f, 0.5f), 21, "HardSigmoid", "Unary::HardSigmoid", {{bits(0.2f), bits(0.5f), 0, 0}}},
      {UnaryOp(UnaryKind::Tanh), 24, "Tanh", "Unary::Tanh", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.op.number(), c.number) << c.label;
    EXPECT_EQ(c.op.variant_name(), c.variant);
    EXPECT_EQ(c.op.label(), c.label);
    EXPECT_EQ(c.op.name(), c.label);
    EXPECT_EQ(c.op.params(), c.params) << c.label;
  }
  // A parameterless variant binds zeros even when the fields hold something.
  UnaryOp relu(UnaryKind::ReLU);
  // The field is set directly, past the factory functions, so params() has to go by the kind and
  // not by which fields are non-zero.
  relu.alpha = 3.0f;
  EXPECT_EQ(relu.params(), UnaryParams{});
}

class UnaryRecordingTest : public RecordingTest {};

TEST_F(UnaryRecordingTest, ForwardAndBackwardBindTheRecordParamsAndBothTensors) {
  const UnaryOp op = UnaryOp::leaky_relu(0.25f);
  // 4 * 8 * 8 * 16 is 4096 elements, the count expected in the constant record. In groups of 1024
  // that makes the 4 groups checked below.
  const Shape shape{4, 8, 8, 16, TensorLayout::NCHW};
  EXPECT_EQ(op.output_shape(shape), shape);
  const Tensor input = Tensor::create(graph, "input", shape, true);
  const LayerOutput output = op.training_output(shape, graph);
  EXPECT_EQ(output.output.name(), "training_forward_output (Unary::LeakyReLU)");
  EXPECT_EQ(output.output.shape, shape);
  ASSERT_TRUE(output.output.grad.has_value());
  const Tensor* inputs[] = {&input};
  // The record holds a view of an array of tensor pointers, so the input, the array and the output
  // must all outlive both calls.
  const LayerIo io{shape, inputs, {}, output.output, {}};
  op.forward_training(io, pipelines, graph);
  op.backward(io, pipelines, graph);
  // This has to be an ASSERT, because the two passes are indexed right after it.
  ASSERT_EQ(pass_names(), (std::vector<std::string>{"Unary::LeakyReLU-forward", "Unary::LeakyReLU-backward"}));
  const auto& forward = passes()[0];
  const auto& backward = passes()[1];
  EXPECT_EQ(pipeline_of(forward), "unary-forward");
  EXPECT_EQ(pipeline_of(backward), "unary-backward");
  // After the record and the parameter words come three slots for the input and three for the
  // output, each a shape, a value and a gradient. Forward reads the input's pair and writes the
  // output's; backward keeps the slots and swaps reads with writes.
  EXPECT_EQ(slot_kinds(forward), "crcrrcww");
  EXPECT_EQ(slot_kinds(backward), "crcwwcrr");
  // 7 is LeakyReLU's number in the table above, followed by the element count.
  EXPECT_EQ(words_at(forward, 0), (std::vector<std::uint32_t>{7, 4096}));
  EXPECT_EQ(words_at(forward, 1), (std::vector<std::uint32_t>{std::bit_cast<std::uint32_t>(0.25f), 0, 0, 0}));
  EXPECT_EQ(groups_of(forward), (std::array<std::uint32_t, 3>{4, 1, 1}));
  // Slot 4 is the third of the input's slots (2 shape, 3 value, 4 gradient).
  EXPECT_EQ(index_at(backward, 4), resolve(*input.grad, graph).index()) << "backward writes the input gradient";
}

TEST_F(UnaryRecordingTest, BackwardRecordsNothingUnlessInputAndOutputHaveGradients) {
  const UnaryOp op(UnaryKind::Sigmoid);
  const Tensor with = Tensor::create(graph, "with", feature_shape(10, 4), true);
  const Tensor without = Tensor::create(graph, "without", feature_shape(10, 4), false);
  // Each pair lacks the gradient on one side, first the input's and then the output's, so a check
  // of just one of them would let a pass through.
  for (const auto& [input, output] : {std::pair{&without, &with}, std::pair{&with, &without}}) {
    const Tensor* inputs[] = {input};
    op.backward({input->shape, inputs, {}, *output, {}}, pipelines, graph);
  }
  EXPECT_TRUE(passes().empty());
}

TEST_F(UnaryRecordingTest, LargeCountsFoldIntoRowsOf1024Groups) {
  const UnaryOp op(UnaryKind::Exp);
  // 67108865 is 65536 * 1024 + 1, the smallest count that needs 65537 groups of 1024 and so no
  // longer fits one row.
  const Shape shape = feature_shape(67108865, 1);
  // Sixteen bytes are far too few for the shape. The group count follows the shape and not the
  // buffer size, so the test needs no large allocation.
  const Tensor input = Tensor::transient(
      graph.create_buffer("big", 16, {.location = tavik_render_backend_api::MemoryLocation::GpuOnly}), shape);
  const Tensor output = Tensor::transient(
      graph.create_buffer("big out", 16, {.location = tavik_render_backend_api::MemoryLocation::GpuOnly}), shape);
  const Tensor* inputs[] = {&input};
  op.forward({shape, inputs, {}, output, {}}, pipelines, graph);
  ASSERT_EQ(passes().size(), 1u);
  // The pass name is built from the label, not from the variant name "Exp".
  EXPECT_EQ(passes()[0].name.view(), "Unary::Exponential-forward");
  // 65537 groups in rows of 1024 round up to 65 rows.
  EXPECT_EQ(groups_of(passes()[0]), (std::array<std::uint32_t, 3>{1024, 65, 1}));
}

}  // namespace
}  // namespace tavik_nn
