/*
 * Checks how backend names are decoded and written back, what the generated schema says, and how
 * the asset store toggles are registered. The first two tests use the enum's `ToggleValue` form
 * directly and change no state. The last one sets the global `kAssetStoreNamespace`, so it ends by
 * putting the default back for tests that run after it in the same process.
 */
#include "tavik_asset_store/asset_store_backend.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/form_definitions.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace tavik_asset_store {
namespace {

// Besides the plain name, a map with the name as key and null as value is accepted. `Naive` is
// refused for its capital, with the type name in front because `name_the_type` adds it to
// unknown-variant errors. `[naive]` fails earlier, on its shape, so its message is matched without
// that prefix.
TEST(AssetStoreBackend, DecodesExactNamesFromYaml) {
  struct Case {
    const char* yaml;
    std::optional<AssetStoreBackend> expected;
    const char* error;  // part of the refusal
  };
  const Case cases[] = {
      {"naive", AssetStoreBackend::Naive, ""},
      {"tavik-platform", AssetStoreBackend::TavikPlatform, ""},
      {"dravel", AssetStoreBackend::Dravel, ""},
      {"{dravel: null}", AssetStoreBackend::Dravel, ""},
      {"Naive", std::nullopt,
       "tavik_asset_store::AssetStoreBackend: unknown variant `Naive`, expected one of `naive`, `tavik-platform`, "
       "`dravel`"},
      {"Dravel", std::nullopt, "unknown variant `Dravel`"},
      {"[naive]", std::nullopt, "string or map"},
  };
  using Form = tavik_feature_toggles::ToggleValue<AssetStoreBackend>;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    auto node = tavik_feature_toggles::parse_yaml_document(c.yaml);
    // Every input must be valid YAML, so that a refusal below comes from the form and not from the
    // parser.
    ASSERT_TRUE(node.has_value());
    auto value = Form::from_yaml(*node);
    if (c.expected) {
      ASSERT_TRUE(value.has_value()) << value.error();
      EXPECT_EQ(*value, *c.expected);
      // Written back as the plain name, which reads back the same.
      EXPECT_EQ(Form::from_json(Form::to_json(*value)), *c.expected);
    } else {
      // This has to stop the test, because reading `error()` of a result that holds a value is
      // undefined.
      ASSERT_FALSE(value.has_value());
      EXPECT_NE(value.error().find(c.error), std::string::npos) << value.error();
    }
  }
}

TEST(AssetStoreBackend, SchemaDocumentsTheEnumerationAndEachStore) {
  const auto schema = tavik_feature_toggles::ToggleValue<AssetStoreBackend>::json_schema();
  EXPECT_TRUE(
      schema["description"].get<std::string>().starts_with("Which raw (source) asset store a cook reads from."));
  // The entries follow `kVariants`, so index 1 is its second variant, `tavik-platform`. The
  // expected description also shows that line breaks are kept.
  ASSERT_EQ(schema["oneOf"].size(), 3u);
  EXPECT_EQ(schema["oneOf"][1]["const"], "tavik-platform");
  EXPECT_EQ(schema["oneOf"][1]["description"],
            "[`TavikPlatformCloudAssetStore`], resolving hashes through\ntavik-platform's index endpoint for the "
            "checked-out commit.");
}

TEST(AssetStoreToggles, AreRegisteredWithTheirTypesAndRetailValues) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // Defaults are compared as JSON text, which is why strings carry their own quotes and the
  // namespace without a default reads `null`.
  const ExpectedToggle expected[] = {
      {"e07d783c9c31ffa2", "std::optional<tavik_kesh::Namespace>", "null"},
      {"9e5933bab4616f64", "tavik_asset_store::AssetStoreBackend", "\"dravel\""},
      {"cf30ea4af29b3d62", "tavik_asset_store::AssetStoreBackend", "\"naive\""},
      {"9005dd477121d21a", "std::string", "\"https://platform-dev.vandrel.invalid/\""},
      {"47bbdd306d0ce21c", "u64", "60"},
      {"a54b584dc7b4581b", "bool", "false"},
      {"b9882483bad4cfc7", "std::string", "\"https://storage.vandrel.invalid/\""},
      {"a70358e9f703f42e", "std::string", "\"https://storage.vandrel.invalid/\""},
  };
  // The helper returns its findings as text, so a failure prints what differs.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(AssetStoreNamespaceToggle, ReadsTheTwoStringArrayAndNullGivesTheRetailNone) {
  using tavik_feature_toggles::Json;
  ASSERT_TRUE(kAssetStoreNamespace->set_from_json(Json::array({"vandrel", "assets"})).has_value());
  EXPECT_EQ(kAssetStoreNamespace.get(), (tavik_kesh::Namespace{"vandrel", "assets"}));
  EXPECT_FALSE(kAssetStoreNamespace->is_retail());
  // The array form needs exactly two strings: one is too few and three are too many.
  EXPECT_FALSE(kAssetStoreNamespace->set_from_json(Json::array({"only-org"})).has_value());
  EXPECT_FALSE(kAssetStoreNamespace->set_from_json(Json::array({"a", "b", "c"})).has_value());
  // The map form ignores an unknown key such as `extra`, but a missing `repo` is refused below.
  ASSERT_TRUE(kAssetStoreNamespace->set_from_json(Json::parse(R"({"org": "o", "repo": "r", "extra": 1})")).has_value());
  EXPECT_EQ(kAssetStoreNamespace.get(), (tavik_kesh::Namespace{"o", "r"}));
  EXPECT_FALSE(kAssetStoreNamespace->set_from_json(Json::parse(R"({"org": "o"})")).has_value());
  // Null clears the override, which makes the toggle retail again.
  ASSERT_TRUE(kAssetStoreNamespace->set_from_json(Json(nullptr)).has_value());
  EXPECT_TRUE(kAssetStoreNamespace->is_retail());
}

}  // namespace
}  // namespace tavik_asset_store
