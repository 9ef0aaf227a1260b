// The volumetric renderer's toggles in the process-wide registry: identifiers,
// types, retail values and schemas, and the 32-bit range of the cache count.
#include "tavik_volumetric_renderer/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/registry.hpp"
#include "tavik_feature_toggles/testing/form_cases.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"

namespace {

using tavik_feature_toggles::Json;
using namespace tavik_volumetric_renderer;

TEST(VolumetricRendererToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"aa24ae7a4c489b50", "tavik_gpu_shared::resolutions::ResolutionScale", R"("FullRes")"},
      {"8e410f31b304e58d", "f32", "0.5"},
      {"c7e636d6f0674243", "u32", "1"},
      {"ede3666000825a6e", "bool", "true"},
      {"40cbc6a51e9a06a8", "bool", "false"},
      {"3f81e35d2505d98b", "bool", "false"},
  };
  // The helper returns a text describing the differences, so an empty one means that every row
  // matched.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(VolumetricRendererToggles, EachSchemaDescribesItsType) {
  const struct {
    const char* id;
    const char* schema;
  } cases[] = {
      {"aa24ae7a4c489b50", R"({"type": "string", "enum": ["FullRes", "HalfRes", "QuarterRes"]})"},
      {"8e410f31b304e58d", R"({"type": "number", "format": "float"})"},
      {"c7e636d6f0674243", R"({"type": "integer", "format": "uint32", "minimum": 0})"},
      {"ede3666000825a6e", R"({"type": "boolean"})"},
      {"40cbc6a51e9a06a8", R"({"type": "boolean"})"},
      {"3f81e35d2505d98b", R"({"type": "boolean"})"},
  };
  for (const auto& row : cases) {
    tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
        row.id, [&](const tavik_feature_toggles::DynFeatureToggle* toggle) {
          // The assertion returns from the lambda only, so a missing toggle fails its own row and
          // the loop goes on with the next.
          ASSERT_NE(toggle, nullptr) << row.id;
          // Both sides are compared as parsed JSON, which makes the spacing in the table
          // irrelevant.
          EXPECT_EQ(toggle->json_schema(), Json::parse(row.schema)) << row.id;
        });
  }
}

TEST(VolumetricRendererToggles, TheCacheCountTakesOnlyUnsigned32BitValues) {
  using namespace tavik_feature_toggles::testing;
  // The arrow operator is called by name to get the pointer to the underlying toggle that the form
  // cases take.
  auto* count = volume_caches::kCacheCount.operator->();
  // 4,294,967,295 is 2^32 - 1, the largest value accepted. Rows with `std::nullopt` expect the
  // value to be refused, from JSON and YAML alike, instead of being wrapped or clamped.
  const FormCase cases[] = {
      {"largest", count, FormSource::Json, "4294967295", "4294967295"},
      {"negative", count, FormSource::Json, "-1", std::nullopt, "-1"},
      {"one past the largest", count, FormSource::Json, "4294967296", std::nullopt, "4294967296"},
      {"negative from YAML", count, FormSource::Yaml, "-1", std::nullopt, "-1"},
      {"one past the largest from YAML", count, FormSource::Yaml, "4294967296", std::nullopt, "4294967296"},
      {"zero from YAML", count, FormSource::Yaml, "0", "0"},
  };
  EXPECT_EQ(form_case_mismatches(cases), "");
  // The cases change the real process-wide toggle and the last one leaves it at 0, so the retail
  // value is put back. The next line shows that setting this value makes the toggle count as
  // retail again.
  volume_caches::kCacheCount.set(1u);
  EXPECT_TRUE(volume_caches::kCacheCount->is_retail());
}

TEST(VolumetricRendererToggles, TheResolutionTakesTheThreeScalesByName) {
  using namespace tavik_feature_toggles::testing;
  auto* resolution = kResolution.operator->();
  const FormCase cases[] = {
      {"half", resolution, FormSource::Json, R"("HalfRes")", R"("HalfRes")"},
      {"quarter from YAML", resolution, FormSource::Yaml, "QuarterRes", R"("QuarterRes")"},
      {"an unknown scale", resolution, FormSource::Json, R"("EighthRes")", std::nullopt, "unknown variant"},
  };
  EXPECT_EQ(form_case_mismatches(cases), "");
  // The quarter scale from the second row is still there, so the refused third row did not disturb
  // the stored value.
  EXPECT_EQ(kResolution.get(), ResolutionScale::QuarterRes);
  // Later tests in the same process would otherwise see the quarter scale.
  kResolution.set(ResolutionScale::FullRes);
}

}  // namespace
