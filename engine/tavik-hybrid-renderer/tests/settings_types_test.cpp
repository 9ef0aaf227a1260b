// The hybrid renderer's toggle value types: the micromap view record whose
// fields may be left out, and the backing cache with its split schema; the
// renderer's toggles in the process-wide registry.

#include "tavik_hybrid_renderer/settings_types.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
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

// The source is part of what each row checks, since the two formats accept different shapes: the
// text "[true, false, true]" sets the three fields when read as J and is refused when read as Y.
constexpr auto J = FormSource::Json;
constexpr auto Y = FormSource::Yaml;

TEST(HybridRendererValues, AcceptAndRefuse) {
  // Both toggles are local to the test and start at the values the registry test expects as
  // retail: all fields false, and clipmap. They carry the same ids as the registered ones.
  DevelopmentFeatureToggle<OmmVisualizationSettings> omm{{}, "d813d458ee177c77"};
  DevelopmentFeatureToggle<GlobalIlluminationBackingCache> cache{GlobalIlluminationBackingCache::Clipmap,
                                                                 "fe784dae667f1ce1"};
  const std::string all_off = R"({"enabled":false,"force_2_states":false,"x_ray":false})";
  // A row gives the input and then the value expected back as JSON. std::nullopt stands for input
  // that must be refused, and the string after it is text expected in the error. An array fills
  // the fields by position, so "[true]" sets enabled and leaves the other two at false, while four
  // elements are one too many. An unknown key is skipped, but a key given twice is an error. A
  // variant may be written as a string or as an object with one key whose value is null.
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
      {"nrc as an object", &cache, J, R"({"nrc":null})", R"("nrc")"},
      {"nrc with a value", &cache, J, R"({"nrc":1})", std::nullopt, "unit variant"},
  };
  // The mismatches come back as text, so a failure prints which rows differ; an empty string means
  // that all of them held.
  EXPECT_EQ(tavik_feature_toggles::testing::form_case_mismatches(cases), "");
}

// What "dev.yaml" may hold for the two values: each row starts from a value
// that is not all off, so a null that reads as the default shows.
TEST(HybridRendererValues, YamlNullsMappingsAndCacheNames) {
  DevelopmentFeatureToggle<OmmVisualizationSettings> omm{{}, "d813d458ee177c77"};
  DevelopmentFeatureToggle<GlobalIlluminationBackingCache> cache{GlobalIlluminationBackingCache::Clipmap,
                                                                 "fe784dae667f1ce1"};
  const std::string all_off = R"({"enabled":false,"force_2_states":false,"x_ray":false})";
  const std::string enabled = R"({"enabled":true,"force_2_states":false,"x_ray":false})";
  // A refused cache name must produce an error that lists the accepted spellings, in this order
  // and with the backquotes. Names match exactly, so "hash_grid" and "HashGrid" are refused
  // although "hash-grid" is read.
  const char* const four_names = "`clipmap`, `hash-grid`, `nrc`, `disabled`";
  struct Row {
    FormCase form;
    // Applies to the micromap value only. With all three fields true beforehand, a null that was
    // ignored would leave them true and fail against all_off.
    bool start_all_on;
  };
  // The four spellings of null and an empty scalar read as the default value, but a quoted "null"
  // is a string and is refused for not being a mapping. Keys are case-sensitive: "Enabled" counts
  // as an unknown key, so enabled stays false.
  const Row rows[] = {
      {{"tilde", &omm, Y, "~", all_off}, true},
      {{"null", &omm, Y, "null", all_off}, true},
      {{"NULL", &omm, Y, "NULL", all_off}, true},
      {{"Null", &omm, Y, "Null", all_off}, true},
      {{"an empty scalar", &omm, Y, "", all_off}, true},
      {{"a quoted null", &omm, Y, "\"null\"", std::nullopt, "a mapping"}, true},
      {{"only enabled", &omm, Y, "enabled: true\n", enabled}, false},
      {{"a sequence under an unknown key", &omm, Y, "enabled: true\ncolours: [1, 2]\n", enabled}, false},
      {{"Enabled in capitals", &omm, Y, "Enabled: true\n", all_off}, false},
      {{"a YAML sequence", &omm, Y, "[true, false, true]", std::nullopt, "a mapping"}, false},
      {{"the same as a JSON array", &omm, J, "[true, false, true]",
        R"({"enabled":true,"force_2_states":false,"x_ray":true})"},
       false},
      {{"x_ray twice", &omm, Y, "x_ray: true\nx_ray: true\n", std::nullopt, "duplicate field `x_ray`"}, false},
      {{"hash-grid from YAML", &cache, Y, "hash-grid", R"("hash-grid")"}, false},
      {{"the display name", &cache, Y, "Hash grid", std::nullopt, four_names}, false},
      {{"an underscore", &cache, Y, "hash_grid", std::nullopt, four_names}, false},
      {{"run together", &cache, Y, "HashGrid", std::nullopt, four_names}, false},
  };
  for (const Row& row : rows) {
    // The rows share both toggles, so each is put back to a known value first; otherwise a row
    // would start from what the previous one stored.
    omm.set(row.start_all_on ? OmmVisualizationSettings{true, true, true} : OmmVisualizationSettings{});
    cache.set(GlobalIlluminationBackingCache::Clipmap);
    // Passes a span of one case, which lets the reset above run between rows.
    EXPECT_EQ(tavik_feature_toggles::testing::form_case_mismatches({&row.form, 1}), "");
  }
}

