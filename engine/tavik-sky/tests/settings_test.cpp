// The sky's toggle values: the sun direction and the sky mode read from JSON
// and YAML (objects, arrays, nulls, and the refusals with their expected
// texts), written back with nulls for absent options, compared as the retail
// check compares them, and described by schemas that python3-jsonschema
// accepts and that accept what the toggles write.
#include "tavik_sky/settings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "tavik_feature_toggles/registry.hpp"
#include "tavik_foundation/testing/subprocess.hpp"

namespace tavik_sky {
namespace {

using tavik_feature_toggles::DynFeatureToggle;
using tavik_feature_toggles::Json;

// The toggle by id, put back to its retail value when the test ends.
class ToggleUnderTest {
 public:
  // The lambda hands the found pointer out of the registry call, and the reference made from it is
  // kept for the whole test. The result is dereferenced at once, so the id must name a registered
  // toggle.
  explicit ToggleUnderTest(std::string_view id)
      : toggle_(*tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
            id, [](DynFeatureToggle* found) { return found; })) {}
  // Registry toggles are global, so a value left behind would reach the next test. The destructor
  // also runs when a failed ASSERT returns early, and the result of the write is dropped because a
  // destructor has nobody to report it to.
  ~ToggleUnderTest() { (void)toggle_.set_from_json(toggle_.retail_json()); }
  DynFeatureToggle* operator->() const { return &toggle_; }

