// Schema documents with named definitions: a named type is defined once and
// referred to at every use; the settings move the definitions or inline them.

#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/schema_generator.hpp"

namespace schema_test {
struct Point {
  float x = 0.0F;
};
}  // namespace schema_test

// This specialization must be declared before any code uses a toggle or schema of `Point`, because
// the tests below need its members and not those of the general template.
template <>
struct tavik_feature_toggles::ToggleValue<schema_test::Point> {
  static std::string type_name() { return "schema_test::Point"; }
  static Json to_json(const schema_test::Point& p) { return Json(p.x); }
  // A point is read as a bare number. An error from the float reader is passed on unchanged, so it
  // speaks of the float and not of `Point`.
  static FormResult<schema_test::Point> from_json(const Json& json) {
    auto x = ToggleValue<float>::from_json(json);
    if (!x) return std::unexpected(x.error());
    return schema_test::Point{*x};
  }
  static FormResult<schema_test::Point> from_yaml(const YamlNode& node) {
    return from_yaml_via_json<schema_test::Point>(node);
  }
  static Json json_schema() { return Json{{"type", "number"}}; }
  // With a generator, the type registers itself and returns what `definition` gives back. "Point"
  // is the key seen in the expected documents; the callback supplies the body by calling the
  // overload without a generator.
  static Json json_schema(SchemaGenerator& generator) {
    return generator.definition("schema_test::Point", "Point", [](SchemaGenerator&) { return json_schema(); });
  }
  static bool equal(const schema_test::Point& a, const schema_test::Point& b) { return a.x == b.x; }
};

namespace {

using tavik_feature_toggles::Json;
using tavik_feature_toggles::schema_document;
using tavik_feature_toggles::SchemaSettings;
using Pair = std::optional<std::array<schema_test::Point, 2>>;

// `Pair` buries the named type in an array inside an optional, so the generator has to be handed
// down through both wrappers before it reaches `Point`.
TEST(SchemaGenerator, NamedTypesAreDefinedOnceAndReferred) {
  const struct {
    const char* name;
    SchemaSettings settings;
    const char* expected;
  } cases[] = {
      {"Definitions",
       {},
       R"({"anyOf":[{"type":"array","items":{"$ref":"#/$defs/Point"},"minItems":2,"maxItems":2},{"type":"null"}],)"
       R"("$defs":{"Point":{"type":"number"}}})"},
      {"OtherPath",
       {.definitions_path = "/definitions"},
       R"({"anyOf":[{"type":"array","items":{"$ref":"#/definitions/Point"},"minItems":2,"maxItems":2},)"
       R"({"type":"null"}],"definitions":{"Point":{"type":"number"}}})"},
      {"Inline",
       {.inline_subschemas = true},
       R"({"anyOf":[{"type":"array","items":{"type":"number"},"minItems":2,"maxItems":2},{"type":"null"}]})"},
  };
  for (const auto& c : cases) {
    // Comparing dumped text checks member order too: sorted by key, `$defs` would come before
    // `anyOf`.
    EXPECT_EQ(schema_document<Pair>(c.settings).dump(), c.expected) << c.name;
  }
}

TEST(SchemaGenerator, TogglesReportTheDocumentAndPlainTypesStayUnchanged) {
  tavik_feature_toggles::DevelopmentFeatureToggle<Pair> pair{std::nullopt, "pair"};
  EXPECT_EQ(pair.json_schema(), schema_document<Pair>());
  tavik_feature_toggles::DevelopmentFeatureToggle<std::optional<float>> plain{std::nullopt, "plain"};
  EXPECT_EQ(plain.json_schema(), tavik_feature_toggles::ToggleValue<std::optional<float>>::json_schema());
  // No named type occurs in `std::optional<float>`, so even an empty `$defs` member would be an
  // error here.
  EXPECT_FALSE(plain.json_schema().contains("$defs"));
}

}  // namespace