TEST(HybridRendererValues, RetailEquality) {
  DevelopmentFeatureToggle<OmmVisualizationSettings> omm{{}, "d813d458ee177c77"};
  // An empty object reads as all fields false, which equals the retail value, so a successful set
  // still counts as retail.
  ASSERT_TRUE(omm.set_from_json(Json::object()));
  EXPECT_TRUE(omm.is_retail());
  // One differing field is enough to leave retail.
  ASSERT_TRUE(omm.set_from_json(Json::parse(R"({"force_2_states":true})")));
  EXPECT_FALSE(omm.is_retail());

  DevelopmentFeatureToggle<GlobalIlluminationBackingCache> cache{GlobalIlluminationBackingCache::Clipmap,
                                                                 "fe784dae667f1ce1"};
  ASSERT_TRUE(cache.set_from_json(Json("nrc")));
  EXPECT_FALSE(cache.is_retail());
  // is_retail follows the current value and not whether the toggle was ever set: going to nrc and
  // back to clipmap makes it true again.
  ASSERT_TRUE(cache.set_from_json(Json("clipmap")));
  EXPECT_TRUE(cache.is_retail());
}

TEST(HybridRendererValues, TypeNamesAndSchemas) {
  EXPECT_EQ(ToggleValue<OmmVisualizationSettings>::type_name(), "tavik_hybrid_renderer::OmmVisualizationSettings");
  EXPECT_EQ(ToggleValue<GlobalIlluminationBackingCache>::type_name(),
            "tavik_hybrid_renderer::GlobalIlluminationBackingCache");
  // The schema has no "required" list, in line with the reader accepting objects that leave fields
  // out; each property states its default instead.
  EXPECT_EQ(ToggleValue<OmmVisualizationSettings>::json_schema(),
            Json::parse(R"({"type":"object","properties":{)"
                        R"("enabled":{"type":"boolean","default":false},)"
                        R"("force_2_states":{"type":"boolean","default":false},)"
                        R"("x_ray":{"type":"boolean","default":false}}})"));
  const Json cache = ToggleValue<GlobalIlluminationBackingCache>::json_schema();
  // Stops the test on a wrong size, because the lines below index both entries and a const Json
  // does not check the index.
  ASSERT_EQ(cache["oneOf"].size(), 2u);
  // The three plain names share one enum entry; "disabled" has an entry of its own, which holds
  // its description.
  EXPECT_EQ(cache["oneOf"][0], Json::parse(R"({"type":"string","enum":["clipmap","hash-grid","nrc"]})"));
  EXPECT_EQ(cache["oneOf"][1]["const"], "disabled");
  const std::string description = cache["oneOf"][1]["description"];
  // The length also covers the first line, whose wording is not compared: the tail checked below
  // is 92 bytes with its newline, which leaves 83 before it.
  EXPECT_EQ(description.size(), 175u);
  // Compares from the first newline to the end. Without a newline, find returns npos and substr
  // throws.
  EXPECT_EQ(description.substr(description.find('\n')),
            "\n(direct + 1 indirect). Used to validate the screen-space path against a 2-bounce reference.");
  // Every variant the reader accepts is offered by the schema.
  for (const auto& variant : ToggleValue<GlobalIlluminationBackingCache>::kVariants) {
    const Json name(std::string(variant.name));
    // A variant may be offered in either place, as the const of the second entry or in the enum of
    // the first.
    const bool listed = cache["oneOf"][1]["const"] == name ||
                        std::ranges::find(cache["oneOf"][0]["enum"], name) != cache["oneOf"][0]["enum"].end();
    EXPECT_TRUE(listed) << variant.name;
  }
}

}  // namespace

