// The wind and cloth wind records as toggle values: every field required, YAML
// text as one mapping, JSON as an object or an array in declaration order, and
// the written form read back by python3's json and fed back unchanged.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_scene_runtime/settings.hpp"
#include "tavik_scene_runtime/wind.hpp"

namespace {

using tavik_feature_toggles::DevelopmentFeatureToggle;
using tavik_feature_toggles::Json;
using tavik_scene_runtime::wind::ClothWindSettings;
using tavik_scene_runtime::wind::WindSettings;

// Toggles of the two record types of this test only, never registered.
struct Toggles {
  // Both start from default-constructed records, and is_retail() later compares against these
  // defaults. For cloth that is disabled, scale 8 and min_facing 0.15, so a changed default needs
  // the literals in the retail test changed with it.
  DevelopmentFeatureToggle<WindSettings> wind{WindSettings{}, "0000000000000001"};
  DevelopmentFeatureToggle<ClothWindSettings> cloth{ClothWindSettings{}, "0000000000000002"};
};

// Picks which setter read_into calls, since the two formats have different rules: a YAML null
// reads as a mapping without keys, while a JSON null is a type error.
enum class Reader { Yaml, Json };

struct ReadCase {
  const char* name;
  bool cloth;  // which toggle reads the text
  Reader reader;
  std::string text;
  // Compared with the reader's whole message, so a change of wording there fails the row.
  std::string error;  // empty: accepted
};

// Reads `text` into the chosen toggle; the error text, or "" on success. A
// refused value leaves the value and the changed flag as they were.
std::string read_into(Toggles& toggles, const ReadCase& c) {
  // The two toggles are different instantiations, so the conditional has no common type until one
  // arm is cast to the shared base; the other then converts to it.
  tavik_feature_toggles::DynFeatureToggle& toggle =
      c.cloth ? static_cast<tavik_feature_toggles::DynFeatureToggle&>(toggles.cloth) : toggles.wind;
  // Both snapshots have to be taken before the set call, or a refused value that leaked into the
  // toggle would be compared with itself.
  const Json before = toggle.current_json();
  const bool was_changed = c.cloth ? toggles.cloth.changed() : toggles.wind.changed();
  // JSON text is parsed before the toggle sees it, so a JSON row must hold well-formed text and
  // can only test the shape of the value.
  const auto result =
      c.reader == Reader::Yaml ? toggle.set_from_yaml(c.text) : toggle.set_from_json(Json::parse(c.text));
  if (result) return "";
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a string; the error text is still returned after a mismatch.
  EXPECT_EQ(toggle.current_json(), before) << c.name;
  EXPECT_EQ(c.cloth ? toggles.cloth.changed() : toggles.wind.changed(), was_changed) << c.name;
  return result.error().reader_error();
}

TEST(ProceduralMeshToggles, ReadingRefusesIncompleteRepeatedAndMisshapenValues) {
  constexpr bool kWind = false, kCloth = true;
  // Kept apart from the text that follows because a hex escape takes in every hex digit after it:
  // written directly before "enabled", the last escape would swallow the "e".
  const std::string bom = "\xEF\xBB\xBF";
  // With several fields absent, the error names the first in declaration order: "enabled: true"
  // reports `scale`, not `min_facing`. An unknown key is no error in itself, so the misspelt
  // `Strength` surfaces as a missing `strength`.
  const std::vector<ReadCase> cases = {
      {"null word", kWind, Reader::Yaml, "null", "missing field `direction`"},
      {"NULL", kCloth, Reader::Yaml, "NULL", "missing field `enabled`"},
      {"mixed-case null", kCloth, Reader::Yaml, "nUlL", "missing field `enabled`"},
      {"tilde", kWind, Reader::Yaml, "~", "missing field `direction`"},
      {"empty text", kCloth, Reader::Yaml, "", "missing field `enabled`"},
      {"no direction", kWind, Reader::Yaml, "{strength: 1, noise_scroll_speed: 0.1, directional_bias: 0.2}",
       "missing field `direction`"},
      {"neither factor", kCloth, Reader::Yaml, "enabled: true", "missing field `scale`"},
      {"misspelt key is skipped", kWind, Reader::Yaml,
       "direction: [1, 0]\nStrength: 2\nnoise_scroll_speed: 0.1\ndirectional_bias: 0.2", "missing field `strength`"},
      {"scale twice, equal", kCloth, Reader::Yaml, "{enabled: true, scale: 2, scale: 2, min_facing: 0.1}",
       "duplicate field `scale`"},
      {"short direction, YAML", kWind, Reader::Yaml,
       "{direction: [1], strength: 1, noise_scroll_speed: 0.1, directional_bias: 0.2}",
       "invalid length 1, expected a sequence of 2 f32 values"},
      {"long direction, YAML", kWind, Reader::Yaml,
       "{direction: [1, 0, 0], strength: 1, noise_scroll_speed: 0.1, directional_bias: 0.2}",
       "invalid length 3, expected fewer elements in array"},
      {"short direction, JSON", kWind, Reader::Json,
       R"({"direction": [1], "strength": 1, "noise_scroll_speed": 0.1, "directional_bias": 0.2})",
       "invalid length 1, expected a sequence of 2 f32 values"},
      {"long direction, JSON", kWind, Reader::Json,
       R"({"direction": [1, 0, 0], "strength": 1, "noise_scroll_speed": 0.1, "directional_bias": 0.2})",
       "invalid length 3, expected fewer elements in array"},
      {"sequence in YAML", kCloth, Reader::Yaml, "[true, 1.5, 0.25]",
       "invalid type: a sequence, expected "
       "struct ClothWindSettings"},
      {"two documents", kCloth, Reader::Yaml, "enabled: true\nscale: 1\nmin_facing: 0\n---\nenabled: false\n",
       "deserializing from YAML containing more than one document is not supported"},
      {"short array", kCloth, Reader::Json, "[true, 1.5]",
       "invalid length 2, expected struct ClothWindSettings with 3 elements"},
      {"long array", kCloth, Reader::Json, "[true, 1.5, 0.25, 1]",
       "invalid length 4, expected fewer elements in array"},
      {"short wind array", kWind, Reader::Json, "[[1, 0], 1]",
       "invalid length 2, expected struct WindSettings with 4 elements"},
      {"enabled as a number", kCloth, Reader::Json, R"({"enabled": 1, "scale": 1, "min_facing": 0})",
       "invalid type: integer `1`, expected a boolean"},
      {"null JSON", kCloth, Reader::Json, "null", "invalid type: null, expected struct ClothWindSettings"},
      {"text JSON", kWind, Reader::Json, R"("calm")", R"(invalid type: string "calm", expected struct WindSettings)"},
      {"array form", kCloth, Reader::Json, "[true, 1.5, 0.25]", ""},
      {"byte-order mark", kCloth, Reader::Yaml, bom + "enabled: true\nscale: 2\nmin_facing: 0.5\n", ""},
      {"unknown keys of any shape", kWind, Reader::Yaml,
       "gusts: {a: [1, 2]}\ndirection: [0, 1]\nstrength: 2\nnoise_scroll_speed: 0\ndirectional_bias: 0", ""},
  };
  for (const ReadCase& c : cases) {
    // Fresh toggles for each row, so an accepted value or a set changed flag cannot carry over
    // into the next row's before and after comparison.
    Toggles toggles;
    EXPECT_EQ(read_into(toggles, c), c.error) << c.name;
  }
}

TEST(ProceduralMeshToggles, AcceptedValuesAreStoredWhole) {
  Toggles toggles;
  ASSERT_TRUE(toggles.cloth.set_from_json(Json::parse("[true, 1.5, 0.25]")));
  // 1.5 and 0.25 are exact in binary, so comparing with == is sound here. The array fills the
  // fields by position: enabled, scale, min_facing.
  EXPECT_EQ(toggles.cloth.get(), (ClothWindSettings{true, 1.5F, 0.25F}));
  // The keys come in reverse order to show that a mapping is matched by name, and whole numbers
  // are accepted for float fields. The brace is no hex digit, so the mark can sit in the same
  // literal.
  ASSERT_TRUE(toggles.cloth.set_from_yaml("\xEF\xBB\xBF{min_facing: 1, scale: 0, enabled: false}"));
  EXPECT_EQ(toggles.cloth.get(), (ClothWindSettings{false, 0.0F, 1.0F}));
  ASSERT_TRUE(
      toggles.wind.set_from_yaml("direction: [0, -1]\nstrength: 3\nnoise_scroll_speed: 0.5\n"
                                 "directional_bias: 0\n"));
  EXPECT_EQ(toggles.wind.get(), (WindSettings{{0.0F, -1.0F}, 3.0F, 0.5F, 0.0F}));
}

TEST(ProceduralMeshToggles, RetailComparisonAndTheChangedFlag) {
  Toggles toggles;
  EXPECT_FALSE(toggles.cloth.changed());
  // An equal value still counts as a change.
  ASSERT_TRUE(toggles.cloth.set_from_json(Json::parse(R"({"enabled": false, "scale": 8, "min_facing": 0.15})")));
  // The flag records that a value was set, while is_retail() compares the value itself, so the two
  // can both be true.
  EXPECT_TRUE(toggles.cloth.changed());
  EXPECT_TRUE(toggles.cloth.is_retail());
  ASSERT_TRUE(toggles.cloth.set_from_json(Json::parse(R"({"enabled": true, "scale": 8, "min_facing": 0.15})")));
  EXPECT_FALSE(toggles.cloth.is_retail());
  ASSERT_TRUE(toggles.cloth.set_from_yaml("{enabled: false, scale: 8.0, min_facing: 0.15}"));
  // Going back to the default through the other reader also shows that YAML's 0.15 and 8.0 give
  // the same floats as the JSON text did.
  EXPECT_TRUE(toggles.cloth.is_retail());
  ASSERT_TRUE(toggles.cloth.set_from_yaml("{enabled: false, scale: .nan, min_facing: 0.15}"));
  // NaN compares unequal to everything, itself included, so a record holding one cannot match the
  // default.
  EXPECT_FALSE(toggles.cloth.is_retail());
  // JSON has no NaN, so it is written as null. The float 0.15 is widened to double before
  // printing, which exposes the digits after 0.15.
  EXPECT_EQ(toggles.cloth.current_json().dump(), R"({"enabled":false,"scale":null,"min_facing":0.15000000596046448})");
  // A -0 equals +0.
  ASSERT_TRUE(
      toggles.wind.set_from_yaml("{direction: [1, -0.0], strength: 4, noise_scroll_speed: 0.1, "
                                 "directional_bias: 0.2}"));
  EXPECT_TRUE(toggles.wind.is_retail());
}

TEST(ProceduralMeshToggles, WrittenValuesReadBackThroughPythonAndIntoTheToggle) {
  Toggles toggles;
  ASSERT_TRUE(toggles.cloth.set_from_json(Json::parse(R"({"enabled": true, "scale": 1, "min_facing": 0})")));
  EXPECT_EQ(toggles.cloth.get(), (ClothWindSettings{true, 1.0F, 0.0F}));
  // 0.6, 0.8 and 0.3 have no exact binary form, so the round trip fails if the written digits do
  // not identify the float.
  toggles.wind.set(WindSettings{{0.6F, -0.8F}, 2.5F, 0.125F, 0.3F});
  struct Written {
    tavik_feature_toggles::DynFeatureToggle* toggle;
    std::string keys;
  };
  for (const Written& w : {Written{&toggles.cloth, "enabled,scale,min_facing"},
                           Written{&toggles.wind, "direction,strength,noise_scroll_speed,directional_bias"}}) {
    const Json written = w.toggle->current_json();
    // The script prints two lines: the keys joined by commas in the order they were read, which
    // Python's dict keeps, then the value written again by Python's own encoder.
    const auto python = tavik_foundation::testing::run_process(
        {tavik_foundation::testing::kPython3, "-c",
         "import json, sys\nvalue = json.loads(sys.stdin.read())\nprint(','.join(value))\n"
         "print(json.dumps(value))"},
        {.standard_input = written.dump()});
    ASSERT_EQ(python.exit_code, 0);
    const std::string keys = python.standard_output.substr(0, python.standard_output.find('\n'));
    EXPECT_EQ(keys, w.keys);
    // Skips the key line and its newline: "enabled,scale,min_facing" has 24 characters, so the
    // JSON starts at offset 25.
    const Json reread = Json::parse(python.standard_output.substr(keys.size() + 1));
    ASSERT_TRUE(w.toggle->set_from_json(reread));
    EXPECT_EQ(w.toggle->current_json(), written);
  }
  // Checks the record itself after the trip, since the loop compares only JSON forms.
  EXPECT_EQ(toggles.wind.get(), (WindSettings{{0.6F, -0.8F}, 2.5F, 0.125F, 0.3F}));
}

TEST(ProceduralMeshToggles, ClothSchemaCarriesItsDescriptions) {
  const Json schema =
      DevelopmentFeatureToggle<ClothWindSettings>(ClothWindSettings{}, "0000000000000003").json_schema();
  EXPECT_EQ(schema["type"], "object");
  EXPECT_EQ(schema["description"],
            "How the scene's wind pushes a cloth. The wind itself is the one the foliage sways with; these\nonly "
            "decide how much of it reaches a sheet, and how much of that a vertex takes depending on\nwhich way it "
            "faces.");
  EXPECT_EQ(schema["properties"]["enabled"]["type"], "boolean");
  // A field without a description leaves the key out rather than carrying an empty string.
  EXPECT_FALSE(schema["properties"]["enabled"].contains("description"));
  EXPECT_EQ(schema["properties"]["scale"]["description"],
            "Scales the wind, whose shader is written in displacement rather than acceleration, into an\n"
            "acceleration.");
  EXPECT_EQ(schema["properties"]["min_facing"]["description"],
            "The share of the wind a vertex edge-on to it still takes; 1 gives every vertex the full push\n"
            "regardless of which way it faces.");
  // Array equality depends on order, so this pins declaration order as well as the rule that no
  // field is optional.
  EXPECT_EQ(schema["required"], Json::parse(R"(["enabled", "scale", "min_facing"])"));
}

}  // namespace
