// The debug composer's default filters toggle: its YAML and JSON readers, its
// written form and schema, and the retail comparison.
#include "tavik_debug_composer/filters.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tavik_debug_composer {
namespace {

using Form = tavik_feature_toggles::ToggleValue<DefaultFiltersMap>;
using Json = tavik_feature_toggles::Json;

// Builds a table in which just the given positions are true; the rest keep their default of false.
// The positions are 0 Buffer, 1 Texture, 2 BottomLevel, 3 TopLevel and 4 ShaderBindingTable, so an
// index must be below 5.
DefaultFiltersMap only(std::initializer_list<std::size_t> shown) {
  DefaultFiltersMap map;
  for (const std::size_t index : shown) map.shown[index] = true;
  return map;
}

struct ParseCase {
  const char* yaml;
  std::optional<DefaultFiltersMap> expected;  // nothing: refused
};

// Both readers must agree on each document. A key left out means the same as false, names must
// match in case, and neither the number 1 nor the quoted text "true" passes for a boolean.
TEST(DefaultFiltersMapTest, YamlAndJsonReadTheSameTable) {
  const ParseCase cases[] = {
      {"{}", only({})},
      {"Buffer: true", only({0})},
      {"Texture: true\nTopLevel: true\nShaderBindingTable: true", only({1, 3, 4})},
      {"BottomLevel: false\nTexture: true", only({1})},
      {"texture: true", std::nullopt},
      {"Blas: true", std::nullopt},
      {"Buffer: 1", std::nullopt},
      {"Buffer: \"true\"", std::nullopt},
      {"[Buffer]", std::nullopt},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.yaml);
    const auto node = tavik_feature_toggles::parse_yaml_document(c.yaml);
    // Refused cases must still parse as YAML; the refusal has to come from the two readers, not
    // from the parser.
    ASSERT_TRUE(node) << node.error();
    const auto from_yaml = Form::from_yaml(*node);
    // The JSON is made from the same node, so both readers get the same content.
    const auto json = tavik_feature_toggles::yaml_to_json(*node);
    ASSERT_TRUE(json) << json.error();
    const auto from_json = Form::from_json(*json);
    ASSERT_EQ(from_yaml.has_value(), c.expected.has_value());
    ASSERT_EQ(from_json.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*from_yaml, *c.expected);
      EXPECT_EQ(*from_json, *c.expected);
    }
  }
}

// The second "Buffer" overrides the first instead of being refused, which leaves Texture as the
// only entry shown.
TEST(DefaultFiltersMapTest, RepeatedKeyKeepsTheLastValue) {
  const auto node = tavik_feature_toggles::parse_yaml_document("Buffer: true\nBuffer: false\nTexture: true");
  ASSERT_TRUE(node);
  EXPECT_EQ(Form::from_yaml(*node), only({1}));
}

TEST(DefaultFiltersMapTest, UnknownKeyNamesTheKeyAndTheAcceptedNames) {
  const auto refused = Form::from_json(Json{{"Blas", true}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("`Blas`"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("`ShaderBindingTable`"), std::string::npos) << refused.error();
}

// The keys are written in the order of the table, not alphabetically, and false values are written
// too. The schema only asks for boolean values and lists no names, so a key such as "Blas" would
// fit the schema but is still refused by the reader.
TEST(DefaultFiltersMapTest, WritesAllFiveKeysAndAnOpenSchema) {
  EXPECT_EQ(Form::to_json(only({0, 4})).dump(),
            R"({"Buffer":true,"Texture":false,"BottomLevel":false,"TopLevel":false,"ShaderBindingTable":true})");
  EXPECT_EQ(Form::json_schema().dump(), R"({"type":"object","additionalProperties":{"type":"boolean"}})");
}

TEST(DefaultFiltersMapTest, SettingTheToggleKeepsTheOldValueOnErrorAndComparesWithRetail) {
  // The toggle is shared by the whole program. The test therefore starts by checking that it has
  // its retail value, and its last step sets that value again.
  auto& toggle = *kDefaultFilters;
  EXPECT_TRUE(toggle.is_retail());
  ASSERT_TRUE(toggle.set_from_yaml("Buffer: true"));
  EXPECT_EQ(kDefaultFilters.get(), only({0}));
  EXPECT_FALSE(toggle.is_retail());
  EXPECT_FALSE(toggle.set_from_yaml("texture: true"));
  EXPECT_EQ(kDefaultFilters.get(), only({0})) << "a refused value leaves the toggle as it was";
  // The comparison is by value: a toggle that was set explicitly counts as retail again once its
  // table equals the retail one, which shows Texture alone.
  ASSERT_TRUE(toggle.set_from_json(Json{{"Texture", true}}));
  EXPECT_TRUE(toggle.is_retail());
}

}  // namespace
}  // namespace tavik_debug_composer
