// The fused MLP on a recording graph over the back end's fake device: limits,
// shapes, parameters and intermediates, each backend's pass list and bindings,
// and the fallback from cooperative backends the device does not report.
#include "tavik_nn/fused_mlp.hpp"

#include <gtest/gtest.h>

#include "recording.hpp"
#include "tavik_foundation/testing/log_capture.hpp"

namespace tavik_nn {
namespace {

namespace api = tavik_render_backend_api;
namespace rg = tavik_render_graph;
using testing::RecordingTest;

// A device that reports the cooperative features a test gives it and lays
// converted matrices out as 64-byte-aligned row-major blocks.
class CooperativeDevice final : public tavik_render_graph::testing::TestDevice {
 public:
  // Reports no cooperative support until a test sets it, and can be changed at any point, since
  // capabilities() returns this very object.
  api::DeviceCapabilities reported;
  const api::DeviceCapabilities& capabilities() const override { return reported; }
  api::MatrixDstDesc linear_algebra_matrix_layout(std::uint32_t rows, std::uint32_t columns,
                                                  api::LinearAlgebraDataType data_type,
                                                  api::LinearAlgebraMatrixLayout layout) override {
    // Two bytes per element, rounded up to the next multiple of 64: 5 x 16 elements need 160 bytes
    // and get 192. The size is the same whichever layout is asked for; data type and layout are
    // just passed through to the descriptor.
    const std::uint32_t size = (rows * columns * 2 + 63) / 64 * 64;
    return {data_type, layout, size, columns * 2, rows, columns};
  }
};

// Only m varies between the variants used here, so it alone decides which one the device supports.
api::CooperativeMatrixConfig config_of(std::uint32_t m) { return {.m = m, .n = 16, .k = 16}; }

FusedMlpConfig config(std::uint32_t in, std::uint32_t hidden_layers, std::uint32_t out, HiddenFeatures hidden,
                      OutputPadding stride = OutputPadding::None) {
  return {.backend = ScalarBackend{},
          .activation = UnaryOp(UnaryKind::ReLU),
          .out_activation = UnaryOp(UnaryKind::Exp),
          .hidden_features = hidden,
          .in_features = in,
          .hidden_layers = hidden_layers,
          .out_features = out,
          .stride = stride};
}

// Adds a device with adjustable cooperative support to the recording fixture, along with a helper
// that records a whole training step. Each test chooses which device FusedMlp::create consults;
// the passes land in the same graph either way.
class FusedMlpTest : public RecordingTest {
 protected:
  // Cooperative pipelines are named by the configuration, so those the tests dispatch have to be
  // registered next to the fixture's own. A name that is configured but not dispatched, such as
  // "vi", needs no entry.
  FusedMlpTest() { caller_pipelines.insert(caller_pipelines.end(), {"coopvec-inference", "c-inf", "vt", "vb"}); }
  CooperativeDevice cooperative;