 private:
  DynFeatureToggle& toggle_;
};

// One read attempt. The accepted flag decides how the expected text is used: as the exact compact
// dump of the stored value, or as a fragment to look for in the reader's error.
struct ReadCase {
  const char* toggle;
  const char* text;
  bool yaml;
  // The value written back after a successful read, or the text the refusal contains.
  const char* expected;
  bool accepted;
};

// Each row goes through the reader its yaml flag names. The two readers differ on purpose in the
// table: a JSON array fills a record by position, so [10, 45] gives azimuth 10 and elevation 45,
// while the YAML sequence [1.5, -3] is refused because a mapping is wanted.
TEST(SkySettings, ReadsJsonAndYamlAndRefusesWithTheExpectedTexts) {
  constexpr const char* kSun = "dbaebbe010def323";
  constexpr const char* kMode = "7418b6648a131bbf";
  // Accepted rows show the normal form as well as the value: the unknown key "more" is dropped,
  // integers come back as floats (10 becomes 10.0), and options left out are written as null.
  const ReadCase cases[] = {
      {kSun, R"({"azimuth": 10, "elevation": 45, "more": [1, 2]})", false, R"({"azimuth":10.0,"elevation":45.0})",
       true},
      {kSun, R"({"azimuth": 10})", false, "missing field `elevation`", false},
      {kSun, "[10, 45]", false, R"({"azimuth":10.0,"elevation":45.0})", true},
      {kSun, "[10]", false, "struct SunFeatureToggleParams with 2 elements", false},
      {kSun, "[10, 45, 3]", false, "fewer elements", false},
      {kSun, "true", false, "struct SunFeatureToggleParams", false},
      {kSun, "null", false, "null", true},
      {kSun, "~", true, "null", true},
      {kSun, "null", true, "null", true},
      {kSun, "{azimuth: 1.5, elevation: -3}", true, R"({"azimuth":1.5,"elevation":-3.0})", true},
      {kSun, "[1.5, -3]", true, "mapping start", false},
      {kMode, R"("physicallybased")", false, R"("physicallybased")", true},
      {kMode, R"("PhysicallyBased")", false, "unknown variant `PhysicallyBased`", false},
      {kMode, R"({})", false, "map with a single key", false},
      {kMode, R"({"hdri": {"name": "a"}, "physicallybased": null})", false, "map with a single key", false},
      {kMode, "3", false, "string or map", false},
      {kMode, R"("hdri")", false, "expected newtype variant", false},
      {kMode, R"({"hdri": {"name": "sky17", "direction_offset": [0.25, 0.5]}})", false,
       R"({"hdri":{"name":"sky17","direction_offset":[0.25,0.5],"intensity_clamp_threshold":null}})", true},
      {kMode, R"({"hdri": ["sky17", null, 400]})", false,
       R"({"hdri":{"name":"sky17","direction_offset":null,"intensity_clamp_threshold":400.0}})", true},
      {kMode, R"({"hdri": {"name": "x", "direction_offset": [1]}})", false, "", false},
      {kMode, R"({"hdri": {"name": "x", "direction_offset": [1, 2, 3]}})", false, "", false},
      {kMode, R"({"hdri": {"direction_offset": null}})", false, "missing field `name`", false},
      {kMode, "{hdri: {name: sky17, intensity_clamp_threshold: 400.0}}", true,
       R"({"hdri":{"name":"sky17","direction_offset":null,"intensity_clamp_threshold":400.0}})", true},
      {kMode, "physicallybased", true, R"("physicallybased")", true},
      {kMode, "hdri: ~", true, "missing field `name`", false},
      {kMode, "hdri: [sky17]", true, "mapping start", false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(std::string(c.yaml ? "yaml " : "json ") + c.text);
    // A fresh guard per row means that each read starts from the retail value, whatever the row
    // before it stored.
    ToggleUnderTest toggle(c.toggle);
    // Taken before the read so that a refused row can show that nothing was stored, not even the
    // fields that were read before the error.
    const Json before = toggle->current_json();
    const auto read = c.yaml ? toggle->set_from_yaml(c.text) : toggle->set_from_json(Json::parse(c.text));
    if (c.accepted) {
      // ASSERT leaves the test on an unexpected outcome, so the value or error looked at
      // afterwards is known to exist.
      ASSERT_TRUE(read.has_value()) << read.error().reader_error();
      EXPECT_EQ(toggle->current_json().dump(), c.expected);
    } else {
      ASSERT_FALSE(read.has_value());
      EXPECT_NE(read.error().reader_error().find(c.expected), std::string::npos) << read.error().reader_error();
      EXPECT_EQ(toggle->current_json(), before) << "a refused value leaves the current one";
    }
  }
}

// Equality is checked both through the toggle's own retail check and directly on the parameter
// struct, where floating-point rules decide the result.
TEST(SkySettings, RetailValuesAndTheirEquality) {
  ToggleUnderTest mode("7418b6648a131bbf");
  EXPECT_EQ(mode->retail_json().dump(),
            R"({"hdri":{"name":"sky17","direction_offset":null,"intensity_clamp_threshold":null}})");
  // The two options are left out here, yet the value equals the retail one, whose dump shows them
  // as null: a missing field and a null one mean the same.
  ASSERT_TRUE(mode->set_from_json(Json::parse(R"({"hdri": {"name": "sky17"}})")).has_value());
  EXPECT_TRUE(mode->is_retail());
  // Present zeros differ from absent.
  ASSERT_TRUE(mode->set_from_json(Json::parse(R"({"hdri": {"name": "sky17", "direction_offset": [0, 0]}})")));
  EXPECT_FALSE(mode->is_retail());

  // Floats compare by value, not by bits, so 0.0 and -0.0 are equal while NaN differs even from
  // itself.
  const SunFeatureToggleParams zero{10.0f, 0.0f};
  EXPECT_EQ(zero, (SunFeatureToggleParams{10.0f, -0.0f}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE((SunFeatureToggleParams{nan, 0.0f}) == (SunFeatureToggleParams{nan, 0.0f}));

  // A NaN azimuth is written as null and cannot be read back.
  ToggleUnderTest sun("dbaebbe010def323");
  // Set through the typed handle because JSON text has no way to spell NaN.
  kSunDirection.set(SunFeatureToggleParams{nan, 5.0f});
  EXPECT_EQ(sun->current_json().dump(), R"({"azimuth":null,"elevation":5.0})");
  EXPECT_FALSE(sun->is_retail());
  EXPECT_FALSE(sun->set_from_json(sun->current_json()).has_value());
}

// Each schema is judged by an independent validator in a Python process, against the toggle's own
// retail value and the hand-written texts of the table.
TEST(SkySettings, SchemasValidateWhatTheTogglesWrite) {
  struct Case {
    const char* id;
    std::vector<const char*> valid;
    std::vector<const char*> invalid;
  };
  // The invalid texts each break one rule, such as a missing required field, an extra key beside
  // the variant's, a pair with one element, a negative size or a number where a boolean belongs.
  const Case cases[] = {
      {"dbaebbe010def323", {"null", R"({"azimuth": 1, "elevation": 2})"}, {R"({"azimuth": 1})", "3"}},
      {"7418b6648a131bbf",
       {R"("physicallybased")",
        R"({"hdri": {"name": "sky17", "direction_offset": null, "intensity_clamp_threshold": 4}})",
        R"({"hdri": {"name": "x", "direction_offset": [0.5, 1]}})"},
       {R"("hdri")", R"({"hdri": {"name": "x"}, "extra": 1})", R"({"hdri": {"direction_offset": [0, 0]}})",
        R"({"hdri": {"name": "x", "direction_offset": [1]}})"}},
      {"ea2c171b7b006040", {"[400, 200]"}, {"[400]", "[-1, 2]"}},
      {"a0ec5120f161ad48", {"512"}, {"-1", "1.5"}},
      {"089b8de49f16b169", {"true"}, {"1"}},
      {"fa9f3a30c94e3d08", {"10.0"}, {R"("x")"}},
  };
  // With -c, sys.argv[1] is the first argument after the script: the schema. Texts and their "1"
  // or "0" verdicts alternate from index 2, which the two strided slices pair up again. A
  // malformed schema raises in check_schema, so it also ends in a nonzero exit code.
  constexpr const char* kScript = R"(
import json, sys
import jsonschema
schema = json.loads(sys.argv[1])
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
for text, want in zip(sys.argv[2::2], sys.argv[3::2]):
    ok = validator.is_valid(json.loads(text))
    if ok != (want == "1"):
        print("schema disagrees:", text, "valid" if ok else "invalid")
        sys.exit(1)
)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    ToggleUnderTest toggle(c.id);
    std::vector<std::string> argv{tavik_foundation::testing::kPython3, "-c", kScript, toggle->json_schema().dump()};
    // Pushes the text and its verdict together; a lone push would shift every later pair in the
    // script.
    const auto add = [&](const std::string& text, bool valid) {
      argv.push_back(text);
      argv.push_back(valid ? "1" : "0");
    };
    add(toggle->retail_json().dump(), true);
    for (const char* v : c.valid) add(v, true);
    for (const char* v : c.invalid) add(v, false);
    const auto result = tavik_foundation::testing::run_process(argv);
    // Checked first, since an exit code means nothing for a process that did not start.
    ASSERT_TRUE(result.started) << result.start_error;
    // The script prints disagreements to standard output, while Python tracebacks go to standard
    // error, so the message carries both.
    EXPECT_EQ(result.exit_code, 0) << result.standard_output << result.standard_error;
  }
  // The records are shared definitions referenced from where they are used.
  const Json mode = ToggleUnderTest("7418b6648a131bbf")->json_schema();
  EXPECT_TRUE(mode.contains("$defs") && mode["$defs"].contains("HdriSettings")) << mode.dump();
  const Json sun = ToggleUnderTest("dbaebbe010def323")->json_schema();
  EXPECT_TRUE(sun.contains("$defs") && sun["$defs"].contains("SunFeatureToggleParams")) << sun.dump();
}

}  // namespace
}  // namespace tavik_sky