namespace {

TEST(HybridRendererToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // Each row holds a toggle's id, its value type's name and its retail value as JSON text. The two
  // struct and enum rows repeat the type names checked above.
  const ExpectedToggle expected[] = {
      {"8015393c36bae9af", "bool", "true"},
      {"62c054676d7058bc", "bool", "false"},
      {"b8d5031b78c1433c", "bool", "true"},
      {"411d93ce44f482a2", "bool", "true"},
      {"58b2bef9e39e017a", "bool", "true"},
      {"4947c2592a2648f5", "bool", "true"},
      {"f83c18379afdb2b1", "bool", "true"},
      {"3be58d4985018d34", "bool", "false"},
      {"fac26b12b3723019", "bool", "true"},
      {"fe784dae667f1ce1", "tavik_hybrid_renderer::GlobalIlluminationBackingCache", R"("clipmap")"},
      {"d813d458ee177c77", "tavik_hybrid_renderer::OmmVisualizationSettings",
       R"({"enabled":false,"force_2_states":false,"x_ray":false})"},
      {"4bc32fcc919ad70b", "bool", "false"},
      {"5cdcc501f4180d1a", "bool", "false"},
      {"50d7b86e8bab5ec0", "bool", "false"},
      {"64be6591a54ff642", "bool", "false"},
      {"a379b166eafdb9e2", "f32", "1.0"},
      {"0e1e09048f3ce80c", "u32", "2048"},
      {"e1ce16e3d80c6903", "u32", "512"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

}  // namespace

namespace {

using namespace tavik_hybrid_renderer;

TEST(HybridRendererToggles, CascadeSidesOfZeroAreTakenAsOne) {
  struct Row {
    std::uint32_t side;
    std::uint32_t last;
    // The first three cascades take side and the fourth takes last.
    std::array<std::uint32_t, 4> sides;
  };
  // Each zero is tried alone, to show that the two are clamped separately: side 0 with last 512
  // gives 1, 1, 1, 512, and side 1024 with last 0 gives 1024, 1024, 1024, 1.
  const Row rows[] = {{2048, 512, {2048, 2048, 2048, 512}}, {0, 512, {1, 1, 1, 512}}, {1024, 0, {1024, 1024, 1024, 1}}};
  for (const Row& row : rows) {
    kSunShadowCascadeResolution.set(row.side);
    kSunShadowLastCascadeResolution.set(row.last);
    EXPECT_EQ(sun_shadow_cascade_resolutions(), row.sides) << row.side << " " << row.last;
  }
  // These toggles are process-wide, so the retail values 2048 and 512 are put back for later
  // tests. The loop uses EXPECT, so a failed row still reaches this.
  kSunShadowCascadeResolution.set(2048);
  kSunShadowLastCascadeResolution.set(512);
}

TEST(HybridRendererToggles, AMicromapViewTheDeviceCannotShowIsSwitchedOffInTheToggle) {
  // Kept on a capable device; switched off, x_ray kept, on one without.
  ASSERT_FALSE(kOmmVisualization->changed());
  *kOmmVisualization.write() = OmmVisualizationSettings{true, false, true};
  const OmmVisualizationSettings shown = omm_visualization_for_frame(true);
  EXPECT_TRUE(shown.enabled && shown.x_ray);
  EXPECT_FALSE(kOmmVisualization->changed());
  // Without device support the call both returns the corrected value and stores it: enabled goes
  // from true to false while x_ray stays true.
  const OmmVisualizationSettings cleared = omm_visualization_for_frame(false);
  EXPECT_FALSE(cleared.enabled);
  EXPECT_TRUE(cleared.x_ray);
  // Reads the toggle again, since the returned value alone would not show that the stored one was
  // switched off too.
  const OmmVisualizationSettings stored = kOmmVisualization.get();
  EXPECT_FALSE(stored.enabled);
  EXPECT_TRUE(stored.x_ray);
  EXPECT_TRUE(kOmmVisualization->changed());
  kOmmVisualization.set({});
}

}  // namespace
