// The hybrid renderer's toggle value types: the micromap view record whose
// fields may be left out, and the backing cache with its split schema; the
// renderer's toggles in the process-wide registry.

#include "tavik_hybrid_renderer/settings_types.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/testing/form_cases.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_hybrid_renderer/toggles.hpp"

namespace {

using namespace tavik_hybrid_renderer;
using tavik_feature_toggles::DevelopmentFeatureToggle;
using tavik_feature_toggles::Json;
using tavik_feature_toggles::ToggleValue;
using tavik_feature_toggles::testing::FormCase;
using tavik_feature_toggles::testing::FormSource;

constexpr auto J = FormSource::Json;
constexpr auto Y = FormSource::Yaml;

TEST(HybridRendererValues, AcceptAndRefuse) {
  DevelopmentFeatureToggle<OmmVisualizationSettings> omm{{}, "d813d458ee177c77"};
  DevelopmentFeatureToggle<GlobalIlluminationBackingCache> cache{GlobalIlluminationBackingCache::Clipmap,
                                                                 "fe784dae667f1ce1"};
  const std::string all_off = R"({"enabled":false,"force_2_states":false,"x_ray":false})";
  const FormCase cases[] = {
      {"empty object", &omm, J, "{}", all_off},
      {"array of one", &omm, J, "[true]", R"({"enabled":true,"force_2_states":false,"x_ray":false})"},
      {"x_ray and an unknown key", &omm, J, R"({"x_ray":true,"colour":1})",
       R"({"enabled":false,"force_2_states":false,"x_ray":true})"},
      {"array of four", &omm, J, "[true,true,true,true]", std::nullopt, "fewer elements in array"},
      {"enabled twice", &omm, Y, "enabled: true\nenabled: false\n", std::nullopt, "enabled"},
      {"a field of the wrong type", &omm, J, R"({"enabled":"yes"})", std::nullopt, "invalid type"},
      {"hash grid", &cache, J, R"("hash-grid")", R"("hash-grid")"},
      {"nrc from YAML", &cache, Y, "nrc", R"("nrc")"},
      {"disabled as an object", &cache, J, R"({"disabled":null})", R"("disabled")"},
      {"an unknown cache", &cache, J, R"("probes")", std::nullopt, "unknown variant"},
      {"an object of two", &cache, J, R"({"nrc":null,"clipmap":null})", std::nullopt, ""},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::form_case_mismatches(cases), "");
}

TEST(HybridRendererValues, RetailEquality) {
  DevelopmentFeatureToggle<OmmVisualizationSettings> omm{{}, "d813d458ee177c77"};
  ASSERT_TRUE(omm.set_from_json(Json::object()));
  EXPECT_TRUE(omm.is_retail());
  ASSERT_TRUE(omm.set_from_json(Json::parse(R"({"force_2_states":true})")));
  EXPECT_FALSE(omm.is_retail());

  DevelopmentFeatureToggle<GlobalIlluminationBackingCache> cache{GlobalIlluminationBackingCache::Clipmap,
                                                                 "fe784dae667f1ce1"};
  ASSERT_TRUE(cache.set_from_json(Json("nrc")));
  EXPECT_FALSE(cache.is_retail());
  ASSERT_TRUE(cache.set_from_json(Json("clipmap")));
  EXPECT_TRUE(cache.is_retail());
}

TEST(HybridRendererValues, TypeNamesAndSchemas) {
  EXPECT_EQ(ToggleValue<OmmVisualizationSettings>::type_name(), "tavik_hybrid_renderer::OmmVisualizationSettings");
  EXPECT_EQ(ToggleValue<GlobalIlluminationBackingCache>::type_name(),
            "tavik_hybrid_renderer::GlobalIlluminationBackingCache");
  EXPECT_EQ(ToggleValue<OmmVisualizationSettings>::json_schema(),
            Json::parse(R"({"type":"object","properties":{)"
                        R"("enabled":{"type":"boolean","default":false},)"
                        R"("force_2_states":{"type":"boolean","default":false},)"
                        R"("x_ray":{"type":"boolean","default":false}}})"));
  const Json cache = ToggleValue<GlobalIlluminationBackingCache>::json_schema();
  ASSERT_EQ(cache["oneOf"].size(), 2u);
  EXPECT_EQ(cache["oneOf"][0], Json::parse(R"({"type":"string","enum":["clipmap","hash-grid","nrc"]})"));
  EXPECT_EQ(cache["oneOf"][1]["const"], "disabled");
  const std::string description = cache["oneOf"][1]["description"];
  EXPECT_EQ(description.size(), 175u);
  EXPECT_EQ(description.substr(description.find('\n')),
            "\n(direct + 1 indirect). Used to validate the screen-space path against a 2-bounce reference.");
  // Every variant the reader accepts is offered by the schema.
  for (const auto& variant : ToggleValue<GlobalIlluminationBackingCache>::kVariants) {
    const Json name(std::string(variant.name));
    const bool listed = cache["oneOf"][1]["const"] == name ||
                        std::ranges::find(cache["oneOf"][0]["enum"], name) != cache["oneOf"][0]["enum"].end();
    EXPECT_TRUE(listed) << variant.name;
  }
}

}  // namespace

namespace {

TEST(HybridRendererToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"b8d5031b78c1433c", "bool", "true"},
      {"411d93ce44f482a2", "bool", "true"},
      {"58b2bef9e39e017a", "bool", "true"},
      {"4947c2592a2648f5", "bool", "true"},
      {"f83c18379afdb2b1", "bool", "true"},
      {"fac26b12b3723019", "bool", "true"},
      {"fe784dae667f1ce1", "tavik_hybrid_renderer::GlobalIlluminationBackingCache", R"("clipmap")"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace
