// The serialised forms of the element-wise operations, optimizer settings and
// positional encodings: round trips, the reader's accepted shapes and each error's message, and the
// schema bodies.
#include "tavik_nn/json_forms.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

namespace tavik_nn {
namespace {

// Covers two directions of conversion and the schema bodies beside them. Values are built in C++,
// written with to_json and read back through the matching from_json function, which yields either
// the value or an error carrying a message. The failure tests are tables of JSON text and expected
// message, fed through parse, so each text has to be well-formed JSON: the reader, and not the
// parser, must be what refuses it. The schema test compares bodies piece by piece and runs no
// reader.
Json parse(std::string_view text) { return Json::parse(text); }

// The list holds each operation as built from its kind alone, then three with parameters chosen
// here, so a reader that dropped parameters and fell back on the built-in ones would fail on the
// last three.
TEST(UnaryOpJson, EveryOperationRoundTripsAndExpIsWrittenByItsVariantName) {
  std::vector<UnaryOp> ops;
  // The cast relies on the UnaryKind enumerators running without a gap from 0 to kUnaryKindCount -
  // 1. A kind added within that range is tested without touching this loop.
  for (std::uint32_t i = 0; i < kUnaryKindCount; ++i) ops.emplace_back(static_cast<UnaryKind>(i));
  ops.push_back(UnaryOp::leaky_relu(0.25f));
  ops.push_back(UnaryOp::gelu(7));
  // The parameters 0.25, 0.5 and -2 are exact in binary, so params() can be compared for equality
  // and the text below needs no tolerance.
  ops.push_back(UnaryOp::hard_sigmoid(0.5f, -2.0f));
  for (const UnaryOp& op : ops) {
    const auto back = unary_op_from_json(to_json(op));
    ASSERT_TRUE(back.has_value()) << op.debug_text() << ": " << back.error().message;
    EXPECT_EQ(back->kind, op.kind);
    EXPECT_EQ(back->params(), op.params()) << op.debug_text();
  }
  EXPECT_EQ(to_json(UnaryOp(UnaryKind::Exp)), Json("Exp"));
  // A parameterised operation becomes a map with one key, its name, holding its parameters. A
  // whole float keeps its decimal point: -2 is written as -2.0.
  EXPECT_EQ(to_json(UnaryOp::hard_sigmoid(0.5f, -2.0f)).dump(), R"({"HardSigmoid":{"alpha":0.5,"beta":-2.0}})");
  // The writer gives a bare string for a parameterless operation, but the reader also takes a
  // single-key map whose content is null.
  EXPECT_EQ(unary_op_from_json(parse(R"({"ReLU": null})"))->kind, UnaryKind::ReLU);
}

TEST(UnaryOpJson, WrongShapesGiveTheReadersMessages) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Integer parameters separate type from range. 1.0 is refused as an invalid type although it is
  // whole, while -1 and 4294967296, which is 2^32 and one past the largest u32, are integers of an
  // invalid value. Names are matched with their case, so Relu is unknown and Alpha leaves alpha
  // missing.
  const Case cases[] = {
      {R"("LeakyReLU")", "invalid type: unit variant, expected struct variant"},
      {R"("Relu")",
       "unknown variant `Relu`, expected one of `NoOp`, `ReLU`, `Square`, `Absolute`, `Cosine`, `Sine`, `Tangent`, "
       "`LeakyReLU`, `Arcosine`, `Acosh`, `Asin`, `Asinh`, `Atan`, `Atanh`, `Ceil`, `Celu`, `Cosh`, `Elu`, `Exp`, "
       "`Floor`, `Gelu`, `HardSigmoid`, `HardSwish`, `Sigmoid`, `Tanh`"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"ReLU": null, "Tanh": null})", "invalid value: map, expected map with a single key"},
      {R"({"ReLU": 1})", "invalid type: integer `1`, expected unit variant"},
      {R"({"Elu": [0.5]})", "invalid type: sequence, expected struct variant"},
      {R"({"Elu": {"Alpha": 0.5}})", "missing field `alpha`"},
      {R"({"HardSigmoid": {"beta": 1, "alpha": "x"}})", "invalid type: string \"x\", expected f32"},
      {R"({"Gelu": {"approximate": -1}})", "invalid value: integer `-1`, expected u32"},
      {R"({"Gelu": {"approximate": 1.0}})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"Gelu": {"approximate": 4294967296}})", "invalid value: integer `4294967296`, expected u32"},
      {R"(7)", "invalid type: integer `7`, expected string or map"},
      {R"(null)", "invalid type: unit value, expected string or map"},
  };
  for (const Case& c : cases) {
    const auto read = unary_op_from_json(parse(c.json));
    // The assertion ends the test before error() is asked of a result that holds a value.
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error().message, c.message) << c.json;
  }
  // Extra keys are passed over whatever they hold; a float key accepts integers.
  const auto elu = unary_op_from_json(parse(R"({"Elu": {"other": {"deep": []}, "alpha": 2}})"));
  ASSERT_TRUE(elu.has_value());
  EXPECT_EQ(elu->alpha, 2.0f);
}

