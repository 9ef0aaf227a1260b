// Convolution, pooling and slicing on a recording graph: shapes, records,
// dispatches, the limits each refuses and the training forms that stop.
#include "tavik_nn/image_layers.hpp"

#include <gtest/gtest.h>

#include <bit>

#include "recording.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace tavik_nn {
namespace {

using testing::RecordingTest;

// Checks Conv2D, Pool2D and SliceOp by the passes they record, without looking at pixel values.
// The usual path is to work out the output shape, let the layer create its output tensor, bind
// both in a LayerIo, call forward, and then inspect the slots, the parameter words and the group
// counts of the pass. Limits and unsupported training calls are death checks, which run in a child
// process and leave the passes recorded here as they were.
class ImageLayersTest : public RecordingTest {};

TEST_F(ImageLayersTest, ConvolutionKeepsTheImageSizeAndTilesItsDispatch) {
  const Conv2D conv(4, 3, UnaryOp::leaky_relu(0.25f));
  // Shape lists its extents as n, h, w, c even when the layout is NCHW: two images, 20 high and 40
  // wide, with 4 channels.
  const Shape shape{2, 20, 40, 4, TensorLayout::NCHW};
  EXPECT_EQ(conv.output_shape(shape), (Shape{2, 20, 40, 3, TensorLayout::NCHW}));
  const std::vector<Tensor> parameters = conv.create_parameters(graph);
  ASSERT_EQ(parameters.size(), 2u);
  EXPECT_EQ(parameters[0].name(), "w");
  // Three output channels, a 3 by 3 kernel and 4 input channels; the bias below has one value per
  // output channel.
  EXPECT_EQ(parameters[0].shape, (Shape{3, 3, 3, 4, TensorLayout::NCHW}));
  EXPECT_EQ(parameters[1].name(), "b");
  EXPECT_EQ(parameters[1].shape, (Shape{1, 1, 1, 3, TensorLayout::NCHW}));
  const LayerOutput output = conv.inference_output(shape, graph);
  EXPECT_EQ(output.output.name(), "forward_output (conv2d)");
  EXPECT_EQ(conv.training_output(shape, graph).output.name(), "training_forward_output (conv2d)");

  const Tensor input = Tensor::create(graph, "x", shape, false);
  const Tensor* inputs[] = {&input};
  const std::vector<const Tensor*> parameter_list = pointers(parameters);
  const LayerIo io{shape, inputs, {}, output.output, parameter_list};
  conv.forward(io, pipelines, graph);
  ASSERT_EQ(pass_names(), (std::vector<std::string>{"forward"}));
  EXPECT_EQ(pipeline_of(passes()[0]), "conv2d-forward");
  EXPECT_EQ(slot_kinds(passes()[0]), "rrrrrw");
  // The record puts width before height, 40 then 20, the reverse of their order in Shape.
  EXPECT_EQ(words_at(passes()[0], 0), (std::vector<std::uint32_t>{40, 20, 4, 7, 3, 2, 0, 0}));
  // The slope travels as the raw bits of a float in an integer word, so the comparison is exact.
  EXPECT_EQ(words_at(passes()[0], 1), (std::vector<std::uint32_t>{std::bit_cast<std::uint32_t>(0.25f), 0, 0, 0}));
  // The x and y counts fit tiles of 16 pixels: 40 / 16 rounds up to 3 and 20 / 16 to 2.
  EXPECT_EQ(groups_of(passes()[0]), (std::array<std::uint32_t, 3>{3, 2, 2})) << "out_features 3: two steps in z";

  EXPECT_DEATH(conv.forward({shape, inputs, {}, output.output, {}}, pipelines, graph), "parameter 0 is missing");
  // Differs from the accepted shape in its layout alone, so the refusal comes from the layout
  // check and not from an extent.
  const Shape nhwc{2, 20, 40, 4, TensorLayout::NHWC};
  EXPECT_DEATH(conv.forward({nhwc, inputs, {}, output.output, parameter_list}, pipelines, graph),
               "must be NCHW with 4 channels");
  // Creating a training output works, as shown above; it is the training passes that stop.
  EXPECT_DEATH(conv.forward_training(io, pipelines, graph), "not yet implemented");
  EXPECT_DEATH(conv.backward(io, pipelines, graph), "not yet implemented");
}

TEST_F(ImageLayersTest, PoolingSizesLogUnfittingStridesAndRefuseWhatCannotFit) {
  auto& logs = tavik_foundation::testing::capture_logs();
  // The capture is shared, so entries left by earlier code would spoil the counts below.
  logs.clear();
  const Pool2D pool(2, 2, 0, PoolOp::Average);
  // (8 - 2) / 2 + 1 = 4 in both directions, with nothing left over.
  EXPECT_EQ(pool.output_shape({1, 8, 8, 3, TensorLayout::NCHW}), (Shape{1, 4, 4, 3, TensorLayout::NCHW}));
  EXPECT_TRUE(logs.records().empty());
  // In height, 3 - 2 = 1 does not divide by the stride of 2, so the division drops the rest and
  // gives 0 + 1 = 1. The mismatch is logged as an error but a shape is still returned. The width
  // of 8 fits, hence a single record.
  EXPECT_EQ(pool.output_shape({1, 3, 8, 3, TensorLayout::NCHW}).h, 1u);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].target, "tavik_nn::nn::pool2d");
  EXPECT_EQ(logs.records()[0].message, "Invalid kernel, stride and padding combination!");
  EXPECT_EQ(logs.records()[0].level, tavik_foundation::log::Level::Error);

  // The output size divides by the stride, so zero has to be stopped first.
  EXPECT_DEATH(Pool2D(2, 0, 0, PoolOp::Max).output_shape({1, 8, 8, 3, TensorLayout::NCHW}),
               "stride must be at least 1");
  EXPECT_DEATH(Pool2D(9, 1, 0, PoolOp::Max).output_shape({1, 8, 8, 3, TensorLayout::NCHW}),
               "a kernel of 9 does not fit an input of 8×8");
  EXPECT_DEATH(Pool2D(0, 1, 0, PoolOp::Max).output_shape({1, 8, 8, 3, TensorLayout::NCHW}), "a kernel of 0");

  const Shape shape{3, 10, 12, 5, TensorLayout::NCHW};
  const Pool2D max_pool(3, 1, 1, PoolOp::Max);
  const LayerOutput output = max_pool.inference_output(shape, graph);
  EXPECT_EQ(output.output.name(), "forward_output (pool2d)");
  EXPECT_EQ(output.output.shape, (Shape{3, 8, 10, 5, TensorLayout::NCHW}));
  const Tensor input = Tensor::create(graph, "x", shape, false);
  const Tensor* inputs[] = {&input};
  const LayerIo io{shape, inputs, {}, output.output, {}};
  max_pool.forward(io, pipelines, graph);
  ASSERT_EQ(pass_names(), (std::vector<std::string>{"pool2d-forward"}));
  EXPECT_EQ(slot_kinds(passes()[0]), "rrw");
  // The output's width and height, 10 and 8, lead the record, and the input's, 12 and 10, follow
  // near its end.
  EXPECT_EQ(words_at(passes()[0], 0), (std::vector<std::uint32_t>{10, 8, 5, 3, 1, 1, 0, 12, 10, 3}));
  // Channels do not enter the count: 3 * 8 * 10 = 240 pixels, whatever the 5 channels.
  EXPECT_EQ(groups_of(passes()[0]), (std::array<std::uint32_t, 3>{2, 1, 1})) << "240 pixels in groups of 128";
  EXPECT_DEATH(max_pool.forward_training(io, pipelines, graph), "not yet implemented");
  EXPECT_DEATH(max_pool.backward(io, pipelines, graph), "not yet implemented");
}

