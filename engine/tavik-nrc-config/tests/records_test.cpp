// The configuration record: the `high` preset's settings and pipelines, what
// resolving and switching presets give, the equality the toggle's retail
// check uses, and whether a device can run the preset's cooperative matrices.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavik_nrc_config/nrc_config.hpp"
#include "test_configs.hpp"

namespace tavik_nrc_config {
namespace {

using tavik_render_backend_api::CooperativeMatrixComponentType;
using tavik_render_backend_api::CooperativeMatrixConfig;
using tavik_render_backend_api::DeviceCapabilities;

// Builds configurations through `NrcConfig::high` and `NrcConfig::custom` and checks what
// `settings()`, `switch_preset()` and `equal()` make of them. A config's `choice` holds either the
// preset with its execution mode or a full `NrcSettings`, and `settings()` turns both forms into
// one `ResolvedNrcSettings`. Several tests copy `high_preset_settings()` and edit the copy, so a
// change to the preset reaches more than the first two tests. The table-driven tests name the
// failing row in their message. The tests share no mutable state and can run in any order.
TEST(NrcConfigRecord, TheHighPresetResolvesToItsTableWithTheChosenPath) {
  const ResolvedNrcSettings resolved = NrcConfig::high(MlpExecutionMode::CooperativeVectors).settings();
  EXPECT_EQ(resolved.name, "High (32-32x4-8)");
  EXPECT_EQ(resolved.execution_mode, MlpExecutionMode::CooperativeVectors);
  const NrcSettings& s = resolved.settings;
  // `std::get` throws when the encoding holds another alternative, which ends the test before the
  // grid checks run.
  const auto& grid = std::get<MultiResolutionLatentGridConfig>(s.positional_encoding);
  EXPECT_EQ(grid.grid_type, GridType::hash(19));
  // The outer parentheses are needed: the preprocessor splits macro arguments at commas inside
  // braces, but not inside parentheses.
  EXPECT_EQ((std::array{grid.dims, grid.n_levels, grid.n_features_per_level, grid.base_resolution}),
            (std::array<std::uint32_t, 4>{3, 4, 4, 32}));
  EXPECT_EQ(grid.per_level_scale, 8.0f);
  EXPECT_EQ(s.auxiliary_encoding, NrcAuxiliaryEncodingType::CartesianInput);
  EXPECT_EQ(s.mlp.hidden_layers, 4u);
  EXPECT_EQ(s.mlp.hidden_features, 32u);
  EXPECT_EQ(s.mlp.hidden_activation.kind, tavik_nn::UnaryKind::ReLU);
  EXPECT_EQ(s.mlp.output_activation, NrcOutputActivation::Exponential);
  EXPECT_EQ(s.mlp.execution_mode, MlpExecutionMode::CooperativeVectors);
  EXPECT_FALSE(s.mlp.sequential);
  EXPECT_EQ(s.radiance, (NrcRadianceOpCreateInfo{NrcOutputTransformType::Raw, NrcFactorizationType::Separated}));
  EXPECT_EQ(s.loss, NrcLossOp::Rmse);
  const AdamOptimizerConfig network{0.001f, 0.9f, 0.999f, 1e-8f, 0.0f, 8192.0f, 100.0f, true};
  // The encoder's optimizer differs from the network's in its learning rate alone, 0.01 against
  // 0.001.
  AdamOptimizerConfig encoder = network;
  encoder.learning_rate = 0.01f;
  EXPECT_EQ(s.network_optimizer, OptimizerType(network));
  EXPECT_EQ(s.encoder_optimizer, OptimizerType(encoder));
  EXPECT_EQ((std::array{s.network_ema_decay, s.encoder_ema_decay, s.self_training_dropout_rate,
                        s.training_path_percentage_per_dimension}),
            (std::array{0.99f, 0.9f, 0.0625f, 0.0625f}));
  EXPECT_EQ(s.training_bins, (NrcBinsCreateinfo{2, 8192}));
  // An assertion rather than an expectation, because the lines below dereference the optional.
  ASSERT_TRUE(s.mlp.cooperative_vector_pipelines);
  EXPECT_EQ(s.mlp.cooperative_vector_pipelines->forward_inference, "nrc-mlp-high-forward-inference");
  EXPECT_EQ(s.mlp.cooperative_vector_pipelines->forward_training, "nrc-mlp-high-forward-training");
  EXPECT_EQ(s.mlp.cooperative_vector_pipelines->backward, "nrc-mlp-high-backward");
}

TEST(NrcConfigRecord, TheHighPresetListsItsThreeCooperativeMatrixKernels) {
  const auto& variants = high_preset_settings().mlp.cooperative_matrix_pipelines;
  struct Expected {
    const char* inference;
    std::uint32_t batch_block, m, n, k;
  };
  const Expected expected[] = {{"nrc-mlp-high-forward-inference-coopmat-nv-amd", 128, 16, 16, 16},
                               {"nrc-mlp-high-forward-inference-coopmat-arm", 32, 4, 8, 8},
                               {"nrc-mlp-high-forward-inference-coopmat-brenhold", 64, 64, 16, 16}};
  // Must stop the test on a mismatch: the loop runs to `variants.size()`, so a fourth variant
  // would index past the three expected rows.
  ASSERT_EQ(variants.size(), std::size(expected));
  for (std::size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE(expected[i].inference);
    EXPECT_EQ(variants[i].inference_pipeline, expected[i].inference);
    // The variants differ in their inference kernel, row count and shape, but share one training
    // and one backward pipeline.
    EXPECT_EQ(variants[i].training_pipeline, "fused-mlp-forward-training-32");
    EXPECT_EQ(variants[i].backward_pipeline, "fused-mlp-backward-32");
    EXPECT_EQ(variants[i].rows_per_workgroup, expected[i].batch_block);
    const CooperativeMatrixConfig& c = variants[i].config;
    EXPECT_EQ((std::array{c.m, c.n, c.k}), (std::array{expected[i].m, expected[i].n, expected[i].k}));
    for (const auto type : {c.a_type, c.b_type, c.c_type, c.result_type}) {
      EXPECT_EQ(type, CooperativeMatrixComponentType::Float16);
    }
    EXPECT_EQ(c.scope, tavik_render_backend_api::CooperativeMatrixScope::Subgroup);
  }
}

TEST(NrcConfigRecord, ACustomValueRunsScalarWithoutSpecialisedPipelines) {
  NrcSettings stored = high_preset_settings();
  // Asks for a path that a custom value does not get, so that the scalar results below show an
  // override and not the stored value passed through.
  stored.mlp.execution_mode = MlpExecutionMode::CooperativeMatrix;
  stored.mlp.sequential = true;
  const ResolvedNrcSettings resolved = NrcConfig::custom(stored).settings();
  EXPECT_EQ(resolved.name, "Custom");
  EXPECT_EQ(resolved.execution_mode, MlpExecutionMode::Scalar);
  EXPECT_EQ(resolved.settings.mlp.execution_mode, MlpExecutionMode::Scalar);
  // The copied preset came with both kinds of pipelines filled, so finding them empty here shows
  // that they were dropped on the way, while the `sequential` flag survives.
  EXPECT_TRUE(resolved.settings.mlp.cooperative_matrix_pipelines.empty());
  EXPECT_FALSE(resolved.settings.mlp.cooperative_vector_pipelines);
  EXPECT_TRUE(resolved.settings.mlp.sequential);
}

TEST(NrcConfigRecord, SwitchingPresets) {
  // Two values that differ from the preset, so that a switch which resets or keeps the settings
  // can be told apart.
  NrcSettings sequential = high_preset_settings();
  sequential.mlp.sequential = true;
  sequential.network_ema_decay = 0.5f;
  struct Case {
    const char* name;
    NrcConfig from;
    bool to_custom;
    NrcConfig expected;
  };
  // What a switch to custom must give when it starts from the preset: the same settings with both
  // kinds of pipelines removed. `kept` is the same for the edited settings.
  NrcSettings preset_values = high_preset_settings();
  preset_values.mlp.cooperative_matrix_pipelines.clear();
  preset_values.mlp.cooperative_vector_pipelines.reset();
  NrcSettings kept = sequential;
  kept.mlp.cooperative_matrix_pipelines.clear();
  kept.mlp.cooperative_vector_pipelines.reset();
  // Going to high discards the custom edits, here the decay of 0.5, and lands on the scalar path;
  // going to custom from custom keeps them.
  const Case cases[] = {
      {"high keeps its path", NrcConfig::high(MlpExecutionMode::CooperativeVectors), false,
       NrcConfig::high(MlpExecutionMode::CooperativeVectors)},
      {"custom to high is scalar", NrcConfig::custom(sequential), false, NrcConfig::high()},
      {"high to custom starts from the preset", NrcConfig::high(MlpExecutionMode::CooperativeMatrix), true,
       NrcConfig::custom(preset_values)},
      {"custom to custom keeps its settings", NrcConfig::custom(sequential), true, NrcConfig::custom(kept)},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(equal(c.from.switch_preset(c.to_custom), c.expected)) << c.name;
  }
  EXPECT_EQ(NrcConfig::high().switch_preset(true).training_fraction(), 0.0625f);
  EXPECT_EQ(NrcConfig::high().training_fraction(), 0.0625f);
}

TEST(NrcConfigRecord, EqualityComparesEveryFieldAndFloatsAsNumbers) {
  const NrcConfig base = nrc_config_test::custom_variety();
  EXPECT_TRUE(equal(base, base));
  EXPECT_FALSE(equal(NrcConfig::high(), base));
  EXPECT_FALSE(equal(NrcConfig::high(), NrcConfig::high(MlpExecutionMode::CooperativeMatrix)));
  // Returns a copy of `base` with one edit applied to its settings. `std::get` needs `base` to
  // hold a custom choice, as it would throw for the preset.
  const auto changed = [&](auto change) {
    NrcConfig copy = base;
    change(std::get<NrcSettings>(copy.choice));
    return copy;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    NrcConfig other;
    bool equal;
  };
  // Each row edits one part of `base`, so a comparison that skipped that part would show up under
  // its name. The `celu` row keeps 0.2 as its parameter, the value `base` gives `hard_sigmoid`, so
  // that a check of that number alone would not be enough.
  const Case cases[] = {
      {"a NaN decay", changed([&](NrcSettings& s) { s.network_ema_decay = nan; }), false},
      {"an activation parameter", changed([](NrcSettings& s) { s.mlp.hidden_activation.beta = 0.25f; }), false},
      {"the activation kind", changed([](NrcSettings& s) { s.mlp.hidden_activation = UnaryOp::celu(0.2f); }), false},
      {"an optimizer", changed([](NrcSettings& s) { s.encoder_optimizer = high_preset_settings().encoder_optimizer; }),
       false},
      {"the bins", changed([](NrcSettings& s) { s.training_bins.training_bins_size += 1; }), false},
      {"the encoding", changed([](NrcSettings& s) { s.positional_encoding = TriangleWaveEncoding(12, 4); }), false},
      {"the sequential flag", changed([](NrcSettings& s) { s.mlp.sequential = true; }), false},
  };
  for (const Case& c : cases) EXPECT_EQ(equal(base, c.other), c.equal) << c.name;
  const NrcConfig with_nan = changed([&](NrcSettings& s) { s.encoder_ema_decay = nan; });
  // A NaN is unequal to itself, so a config holding one is unequal even to the same object; a
  // shortcut on identity or on bytes would break this.
  EXPECT_FALSE(equal(with_nan, with_nan));
  // Zero and negative zero differ in their sign bit but are equal as numbers, which also rules out
  // a bytewise comparison.
  EXPECT_TRUE(equal(changed([](NrcSettings& s) { s.self_training_dropout_rate = 0.0f; }),
                    changed([](NrcSettings& s) { s.self_training_dropout_rate = -0.0f; })));
}

TEST(NrcConfigRecord, DisplayNames) {
  EXPECT_EQ(display_name(NrcConfig::high()), "High (32-32x4-8)");
  // The name follows the kind of choice: this config has the preset's values and is still called
  // custom.
  EXPECT_EQ(display_name(nrc_config_test::custom_preset()), "Custom");
  EXPECT_EQ(display_name(MlpExecutionMode::Scalar), "Fused, scalar");
  EXPECT_EQ(display_name(MlpExecutionMode::CooperativeVectors), "Fused, cooperative vectors");
  EXPECT_EQ(display_name(MlpExecutionMode::CooperativeMatrix), "Fused, cooperative matrices");
}

TEST(NrcConfigRecord, MatrixSupportNeedsOneOfThePresetsConfigurations) {
  const auto with = [](std::vector<CooperativeMatrixConfig> configs) {
    DeviceCapabilities caps;
    caps.supported_cooperative_matrix_configs = std::move(configs);
    return caps;
  };
  // Index 1 is the 4x8x8 entry, in the order pinned by the kernel list test above; reordering the
  // preset's list changes what this test covers.
  CooperativeMatrixConfig arm = high_preset_settings().mlp.cooperative_matrix_pipelines[1].config;
  CooperativeMatrixConfig float32_result = arm;
  float32_result.result_type = CooperativeMatrixComponentType::Float32;
  CooperativeMatrixConfig other_shape = arm;
  other_shape.k = 16;
  struct Case {
    const char* name;
    DeviceCapabilities caps;
    bool supported;
  };
  // Support needs an exact match with one preset entry. In the second row the match comes last, so
  // the search has to go on past a near miss; the last two rows differ from the arm entry in one
  // field, the result type or `k` (16 instead of 8).
  const Case cases[] = {
      {"none (lavapipe)", with({}), false},
      {"the arm shape", with({float32_result, arm}), true},
      {"another result type", with({float32_result}), false},
      {"another shape", with({other_shape}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(nrc_matrix_support(c.caps), c.supported) << c.name;
}

}  // namespace
}  // namespace tavik_nrc_config
