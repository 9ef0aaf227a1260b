// The configuration's JSON form: written with every key in declared order,
// read back equal, and every wrong shape refused with the reader's message.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tavik_foundation/testing/subprocess.hpp"
#include "tavik_nrc_config/nrc_config_forms.hpp"
#include "test_configs.hpp"

namespace tavik_nrc_config {
namespace {

using nrc_config_test::custom_json_with;

// Marks a key to be taken out instead of set. Null would not do, because it is a JSON value that a
// document can hold and that some cases test.
const Json kRemove = Json(Json::value_t::discarded);

struct ReadCase {
  const char* name;
  Json value;
  // Empty: the value reads; otherwise the whole message.
  const char* error;
};

// Folds success into an empty string so that one comparison serves both accepted and refused
// values. This rests on a refusal always carrying a message, which the fuzz test asserts.
std::string read_error(const Json& value) {
  const auto read = nrc_config_from_json(value);
  return read ? std::string() : read.error().message;
}

TEST(NrcConfigJson, ChoicesAtTheTop) {
  // The messages are compared whole, so a change of wording in the reader fails here. The number
  // of keys is checked before their names: {"medium": 1, "high": {}} is refused for having two
  // keys, not for the unknown `medium`.
  const ReadCase cases[] = {
      {"high as a bare name", Json("high"), "invalid type: unit variant, expected struct variant"},
      {"custom as a bare name", Json("custom"), "invalid type: unit variant, expected newtype variant"},
      {"two keys", Json::parse(R"({"high": {"execution-mode": "scalar"}, "custom": {}})"),
       "invalid value: map, expected map with a single key"},
      {"two keys, one unknown", Json::parse(R"({"medium": 1, "high": {}})"),
       "invalid value: map, expected map with a single key"},
      {"no key", Json::object(), "invalid value: map, expected map with a single key"},
      {"a capitalised name", Json::parse(R"({"High": {"execution-mode": "scalar"}})"),
       "unknown variant `High`, expected `high` or `custom`"},
      {"a number", Json(3), "invalid type: integer `3`, expected string or map"},
      {"high as an array", Json::parse(R"({"high": ["scalar"]})"), "invalid type: sequence, expected struct variant"},
      {"high without its key", Json::parse(R"({"high": {"mode": "scalar"}})"), "missing field `execution-mode`"},
      {"an unknown path", Json::parse(R"({"high": {"execution-mode": "cooperative-vector"}})"),
       "unknown variant `cooperative-vector`, expected one of `scalar`, `cooperative-vectors`, `cooperative-matrix`"},
      {"high with every path", Json::parse(R"({"high": {"execution-mode": "cooperative-matrix", "extra": [1]}})"), ""},
  };
  // EXPECT and not ASSERT, so one failing case does not hide those after it; the name tells them
  // apart in the output.
  for (const ReadCase& c : cases) EXPECT_EQ(read_error(c.value), c.error) << c.name;
}

// Covers the two forms of a record, object and array, and the conversions between number types.
// These go one way: the integer 2 reads as a float, but 2.0 is refused for a u32. A number of the
// right type but outside the range, such as -1 for a u64, is an invalid value and not an invalid
// type.
TEST(NrcConfigJson, RecordsAndTheirValues) {
  // Leaves out the eighth value, the decoupled weight decay, which has a default, so seven values
  // still read.
  const Json adam7 = Json::parse("[0.001, 0.9, 0.999, 1e-8, 0.0, 8192.0, 100.0]");
  // Also lacks the gradient clipping magnitude, which has no default. The message speaks of 8
  // elements, the full count, although seven are enough.
  const Json adam6 = Json::parse("[0.001, 0.9, 0.999, 1e-8, 0.0, 8192.0]");
  // All eight values are present and valid here, so the ninth alone causes the refusal.
  const Json adam9 = Json::parse("[0.001, 0.9, 0.999, 1e-8, 0.0, 8192.0, 100.0, true, 1]");
  // custom_json_with changes one place of a valid custom document, so each message can be put down
  // to that change. The misspelt `learning_rate` is added beside the correct key and passed over
  // as unknown; the case after it removes the correct key and gets the missing-field message.
  const ReadCase cases[] = {
      {"adam of seven", custom_json_with("/network-optimizer/adam", adam7), ""},
      {"adam of six", custom_json_with("/network-optimizer/adam", adam6),
       "invalid length 6, expected struct AdamOptimizerConfig with 8 elements"},
      {"adam of nine", custom_json_with("/network-optimizer/adam", adam9),
       "invalid length 9, expected fewer elements in array"},
      {"a misspelt key", custom_json_with("/encoder-optimizer/adam/learning_rate", 0.5), ""},
      {"the key it stood for", custom_json_with("/encoder-optimizer/adam/learning-rate", kRemove),
       "missing field `learning-rate`"},
      {"hash as an array", custom_json_with("/positional-encoding/latent-grid/grid-type/hash", Json::array({19})),
       "invalid type: sequence, expected struct variant"},
      {"hash as a bare name", custom_json_with("/positional-encoding/latent-grid/grid-type", "hash"),
       "invalid type: unit variant, expected struct variant"},
      {"dense", custom_json_with("/positional-encoding/latent-grid/grid-type", "dense"), ""},
      {"dense with content", custom_json_with("/positional-encoding/latent-grid/grid-type", Json{{"dense", 3}}),
       "invalid type: integer `3`, expected unit variant"},
      {"a whole-number float for u32", custom_json_with("/positional-encoding/latent-grid/n-levels", 2.0),
       "invalid type: floating point `2.0`, expected u32"},
      {"an integer for f32", custom_json_with("/positional-encoding/latent-grid/per-level-scale", 2), ""},
      {"a negative u64", custom_json_with("/training-bins/training-bins-size", -1),
       "invalid value: integer `-1`, expected u64"},
      {"a u32 beyond its range", custom_json_with("/mlp/hidden-layers", 4294967296u),
       "invalid value: integer `4294967296`, expected u32"},
      {"a record as a string", custom_json_with("/radiance", "separated"),
       "invalid type: string \"separated\", expected struct NrcRadianceOpCreateInfo"},
      {"bins of three", custom_json_with("/training-bins", Json::array({1, 2, 3})),
       "invalid length 3, expected fewer elements in array"},
      {"bins of one", custom_json_with("/training-bins", Json::array({1})),
       "invalid length 1, expected struct NrcBinsCreateinfo with 2 elements"},
      {"an enumeration as a number", custom_json_with("/loss", 2), "invalid type: integer `2`, expected string or map"},
      {"a name in another case", custom_json_with("/auxiliary-encoding", "oneblob"),
       "unknown variant `oneblob`, expected one of `OneBlob`, `RawInput`, `CartesianInput`"},
      {"a name mapped to null", custom_json_with("/auxiliary-encoding", Json{{"OneBlob", nullptr}}), ""},
      {"the activation's name for an output", custom_json_with("/mlp/output-activation", "NoOp"),
       "unknown variant `NoOp`, expected `no-op` or `exponential`"},
      {"gelu approximate as a boolean",
       custom_json_with("/mlp/hidden-activation", Json::parse(R"({"Gelu": {"approximate": true}})")),
       "invalid type: boolean `true`, expected u32"},
      {"gelu approximate 1", custom_json_with("/mlp/hidden-activation", Json::parse(R"({"Gelu": {"approximate": 1}})")),
       ""},
      {"an unknown key with any value", custom_json_with("/unknown", Json::parse(R"({"high": [null, "x"]})")), ""},
      {"two wrong values: the first in the document",
       [] {
         // Taking both keys out and putting them back moves them to the end, the decay before the
         // loss. In declared order the loss would come first, so the expected message about "x"
         // shows that wrong values are reported in document order.
         Json json = custom_json_with("/loss", kRemove);
         json["custom"].erase("network-ema-decay");
         json["custom"]["network-ema-decay"] = "x";
         json["custom"]["loss"] = 1;
         return json;
       }(),
       "invalid type: string \"x\", expected f32"},
      {"two keys missing: the first in key order",
       [] {
         // The keys are removed last one first, yet the message names auxiliary-encoding, the
         // second of the twelve, and not training-bins, the twelfth: missing keys are looked for
         // in declared order once the document has been read.
         Json json = custom_json_with("/training-bins", kRemove);
         json["custom"].erase("auxiliary-encoding");
         return json;
       }(),
       "missing field `auxiliary-encoding`"},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(read_error(c.value), c.error) << c.name;
}

TEST(NrcConfigJson, AdamOfSevenReadsDecoupledAsTrueAndFalseStaysFalse) {
  const auto adam = [](const Json& content) {
    const auto read = nrc_config_from_json(custom_json_with("/network-optimizer/adam", content));
    // The message is streamed only when the check fails, so error() is not called on a successful
    // read.
    EXPECT_TRUE(read) << read.error().message;
    // ASSERT cannot be used in a lambda that returns a value. Returning false for the flag makes
    // the callers that expect true fail as well.
    if (!read) return AdamOptimizerConfig{.decoupled_weight_decay = false};
    return std::get<AdamOptimizerConfig>(std::get<NrcSettings>(read->choice).network_optimizer);
  };
  EXPECT_TRUE(adam(Json::parse("[0.001, 0.9, 0.999, 1e-8, 0.0, 8192.0, 100.0]")).decoupled_weight_decay);
  EXPECT_FALSE(adam(Json::parse("[0.001, 0.9, 0.999, 1e-8, 0.0, 8192.0, 100.0, false]")).decoupled_weight_decay);
  // The preset writes this flag as true. It is erased and false is placed under a misspelt key, so
  // a result of true can come only from the default, and a reader that accepted the underscore
  // spelling would give false.
  Json without = to_json(nrc_config_test::custom_preset())["custom"]["network-optimizer"]["adam"];
  without.erase("decoupled-weight-decay");
  without["decoupled_weight_decay"] = false;  // misspelt: passed over
  EXPECT_TRUE(adam(without).decoupled_weight_decay);
}

TEST(NrcConfigJson, CustomSettingsMayBeAnArrayOfTwelveValues) {
  const Json settings = to_json(nrc_config_test::custom_variety())["custom"];
  Json array = Json::array();
  // items() runs in the order of writing, so the array holds the twelve values in the positions
  // the reader expects.
  for (const auto& [key, value] : settings.items()) array.push_back(value);
  const auto read = nrc_config_from_json(Json{{"custom", array}});
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(equal(*read, nrc_config_test::custom_variety()));
  // Drops the training bins. Unlike Adam's last value they have no default, so eleven values are
  // refused.
  array.erase(array.size() - 1);
  EXPECT_EQ(read_error(Json{{"custom", array}}), "invalid length 11, expected struct NrcSettings with 12 elements");
}

TEST(NrcConfigJson, WritingKeepsDeclaredOrderAndReadsBackEqual) {
  const NrcConfig configs[] = {NrcConfig::high(), NrcConfig::high(MlpExecutionMode::CooperativeVectors),
                               NrcConfig::high(MlpExecutionMode::CooperativeMatrix), nrc_config_test::custom_preset(),
                               nrc_config_test::custom_variety()};
  // The three presets differ in mode alone, so a reader that ignored the mode would fail on two of
  // them.
  for (const NrcConfig& config : configs) {
    const Json written = to_json(config);
    SCOPED_TRACE(written.dump());
    const auto read = nrc_config_from_json(written);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(equal(*read, config));
    // Compares the written documents as well, which catches a written value that `equal` leaves
    // out of account, such as a parameter that an activation does not use.
    EXPECT_EQ(to_json(*read), written);
  }
  const Json settings = to_json(nrc_config_test::custom_preset())["custom"];
  std::vector<std::string> keys;
  for (const auto& [key, value] : settings.items()) keys.push_back(key);
  // Has to match the key order of the NrcSettings record in schema.cpp; a new setting is added in
  // both places.
  EXPECT_EQ(keys, (std::vector<std::string>{"positional-encoding", "auxiliary-encoding", "mlp", "radiance", "loss",
                                            "network-optimizer", "encoder-optimizer", "network-ema-decay",
                                            "encoder-ema-decay", "self-training-dropout-rate",
                                            "training-path-percentage-per-dimension", "training-bins"}));
  // Comparing the text checks the spelling, the values and the order of the keys at once.
  EXPECT_EQ(settings["radiance"].dump(), R"({"factorization-type":"separated","output-transform-type":"raw"})");
  EXPECT_EQ(settings["network-optimizer"]["adam"]["decoupled-weight-decay"], true);
  EXPECT_EQ(to_json(NrcConfig::high()).dump(), R"({"high":{"execution-mode":"scalar"}})");
}

TEST(NrcConfigJson, FloatsAreWrittenAsTheirWidenedDoubleAndNonFiniteAsNull) {
  NrcConfig config = nrc_config_test::custom_preset();
  auto& settings = std::get<NrcSettings>(config.choice);
  // 0.1f is not exactly 0.1; widened to double, its shortest exact decimal is 0.10000000149011612.
  // Each float has an exact double, so narrowing on reading gives back the same 0.1f, and the
  // comparison below needs no tolerance.
  std::get<MultiResolutionLatentGridConfig>(settings.positional_encoding).per_level_scale = 0.1f;
  const Json written = to_json(config);
  EXPECT_NE(written.dump().find("\"per-level-scale\":0.10000000149011612"), std::string::npos) << written.dump();
  const auto read = nrc_config_from_json(written);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::get<MultiResolutionLatentGridConfig>(std::get<NrcSettings>(read->choice).positional_encoding)
                .per_level_scale,
            0.1f);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // `set` is a plain function pointer, which the lambdas convert to because they capture nothing.
  // `pointer` is the JSON Pointer to the place where the changed value is written.
  struct Case {
    const char* name;
    void (*set)(NrcSettings&, float);
    const char* pointer;
  };
  // The four places lie in different nested records, so a record whose floats bypass the null rule
  // is found.
  const Case cases[] = {
      {"a decay", [](NrcSettings& s, float v) { s.network_ema_decay = v; }, "/custom/network-ema-decay"},
      {"a learning rate",
       [](NrcSettings& s, float v) { std::get<AdamOptimizerConfig>(s.network_optimizer).learning_rate = v; },
       "/custom/network-optimizer/adam/learning-rate"},
      {"an activation parameter", [](NrcSettings& s, float v) { s.mlp.hidden_activation = UnaryOp::elu(v); },
       "/custom/mlp/hidden-activation/Elu/alpha"},
      {"a grid scale",
       [](NrcSettings& s, float v) {
         std::get<MultiResolutionLatentGridConfig>(s.positional_encoding).per_level_scale = v;
       },
       "/custom/positional-encoding/latent-grid/per-level-scale"},
  };
  for (const Case& c : cases) {
    for (const float value : {nan, inf, -inf}) {
      SCOPED_TRACE(fmt::format("{} {}", c.name, value));
      // Starts from a new preset each time, so no earlier non-finite value remains to cause the
      // refusal.
      NrcConfig broken = nrc_config_test::custom_preset();
      c.set(std::get<NrcSettings>(broken.choice), value);
      const Json json = to_json(broken);
      // Looks at the tree and not at the text, because dumping a non-finite number gives null as
      // well; only the tree shows that the writer itself put null there.
      EXPECT_TRUE(json.at(Json::json_pointer(c.pointer)).is_null());
      // Null is the reader's unit value. A configuration with such a float can therefore be
      // written, but its JSON does not read back.
      EXPECT_EQ(read_error(json), "invalid type: unit value, expected f32");
    }
  }
}

TEST(NrcConfigJson, NumbersBeyondTheFloatRangeReadAsInfinities) {
  // -1e300 fits a double but lies far beyond the largest float, about 3.4e38. It is narrowed to
  // minus infinity with its sign kept and is not refused, whereas integers outside their range
  // are. Written out again, this decay would become null.
  const auto read = nrc_config_from_json(custom_json_with("/network-ema-decay", -1e300));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(std::get<NrcSettings>(read->choice).network_ema_decay, -std::numeric_limits<float>::infinity());
}

// python3-yaml writes the JSON form as block YAML; our YAML reader reads it as
// the JSON reader reads the JSON.
TEST(NrcConfigJson, PythonYamlOutputReadsLikeTheJson) {
  for (const NrcConfig& config : {nrc_config_test::custom_preset(), nrc_config_test::custom_variety()}) {
    const Json written = to_json(config);
    // The document travels as an argument, not through a file. sort_keys=False keeps the declared
    // order, since PyYAML sorts keys by default, and default_flow_style=False forces the block
    // form that this test is about.
    const auto python = tavik_foundation::testing::run_process(
        {tavik_foundation::testing::kPython3, "-c",
         "import json, sys, yaml\n"
         "sys.stdout.write(yaml.safe_dump(json.loads(sys.argv[1]), sort_keys=False, default_flow_style=False))",
         written.dump()});
    // Nothing below makes sense without Python's output, so a missing interpreter or yaml module
    // stops the test here with its error text.
    ASSERT_TRUE(python.succeeded()) << python.start_error << python.standard_error;
    SCOPED_TRACE(python.standard_output);
    const auto document = tavik_feature_toggles::parse_yaml_document(python.standard_output);
    ASSERT_TRUE(document) << document.error();
    const auto read = nrc_config_from_yaml(*document);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(equal(*read, config));
    // Floats have to survive the whole trip through Python's text. Python prints the shortest
    // decimal that reads back as the same double, so an exact comparison holds.
    EXPECT_EQ(to_json(*read), written);
  }
}

}  // namespace
}  // namespace tavik_nrc_config