TEST_F(ImageLayersTest, SlicesShrinkOneAxisAndHalveChannelRanges) {
  struct Case {
    const char* what;
    Shape input;
    SliceOp slice;
    Shape output;
    // Axis, start, length and the slice's fourth value. On the channel axis start and length are
    // both halved; on the others they are plain.
    std::array<std::uint32_t, 4> record;
  };
  const TensorLayout nchw = TensorLayout::NCHW, nhwc = TensorLayout::NHWC;
  // In the first case channels 2 to 6 give start 2 / 2 = 1 and length 4 / 2 = 2. In the second the
  // end of 9 is cut to the height of 5, so the length is 5 - 1 = 4. Which axis means channels
  // depends on the layout: 1 for NCHW, 3 for NHWC.
  const Case cases[] = {
      {"NCHW channels", {1, 4, 4, 8, nchw}, {1, 2, 6, 1}, {1, 4, 4, 4, nchw}, {1, 1, 2, 1}},
      {"end beyond the extent", {1, 5, 4, 8, nchw}, {2, 1, 9, 1}, {1, 4, 4, 8, nchw}, {2, 1, 4, 1}},
      {"NHWC channels", {1, 2, 3, 10, nhwc}, {3, 4, 10, 1}, {1, 2, 3, 6, nhwc}, {3, 2, 3, 1}},
      {"NHWC axis 1 is h", {2, 6, 3, 4, nhwc}, {1, 0, 2, 1}, {2, 2, 3, 4, nhwc}, {1, 0, 2, 1}},
      {"batch", {4, 2, 2, 2, nchw}, {0, 3, 4, 1}, {1, 2, 2, 2, nchw}, {0, 3, 1, 1}},
      {"high axes are w", {1, 2, 9, 2, nchw}, {7, 3, 5, 2}, {1, 2, 2, 2, nchw}, {7, 3, 2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.slice.output_shape(c.input), c.output) << c.what;
    const LayerOutput output = c.slice.inference_output(c.input, graph);
    EXPECT_EQ(output.output.name(), "forward_output (Slice)");
    const Tensor input = Tensor::create(graph, "x", c.input, false);
    const Tensor* inputs[] = {&input};
    c.slice.forward({c.input, inputs, {}, output.output, {}}, pipelines, graph);
    // Passes add up over the cases, so the newest is at the back, and back() needs a list that is
    // not empty.
    ASSERT_FALSE(passes().empty());
    EXPECT_EQ(passes().back().name.view(), "slice forward");
    EXPECT_EQ(pipeline_of(passes().back()), "slice-forward");
    EXPECT_EQ(slot_kinds(passes().back()), "ccrecwe") << c.what << ": an inference output has no gradient";
    const std::vector<std::uint32_t> record = words_at(passes().back(), 0);
    EXPECT_EQ(record, (std::vector<std::uint32_t>(c.record.begin(), c.record.end()))) << c.what;
    // Rounds up to groups of 256 elements: the 128 elements of the second case give (128 + 255) /
    // 256 = 1.
    EXPECT_EQ(groups_of(passes().back())[0], (c.output.element_count() + 255) / 256) << c.what;
  }
}

TEST_F(ImageLayersTest, SlicesOutsideTheirLimitsAndTrainingStop) {
  const Shape shape{1, 4, 4, 8, TensorLayout::NCHW};
  // An empty range, with start equal to end, is refused.
  EXPECT_DEATH(SliceOp(1, 4, 4, 1).output_shape(shape), "assertion failed: self.end > self.start");
  // Channel 7 is the last one. Cutting the end of 9 to 8 would leave nothing to copy, so the start
  // is checked against the extent.
  EXPECT_DEATH(SliceOp(1, 8, 9, 1).output_shape(shape), "start 8 lies beyond the axis extent 8");
  // output_shape accepts an odd start, as its use below shows. forward refuses it, since the
  // record stores half the start and 3 has no whole half.
  const SliceOp odd(1, 3, 7, 1);
  const Tensor input = Tensor::create(graph, "x", shape, false);
  const Tensor output = Tensor::create(graph, "y", odd.output_shape(shape), false);
  const Tensor* inputs[] = {&input};
  EXPECT_DEATH(odd.forward({shape, inputs, {}, output, {}}, pipelines, graph), "starts at an even channel, not 3");
  // Unlike the convolution, a slice already stops when asked for a training output.
  EXPECT_DEATH(odd.training_output(shape, graph), "not yet implemented: backward not supported");
  EXPECT_DEATH(odd.backward({shape, inputs, {}, output, {}}, pipelines, graph),
               "not yet implemented: backward not supported");
}

}  // namespace
}  // namespace tavik_nn
