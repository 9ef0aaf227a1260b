// The `nrc-config` toggle: registered with its retail value, set from the
// texts and values the program writes, and holding values from outside to
// the limits a cache runs within.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tavik_feature_toggles/registry.hpp"
#include "tavik_feature_toggles/set_from_text.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_nrc_config/toggle.hpp"
#include "test_configs.hpp"

namespace tavik_nrc_config {
namespace {

// Sets the `kNrcConfig` toggle by its id, from a values file, and directly from JSON or YAML, then
// reads it back through `get()`. The toggle is shared by the whole process, so tests that write to
// it use the fixture, whose destructor restores the preset. The registration test relies on that
// reset when it expects the retail value. The limits are checked both through the toggle's setters
// and by calling the check functions themselves, which needs no fixture.
constexpr std::string_view kId = "8a4480590b9d7155";

class NrcConfigToggleTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a test that returns early does not leave its value to
  // the next one.
  ~NrcConfigToggleTest() override { kNrcConfig.set(NrcConfig::high()); }
};

TEST_F(NrcConfigToggleTest, IsRegisteredWithTheHighPresetOnTheScalarPathBesideTheDebugRender) {
  // Each row gives the id, the registered type name and the default as JSON. The type name is a
  // plain string and does not match the C++ namespace of `NrcConfig`, so renaming the namespace
  // must not change it.
  const tavik_feature_toggles::testing::ExpectedToggle expected[] = {
      {kId, "tavik_nrc::nrc_config::NrcConfig", R"({"high":{"execution-mode":"scalar"}})"},
      {"66b0088151128927", "bool", "false"}};
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
  EXPECT_TRUE(kNrcConfig->is_retail());
}

TEST_F(NrcConfigToggleTest, TakesTheBenchmarkSettingsTextAndDevYamlValues) {
  ASSERT_TRUE(tavik_feature_toggles::set_toggle_from_text(kId, "{high: {execution-mode: cooperative-vectors}}"));
  EXPECT_TRUE(equal(kNrcConfig.get(), NrcConfig::high(MlpExecutionMode::CooperativeVectors)));
  EXPECT_FALSE(kNrcConfig->is_retail());

  // A JSON dump can stand as the value here because YAML reads it as a flow mapping.
  const std::string dev_yaml = "8a4480590b9d7155:\n  " + std::string("custom: ") +
                               to_json(nrc_config_test::custom_variety())["custom"].dump() + "\n";
  auto values = tavik_feature_toggles::parse_feature_toggle_values(dev_yaml);
  ASSERT_TRUE(values) << values.error();
  tavik_feature_toggles::apply_feature_toggle_values(std::move(*values));
  EXPECT_TRUE(equal(kNrcConfig.get(), nrc_config_test::custom_variety()));
}

TEST_F(NrcConfigToggleTest, RefusesValuesOutsideTheCachesLimitsNamingKeyAndLimit) {
  struct Case {
    const char* pointer;
    Json value;
    const char* error;  // empty: accepted; else how the refusal starts
  };
  // Most limits are probed on both sides, with the last accepted value beside a refused one: 16
  // and 17 bins, 31 and 32 levels, 5 and 6 layers. The decay range includes 0 and excludes 1.
  const Case cases[] = {
      {"/training-bins/num-training-bins", 16, ""},
      {"/training-bins/num-training-bins", 17, "`num-training-bins` is 17, outside 1 to 16"},
      {"/training-bins/num-training-bins", 0, "`num-training-bins` is 0, outside 1 to 16"},
      {"/positional-encoding/latent-grid/n-levels", 31, ""},
      {"/positional-encoding/latent-grid/n-levels", 32, "`n-levels` is 32, outside 1 to 31"},
      {"/positional-encoding/latent-grid/n-levels", 0, "`n-levels` is 0, outside 1 to 31"},
      {"/positional-encoding/latent-grid/dims", 2, "`dims` is 2, the cache encodes 3 coordinates"},
      {"/positional-encoding/latent-grid/n-features-per-level", 9,
       "`positional-encoding` is outside the latent grid's limits"},
      {"/mlp/hidden-layers", 5, ""},
      {"/mlp/hidden-layers", 6, "`hidden-layers` is 6, at most 5"},
      {"/mlp/hidden-features", 64, ""},
      {"/mlp/hidden-features", 48, "`hidden-features` is 48, one of 16, 32 or 64"},
      {"/network-ema-decay", 0.0, ""},
      {"/network-ema-decay", 1.0, "`network-ema-decay` is 1, outside [0, 1)"},
      {"/encoder-ema-decay", -0.5, "`encoder-ema-decay` is -0.5, outside [0, 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.pointer, c.value.dump()));
    // Starting each row from the preset makes both outcomes visible: an accepted value must
    // replace it, and a refused one must leave it in place.
    kNrcConfig.set(NrcConfig::high());
    const auto set = kNrcConfig->set_from_json(nrc_config_test::custom_json_with(c.pointer, c.value));
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(set) << set.error().reader_error();
      EXPECT_FALSE(kNrcConfig.get().is_high());
    } else {
      ASSERT_FALSE(set);
      EXPECT_TRUE(set.error().reader_error().starts_with(c.error)) << set.error().reader_error();
      EXPECT_TRUE(equal(kNrcConfig.get(), NrcConfig::high()));
    }
  }
  // The same limits for a value set from text.
  const auto text = kNrcConfig->set_from_yaml(
      "custom:\n  " + nrc_config_test::custom_json_with("/mlp/hidden-layers", 9)["custom"].dump());
  ASSERT_FALSE(text);
  // Compared in full, which shows that a limit's message carries no line and column, unlike the
  // YAML reader's own errors.
  EXPECT_EQ(text.error().reader_error(), "`hidden-layers` is 9, at most 5");
}

TEST(NrcConfigLimits, TheBinsMustFitAFramesTrainingSamples) {
  // The limit is inclusive: bins of 8192 fit 8192 samples, and 8193 do not.
  EXPECT_TRUE(check_training_bins({2, 8192}, 8192));
  const auto refused = check_training_bins({2, 8193}, 8192);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "`training-bins-size` is 8193, more than the 8192 training samples of a frame");
  EXPECT_TRUE(check_nrc_config_limits(NrcConfig::high(MlpExecutionMode::CooperativeMatrix)));
  EXPECT_TRUE(check_nrc_config_limits(nrc_config_test::custom_preset()));
}

}  // namespace
}  // namespace tavik_nrc_config
