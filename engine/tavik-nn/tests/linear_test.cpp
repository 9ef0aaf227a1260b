// The linear layer and random initialisation on a recording graph: pass
// lists, bindings, group counts, kernel choice and seeds.
#include "tavik_nn/linear.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <optional>
#include <string>

#include "recording.hpp"
#include "tavik_nn/random_init.hpp"

namespace tavik_nn {
namespace {

using testing::Features;
using testing::RecordingTest;

// Checks the linear layer and the random initialisation by what they record: which passes, in what
// order, with which constants and group counts. The helper record_backward creates the tensors for
// a layer, and its two flags decide which gradients exist and so which passes appear. Passes pile
// up in the fixture's graph, and pass_names lists all of them, so tests that record several times
// swap in a fresh graph first. The last tests leave the layer and look at seeds and at the
// constants of the initialisation methods.
class LinearLayerTest : public RecordingTest {
 protected:
  // Records the layer's backward pass over a batch; returns the pass names.
  std::vector<std::string> record_backward(const LinearLayer& layer, std::uint32_t batch, bool input_grad,
                                           bool output_grad) {
    const Tensor input = Tensor::create(graph, "input", feature_shape(batch, layer.in_features), input_grad);
    const Tensor output = Tensor::create(graph, "output", layer.output_shape(input.shape), output_grad);
    const std::vector<Tensor> parameters = layer.create_parameters(graph);
    const std::vector<const Tensor*> parameter_list = pointers(parameters);
    const Tensor* inputs[] = {&input};
    // The empty braces are the intermediates: backward needs none for this layer.
    layer.backward({input.shape, inputs, {}, output, parameter_list}, pipelines, graph);
    return pass_names();
  }
};

TEST_F(LinearLayerTest, ForwardFoldsBatchTilesBeyond1024IntoZ) {
  struct Case {
    std::uint32_t out_features;
    std::uint32_t batch;
    LinearLayerGroups groups;
  };
  // A group covers 32 output features by 32 samples, both rounded up: 65 features and 33 samples
  // give 3 by 2. 32768 samples are exactly 1024 tiles and still fit in y, while one more sample
  // makes 1025 tiles and a second layer in z.
  const Case cases[] = {
      {64, 32, {2, 1, 1}},       {65, 33, {3, 2, 1}}, {32, 32768, {1, 1024, 1}},
      {32, 32769, {1, 1024, 2}}, {16, 1, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinearLayer(8, c.out_features, false).forward_groups(c.batch), c.groups) << c.batch;
  }
}

TEST_F(LinearLayerTest, ForwardBindsConstantsInputWeightsBiasAndOutput) {
  for (const bool bias : {true, false}) {
    tavik_render_graph::RenderGraph fresh{tavik_render_graph::RenderGraphPersistentStore(device)};
    // After the swap, fresh holds the earlier graph and destroys it at the end of the iteration.
    // Without it, the second round would count the passes of the first as well.
    std::swap(graph, fresh);
    const LinearLayer layer(16, 8, bias);
    const Tensor input = Tensor::create(graph, "input", feature_shape(100, 16), false);
    const LayerOutput output = layer.inference_output(input.shape, graph);
    EXPECT_EQ(output.output.name(), "forward_output (linear)");
    EXPECT_FALSE(output.output.grad.has_value());
    const std::vector<Tensor> parameters = layer.create_parameters(graph);
    ASSERT_EQ(parameters.size(), bias ? 2u : 1u);
    EXPECT_EQ(parameters[0].name(), "w");
    // The weights have one row per output feature and one column per input feature, so the 16 to 8
    // layer has an 8 by 16 matrix.
    EXPECT_EQ(parameters[0].shape, feature_shape(8, 16));
    if (bias) {
      EXPECT_EQ(parameters[1].shape, feature_shape(1, 8));
    }
    const std::vector<const Tensor*> parameter_list = pointers(parameters);
    const Tensor* inputs[] = {&input};
    layer.forward({input.shape, inputs, {}, output.output, parameter_list}, pipelines, graph);
    ASSERT_EQ(passes().size(), 1u);
    const auto& pass = passes()[0];
    EXPECT_EQ(pass.name.view(), "linear-forward");
    EXPECT_EQ(pipeline_of(pass), "linear-forward");
    // The letter e marks an empty slot. A layer without bias leaves slot 3 empty instead of moving
    // the output forward, so the output is in slot 4 either way.
    EXPECT_EQ(slot_kinds(pass), bias ? "rrrrw" : "rrrew") << "bias " << bias;
    // The constants are samples, input features and output features. They are bound as a read
    // buffer here, which is why slot 0 shows r and not c.
    EXPECT_EQ(words_at(pass, 0), (std::vector<std::uint32_t>{100, 16, 8}));
    // 8 output features fit in one tile of 32, and 100 samples need four.
    EXPECT_EQ(groups_of(pass), (std::array<std::uint32_t, 3>{1, 4, 1}));
    EXPECT_EQ(pipelines.requested_features.back(), Features::None)
        << "without a configuration the cooperative-matrix permutation is not taken";
  }
}

TEST_F(LinearLayerTest, IndirectForwardTilesTheCountedSamples) {
  const LinearLayer layer(16, 40, true);
  const Tensor input = Tensor::create(graph, "input", feature_shape(100, 16), false);
  const LayerOutput output = layer.inference_output(input.shape, graph);
  const std::vector<Tensor> parameters = layer.create_parameters(graph);
  const std::vector<const Tensor*> parameter_list = pointers(parameters);
  const Tensor* inputs[] = {&input};
  // The count of 50 sits in the fourth word, hence the byte offset 12 passed below. It shows up in
  // no constant, since recording sees the buffer and not its content.
  const std::uint32_t counter_words[] = {0, 0, 0, 50};
  const tavik_render_graph::RenderGraphBuffer counter = graph.create_buffer_from_data(
      "counter", tavik_render_backend_api::MemoryLocation::CpuToGpu, tavik_render_backend_api::BufferUsage::Storage,
      std::span<const std::uint32_t>(counter_words));
  layer.forward_indirect({input.shape, inputs, {}, output.output, parameter_list}, {counter, 12}, pipelines, graph);
  ASSERT_EQ(pass_names(), (std::vector<std::string>{"Gen Indirect Tiled Args", "linear"}));
  const auto& gen = passes()[0];
  EXPECT_EQ(pipeline_of(gen), "gen-indirect-tiled-args");
  EXPECT_EQ(slot_kinds(gen), "crw");
  EXPECT_EQ(words_at(gen, 0), (std::vector<std::uint32_t>{40, 12, 100}))
      << "output features, the counter's byte offset and the samples the tensors hold";
  EXPECT_EQ(groups_of(gen), (std::array<std::uint32_t, 3>{1, 1, 1}));
  const auto& pass = passes()[1];
  EXPECT_EQ(slot_kinds(pass), "rrrrw") << "bound as the direct pass";
  EXPECT_EQ(words_at(pass, 0), (std::vector<std::uint32_t>{100, 16, 40})) << "the input's batch, the upper bound";
  const auto* indirect = std::get_if<tavik_render_graph::pass_kind::DispatchIndirect>(&pass.kind);
  ASSERT_NE(indirect, nullptr);
  EXPECT_EQ(indirect->pipeline->name(), "linear-forward");
  // Slot 2 of the first pass is the buffer it writes. The dispatch has to take its arguments from
  // that same buffer, so the two passes cannot change places.
  EXPECT_EQ(indirect->args.index, index_at(gen, 2));
  EXPECT_EQ(pipelines.requested_features.back(), Features::None) << "the permutation of the direct pass";
}

TEST_F(LinearLayerTest, BackwardRecordsTransposesThenEachWantedGradient) {
  // Asks for both gradients on a layer with bias, the longest list of passes. The two transposes
  // stand ahead of the gradient passes.
  EXPECT_EQ(
      record_backward(LinearLayer(64, 64, true), 100, true, true),
      (std::vector<std::string>{"linear-transpose-input", "linear-transpose-output-grad",
                                "linear-backward-weight-small", "linear-backward-input", "linear-backward-bias"}));
  const auto& small = passes()[2];
  // The order of the constants differs between passes: this kernel takes the feature counts first
  // and the samples last, while the transposes and the bias pass start with the samples.
  EXPECT_EQ(words_at(small, 0), (std::vector<std::uint32_t>{64, 64, 100}));
  EXPECT_EQ(groups_of(small), (std::array<std::uint32_t, 3>{32, 32, 1}));
  EXPECT_EQ(slot_kinds(passes()[0]), "crerw");
  EXPECT_EQ(words_at(passes()[0], 0), (std::vector<std::uint32_t>{100, 64, 0}));
  EXPECT_EQ(groups_of(passes()[0]), (std::array<std::uint32_t, 3>{2, 1, 1}));
  // The input gradient is tiled by 32 in both directions: 64 features give 2 groups and 100
  // samples give 4.
  EXPECT_EQ(groups_of(passes()[3]), (std::array<std::uint32_t, 3>{2, 4, 1}));
  EXPECT_EQ(words_at(passes()[4], 0), (std::vector<std::uint32_t>{100, 64}));
  EXPECT_EQ(groups_of(passes()[4]), (std::array<std::uint32_t, 3>{32, 1, 1}));
}

TEST_F(LinearLayerTest, WeightGradientKernelFollowsTheLayerSize) {
  struct Case {
    std::uint32_t in, out;
    const char* kernel;
  };
  // The small kernel is used while both sides are at most 64. One feature more on either side is
  // enough to select the general one.
  const Case cases[] = {
      {64, 64, "linear-backward-weight-small"}, {65, 64, "linear-backward-weight"}, {64, 65, "linear-backward-weight"}};
  for (const Case& c : cases) {
    tavik_render_graph::RenderGraph fresh{tavik_render_graph::RenderGraphPersistentStore(device)};
    std::swap(graph, fresh);
    const std::vector<std::string> names = record_backward(LinearLayer(c.in, c.out, false), 40, false, true);
    // Without an input gradient and without bias, three passes remain: the two transposes and the
    // weight kernel at index 2.
    ASSERT_EQ(names.size(), 3u) << c.in << "x" << c.out;
    EXPECT_EQ(names[2], c.kernel) << c.in << "x" << c.out;
  }
  // The graph still holds the last case, 64 inputs, 65 outputs and 40 samples. The general kernel
  // takes them as outputs, samples and inputs, and its groups are 64 / 32 = 2 by 65 / 32 rounded
  // up to 3.
  const auto& large = passes()[2];
  EXPECT_EQ(words_at(large, 0), (std::vector<std::uint32_t>{65, 40, 64}));
  EXPECT_EQ(slot_kinds(large), "rrrew");
  EXPECT_EQ(groups_of(large), (std::array<std::uint32_t, 3>{2, 3, 1}));
}

TEST_F(LinearLayerTest, BackwardRecordsNothingWithoutAnOutputGradientAndNoBiasPassWithoutBias) {
  // The output gradient is where backward starts from. Without it not even the wanted input
  // gradient is recorded.
  EXPECT_TRUE(record_backward(LinearLayer(8, 8, true), 10, true, false).empty());
  tavik_render_graph::RenderGraph fresh{tavik_render_graph::RenderGraphPersistentStore(device)};
  std::swap(graph, fresh);
  const auto names = record_backward(LinearLayer(8, 8, false), 10, false, true);
  EXPECT_EQ(names, (std::vector<std::string>{"linear-transpose-input", "linear-transpose-output-grad",
                                             "linear-backward-weight-small"}));
}

// An input of another width would make the kernels read past the input's rows
// (narrower) or the weights' (wider): the layer names the mismatch, and its
// passes stop on it before recording anything.
TEST_F(LinearLayerTest, AnInputOfAnotherWidthIsRefused) {
  const LinearLayer layer(16, 8, true);
  struct Case {
    std::uint32_t width;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {16, std::nullopt},
      {12, "linear: the input must have 16 features, found Shape { n: 1, h: 1, w: 100, c: 12, layout: NHWC }"},
      {32, "linear: the input must have 16 features, found Shape { n: 1, h: 1, w: 100, c: 32, layout: NHWC }"},
  };
  for (const Case& c : cases) EXPECT_EQ(layer.input_error(feature_shape(100, c.width)), c.error) << c.width;

  // Only the input is too narrow; the output and the parameters fit the layer, so nothing else can
  // cause the refusal.
  const Tensor narrow = Tensor::create(graph, "input", feature_shape(100, 12), true);
  const Tensor output = Tensor::create(graph, "output", feature_shape(100, 8), true);
  const std::vector<Tensor> parameters = layer.create_parameters(graph);
  const std::vector<const Tensor*> parameter_list = pointers(parameters);
  const Tensor* inputs[] = {&narrow};
  const LayerIo io{narrow.shape, inputs, {}, output, parameter_list};
  // This shape has the right 16 features while the tensor passed with it has 12. Checking only the
  // described shape would let the narrow tensor through.
  const Shape claimed = feature_shape(100, 16);
  const LayerIo misdescribed{claimed, inputs, {}, output, parameter_list};
  // Used as a regular expression: the dot and star skip the part of the shape text between the
  // common beginning and the channel count.
  constexpr const char* kRefusal = "linear: the input must have 16 features, found .* c: 12";
  EXPECT_DEATH(layer.forward(io, pipelines, graph), kRefusal);
  EXPECT_DEATH(layer.forward(misdescribed, pipelines, graph), kRefusal) << "the tensor itself is checked";
  EXPECT_DEATH(layer.backward(io, pipelines, graph), kRefusal);
  EXPECT_DEATH((void)layer.output_shape(narrow.shape), kRefusal);
  EXPECT_TRUE(passes().empty());
}

TEST_F(LinearLayerTest, InitialisationDrawsWithinTheInverseRootOfTheFanIn) {
  const LinearLayer layer(256, 64, true);
  const std::vector<Tensor> parameters = layer.create_parameters(graph);
  layer.init_parameters(pointers(parameters), graph, pipelines);
  ASSERT_EQ(pass_names(), (std::vector<std::string>{"Uniform_forward", "Uniform_forward"}));
  for (const auto& pass : passes()) {
    EXPECT_EQ(pipeline_of(pass), "random_init");
    const auto floats = words_at<float>(pass, 0);
    ASSERT_EQ(floats.size(), 8u);
    // 256 input features give 1 / sqrt(256) = 0.0625, which is exact in binary and allows plain
    // equality. Words 4 and 5 are the lower and upper end of the range, and the bias uses the same
    // range as the weights. The integer words of the record mean nothing when read as floats.
    EXPECT_EQ(floats[4], -0.0625f);
    EXPECT_EQ(floats[5], 0.0625f);
  }
  EXPECT_EQ(words_at(passes()[0], 0)[2], 64u) << "w is 1×1×64×256";
  // 64 * 256 = 16384 weights in groups of 256 make 64 groups.
  EXPECT_EQ(groups_of(passes()[0]), (std::array<std::uint32_t, 3>{64, 1, 1}));
}

TEST_F(LinearLayerTest, SeedsWithoutAnExplicitOneAdvanceTheCounterByTheGroupCount) {
  const Tensor a = Tensor::create(graph, "a", feature_shape(1000, 1), false);
  random_init_tensor(RandomInit::Normal, a, graph, pipelines, 0.0f, 1.0f, std::nullopt);
  random_init_tensor(RandomInit::Normal, a, graph, pipelines, 0.0f, 1.0f, std::nullopt);
  // The explicit seed has to reach the constants as given, without mixing; the two calls above
  // take theirs from the counter.
  random_init_tensor(RandomInit::Normal, a, graph, pipelines, 0.0f, 1.0f, 12345u);
  ASSERT_EQ(passes().size(), 3u);
  const std::uint32_t first = words_at(passes()[0], 0)[7];
  const std::uint32_t second = words_at(passes()[1], 0)[7];
  EXPECT_EQ(words_at(passes()[2], 0)[7], 12345u);
  // Find v from the first seed: the mix is a bijection only in practice, so search near the counter.
  bool found = false;
  // The test does not know the counter's value, so it tries those below 2^20 = 1048576 until one
  // mixes to the first seed. A counter beyond that bound would leave found false and fail the
  // test.
  for (std::uint32_t v = 0; v < 1u << 20 && !found; ++v) {
    if (mix_random_init_seed(v) == first) {
      found = true;
      EXPECT_EQ(second, mix_random_init_seed(v + 4)) << "1000 elements are 4 groups of 256";
    }
  }
  EXPECT_TRUE(found);
  // Works out the last steps of the mix for input 1 by hand. 73244475 shifted right by 16 is 1117,
  // the sum is 73245592, and that is combined by exclusive or with itself shifted right by 5,
  // 2288924.
  EXPECT_EQ(mix_random_init_seed(1), [] {
    std::uint32_t v = 73244475u;
    v = v + (v >> 16);
    return v ^ (v >> 5);
  }());
}

TEST(RandomInitConstantsTest, XavierMethodsTakeTheirSpreadFromTheFan) {
  struct Case {
    Shape shape;
    float fan;
  };
  // The fans follow from the shapes with leading ones left out: first plus last axis, times the
  // axes between. That gives 64 + 32 = 96, (3 + 2) * 4 = 20 and (2 + 5) * 3 * 4 = 84.
  const Case cases[] = {
      {feature_shape(64, 32), 96.0f},
      {{1, 3, 4, 2, TensorLayout::NHWC}, 20.0f},
      {{2, 3, 4, 5, TensorLayout::NHWC}, 84.0f},
  };
  for (const Case& c : cases) {
    // The 5 and 6 must not show up in the result: this method sets the mean to 0 and derives the
    // deviation from the fan.
    const RandomInitConstants constants = random_init_constants(RandomInit::XavierNormal, c.shape, 5.0f, 6.0f, 1);
    EXPECT_EQ(constants.p0, 0.0f);
    EXPECT_FLOAT_EQ(constants.p1, std::sqrt(2.0f / c.fan)) << debug_text(c.shape);
    EXPECT_EQ(constants.method, 3u);
  }
  // Shape fields are listed as n, h, w, c whatever the layout, while the constants follow the
  // layout. With channels second, {2, 3, 4, 5} becomes 2, 5, 3, 4. The uniform method, unlike the
  // Xavier one, passes the caller's bound through.
  const RandomInitConstants nchw =
      random_init_constants(RandomInit::Uniform, {2, 3, 4, 5, TensorLayout::NCHW}, -1.0f, 1.0f, 9);
  EXPECT_EQ((std::array<std::uint32_t, 4>{nchw.d0, nchw.d1, nchw.d2, nchw.d3}),
            (std::array<std::uint32_t, 4>{2, 5, 3, 4}));
  EXPECT_EQ(nchw.p0, -1.0f);
}

}  // namespace
}  // namespace tavik_nn
