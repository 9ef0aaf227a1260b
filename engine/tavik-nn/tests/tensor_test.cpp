// Tensors and their bindings on a recording graph: buffer names and sizes,
// gradient presence, the slots a bound tensor takes, the fill passes and the
// element-wise dispatch rule.
#include "tavik_nn/tensor.hpp"

#include <gtest/gtest.h>

#include "recording.hpp"
#include "tavik_nn/bindings.hpp"

namespace tavik_nn {
namespace {

using testing::RecordingTest;

// std::get throws when the resource is not a StaticTensorBuffer, so every size or name read
// through here also proves which alternative the tensor holds. The reference aims at the buffer
// behind the pointer, so a caller that passes a temporary tensor must finish reading within the
// same expression.
const tavik_render_graph::StaticRenderGraphBuffer& static_of(const TensorResource& resource) {
  return *std::get<StaticTensorBuffer>(resource).buffer;
}

class TensorTest : public RecordingTest {};

TEST_F(TensorTest, GradientBufferExistsExactlyWhenRequestedAndIsNamedAfterTheTensor) {
  // 64 rows of 2 features are 128 elements, and the expected 256 bytes give two bytes per element.
  // The gradient buffer repeats that size.
  const Tensor with = Tensor::create(graph, "x", feature_shape(64, 2), true);
  ASSERT_TRUE(with.grad.has_value());
  EXPECT_EQ(static_of(with.resource).meta_data.name.view(), "x");
  EXPECT_EQ(static_of(with.resource).meta_data.size_in_bytes, 256u);
  EXPECT_EQ(static_of(*with.grad).meta_data.name.view(), "x_grad");
  EXPECT_EQ(static_of(*with.grad).meta_data.size_in_bytes, 256u);

  const Tensor without = Tensor::create(graph, "y", feature_shape(64, 2), false);
  EXPECT_FALSE(without.grad.has_value());
  EXPECT_FALSE(without.requires_grad);
  // Both calls must be harmless on a tensor without a gradient. The pass list is checked after the
  // two of them, so a pass recorded by either one fails the test.
  without.fill_grad(graph, 7);
  without.zero_grad(graph);
  EXPECT_TRUE(passes().empty()) << "a tensor without gradient fills nothing";

  EXPECT_EQ(Tensor::zeroed(graph, "z", feature_shape(3, 5), false).name(), "z");
  // 3 * 5 elements of two bytes are 30 bytes. The odd element count shows that the size is not
  // rounded up to a multiple of four.
  EXPECT_EQ(static_of(Tensor::zeroed(graph, "z", feature_shape(3, 5), false).resource).meta_data.size_in_bytes, 30u);
}

TEST_F(TensorTest, ByteSizedAndByteFilledTensorsTakeTheirSizesFromTheirSources) {
  const tavik_render_backend_api::MatrixDstDesc desc{.size_in_bytes = 1000, .rows = 16, .columns = 32};
  const tavik_render_backend_api::MatrixDstDesc grad_desc{.size_in_bytes = 1200, .rows = 16, .columns = 32};
  // At two bytes per element, 16 * 32 would give 1024 bytes. Neither 1000 nor 1200 matches that,
  // so both sizes must come from their own descriptors, while the shape still comes from the rows
  // and columns.
  const Tensor optimal = Tensor::with_byte_size(graph, "optimal", desc, grad_desc);
  EXPECT_EQ(static_of(optimal.resource).meta_data.size_in_bytes, 1000u);
  EXPECT_EQ(static_of(*optimal.grad).meta_data.size_in_bytes, 1200u);
  EXPECT_EQ(optimal.shape, feature_shape(16, 32));
  EXPECT_TRUE(optimal.requires_grad);
  EXPECT_FALSE(Tensor::with_byte_size(graph, "plain", desc, std::nullopt).grad.has_value());

  // Six bytes are fewer than the 2 * 4 * 2 = 16 that the shape asks for. The value buffer follows
  // the bytes and the gradient follows the shape.
  const Tensor raw = Tensor::from_bytes(graph, "raw", std::vector<std::byte>(6), feature_shape(2, 4), true);
  EXPECT_EQ(static_of(raw.resource).meta_data.size_in_bytes, 6u) << "the bytes are kept whatever the shape says";
  EXPECT_EQ(static_of(*raw.grad).meta_data.size_in_bytes, 16u);
}

TEST_F(TensorTest, CopiesResolveToTheSameGraphBuffer) {
  const Tensor original = Tensor::create(graph, "shared", feature_shape(8, 8), true);
  const Tensor copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  // Addresses are compared, not contents: both tensors have to resolve to one and the same graph
  // buffer.
  EXPECT_EQ(&original.buffer(graph), &copy.buffer(graph));
  EXPECT_EQ(&resolve(*original.grad, graph), &resolve(*copy.grad, graph));
  EXPECT_NE(original.buffer(graph).index(), resolve(*original.grad, graph).index());
}

TEST_F(TensorTest, BoundTensorsTakeAShapeRecordAndTwoSlotsAndAbsentOnesKeepTheirSlot) {
  const Tensor with = Tensor::create(graph, "with", {4, 8, 8, 16, TensorLayout::NCHW}, true);
  const Tensor without = Tensor::create(graph, "without", feature_shape(64, 2), false);
  PassBuilder builder(graph, "binding");
  // Each bind call takes the builder by move and hands it back, and the order of the calls sets
  // the slot numbers checked below.
  builder = bind_tensor(std::move(builder), without);
  builder = bind_tensor_mut(std::move(builder), with);
  builder = read_optional(std::move(builder), nullptr);
  builder = write_optional(std::move(builder), &without);
  std::move(builder).dispatch(pipelines.get_pipeline("binding"), 1, 1, 1);
  ASSERT_EQ(passes().size(), 1u);
  const auto& pass = passes()[0];
  // One letter per slot: "cre" is the tensor without a gradient (shape record, read, empty), "cww"
  // the mutable one with its gradient, "e" the null optional read and "w" the optional write. An
  // absent buffer still uses up a slot, so the later slots do not move.
  EXPECT_EQ(slot_kinds(pass), "crecwwew");
  // Four dimensions, then the layout word. feature_shape(64, 2) fills the two leading dimensions
  // with 1 and has layout word 0, where the NCHW tensor has 1.
  EXPECT_EQ(words_at(pass, 0), (std::vector<std::uint32_t>{1, 1, 64, 2, 0}));
  EXPECT_EQ(words_at(pass, 3), (std::vector<std::uint32_t>{4, 8, 8, 16, 1}));
  EXPECT_EQ(index_at(pass, 1), without.buffer(graph).index());
  EXPECT_EQ(index_at(pass, 5), resolve(*with.grad, graph).index());
  EXPECT_EQ(index_at(pass, 7), without.buffer(graph).index());
}

TEST_F(TensorTest, FillPassesWriteTheWordOverTheWholeBuffer) {
  const Tensor tensor = Tensor::create(graph, "t", feature_shape(4, 4), true);
  tensor.fill(graph, 0x3C003C00);
  // 28672 is 0x7000. It is recorded unchanged, so a fill does not copy the low half into the high
  // half; half_fill_word does that for callers who want it.
  tensor.fill_grad(graph, 28672);
  tensor.zero_grad(graph);
  EXPECT_EQ(pass_names(), (std::vector<std::string>{"Fill Tensor", "Fill Grad", "Zero Grad"}));
  const auto value_of = [](const tavik_render_graph::PassRecord& pass) {
    // std::get throws for another kind of pass, so reading the value also checks that each fill is
    // recorded as a buffer clear.
    return std::get<tavik_render_graph::pass_kind::ClearBuffer>(pass.kind).value;
  };
  EXPECT_EQ(value_of(passes()[0]), 0x3C003C00u);
  EXPECT_EQ(value_of(passes()[1]), 28672u);
  EXPECT_EQ(value_of(passes()[2]), 0u);
  EXPECT_EQ(std::get<tavik_render_graph::pass_kind::ClearBuffer>(passes()[0].kind).buffer.index,
            tensor.buffer(graph).index());
  EXPECT_EQ(passes()[1].writes.at(0).index, resolve(*tensor.grad, graph).index());
  EXPECT_TRUE(passes()[0].bindings.empty()) << "a fill binds nothing";
}

TEST(HalfFillWord, PutsTheHalfInBothHalvesOfTheWord) {
  EXPECT_EQ(half_fill_word(0x7000), 0x70007000u);
  EXPECT_EQ(half_fill_word(0x3C00), 0x3C003C00u);
}

TEST(ElementWiseDispatch, CoversTheCountInRowsOfAtMost65536Groups) {
  struct Case {
    std::uint32_t count;
    std::uint32_t group_size;
    element_wise_operation::Groups groups;
  };
  // 8388608 / 128 is exactly 65536 groups and stays in one row. One more element makes 65537
  // groups, which fold into rows of 1024: 65537 / 1024 rounds up to 65. The last case rounds
  // 4294967295 / 1024 up to 4194304, where adding 1023 first in 32 bits would overflow.
  const Case cases[] = {
      {0, 128, {0, 1, 1}},
      {1, 128, {1, 1, 1}},
      {8388608, 128, {65536, 1, 1}},
      {8388609, 128, {1024, 65, 1}},
      {1024, 1024, {1, 1, 1}},
      {1025, 1024, {2, 1, 1}},
      {67108864, 1024, {65536, 1, 1}},
      {67108865, 1024, {1024, 65, 1}},
      {0xFFFFFFFF, 1, {1024, 4194304, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(element_wise_operation::groups_for(c.count, c.group_size), c.groups)
        << c.count << " elements in groups of " << c.group_size;
  }
}

TEST(ElementWiseDispatchDeath, AGroupSizeOfZeroStops) {
  // The statement runs in a child process, and the text is matched as a regular expression against
  // what the child writes to stderr.
  EXPECT_DEATH(element_wise_operation::groups_for(10, 0), "attempt to divide by zero");
}

}  // namespace
}  // namespace tavik_nn