  struct Recorded {
    std::vector<Tensor> parameters;
    LayerOutput output;
  };
  // Records training forward and backward of `mlp` over `batch` elements.
  Recorded record_training(const FusedMlp& mlp, std::uint32_t batch) {
    const Tensor input = Tensor::create(graph, "input", feature_shape(batch, mlp.in_features), true);
    Recorded recorded{mlp.create_parameters(graph), mlp.training_output(input.shape, graph)};
    const std::vector<const Tensor*> parameters = pointers(recorded.parameters);
    const Tensor* inputs[] = {&input};
    const LayerIo io{input.shape, inputs, recorded.output.intermediates, recorded.output.output, parameters};
    mlp.forward_training(io, pipelines, graph);
    mlp.backward(io, pipelines, graph);
    return recorded;
  }
};

TEST_F(FusedMlpTest, LimitsOfLayersWidthsAndOutputs) {
  // The layer count is the hidden layers plus an input and an output layer, 5 + 2 = 7. That is the
  // most create accepts: the limit in the message below is exclusive, so 6 hidden layers, making
  // 8, already stop.
  EXPECT_EQ(FusedMlp::create(config(8, 5, 4, HiddenFeatures::Size32), device).layer_count(), 7u);
  EXPECT_DEATH(FusedMlp::create(config(8, 6, 4, HiddenFeatures::Size32), device), "Exceeded max amount of layers 8");
  EXPECT_DEATH(FusedMlp::create(config(8, 1, 40, HiddenFeatures::Size32), device),
               "out_features 40 must be <= than hidden_features Size32");
  EXPECT_DEATH(FusedMlp::validate_hidden_features(48), "Hidden features size 48 is invalid. Must be 16, 32, or 64");
  EXPECT_EQ(FusedMlp::validate_hidden_features(64), 64u);
  // An enum class can hold a value it does not list, so create has to check the width at run time
  // as well.
  EXPECT_DEATH(FusedMlp::create(config(8, 1, 4, static_cast<HiddenFeatures>(48)), device),
               "Hidden features size 48 is invalid");
}

TEST_F(FusedMlpTest, PaddedOutputsAndParameters) {
  // With Pad16 the three outputs take up 16 columns; Pad8 below gives 8, and no padding leaves 3.
  const FusedMlp mlp = FusedMlp::create(config(5, 2, 3, HiddenFeatures::Size32, OutputPadding::Pad16), device);
  EXPECT_EQ(mlp.output_shape(feature_shape(100, 5)), feature_shape(100, 16));
  EXPECT_EQ(FusedMlp::create(config(5, 2, 3, HiddenFeatures::Size32, OutputPadding::Pad8), device).padded_out(), 8u);
  EXPECT_EQ(FusedMlp::create(config(5, 2, 3, HiddenFeatures::Size32), device).padded_out(), 3u);
  const std::vector<Tensor> parameters = mlp.create_parameters(graph);
  // One weight matrix per layer: input, two hidden, output.
  ASSERT_EQ(parameters.size(), 4u);
  EXPECT_EQ(parameters[0].name(), "in_weights");
  // Rows are the layer's outputs and columns its inputs.
  EXPECT_EQ(parameters[0].shape, feature_shape(32, 5));
  EXPECT_EQ(parameters[1].name(), "hidden_weights");
  EXPECT_EQ(parameters[3].name(), "out_weights");
  // The last matrix has the 16 padded rows, while linear_layers[3] below keeps the true output
  // count of 3.
  EXPECT_EQ(parameters[3].shape, feature_shape(16, 32));
  EXPECT_EQ(mlp.trainable_parameters(pointers(parameters)).size(), 4u);
  ASSERT_EQ(mlp.linear_layers.size(), 4u);
  EXPECT_EQ(mlp.linear_layers[3].out_features, 3u);
  EXPECT_FALSE(mlp.linear_layers[0].bias);
  // Batch, then 5 inputs, 3 outputs, 2 hidden layers of width 32, ReLU as 1, Exp as 18, and the
  // padded width 16. The recorded training pass further down carries its words in the same order.
  const FusedMlpConstants constants = mlp.constants(feature_shape(100, 5));
  EXPECT_EQ((std::array<std::uint32_t, 8>{constants.batch, constants.in_features, constants.out_features,
                                          constants.hidden_layers, constants.hidden_features, constants.activation,
                                          constants.out_activation, constants.padded_out}),
            (std::array<std::uint32_t, 8>{100, 5, 3, 2, 32, 1, 18, 16}));
}

TEST_F(FusedMlpTest, InitialisationFollowsEachLinearLayer) {
  const FusedMlp mlp = FusedMlp::create(config(16, 1, 4, HiddenFeatures::Size64), device);
  const std::vector<Tensor> parameters = mlp.create_parameters(graph);
  mlp.init_parameters(pointers(parameters), graph, pipelines);
  // One pass for each of the three weight matrices; the layers have no bias to initialise.
  ASSERT_EQ(passes().size(), 3u);
  // The sixth word of the inline constants, read as a float, follows the number of inputs of the
  // layer: 16 for the first, 64 for the next.
  EXPECT_EQ(words_at<float>(passes()[0], 0)[5], 0.25f) << "1/sqrt(16)";
  EXPECT_EQ(words_at<float>(passes()[1], 0)[5], 0.125f) << "1/sqrt(64)";
}

TEST_F(FusedMlpTest, ScalarPassesBindEightSlotListsAndWeightGradientsRunLastLayerFirst) {
  // One hidden layer gives L = 3 layers, and 65 rows are one more than a group of 64 handles,
  // which makes the rounding visible.
  const FusedMlp mlp = FusedMlp::create(config(5, 1, 3, HiddenFeatures::Size32, OutputPadding::Pad16), device);
  const Recorded recorded = record_training(mlp, 65);
  // 2 * L + 1 = 7 tensors: 0 to 2 are the layers' outputs with gradients, 3 to 5 the transposed
  // activations, and 6 is the transposed input.
  ASSERT_EQ(recorded.output.intermediates.size(), 7u);
  EXPECT_EQ(recorded.output.output.name(), "training_forward_output (fused_mlp)");
  EXPECT_EQ(recorded.output.intermediates[0].name(), "linear_intermediate");
  EXPECT_EQ(recorded.output.intermediates[2].shape, feature_shape(65, 3));
  EXPECT_TRUE(recorded.output.intermediates[2].grad.has_value());
  EXPECT_EQ(recorded.output.intermediates[3].name(), "transposed_activation_intermediate");
  EXPECT_FALSE(recorded.output.intermediates[3].grad.has_value());
  EXPECT_EQ(recorded.output.intermediates[6].name(), "input_transposed");
  EXPECT_EQ(recorded.output.intermediates[6].shape, feature_shape(65, 5));

  // The backward pass comes first because the three weight passes, one per layer, read the
  // gradients of the intermediates.
  EXPECT_EQ(pass_names(), (std::vector<std::string>{"fused-mlp-forward-training", "fused-mlp-backward",
                                                    "linear-backward-weight-small", "linear-backward-weight-small",
                                                    "linear-backward-weight-small"}));
  const auto& forward = passes()[0];
  EXPECT_EQ(pipeline_of(forward), "fused-mlp-forward-training-32");
  // Each list takes eight slots, with unused ones left empty, so the slots after it stay in place
  // however many layers there are. Three layers fill three slots of the weight list and of both
  // intermediate lists.
  EXPECT_EQ(slot_kinds(forward), std::string("rrrr") + "rrreeeee" + "eeeeeeee" + "w" + "wwweeeee" + "wwweeeee" + "w");
  // 65 rows at 64 per group need 2 groups.
  EXPECT_EQ(groups_of(forward), (std::array<std::uint32_t, 3>{2, 1, 1}));
  EXPECT_EQ(words_at(forward, 0), (std::vector<std::uint32_t>{65, 5, 3, 1, 32, 1, 18, 16}));
  // Parameters of an activation; neither ReLU nor Exp has any, so the words are zero.
  EXPECT_EQ(words_at(forward, 2), (std::vector<std::uint32_t>{0, 0, 0, 0}));
  const auto& backward = passes()[1];
  EXPECT_EQ(pipeline_of(backward), "fused-mlp-backward-32");
  EXPECT_EQ(slot_kinds(backward),
            std::string("rrrr") + "rrreeeee" + "eeeeeeee" + "r" + "rrreeeee" + "r" + "w" + "wwweeeee");
  // Layer 2 first: its transposed input is intermediate L + 1, its gradient that of intermediate 2.
  const auto& last = passes()[2];
  EXPECT_EQ(words_at(last, 0), (std::vector<std::uint32_t>{32, 3, 65}));
  EXPECT_EQ(index_at(last, 1), recorded.output.intermediates[4].buffer(graph).index());
  EXPECT_EQ(index_at(last, 2), resolve(*recorded.output.intermediates[2].grad, graph).index());
  EXPECT_EQ(index_at(last, 3), resolve(*recorded.parameters[2].grad, graph).index());
  // Half of each extent, rounded up: 32 inputs give 16, 3 outputs give 2. The first layer below
  // gives 3 for 5 inputs and 16 for 32 outputs.
  EXPECT_EQ(groups_of(last), (std::array<std::uint32_t, 3>{16, 2, 1}));
  // Layer 0 comes last, and its input is the network's own, held transposed in intermediate 6.
  const auto& first = passes()[4];
  EXPECT_EQ(words_at(first, 0), (std::vector<std::uint32_t>{5, 32, 65}));
  EXPECT_EQ(index_at(first, 1), recorded.output.intermediates[6].buffer(graph).index());
  EXPECT_EQ(groups_of(first), (std::array<std::uint32_t, 3>{3, 16, 1}));

  const std::vector<const Tensor*> parameters = pointers(recorded.parameters);
  // Training code can call these two without asking which backend is in use.
  mlp.convert_weights(parameters, graph);
  mlp.convert_weight_gradients(parameters, graph);
  EXPECT_EQ(passes().size(), 5u) << "the scalar backend converts nothing";
}

TEST_F(FusedMlpTest, InferencePassPerBackend) {
  const Tensor input = Tensor::create(graph, "input", feature_shape(65, 8), false);
  const auto record = [&](const FusedMlp& mlp) {
    const std::vector<Tensor> parameters = mlp.create_parameters(graph);
    const LayerOutput output = mlp.inference_output(input.shape, graph);
    EXPECT_EQ(output.output.name(), "forward_output (fused_mlp)");
    const std::vector<const Tensor*> list = pointers(parameters);
    const Tensor* inputs[] = {&input};
    mlp.forward({input.shape, inputs, {}, output.output, list}, pipelines, graph);
    return passes().back().name.view();
  };
  // No hidden layers leaves two weight matrices, hence the two r in each weight list below.
  FusedMlpConfig scalar = config(8, 0, 4, HiddenFeatures::Size16);
  EXPECT_EQ(record(FusedMlp::create(scalar, device)), "fused-mlp-forward-inference");
  EXPECT_EQ(pipeline_of(passes().back()), "fused-mlp-forward-inference-16");
  EXPECT_EQ(slot_kinds(passes().back()), std::string("rrrr") + "rreeeeee" + "eeeeeeee" + "w" + "eeeeeeeee");
  EXPECT_EQ(groups_of(passes().back()), (std::array<std::uint32_t, 3>{2, 1, 1}));

  cooperative.reported.supports_cooperative_vector = true;
  FusedMlpConfig vectors = scalar;
  vectors.backend = CooperativeVectorsBackend{{"coopvec-inference", "coopvec-training", "coopvec-backward"}};
  const FusedMlp vector_mlp = FusedMlp::create(vectors, cooperative);
  ASSERT_TRUE(vector_mlp.dst_matrix_descs.has_value());
  // Two layers with two descriptors each: the first half describes the weights as they are
  // multiplied, the second half the gradients.
  ASSERT_EQ(vector_mlp.dst_matrix_descs->size(), 4u);
  EXPECT_EQ((*vector_mlp.dst_matrix_descs)[0].layout, api::LinearAlgebraMatrixLayout::MulOptimal);
  EXPECT_EQ((*vector_mlp.dst_matrix_descs)[3].layout, api::LinearAlgebraMatrixLayout::OuterProductOptimal);
  EXPECT_EQ((*vector_mlp.dst_matrix_descs)[1].rows, 4u);
  EXPECT_EQ(record(vector_mlp), "fused-mlp-forward-inference-coopvec");
  EXPECT_EQ(pipeline_of(passes().back()), "coopvec-inference");
  EXPECT_EQ(slot_kinds(passes().back()), std::string("rrrr") + "rreeeeee" + "w" + "eeeeeeee");
  // This backend handles 32 rows per group: 65 / 32 rounds up to 3.
  EXPECT_EQ(groups_of(passes().back()), (std::array<std::uint32_t, 3>{3, 1, 1}));

  cooperative.reported.supported_cooperative_matrix_configs = {config_of(32)};
  FusedMlpConfig matrices = scalar;
  // The order of the variants matters. The device supports m = 32 alone, so the first two are
  // passed over and the third is taken; at 20 rows per group, 65 rows need 4 groups.
  matrices.backend = CooperativeMatrixRequest{{{"a-inf", "a-train", "a-back", 16, config_of(8)},
                                               {"b-inf", "b-train", "b-back", 16, config_of(16)},
                                               {"c-inf", "c-train", "c-back", 20, config_of(32)}}};
  EXPECT_EQ(record(FusedMlp::create(matrices, cooperative)), "fused-mlp-forward-inference-coopmat");
  EXPECT_EQ(pipeline_of(passes().back()), "c-inf") << "the first supported variant";
  EXPECT_EQ(slot_kinds(passes().back()), std::string("rrrr") + "rreeeeee" + "w");
  EXPECT_EQ(groups_of(passes().back()), (std::array<std::uint32_t, 3>{4, 1, 1}));
}

TEST_F(FusedMlpTest, IndirectInferenceGroupsTheCountedRowsByEachBackendsRows) {
  cooperative.reported.supports_cooperative_vector = true;
  cooperative.reported.supported_cooperative_matrix_configs = {config_of(32)};
  FusedMlpConfig scalar = config(8, 0, 4, HiddenFeatures::Size16);
  FusedMlpConfig vectors = scalar;
  vectors.backend = CooperativeVectorsBackend{{"coopvec-inference", "coopvec-training", "coopvec-backward"}};
  FusedMlpConfig matrices = scalar;
  matrices.backend = CooperativeMatrixRequest{{{"c-inf", "c-train", "c-back", 20, config_of(32)}}};
  // What sets the backends apart: the pass, its pipeline, the rows one group handles and the slots
  // it binds.
  struct Case {
    FusedMlpConfig config;
    const char* pass;
    const char* pipeline;
    std::uint32_t rows;
    std::string slots;
  };
  const Case cases[] = {
      {scalar, "fused-mlp-forward-inference", "fused-mlp-forward-inference-16", 64,
       std::string("rrrr") + "rreeeeee" + "eeeeeeee" + "w" + "eeeeeeeee"},
      {vectors, "fused-mlp-forward-inference-coopvec", "coopvec-inference", 32,
       std::string("rrrr") + "rreeeeee" + "w" + "eeeeeeee"},
      {matrices, "fused-mlp-forward-inference-coopmat", "c-inf", 20, std::string("rrrr") + "rreeeeee" + "w"},
  };
  // The count is the second word, reached through the byte offset 4 passed to forward_indirect; an
  // offset of 0 would point at the leading 0 instead.
  const std::uint32_t counter_words[] = {0, 33};
  const rg::RenderGraphBuffer counter =
      graph.create_buffer_from_data("counter", api::MemoryLocation::CpuToGpu, api::BufferUsage::Storage,
                                    std::span<const std::uint32_t>(counter_words));
  const Tensor input = Tensor::create(graph, "input", feature_shape(65, 8), false);
  for (const Case& c : cases) {
    const FusedMlp mlp = FusedMlp::create(c.config, cooperative);
    const std::vector<Tensor> parameters = mlp.create_parameters(graph);
    const LayerOutput output = mlp.inference_output(input.shape, graph);
    const std::vector<const Tensor*> list = pointers(parameters);
    const Tensor* inputs[] = {&input};
    // The graph keeps the passes of earlier cases, so the two of this case are found relative to
    // the count before the call.
    const std::size_t first = passes().size();
    mlp.forward_indirect({input.shape, inputs, {}, output.output, list}, {counter, 4}, pipelines, graph);
    // Has to be an ASSERT: the indexing below would run past the end if a pass were missing.
    ASSERT_EQ(passes().size(), first + 2) << c.pass;
    const rg::PassRecord& gen = passes()[first];
    EXPECT_EQ(gen.name.view(), "Gen Indirect Args");
    EXPECT_EQ(pipeline_of(gen), "gen-indirect-args") << "one row of groups, as the direct pass dispatches";
    EXPECT_EQ(words_at(gen, 0), (std::vector<std::uint32_t>{c.rows, 1, 4, 65}))
        << c.pass << ": rows per group, one element per row, the counter's byte offset and the rows the tensors hold";
    EXPECT_EQ(groups_of(gen), (std::array<std::uint32_t, 3>{1, 1, 1}));
    const rg::PassRecord& pass = passes()[first + 1];
    EXPECT_EQ(pass.name.view(), c.pass);
    EXPECT_EQ(slot_kinds(pass), c.slots) << "bound as the direct pass";
    EXPECT_EQ(words_at(pass, 0).at(0), 65u) << c.pass << ": the constants keep the input's batch";
    const auto* indirect = std::get_if<rg::pass_kind::DispatchIndirect>(&pass.kind);
    ASSERT_NE(indirect, nullptr) << c.pass;
    EXPECT_EQ(indirect->pipeline->name(), c.pipeline);
    EXPECT_EQ(indirect->args.index, index_at(gen, 2)) << "dispatched from the arguments just generated";
    EXPECT_EQ(indirect->offset, 0u);
  }
}

TEST_F(FusedMlpTest, CooperativeBackendsTheDeviceLacksFallBackToScalarWithAWarning) {
  // The log capture outlives a single test, so records left by earlier ones would spoil the count
  // of two below.
  tavik_foundation::testing::capture_logs().clear();
  FusedMlpConfig vectors = config(8, 0, 4, HiddenFeatures::Size16);
  vectors.backend = CooperativeVectorsBackend{{"i", "t", "b"}};
  EXPECT_FALSE(is_supported(vectors.backend, cooperative));
  EXPECT_TRUE(std::holds_alternative<ScalarBackend>(FusedMlp::create(vectors, cooperative).backend));
  FusedMlpConfig matrices = vectors;
  matrices.backend = CooperativeMatrixRequest{{{"a", "b", "c", 16, config_of(16)}}};
  EXPECT_TRUE(std::holds_alternative<ScalarBackend>(FusedMlp::create(matrices, cooperative).backend));
  const auto records = tavik_foundation::testing::capture_logs().records();
  // One warning for each create; is_supported by itself logs nothing.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].target, "tavik_nn::nn::fused_mlp");
  EXPECT_EQ(records[0].message,
            "Fused MLP requested cooperative vectors, but the device does not support this extension or you did not "
            "enable the necessary feature toggles. Falling back to the scalar path.");
  EXPECT_EQ(records[1].message,
            "Fused MLP requested cooperative matrices with one of [CooperativeMatrixConfig { m: 16, n: 16, k: 16 }], "
            "but the device does not support none of them or you did not enable the necessary feature toggles. "
            "Falling back to the scalar path.");
  EXPECT_TRUE(is_supported(ScalarBackend{}, cooperative));
}

TEST_F(FusedMlpTest, CooperativeVectorTrainingConvertsWeightsBothWays) {
  cooperative.reported.supports_cooperative_vector = true;
  FusedMlpConfig vectors = config(8, 1, 4, HiddenFeatures::Size16);
  vectors.backend = CooperativeVectorsBackend{{"vi", "vt", "vb"}};
  const FusedMlp mlp = FusedMlp::create(vectors, cooperative);
  const Recorded recorded = record_training(mlp, 100);
  // Three weight matrices in plain layout, then their three counterparts in the device's optimal
  // layout.
  ASSERT_EQ(recorded.parameters.size(), 6u);
  EXPECT_EQ(recorded.parameters[3].name(), "Fused MLP Optimal weight 0");
  EXPECT_EQ(recorded.output.intermediates.size(), 3u) << "no transposed intermediates";
  // The optimal copies are not trained themselves; convert_weights fills them from the plain
  // weights.
  EXPECT_EQ(mlp.trainable_parameters(pointers(recorded.parameters)).size(), 3u);
  // Unlike with the scalar backend, no separate weight passes follow the backward pass.
  EXPECT_EQ(pass_names(),
            (std::vector<std::string>{"fused-mlp-forward-training-coopvec", "fused-mlp-backward-coopvec"}));
  EXPECT_EQ(slot_kinds(passes()[0]), std::string("rrrr") + "rrreeeee" + "w" + "wwweeeee");
  EXPECT_EQ(slot_kinds(passes()[1]), std::string("rrrr") + "rrreeeee" + "r" + "rrreeeee" + "w" + "wwweeeee");
  const std::vector<const Tensor*> parameters = pointers(recorded.parameters);
  // Gradients are converted here before the weights, so they are pass 2 and the weights pass 3.
  // The directions are opposite: weights go from plain to optimal layout, gradients from optimal
  // to plain.
  mlp.convert_weight_gradients(parameters, graph);
  mlp.convert_weights(parameters, graph);
  EXPECT_EQ(pass_names().back(), "Convert FusedMLP weights");
  const auto& convert = std::get<tavik_render_graph::pass_kind::ConvertLinearAlgebraMatrix>(passes().back().kind);
  ASSERT_EQ(convert.conversions.size(), 3u);
  // 8 input columns at two bytes each.
  EXPECT_EQ(convert.conversions[0].source_layout.stride_in_bytes, 16u);
  EXPECT_EQ(convert.conversions[0].destination_layout, (*mlp.dst_matrix_descs)[0]);
  const auto& back = std::get<tavik_render_graph::pass_kind::ConvertLinearAlgebraMatrix>(passes()[2].kind);
  EXPECT_EQ(passes()[2].name.view(), "Convert FusedMLP weights gradient");
  EXPECT_EQ(back.conversions[2].source_layout.layout, api::LinearAlgebraMatrixLayout::OuterProductOptimal);
}

TEST_F(FusedMlpTest, ACooperativeMatrixVariantWithoutRowsStops) {
  // The variant has to be supported, otherwise create would fall back to scalar and the zero rows
  // per group would not be used.
  cooperative.reported.supported_cooperative_matrix_configs = {config_of(16)};
  FusedMlpConfig matrices = config(8, 0, 4, HiddenFeatures::Size16);
  matrices.backend = CooperativeMatrixRequest{{{"a", "b", "c", 0, config_of(16)}}};
  // Creation succeeds; the stop comes in forward, when the 10 rows are divided by the variant's 0
  // rows per group.
  const FusedMlp mlp = FusedMlp::create(matrices, cooperative);
  const Tensor input = Tensor::create(graph, "input", feature_shape(10, 8), false);
  const std::vector<Tensor> parameters = mlp.create_parameters(graph);
  const Tensor output = Tensor::create(graph, "out", mlp.output_shape(input.shape), false);
  const std::vector<const Tensor*> list = pointers(parameters);
  const Tensor* inputs[] = {&input};
  EXPECT_DEATH(mlp.forward({input.shape, inputs, {}, output, list}, pipelines, graph), "attempt to divide by zero");
}

}  // namespace
}  // namespace tavik_nn