// Covers the object form, the array form and two full round trips through the variant type.
TEST(OptimizerJson, AdamReadsItsFlagAsTrueWhenAbsentInEitherForm) {
  // Leaves out the decoupled-weight-decay key, the one key that may be absent. The integers 0 and
  // 128 are accepted where floats are expected.
  const auto adam = optimizer_type_from_json(parse(
      R"({"adam": {"learning-rate": 0.01, "beta1": 0.9, "beta2": 0.99, "epsilon": 1e-8, "weight-decay": 0,
          "gradient-scaling-factor": 128, "gradient-clipping-magnitude": 0}})"));
  ASSERT_TRUE(adam.has_value()) << adam.error().message;
  // std::get throws when the variant holds the other alternative, so this line also checks that
  // the key "adam" selected the Adam settings.
  const auto& config = std::get<AdamOptimizerConfig>(*adam);
  EXPECT_TRUE(config.decoupled_weight_decay);
  EXPECT_EQ(config.gradient_scaling_factor, 128.0f);
  // The array form is positional and the flag is its eighth element. With eight elements the given
  // false is kept; with seven the flag falls back to true.
  EXPECT_FALSE(adam_config_from_json(parse(R"([1, 2, 3, 4, 5, 6, 7, false])")).value().decoupled_weight_decay);
  EXPECT_TRUE(adam_config_from_json(parse(R"([1, 2, 3, 4, 5, 6, 7])")).value().decoupled_weight_decay);
  // 0.1f, 0.9f and 0.001f are not exact in binary, yet equality holds: a float widened to double
  // and narrowed again is the same float.
  const OptimizerType sgd = SGDOptimizerConfig{0.1f, 0.9f, 0.0f, 0.001f, 4.0f};
  EXPECT_EQ(optimizer_type_from_json(to_json(sgd)).value(), sgd);
  // The flag is false here because true would also come back from a writer that left the key out.
  const OptimizerType full = AdamOptimizerConfig{0.5f, 0.25f, 0.125f, 1.0f, 2.0f, 3.0f, 4.0f, false};
  EXPECT_EQ(optimizer_type_from_json(to_json(full)).value(), full);
}

TEST(OptimizerJson, WrongShapesGiveTheReadersMessages) {
  struct Case {
    const char* json;
    const char* message;
  };
  // Seven or eight elements are valid for Adam, so 6 is the first length too short and its message
  // still names the full 8. The row with two strings also lacks other required keys, which shows
  // that a wrong value is reported ahead of a missing key. The flag takes booleans only; the
  // integer 1 is refused.
  const Case cases[] = {
      {R"({"adam": [1, 2, 3, 4, 5, 6]})", "invalid length 6, expected struct AdamOptimizerConfig with 8 elements"},
      {R"({"adam": [1, 2, 3, 4, 5, 6, 7, true, 9]})", "invalid length 9, expected fewer elements in array"},
      {R"({"sgd": [1, 2, 3, 4]})", "invalid length 4, expected struct SGDOptimizerConfig with 5 elements"},
      {R"({"sgd": "fast"})", "invalid type: string \"fast\", expected struct SGDOptimizerConfig"},
      {R"("adam")", "invalid type: unit variant, expected newtype variant"},
      {R"({"rmsprop": {}})", "unknown variant `rmsprop`, expected `adam` or `sgd`"},
      // The first absent key in key order, whatever the order of those present.
      {R"({"sgd": {"weight-decay": 0, "learning-rate": 1}})", "missing field `momentum`"},
      {R"({"sgd": {"Learning-rate": 1, "momentum": 0, "dampening": 0, "weight-decay": 0,
                    "gradient-scaling-factor": 1}})",
       "missing field `learning-rate`"},
      // Of two wrong values, the one first in the document.
      {R"({"sgd": {"momentum": "a", "learning-rate": "b"}})", "invalid type: string \"a\", expected f32"},
      {R"({"adam": [1, 2, 3, 4, 5, 6, 7, 1]})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const Case& c : cases) {
    const auto read = optimizer_type_from_json(parse(c.json));
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error().message, c.message) << c.json;
  }
}

