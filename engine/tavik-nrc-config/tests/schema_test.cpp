// The configuration's JSON Schema: one definition per named type in the order
// of first use, references everywhere else, and a document that
// python3-jsonschema (draft 2020-12) accepts and that accepts what we write.

#include <gtest/gtest.h>

#include "tavik_feature_toggles/schema_generator.hpp"
#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_nrc_config/nrc_config_forms.hpp"
#include "tavik_nrc_config/toggle.hpp"
#include "test_configs.hpp"

namespace tavik_nrc_config {
namespace {

using tavik_feature_toggles::SchemaGenerator;

// Generates the JSON Schema of `NrcConfig` and checks it from three sides: chosen nodes of the
// document, a clash of type names, and a Python validator run on sample configurations. `schema()`
// builds a new document on each call. The name clash test instead drives a `SchemaGenerator` by
// hand, where `nrc_config_json_schema` adds the definitions and returns the root node that
// `finish` turns into a document. The validator test needs a Python 3 with the `jsonschema`
// package.
Json schema() { return tavik_feature_toggles::schema_document<NrcConfig>(); }

TEST(NrcConfigSchema, DefinitionsFollowTheOrderOfFirstUse) {
  const Json document = schema();
  std::vector<std::string> names;
  // The expected list is not alphabetical, so this holds only while `Json` keeps its keys in
  // insertion order.
  for (const auto& [name, definition] : document.at("$defs").items()) names.push_back(name);
  // The order is depth first: `GridType`, used inside the latent grid, comes before
  // `TriangleWaveEncoding`, the grid's sibling.
  EXPECT_EQ(names,
            (std::vector<std::string>{
                "MlpExecutionMode", "NrcSettings", "NrcPositionalEncodingType", "MultiResolutionLatentGridConfig",
                "GridType", "TriangleWaveEncoding", "NrcAuxiliaryEncodingType", "NrcMlpDesc", "UnaryOp",
                "NrcOutputActivation", "NrcRadianceOpCreateInfo", "NrcFactorizationType", "NrcOutputTransformType",
                "NrcLossOp", "OptimizerType", "AdamOptimizerConfig", "SGDOptimizerConfig", "NrcBinsCreateinfo"}));
  EXPECT_EQ(document.at("$schema"), "https://json-schema.org/draft/2020-12/schema");
  const Json& custom = document.at("oneOf").at(1);
  EXPECT_EQ(custom.at("properties").at("custom"), (Json{{"$ref", "#/$defs/NrcSettings"}}));
  const Json& settings = document.at("$defs").at("NrcSettings");
  EXPECT_EQ(settings.at("properties").at("network-optimizer"), settings.at("properties").at("encoder-optimizer"));
  EXPECT_EQ(settings.at("properties").at("training-bins"), (Json{{"$ref", "#/$defs/NrcBinsCreateinfo"}}));
  EXPECT_EQ(document.at("$defs").at("MultiResolutionLatentGridConfig").at("properties").at("grid-type"),
            (Json{{"$ref", "#/$defs/GridType"}}));
  // The schema only rules out negative counts; the upper limit of 16 is enforced when the toggle
  // is set.
  EXPECT_EQ(document.at("$defs").at("NrcBinsCreateinfo").at("properties").at("num-training-bins"),
            (Json{{"type", "integer"}, {"format", "uint"}, {"minimum", 0}}));
  EXPECT_EQ(document.at("$defs").at("NrcLossOp"),
            (Json{{"type", "string"}, {"enum", {"mae", "mse", "rmse", "rmse-luminance"}}}));
  EXPECT_EQ(settings.at("description"),
            "Every NRC option that is not derived from the renderer (resolution, bounces, inference mode).");
}

TEST(NrcConfigSchema, ASecondTypeOfTheSameNameIsNumbered) {
  // One generator serves all the calls below, since numbering depends on the names it has already
  // given out.
  SchemaGenerator generator;
  (void)nrc_config_json_schema(generator);
  // The qualified name tells the types apart and the short one is what the schema shows.
  // `GridType` is already taken by the configuration, so this one becomes `GridType2`.
  const Json other = generator.definition("tavik_other::GridType", "GridType",
                                          [](SchemaGenerator&) { return Json{{"type", "string"}}; });
  EXPECT_EQ(other, (Json{{"$ref", "#/$defs/GridType2"}}));
  // The configuration's own grid type keeps its name at every later use.
  const Json again = nrc_config_json_schema(generator);
  const Json document = generator.finish(again);
  EXPECT_TRUE(document.at("$defs").contains("GridType2"));
  EXPECT_EQ(document.at("$defs").at("MultiResolutionLatentGridConfig").at("properties").at("grid-type"),
            (Json{{"$ref", "#/$defs/GridType"}}));
}

TEST(NrcConfigSchema, JsonSchemaAcceptsOurConfigsAndRefusesWrongShapes) {
  // With `-c`, `sys.argv[1]` is the schema and the rest are pairs of a JSON text and its verdict,
  // which the two slices walk in step. The first disagreement is printed and ends the script with
  // exit code 1.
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
  std::vector<std::string> argv{tavik_foundation::testing::kPython3, "-c", kScript, schema().dump()};
  // Both strings must be pushed together, or the script would pair texts with the wrong verdicts.
  const auto add = [&](const Json& value, bool valid) {
    argv.push_back(value.dump());
    argv.push_back(valid ? "1" : "0");
  };
  for (const auto mode :
       {MlpExecutionMode::Scalar, MlpExecutionMode::CooperativeVectors, MlpExecutionMode::CooperativeMatrix}) {
    add(to_json(NrcConfig::high(mode)), true);
  }
  add(to_json(nrc_config_test::custom_preset()), true);
  add(to_json(nrc_config_test::custom_variety()), true);
  add(nrc_config_test::custom_json_with("/positional-encoding/latent-grid/grid-type", "dense"), true);
  // The refused shapes: a bare `high` or `hash` lacks the fields it has to carry, as does
  // `LeakyReLU`; -1 is below the minimum, and `l2` is not among the enum's names.
  add(Json("high"), false);
  add(Json::parse(R"({"high": {}})"), false);
  add(Json::parse(R"({"high": {"execution-mode": "fast"}})"), false);
  add(nrc_config_test::custom_json_with("/positional-encoding/latent-grid/grid-type", "hash"), false);
  add(nrc_config_test::custom_json_with("/training-bins/num-training-bins", -1), false);
  add(nrc_config_test::custom_json_with("/loss", "l2"), false);
  add(nrc_config_test::custom_json_with("/mlp/hidden-activation", "LeakyReLU"), false);
  const auto result = tavik_foundation::testing::run_process(argv);
  ASSERT_TRUE(result.started) << result.start_error;
  // A failed import or an invalid schema also ends the script with a nonzero code; the traceback
  // is then in the standard error shown here.
  EXPECT_EQ(result.exit_code, 0) << result.standard_output << result.standard_error;
}

}  // namespace
}  // namespace tavik_nrc_config
