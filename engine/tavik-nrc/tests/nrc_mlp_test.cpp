// Whether a device can run a configuration's network path, and the refusal a
// cache's creation returns when it cannot; devices are capability records.

#include <gtest/gtest.h>

#include <string>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_nn/fused_mlp.hpp"
#include "tavik_nn/linear.hpp"
#include "tavik_nrc/nrc_mlp.hpp"
#include "tavik_nrc/toggles.hpp"
#include "tavik_render_graph/testing/graph_fakes.hpp"

namespace tavik_nrc {
namespace {

using tavik_nrc_config::MlpExecutionMode;
using tavik_nrc_config::NrcConfig;
using tavik_render_backend_api::DeviceCapabilities;

// A default record stands for lavapipe: no cooperative vectors and an empty list of matrix
// configurations, so here it can run only the scalar and sequential paths.
DeviceCapabilities lavapipe() { return {}; }
// The device supports exactly one matrix configuration, copied from the `high` preset's own
// pipeline table, so it matches that variant by construction. `at` throws if the preset has no
// such variant.
DeviceCapabilities with_matrix_of_variant(std::size_t variant) {
  DeviceCapabilities caps;
  caps.supported_cooperative_matrix_configs = {
      tavik_nrc_config::high_preset_settings().mlp.cooperative_matrix_pipelines.at(variant).config};
  return caps;
}
DeviceCapabilities with_vectors() {
  DeviceCapabilities caps;
  caps.supports_cooperative_vector = true;
  return caps;
}

// Each case pairs a configuration with a device record and runs `check_device_support` on the
// pair. The refusal is compared as a whole string, so a change to the wording or to the way the
// network is printed has to be made here too.
TEST(NrcDeviceSupport, APathTheDeviceLacksIsRefusedNamingConfigurationAndPath) {
  tavik_nrc_config::NrcSettings custom = tavik_nrc_config::high_preset_settings();
  tavik_nrc_config::NrcSettings sequential = custom;
  sequential.mlp.sequential = true;
  // Shared by the two matrix refusals. The shape reads as inputs, hidden width x hidden layers,
  // outputs: 32 in, four hidden layers of 32, 8 out.
  const std::string matrix_refusal =
      "`nrc-config` requests High (32-32x4-8) on Fused, cooperative matrices, which the device cannot run. "
      "`scalar` runs everywhere.";
  struct Case {
    const char* name;
    NrcConfig config;
    DeviceCapabilities caps;
    std::string error;  // empty: accepted
  };
  // Matching either one of the preset's matrix variants is enough to be accepted, and supporting
  // cooperative vectors does not count as supporting matrices. The two custom cases pass on a
  // device without any cooperative feature.
  const Case cases[] = {
      {"scalar on lavapipe", NrcConfig::high(), lavapipe(), ""},
      {"matrices on lavapipe", NrcConfig::high(MlpExecutionMode::CooperativeMatrix), lavapipe(), matrix_refusal},
      {"matrices, first variant", NrcConfig::high(MlpExecutionMode::CooperativeMatrix), with_matrix_of_variant(0), ""},
      {"matrices, second variant", NrcConfig::high(MlpExecutionMode::CooperativeMatrix), with_matrix_of_variant(1), ""},
      {"matrices on a vector device", NrcConfig::high(MlpExecutionMode::CooperativeMatrix), with_vectors(),
       matrix_refusal},
      {"vectors on lavapipe", NrcConfig::high(MlpExecutionMode::CooperativeVectors), lavapipe(),
       "`nrc-config` requests High (32-32x4-8) on Fused, cooperative vectors, which the device cannot run. "
       "`scalar` runs everywhere."},
      {"custom runs scalar everywhere", NrcConfig::custom(custom), lavapipe(), ""},
      {"sequential runs everywhere", NrcConfig::custom(sequential), lavapipe(), ""},
  };
  for (const Case& c : cases) {
    // Success is turned into an empty string, so one comparison covers both outcomes: an
    // unexpected refusal prints its message, and an unexpected acceptance shows up as an empty
    // string.
    const auto checked = check_device_support(c.config, c.caps);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.name;
  }
}

TEST(NrcDeviceSupport, ACustomDescriptionWithoutPipelinesRunsNoCooperativePath) {
  // The settings start from the `high` preset, which does list matrix pipelines, but what comes
  // back from `NrcConfig::custom` can no longer run a cooperative path.
  const tavik_nrc_config::NrcMlpDesc desc =
      NrcConfig::custom(tavik_nrc_config::high_preset_settings()).settings().settings.mlp;
  DeviceCapabilities everything = with_vectors();
  // Only the matrix list is copied over, so the vector flag set by `with_vectors` stays on. With
  // both features present, a refusal below must come from the description and not from the device.
  everything.supported_cooperative_matrix_configs = with_matrix_of_variant(0).supported_cooperative_matrix_configs;
  EXPECT_TRUE(nrc_mlp::is_supported(desc, MlpExecutionMode::Scalar, lavapipe()));
  EXPECT_FALSE(nrc_mlp::is_supported(desc, MlpExecutionMode::CooperativeVectors, everything));
  EXPECT_FALSE(nrc_mlp::is_supported(desc, MlpExecutionMode::CooperativeMatrix, everything));
  tavik_nrc_config::NrcMlpDesc sequential = desc;
  sequential.sequential = true;
  // A sequential network is named without an execution mode, while a fused one carries its mode
  // after the comma.
  EXPECT_EQ(nrc_mlp::path_name(sequential), "Sequential");
  EXPECT_EQ(nrc_mlp::path_name(desc), "Fused, scalar");
}

// One layer description per line: "linear 48->32", "ReLU", "fused 32->8 hidden 32x4 out Exp".
std::vector<std::string> described(const std::vector<std::unique_ptr<tavik_nn::NnLayer>>& layers) {
  std::vector<std::string> lines;
  for (const auto& layer : layers) {
    // The casts sort layers by their dynamic type. A layer of some other type adds no line, so it
    // shows up in a test as a list that is too short.
    if (const auto* linear = dynamic_cast<const tavik_nn::LinearLayer*>(layer.get())) {
      // The bias suffix appears only when the layer has one. The expected lists below leave it
      // out, so they also check that the linear layers are built without bias.
      lines.push_back("linear " + std::to_string(linear->in_features) + "->" + std::to_string(linear->out_features) +
                      (linear->bias ? " bias" : ""));
    } else if (const auto* fused = dynamic_cast<const tavik_nn::FusedMlp*>(layer.get())) {
      // A padded output is marked in the same way, so the plain "fused 32->8 hidden 32x4 out Exp"
      // also states that the stride adds no padding.
      lines.push_back("fused " + std::to_string(fused->in_features) + "->" + std::to_string(fused->out_features) +
                      " hidden " + std::to_string(fused->hidden()) + "x" + std::to_string(fused->hidden_layers) +
                      " out " + std::string(fused->out_activation.variant_name()) +
                      (fused->stride == tavik_nn::OutputPadding::None ? "" : " padded"));
    } else if (const auto* unary = dynamic_cast<const tavik_nn::UnaryOp*>(layer.get())) {
      lines.emplace_back(unary->variant_name());
    }
  }
  return lines;
}

TEST(NrcMlpConstruction, TheSequentialChainAndTheFusedLayerFollowTheDescription) {
  tavik_render_graph::testing::TestDevice device;
  tavik_nrc_config::NrcMlpDesc high = tavik_nrc_config::high_preset_settings().mlp;
  tavik_nrc_config::NrcMlpDesc shallow = high;
  shallow.sequential = true;
  // The count covers only the layers between the first and the last. With 0 the chain still has
  // 48->32, ReLU and 32->4; with 1 it gains a 32->32 and its ReLU.
  shallow.hidden_layers = 0;
  shallow.output_activation = tavik_nrc_config::NrcOutputActivation::NoOp;
  // Copied after `shallow` is complete, so it inherits the sequential flag and differs only in the
  // two fields set next. Exponential appends a final "Exp" layer, whereas NoOp appends none.
  tavik_nrc_config::NrcMlpDesc deep = shallow;
  deep.hidden_layers = 1;
  deep.output_activation = tavik_nrc_config::NrcOutputActivation::Exponential;
  struct Case {
    const char* name;
    tavik_nrc_config::NrcMlpDesc desc;
    std::uint32_t in, out;
    std::vector<std::string> layers;
  };
  const Case cases[] = {
      {"high, scalar", high, 32, 8, {"fused 32->8 hidden 32x4 out Exp"}},
      {"sequential, no hidden layer", shallow, 48, 4, {"linear 48->32", "ReLU", "linear 32->4"}},
      {"sequential, exponential",
       deep,
       48,
       4,
       {"linear 48->32", "ReLU", "linear 32->32", "ReLU", "linear 32->4", "Exp"}},
  };
  for (const Case& c : cases) EXPECT_EQ(described(nrc_mlp::build(c.desc, c.in, c.out, device)), c.layers) << c.name;
}

// Where `check_device_support` returns its refusal as a value, `build` ends the process. The death
// test therefore runs the call in a child process and matches what that prints to standard error.
TEST(NrcMlpConstructionDeathTest, APathWithoutItsPipelinesStopsNamingIt) {
  tavik_render_graph::testing::TestDevice device;
  tavik_nrc_config::NrcMlpDesc custom =
      NrcConfig::custom(tavik_nrc_config::high_preset_settings()).settings().settings.mlp;
  // Set on the finished description, which holds no pipelines for this path, as the support test
  // above shows.
  custom.execution_mode = MlpExecutionMode::CooperativeVectors;
  // The pattern is a regular expression, hence the escaped full stop at its end.
  EXPECT_DEATH(nrc_mlp::build(custom, 32, 8, device),
               "The device cannot run the NRC MLP on Fused, cooperative vectors\\.");
}

TEST(NrcToggles, TheStandaloneCacheTogglesAreRegistered) {
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"31dbfd497cac2ad5", "u32", "5"},
      {"c75048f71f990273", "u32", "0"},
      {"675cc34108b63fec", "bool", "true"},
  };
  // The helper returns a description of the differences, so an empty string means that the three
  // rows match what is registered.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

}  // namespace
}  // namespace tavik_nrc
