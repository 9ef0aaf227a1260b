// Concatenation and the triangle-wave encoding on a recording graph: shapes,
// bindings, group counts and which gradient passes are recorded.
#include "tavik_nn/data_movement.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "recording.hpp"

namespace tavik_nn {
namespace {

namespace rg = tavik_render_graph;
using testing::RecordingTest;

class DataMovementTest : public RecordingTest {};

TEST_F(DataMovementTest, ConcatenationBindsBothInputsAndRecordsOnlyTheWantedGradients) {
  // The operator works with its own widths, 3 and 5: the output has 8 channels, although the shape
  // handed in, like tensor a, says 4.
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
  // Tensor a was created without a gradient, so the backward step records the right-hand pass
  // alone.
  EXPECT_EQ(pass_names(), (std::vector<std::string>{"concat-forward", "concat-backward-rhs"}));
  // One letter per bound slot: c for constants, r for read, w for write, e for an empty slot.
  // After the inline record come a (c r e, having no gradient), b (c r r) and the output (c w w).
  EXPECT_EQ(slot_kinds(passes()[0]), "ccrecrrcww");
  // Starts with the two widths, then the batch 1 * 2 * 50 = 100.
  EXPECT_EQ(words_at(passes()[0], 0), (std::vector<std::uint32_t>{3, 5, 100, 0}));
  EXPECT_EQ(groups_of(passes()[0]), (std::array<std::uint32_t, 3>{1, 1, 1}));
  // Going backward, b becomes writable together with its gradient and the output is read.
  EXPECT_EQ(slot_kinds(passes()[1]), "ccrecwwcrr");
  const Tensor* one[] = {&a};
  // A death test runs its statement in a child process, so what it records does not reach this
  // graph.
  EXPECT_DEATH(concat.forward({shape, one, {}, output.output, {}}, pipelines, graph), "no second input");
}

TEST_F(DataMovementTest, TriangleWaveEncodingNeedsPaddedInputsAndCoversTheOutput) {
  const TriangleWaveEncoding encoding(64, 3);
  EXPECT_EQ(encoding.output_shape(feature_shape(1000, 8)), feature_shape(1000, 64));
  // Six channels are refused where eight were accepted; the caller has to pad beforehand.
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
  // Counts output elements, 1000 * 64, not the 8000 input elements.
  EXPECT_EQ(words_at(passes()[0], 1), (std::vector<std::uint32_t>{64000}));
  // 64000 elements at 256 per group make 250 groups.
  EXPECT_EQ(groups_of(passes()[0]), (std::array<std::uint32_t, 3>{250, 1, 1}));
  EXPECT_EQ(slot_kinds(passes()[1]), "cccrrcww");

  const Tensor frozen = Tensor::create(graph, "frozen", feature_shape(1000, 8), false);
  const Tensor* frozen_inputs[] = {&frozen};
  // Uses the same output as above, so the missing gradient of the input is what suppresses the
  // pass.
  encoding.backward({frozen.shape, frozen_inputs, {}, output.output, {}}, pipelines, graph);
  EXPECT_EQ(passes().size(), 2u) << "no gradient wanted, no pass";
}

TEST_F(DataMovementTest, IndirectTriangleWaveEncodingCoversEveryFeatureOfTheCountedSamples) {
  const TriangleWaveEncoding encoding(64, 3);
  const Tensor input = Tensor::create(graph, "x", feature_shape(1000, 8), false);
  const LayerOutput output = encoding.inference_output(input.shape, graph);
  // The value 77 shows up in none of the expected words below: recording passes the counter buffer
  // on, and its content matters when the graph runs.
  const std::uint32_t counter_words[] = {77};
  const rg::RenderGraphBuffer counter = graph.create_buffer_from_data(
      "counter", tavik_render_backend_api::MemoryLocation::CpuToGpu, tavik_render_backend_api::BufferUsage::Storage,
      std::span<const std::uint32_t>(counter_words));
  const Tensor* inputs[] = {&input};
  encoding.forward_indirect({input.shape, inputs, {}, output.output, {}}, {counter, 0}, pipelines, graph);
  ASSERT_EQ(pass_names(), (std::vector<std::string>{"Gen Indirect Args", "triangle-wave-encoding-forward"}));
  const rg::PassRecord& gen = passes()[0];
  EXPECT_EQ(pipeline_of(gen), "gen-indirect-args");
  EXPECT_EQ(words_at(gen, 0), (std::vector<std::uint32_t>{256, 64, 0, 1000}))
      << "one thread per output element: 64 per counted sample";
  const rg::PassRecord& pass = passes()[1];
  EXPECT_EQ(slot_kinds(pass), "ccrw");
  EXPECT_EQ(words_at(pass, 1), (std::vector<std::uint32_t>{64000})) << "the output's elements, the upper bound";
  const auto* indirect = std::get_if<rg::pass_kind::DispatchIndirect>(&pass.kind);
  ASSERT_NE(indirect, nullptr);
  EXPECT_EQ(indirect->pipeline->name(), "triangle-wave-encoding-forward");
  // Slot 2 of the generating pass is the argument buffer, which ties the dispatch to the arguments
  // made for it.
  EXPECT_EQ(indirect->args.index, index_at(gen, 2));
}

TEST_F(DataMovementTest, DepthSpaceShapesAndTheirRefusals) {
  const SpaceToDepthOp to_depth(2, DepthSpaceMode::Dcr);
  const DepthToSpaceOp to_space(2, DepthSpaceMode::Crd);
  // A block of 2 halves both sides and multiplies the channels by 4: 8 x 8 x 3 becomes 4 x 4 x 12,
  // and the next line goes back.
  EXPECT_EQ(to_depth.output_shape({1, 8, 8, 3, TensorLayout::NCHW}), (Shape{1, 4, 4, 12, TensorLayout::NCHW}));
  EXPECT_EQ(to_space.output_shape({1, 4, 4, 12, TensorLayout::NCHW}), (Shape{1, 8, 8, 3, TensorLayout::NCHW}));
  EXPECT_DEATH(to_depth.output_shape({1, 7, 8, 3, TensorLayout::NCHW}), "w % block_size == 0 && h % block_size == 0");
  // Six channels are not a multiple of 2 * 2. The pattern is a regular expression, hence the
  // escaped brackets and star.
  EXPECT_DEATH(to_space.output_shape({1, 4, 4, 6, TensorLayout::NCHW}), "c % \\(block_size \\* block_size\\) == 0");
  EXPECT_DEATH(SpaceToDepthOp(1, DepthSpaceMode::Dcr).output_shape({1, 8, 8, 3, TensorLayout::NCHW}), "block_size > 1");
  // The layout is checked when a pass is recorded, not when the shape is computed, so output_shape
  // still answers for NHWC.
  const Shape nhwc{1, 8, 8, 3, TensorLayout::NHWC};
  EXPECT_EQ(to_depth.output_shape(nhwc).c, 12u) << "the shape is computed";
  const Tensor input = Tensor::create(graph, "x", nhwc, false);
  const Tensor output = Tensor::create(graph, "y", to_depth.output_shape(nhwc), false);
  const Tensor* inputs[] = {&input};
  EXPECT_DEATH(to_depth.forward({nhwc, inputs, {}, output, {}}, pipelines, graph),
               "currently NCHW is the only supported tensorlayout");
  EXPECT_DEATH(to_depth.backward({nhwc, inputs, {}, output, {}}, pipelines, graph),
               "not yet implemented: backward not supported");

  const Shape nchw{1, 8, 8, 3, TensorLayout::NCHW};
  const Tensor image = Tensor::create(graph, "image", nchw, false);
  const Tensor deep = Tensor::create(graph, "deep", to_depth.output_shape(nchw), false);
  const Tensor* image_inputs[] = {&image};
  to_depth.forward({nchw, image_inputs, {}, deep, {}}, pipelines, graph);
  ASSERT_EQ(pass_names(), (std::vector<std::string>{"Space to depth forward"}));
  EXPECT_EQ(pipeline_of(passes()[0]), "space-to-depth-forward");
  EXPECT_EQ(slot_kinds(passes()[0]), "ccrecwe");
  EXPECT_EQ(words_at(passes()[0], 0), (std::vector<std::uint32_t>{2, 0}));
  EXPECT_EQ(groups_of(passes()[0]), (std::array<std::uint32_t, 3>{1, 4, 1}));
}

TEST_F(DataMovementTest, UpsamplingTruncatesItsExtentsAndItsFactor) {
  const Upsample2D upsample(2.5f, UpsampleMode::Bilinear);
  const Shape shape{1, 3, 3, 4, TensorLayout::NHWC};
  // 3 * 2.5 = 7.5 is cut to 7; truncating the factor first would give 6. The result is labelled
  // NCHW although the input is NHWC.
  EXPECT_EQ(upsample.output_shape(shape), (Shape{1, 7, 7, 4, TensorLayout::NCHW}));
  // Converting such floats to an unsigned integer directly is undefined in C++, so the helper has
  // to pin them: negative and NaN to 0, too large to the maximum.
  EXPECT_EQ(saturating_u32(-1.0f), 0u);
  EXPECT_EQ(saturating_u32(std::numeric_limits<float>::quiet_NaN()), 0u);
  EXPECT_EQ(saturating_u32(1e20f), 0xFFFFFFFFu);
  const Tensor input = Tensor::create(graph, "x", shape, false);
  const LayerOutput output = upsample.inference_output(shape, graph);
  EXPECT_EQ(output.output.name(), "forward_output (upsample2d)");
  const Tensor* inputs[] = {&input};
  upsample.forward({shape, inputs, {}, output.output, {}}, pipelines, graph);
  ASSERT_EQ(passes().size(), 1u);
  EXPECT_EQ(pipeline_of(passes()[0]), "upsample2d-forward");
  // Output extents and channels come first; the factor 2.5 arrives as 2, unlike in the extents,
  // where its fraction counted.
  EXPECT_EQ(words_at(passes()[0], 0), (std::vector<std::uint32_t>{7, 7, 4, 2, 1}));
  EXPECT_EQ(slot_kinds(passes()[0]), "crw");
  EXPECT_EQ(groups_of(passes()[0]), (std::array<std::uint32_t, 3>{1, 1, 1}));
  EXPECT_DEATH(upsample.training_output(shape, graph), "not yet implemented");
}

}  // namespace
}  // namespace tavik_nn