TEST(EncodingJson, GridsAndTriangleWavesAreWrittenInKeyOrderAndReadBack) {
  const MultiResolutionLatentGridConfig hashed{3, 16, 2, 16, 0.1f, GridType::hash(19)};
  // Comparing text fixes the key order, which holds only while Json keeps keys as inserted instead
  // of sorting them. The scale shows how floats are written: 0.1f is widened to double, whose
  // shortest text is 0.10000000149011612, and narrowing that on reading gives 0.1f again.
  EXPECT_EQ(to_json(hashed).dump(),
            R"({"dims":3,"n-levels":16,"n-features-per-level":2,"base-resolution":16,)"
            R"("per-level-scale":0.10000000149011612,"grid-type":{"hash":{"log2-hashmap-size":19}}})");
  const auto back = latent_grid_config_from_json(to_json(hashed));
  ASSERT_TRUE(back.has_value()) << back.error().message;
  EXPECT_EQ(back->per_level_scale, 0.1f) << "the same 32-bit value";
  EXPECT_EQ(back->grid_type, GridType::hash(19));
  EXPECT_EQ(back->n_features_per_level, 2u);
  EXPECT_EQ(to_json(GridType::dense()), Json("dense"));

  // Keys in any order, an array in key order, extra keys passed over: written back in key order.
  const auto shuffled = latent_grid_config_from_json(parse(
      R"({"grid-type": "dense", "extra": [[]], "per-level-scale": 2, "base-resolution": 3, "n-features-per-level": 4,
          "n-levels": 2, "dims": 5})"));
  ASSERT_TRUE(shuffled.has_value()) << shuffled.error().message;
  EXPECT_EQ(to_json(*shuffled).dump(),
            R"({"dims":5,"n-levels":2,"n-features-per-level":4,"base-resolution":3,"per-level-scale":2.0,)"
            R"("grid-type":"dense"})");
  // Writes the dense type as a map with null content, the longer spelling of the bare string. Both
  // must lead to the same output as the shuffled object above.
  const auto listed = latent_grid_config_from_json(parse(R"([5, 2, 4, 3, 2.0, {"dense": null}])"));
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  EXPECT_EQ(to_json(*listed), to_json(*shuffled));

  const TriangleWaveEncoding wave(64, 1000);
  EXPECT_EQ(to_json(wave).dump(), R"({"output-features":64,"num-inputs":1000})");
  // Position decides the meaning in the array form: 8 is output-features and 12 is num-inputs, the
  // order in which the writer puts the keys.
  const auto wave_back = triangle_wave_from_json(parse(R"([8, 12])"));
  ASSERT_TRUE(wave_back.has_value()) << wave_back.error().message;
  EXPECT_EQ(wave_back->output_features, 8u);
  EXPECT_EQ(wave_back->num_inputs, 12u);

  // Infinity has no JSON number: it is written as null, and that cannot be read back.
  const Json infinite = to_json(MultiResolutionLatentGridConfig{3, 4, 2, 16, INFINITY, GridType::dense()});
  // The null is in the Json value itself and not just in its dumped text, so handing the value
  // straight to the reader fails as well.
  EXPECT_TRUE(infinite["per-level-scale"].is_null());
  EXPECT_EQ(latent_grid_config_from_json(infinite).error().message, "invalid type: unit value, expected f32");
}

