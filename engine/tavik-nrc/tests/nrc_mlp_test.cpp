// Whether a device can run a configuration's network path, and the refusal a
// cache's creation returns when it cannot; devices are capability records.

#include <gtest/gtest.h>

#include <string>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_nrc/nrc_mlp.hpp"
#include "tavik_nrc/toggles.hpp"

namespace tavik_nrc {
namespace {

using tavik_nrc_config::MlpExecutionMode;
using tavik_nrc_config::NrcConfig;
using tavik_render_backend_api::DeviceCapabilities;

DeviceCapabilities lavapipe() { return {}; }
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

TEST(NrcDeviceSupport, APathTheDeviceLacksIsRefusedNamingConfigurationAndPath) {
  tavik_nrc_config::NrcSettings custom = tavik_nrc_config::high_preset_settings();
  tavik_nrc_config::NrcSettings sequential = custom;
  sequential.mlp.sequential = true;
  const std::string matrix_refusal =
      "`nrc-config` requests High (32-32x4-8) on Fused, cooperative matrices, which the device cannot run. "
      "`scalar` runs everywhere.";
  struct Case {
    const char* name;
    NrcConfig config;
    DeviceCapabilities caps;
    std::string error;  // empty: accepted
  };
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
    const auto checked = check_device_support(c.config, c.caps);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.error) << c.name;
  }
}

TEST(NrcDeviceSupport, ACustomDescriptionWithoutPipelinesRunsNoCooperativePath) {
  const tavik_nrc_config::NrcMlpDesc desc =
      NrcConfig::custom(tavik_nrc_config::high_preset_settings()).settings().settings.mlp;
  DeviceCapabilities everything = with_vectors();
  everything.supported_cooperative_matrix_configs = with_matrix_of_variant(0).supported_cooperative_matrix_configs;
  EXPECT_TRUE(nrc_mlp::is_supported(desc, MlpExecutionMode::Scalar, lavapipe()));
  EXPECT_FALSE(nrc_mlp::is_supported(desc, MlpExecutionMode::CooperativeVectors, everything));
  EXPECT_FALSE(nrc_mlp::is_supported(desc, MlpExecutionMode::CooperativeMatrix, everything));
  tavik_nrc_config::NrcMlpDesc sequential = desc;
  sequential.sequential = true;
  EXPECT_EQ(nrc_mlp::path_name(sequential), "Sequential");
  EXPECT_EQ(nrc_mlp::path_name(desc), "Fused, scalar");
}

TEST(NrcToggles, TheStandaloneCacheTogglesAreRegistered) {
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"31dbfd497cac2ad5", "u32", "5"},
      {"c75048f71f990273", "u32", "0"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
}

}  // namespace
}  // namespace tavik_nrc
