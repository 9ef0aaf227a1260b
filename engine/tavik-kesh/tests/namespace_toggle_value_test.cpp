// An optional `Namespace` toggle, as the asset store declares one: absent is
// null, present is the mapping read by this library's own readers.

#include "tavik_kesh/namespace_toggle_value.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"

namespace {

using tavik_feature_toggles::DevelopmentFeatureToggle;
using tavik_feature_toggles::Json;
using tavik_kesh::Namespace;

TEST(NamespaceToggleValue, OptionalNamespaceForms) {
  DevelopmentFeatureToggle<std::optional<Namespace>> toggle(std::nullopt, "namespace");
  EXPECT_EQ(toggle.type_name(), "std::optional<tavik_kesh::Namespace>");
  EXPECT_EQ(toggle.retail_json(), Json(nullptr));
  EXPECT_EQ(toggle.json_schema(), tavik_kesh::optional_namespace_schema());

  ASSERT_TRUE(toggle.set_from_json(Json::parse(R"({"repo": "b", "org": "a", "other": 1})")));
  EXPECT_EQ(toggle.get(), (Namespace{"a", "b"}));
  EXPECT_EQ(toggle.current_json().dump(), R"({"org":"a","repo":"b"})");

  // Plain scalars that would resolve to a number or a boolean are still texts.
  ASSERT_TRUE(toggle.set_from_yaml("org: 123\nrepo: true\n"));
  EXPECT_EQ(toggle.get(), (Namespace{"123", "true"}));

  ASSERT_TRUE(toggle.set_from_yaml("~"));
  EXPECT_TRUE(toggle.is_retail());
  toggle.set(Namespace{});
  EXPECT_FALSE(toggle.is_retail());  // empty texts are present, not absent
}

TEST(NamespaceToggleValue, RefusalsKeepTheValue) {
  DevelopmentFeatureToggle<std::optional<Namespace>> toggle(Namespace{"x", "y"}, "namespace");
  struct Refusal {
    bool yaml;
    const char* input;
    const char* error;
  };
  const Refusal refusals[] = {
      {false, R"({"org": "a"})", "missing field `repo`"},
      {true, "org: a", "missing field `repo`"},
      {true, "org: a\norg: b\nrepo: c\n", "duplicate field `org`"},
      {false, R"({"org": "a", "repo": 5})", "expected a string"},
      {true, "org: [a]\nrepo: b\n", "expected a string"},
      {false, "5", "expected struct Namespace"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.input);
    const auto result =
        refusal.yaml ? toggle.set_from_yaml(refusal.input) : toggle.set_from_json(Json::parse(refusal.input));
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().reader_error().find(refusal.error), std::string::npos) << result.error().reader_error();
    EXPECT_EQ(toggle.get(), (Namespace{"x", "y"}));
  }
}

}  // namespace