// One table serves two readers, and the target of a row selects which of them receives its text.
TEST(EncodingJson, WrongShapesGiveTheReadersMessages) {
  enum class Target : std::uint8_t { Grid, Wave };
  struct Case {
    Target target;
    const char* json;
    const char* message;
  };
  // Holds five of the six keys with valid values and no enclosing braces. The texts built from it
  // add only a grid type, so that is the one thing left to be refused.
  const char* const grid = R"("dims": 3, "n-levels": 4, "n-features-per-level": 2, "base-resolution": 16,
                              "per-level-scale": 1.5)";
  // In a fmt format string a doubled brace stands for one literal brace. The leading three braces
  // are therefore an opening brace followed by the placeholder that receives the shared keys.
  const std::string hash_array = fmt::format(R"({{{}, "grid-type": {{"hash": [19]}}}})", grid);
  const std::string hash_name = fmt::format(R"({{{}, "grid-type": "hash"}})", grid);
  const std::string capital = fmt::format(R"({{{}, "grid-type": "Dense"}})", grid);
  // The key is spelled with underscores, so it counts as an extra key and is passed over, and the
  // hyphenated one is reported as missing.
  const std::string hash_empty = fmt::format(R"({{{}, "grid-type": {{"hash": {{"log2_hashmap_size": 19}}}}}})", grid);
  // The empty hash content would be an error of its own, so the expected message shows that the
  // number of keys is checked before any content is read.
  const std::string two_keys = fmt::format(R"({{{}, "grid-type": {{"hash": {{}}, "dense": null}}}})", grid);
  const std::string dense_content = fmt::format(R"({{{}, "grid-type": {{"dense": 0}}}})", grid);
  const std::string hash_negative =
      fmt::format(R"({{{}, "grid-type": {{"hash": {{"log2-hashmap-size": -1}}}}}})", grid);
  // The rows keep pointers from c_str(), so the strings above have to outlive the table and stay
  // unmodified. Several objects lack most keys on purpose: {"dims": 3.0} still reports the float,
  // because a wrong value comes ahead of a missing key.
  const Case cases[] = {
      {Target::Grid, "[3, 4, 2, 16, 1.5]",
       "invalid length 5, expected struct MultiResolutionLatentGridConfig with 6 elements"},
      {Target::Grid, R"([3, 4, 2, 16, 1.5, "dense", 0])", "invalid length 7, expected fewer elements in array"},
      {Target::Grid, R"("grid")", "invalid type: string \"grid\", expected struct MultiResolutionLatentGridConfig"},
      {Target::Grid, R"({"dims": 3})", "missing field `n-levels`"},
      {Target::Grid, R"({"Dims": 3, "n-levels": 4, "n-features-per-level": 2, "base-resolution": 16,
                         "per-level-scale": 1.5, "grid-type": "dense"})",
       "missing field `dims`"},
      {Target::Grid, R"({"dims": 3.0})", "invalid type: floating point `3.0`, expected u32"},
      {Target::Grid, R"({"n-levels": -2})", "invalid value: integer `-2`, expected u32"},
      {Target::Grid, R"({"base-resolution": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {Target::Grid, R"({"per-level-scale": "x", "dims": true})", "invalid type: string \"x\", expected f32"},
      {Target::Grid, hash_array.c_str(), "invalid type: sequence, expected struct variant"},
      {Target::Grid, hash_name.c_str(), "invalid type: unit variant, expected struct variant"},
      {Target::Grid, capital.c_str(), "unknown variant `Dense`, expected `dense` or `hash`"},
      {Target::Grid, hash_empty.c_str(), "missing field `log2-hashmap-size`"},
      {Target::Grid, two_keys.c_str(), "invalid value: map, expected map with a single key"},
      {Target::Grid, dense_content.c_str(), "invalid type: integer `0`, expected unit variant"},
      {Target::Grid, hash_negative.c_str(), "invalid value: integer `-1`, expected u32"},
      {Target::Wave, "[8]", "invalid length 1, expected struct TriangleWaveEncoding with 2 elements"},
      {Target::Wave, "[8, 1, 1]", "invalid length 3, expected fewer elements in array"},
      {Target::Wave, R"({"output-features": 8})", "missing field `num-inputs`"},
      {Target::Wave, R"({"num-inputs": 8, "output_features": 2})", "missing field `output-features`"},
      {Target::Wave, R"({"output-features": 1.5, "num-inputs": 8})",
       "invalid type: floating point `1.5`, expected u32"},
      {Target::Wave, "null", "invalid type: unit value, expected struct TriangleWaveEncoding"},
  };
  for (const Case& c : cases) {
    const Json value = parse(c.json);
    // The chosen message is copied into a string of its own, because the result it belongs to is a
    // temporary that ends with this statement.
    const std::string message = c.target == Target::Grid ? latent_grid_config_from_json(value).error().message
                                                         : triangle_wave_from_json(value).error().message;
    EXPECT_EQ(message, c.message) << c.json;
  }
  EXPECT_EQ(grid_type_from_json(parse("7")).error().message, "invalid type: integer `7`, expected string or map");
}

