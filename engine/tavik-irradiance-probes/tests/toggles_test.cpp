// The irradiance-probe toggles in the process-wide registry, the debug mode
// and the probe counts as toggle values.

#include "tavik_irradiance_probes/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/testing/form_cases.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_feature_toggles/values_file.hpp"

namespace {

using namespace tavik_irradiance_probes;
using tavik_feature_toggles::DevelopmentFeatureToggle;
using tavik_feature_toggles::ToggleValue;
using tavik_feature_toggles::testing::FormCase;
using tavik_feature_toggles::testing::FormSource;

// Holds the registry to the keys, type names and default values listed here. The last column is
// JSON text, which is why the mode's name keeps its quotes inside a raw string.
TEST(IrradianceProbeToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"4ef727f62c7c4a6c", "std::array<u32, 3>", "[24,8,24]"},
      {"ba701d4a6eb260b2", "f32", "6.0"},
      {"d19f5eaf5b4d1e60", "u32", "64"},
      {"561ffd3ded3f0a1d", "f32", "0.97"},
      {"d1b246b8f7117a59", "f32", "5.0"},
      {"a3ea24bad27f4131", "bool", "false"},
      {"cc319accbc3b1746", "tavik_irradiance_probes::ProbeDebugMode", R"("Irradiance")"},
      {"9c95119aa46bebf6", "bool", "false"},
  };
  // Comparing with an empty string makes a failure print the text the helper returned, not just a
  // false result.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(IrradianceProbeToggles, CountsTakeExactlyThreeUnsignedIntegersAndModesTheirNames) {
  DevelopmentFeatureToggle<std::array<std::uint32_t, 3>> counts{{24, 8, 24}, "c"};
  DevelopmentFeatureToggle<ProbeDebugMode> mode{ProbeDebugMode::Irradiance, "m"};
  constexpr auto J = FormSource::Json;
  constexpr auto Y = FormSource::Yaml;
  // A row gives a label, the toggle, the source form, the input, and either the JSON expected back
  // or `std::nullopt` for a refusal. Some refusals also give the error text to expect.
  const FormCase cases[] = {
      {"three counts", &counts, J, "[4, 2, 4]", "[4,2,4]"},
      {"three counts from YAML", &counts, Y, "[8, 8, 8]", "[8,8,8]"},
      {"two counts", &counts, J, "[24, 8]", std::nullopt, "an array of length 3"},
      {"four counts", &counts, Y, "[1, 2, 3, 4]", std::nullopt, "an array of length 3"},
      {"a negative count", &counts, J, "[1, -2, 3]", std::nullopt},
      {"a fractional count", &counts, J, "[1, 2.5, 3]", std::nullopt},
      {"a mode by name", &mode, Y, "State", R"("State")"},
      {"a mode as an object", &mode, J, R"({"Visibility":null})", R"("Visibility")"},
      {"a mode in lower case", &mode, J, R"("state")", std::nullopt, "unknown variant"},
      {"a mode by number", &mode, J, "2", std::nullopt},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::form_case_mismatches(cases), "");
  EXPECT_EQ(ToggleValue<ProbeDebugMode>::json_schema().dump(),
            R"({"type":"string","enum":["Irradiance","Visibility","State"]})");
  // The numbers are pinned apart from the text form: `State` is 2 in memory, yet the row above
  // refuses the input `2`.
  static_assert(sizeof(ProbeDebugMode) == 4);
  EXPECT_EQ(static_cast<std::uint32_t>(ProbeDebugMode::State), 2u);
}

TEST(IrradianceProbeToggles, DevYamlTextReachesTheRegisteredToggles) {
  auto values = tavik_feature_toggles::parse_feature_toggle_values(
      "4ef727f62c7c4a6c: [6, 2, 6]\ncc319accbc3b1746: State\n9c95119aa46bebf6: true\n");
  // Has to be an ASSERT, because the next line dereferences `values`.
  ASSERT_TRUE(values.has_value()) << values.error();
  tavik_feature_toggles::apply_feature_toggle_values(std::move(*values));
  EXPECT_EQ(kProbeCounts.get(), (std::array<std::uint32_t, 3>{6, 2, 6}));
  EXPECT_EQ(kDebugMode.get(), ProbeDebugMode::State);
  EXPECT_TRUE(kProbeVolume.get());
  // The toggles are shared by the whole process, so the defaults from the first test's table are
  // put back for whatever runs later. The checks above are EXPECTs, so a mismatch there still
  // reaches these resets.
  kProbeCounts.set({24, 8, 24});
  kDebugMode.set(ProbeDebugMode::Irradiance);
  kProbeVolume.set(false);
}

}  // namespace
