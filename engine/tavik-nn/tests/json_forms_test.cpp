// The serialised forms of the element-wise operations and optimizer settings:
// round trips, the reader's accepted shapes and each error's message, and the
// schema bodies.
#include "tavik_nn/json_forms.hpp"

#include <gtest/gtest.h>

namespace tavik_nn {
namespace {

Json parse(std::string_view text) { return Json::parse(text); }

TEST(UnaryOpJson, EveryOperationRoundTripsAndExpIsWrittenByItsVariantName) {
  std::vector<UnaryOp> ops;
  for (std::uint32_t i = 0; i < kUnaryKindCount; ++i) ops.emplace_back(static_cast<UnaryKind>(i));
  ops.push_back(UnaryOp::leaky_relu(0.25f));
  ops.push_back(UnaryOp::gelu(7));
  ops.push_back(UnaryOp::hard_sigmoid(0.5f, -2.0f));
  for (const UnaryOp& op : ops) {
    const auto back = unary_op_from_json(to_json(op));
    ASSERT_TRUE(back.has_value()) << op.debug_text() << ": " << back.error().message;
    EXPECT_EQ(back->kind, op.kind);
    EXPECT_EQ(back->params(), op.params()) << op.debug_text();
  }
  EXPECT_EQ(to_json(UnaryOp(UnaryKind::Exp)), Json("Exp"));
  EXPECT_EQ(to_json(UnaryOp::hard_sigmoid(0.5f, -2.0f)).dump(), R"({"HardSigmoid":{"alpha":0.5,"beta":-2.0}})");
  EXPECT_EQ(unary_op_from_json(parse(R"({"ReLU": null})"))->kind, UnaryKind::ReLU);
}

TEST(UnaryOpJson, WrongShapesGiveTheReadersMessages) {
  struct Case {
    const char* json;
    const char* message;
  };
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
    ASSERT_FALSE(read.has_value()) << c.json;
    EXPECT_EQ(read.error().message, c.message) << c.json;
  }
  // Extra keys are passed over whatever they hold; a float key accepts integers.
  const auto elu = unary_op_from_json(parse(R"({"Elu": {"other": {"deep": []}, "alpha": 2}})"));
  ASSERT_TRUE(elu.has_value());
  EXPECT_EQ(elu->alpha, 2.0f);
}

TEST(OptimizerJson, AdamReadsItsFlagAsTrueWhenAbsentInEitherForm) {
  const auto adam = optimizer_type_from_json(parse(
      R"({"adam": {"learning-rate": 0.01, "beta1": 0.9, "beta2": 0.99, "epsilon": 1e-8, "weight-decay": 0,
          "gradient-scaling-factor": 128, "gradient-clipping-magnitude": 0}})"));
  ASSERT_TRUE(adam.has_value()) << adam.error().message;
  const auto& config = std::get<AdamOptimizerConfig>(*adam);
  EXPECT_TRUE(config.decoupled_weight_decay);
  EXPECT_EQ(config.gradient_scaling_factor, 128.0f);
  EXPECT_FALSE(adam_config_from_json(parse(R"([1, 2, 3, 4, 5, 6, 7, false])")).value().decoupled_weight_decay);
  EXPECT_TRUE(adam_config_from_json(parse(R"([1, 2, 3, 4, 5, 6, 7])")).value().decoupled_weight_decay);
  const OptimizerType sgd = SGDOptimizerConfig{0.1f, 0.9f, 0.0f, 0.001f, 4.0f};
  EXPECT_EQ(optimizer_type_from_json(to_json(sgd)).value(), sgd);
  const OptimizerType full = AdamOptimizerConfig{0.5f, 0.25f, 0.125f, 1.0f, 2.0f, 3.0f, 4.0f, false};
  EXPECT_EQ(optimizer_type_from_json(to_json(full)).value(), full);
}

TEST(OptimizerJson, WrongShapesGiveTheReadersMessages) {
  struct Case {
    const char* json;
    const char* message;
  };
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

TEST(JsonSchemas, DescribeExactlyTheWrittenForms) {
  const Json unary = unary_op_json_schema();
  ASSERT_EQ(unary["oneOf"].size(), 6u);
  EXPECT_EQ(unary["oneOf"][0]["enum"].size(), 20u);
  EXPECT_EQ(unary["oneOf"][0]["enum"][15], "Exp") << "in table order, the parameterised ones left out";
  EXPECT_EQ(unary["oneOf"][1]["required"], Json::array({"LeakyReLU"}));
  EXPECT_EQ(unary["oneOf"][4]["properties"]["Gelu"]["properties"]["approximate"]["format"], "uint32");
  EXPECT_EQ(unary["oneOf"][5]["properties"]["HardSigmoid"]["required"], Json::array({"alpha", "beta"}));

  const Json adam = adam_config_json_schema();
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
  EXPECT_EQ(optimizer_type_json_schema()["oneOf"][1]["properties"]["sgd"], sgd);
}

}  // namespace
}  // namespace tavik_nn