TEST(JsonSchemas, DescribeExactlyTheWrittenForms) {
  const Json unary = unary_op_json_schema();
  // One entry lists the parameterless operations together, and each of the five parameterised ones
  // has an entry of its own: 20 names and 5 objects make up the 25 operations.
  ASSERT_EQ(unary["oneOf"].size(), 6u);
  EXPECT_EQ(unary["oneOf"][0]["enum"].size(), 20u);
  // Exp has index 18 in the full list of names. LeakyReLU, Celu and Elu come before it and are
  // left out of this enum, which gives 15.
  EXPECT_EQ(unary["oneOf"][0]["enum"][15], "Exp") << "in table order, the parameterised ones left out";
  EXPECT_EQ(unary["oneOf"][1]["required"], Json::array({"LeakyReLU"}));
  EXPECT_EQ(unary["oneOf"][4]["properties"]["Gelu"]["properties"]["approximate"]["format"], "uint32");
  EXPECT_EQ(unary["oneOf"][5]["properties"]["HardSigmoid"]["required"], Json::array({"alpha", "beta"}));

  const Json adam = adam_config_json_schema();
  // Eight properties but seven required ones: the flag is described with its default and may be
  // absent, as the reader allows.
  EXPECT_EQ(adam["required"].size(), 7u);
  EXPECT_EQ(adam["properties"].size(), 8u);
  EXPECT_EQ(adam["properties"]["decoupled-weight-decay"]["default"], true);
  EXPECT_EQ(adam["properties"]["decoupled-weight-decay"]["description"],
            "Setting this to `true` equals using `AdamW` instead of regular Adam.");
  EXPECT_EQ(adam["properties"]["gradient-clipping-magnitude"]["description"],
            "When not 0, clips the gradients within this magnitude.");
  EXPECT_EQ(adam["properties"]["beta1"]["format"], "float");
  const Json sgd = sgd_config_json_schema();
  EXPECT_EQ(sgd["required"].size(), 5u);
  // The settings schema is embedded unchanged under its key, so a change to it shows up in both
  // places.
  EXPECT_EQ(optimizer_type_json_schema()["oneOf"][1]["properties"]["sgd"], sgd);

  const Json grid = latent_grid_config_json_schema();
  // Json arrays compare element by element, so this checks the order of the required keys too.
  EXPECT_EQ(grid["required"], Json::array({"dims", "n-levels", "n-features-per-level", "base-resolution",
                                           "per-level-scale", "grid-type"}));
  EXPECT_EQ(grid["properties"]["n-levels"]["format"], "uint32");
  EXPECT_EQ(grid["properties"]["per-level-scale"]["format"], "float");
  // The reference points into grid, which therefore has to stay a named object for as long as
  // grid_type is used.
  const Json& grid_type = grid["properties"]["grid-type"];
  EXPECT_EQ(grid_type, grid_type_json_schema());
  ASSERT_EQ(grid_type["oneOf"].size(), 2u);
  EXPECT_EQ(grid_type["oneOf"][0]["enum"], Json::array({"dense"})) << "the bare string hash is not admitted";
  EXPECT_EQ(grid_type["oneOf"][1]["required"], Json::array({"hash"}));
  EXPECT_EQ(grid_type["oneOf"][1]["properties"]["hash"]["required"], Json::array({"log2-hashmap-size"}));
  const Json wave = triangle_wave_json_schema();
  EXPECT_EQ(wave["required"], Json::array({"output-features", "num-inputs"}));
  EXPECT_EQ(wave["properties"]["num-inputs"]["format"], "uint32");
  EXPECT_FALSE(wave.contains("description"));
}

}  // namespace
}  // namespace tavik_nn
