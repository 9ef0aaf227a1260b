// The weather toggles in the process-wide registry: identifiers, optional-text
// type, retail texts, and a schema that admits a text or null.
#include "tavik_weather_system/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/registry.hpp"
#include "tavik_feature_toggles/testing/form_cases.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

using tavik_feature_toggles::Json;

TEST(WeatherToggles, EveryToggleIsRegisteredWithItsTypeAndRetailText) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"5e77befe3ef111b5", "std::optional<std::string>", R"("high-altitude-clouds")"},
      {"f7c05ec12e8fb253", "std::optional<std::string>", R"("cloudscape")"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(WeatherToggles, TheSchemaIsATextOrNothing) {
  const Json expected = Json::parse(R"({"anyOf": [{"type": "string"}, {"type": "null"}]})");
  for (const char* id : {"5e77befe3ef111b5", "f7c05ec12e8fb253"}) {
    tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
        id, [&](const tavik_feature_toggles::DynFeatureToggle* toggle) {
          ASSERT_NE(toggle, nullptr) << id;
          EXPECT_EQ(toggle->json_schema(), expected) << id;
        });
  }
}

TEST(WeatherToggles, NullClearsTheLayerAndAnyTextNamesOne) {
  using namespace tavik_feature_toggles::testing;
  using tavik_weather_system::kCloudscape;
  const FormCase cases[] = {
      {"json null", kCloudscape.operator->(), FormSource::Json, "null", "null"},
      {"yaml text", kCloudscape.operator->(), FormSource::Yaml, "storm-front", R"("storm-front")"},
      {"json number", kCloudscape.operator->(), FormSource::Json, "3", std::nullopt, "integer `3`"},
  };
  EXPECT_EQ(form_case_mismatches(cases), "");
  kCloudscape.set(std::string("cloudscape"));
  EXPECT_TRUE(kCloudscape->is_retail());
}

}  // namespace
