// The global-illumination toggles in the process-wide registry, the quality
// and debug-stage enumerations as toggle values, and values arriving as
// "dev.yaml" text.

#include "tavik_global_illumination/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/testing/form_cases.hpp"
#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_global_illumination/editor.hpp"

namespace {

using namespace tavik_global_illumination;
using editor::RestirDebugType;
using tavik_feature_toggles::DevelopmentFeatureToggle;
using tavik_feature_toggles::Json;
using tavik_feature_toggles::ToggleValue;
using tavik_feature_toggles::testing::FormCase;
using tavik_feature_toggles::testing::FormSource;

TEST(GlobalIlluminationToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  const ExpectedToggle expected[] = {
      {"ea9e88511edb1e6d", "bool", "false"},
      {"16af871191992b28", "f32", "1.0"},
      {"0be836c98b02f8d2", "bool", "false"},
      {"228fe38242aed4b4", "bool", "true"},
      {"ccbf4a619e15e530", "tavik_gpu_shared::resolutions::ResolutionScale", R"("HalfRes")"},
      {"6e19bfcff59a6681", "tavik_global_illumination::GlobalIlluminationQualitySettings", R"("High")"},
      {"0442c19bf62ff4af", "bool", "true"},
      {"9951b7419f98e676", "bool", "true"},
      {"80327e04d3d54c15", "f32", "30.0"},
      {"228bd264bc27470c", "bool", "true"},
      {"55a4a6626236e159", "u32", "32"},
      {"be45e42d5ab52941", "f32", "0.16"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

TEST(GlobalIlluminationToggles, EnumerationsAcceptTheirNamesOnly) {
  DevelopmentFeatureToggle<GlobalIlluminationQualitySettings> quality{GlobalIlluminationQualitySettings::High, "q"};
  DevelopmentFeatureToggle<RestirDebugType> stage{RestirDebugType::CandidateInfo, "t"};
  DevelopmentFeatureToggle<ResolutionScale> resolution{ResolutionScale::HalfRes, "r"};
  constexpr auto J = FormSource::Json;
  constexpr auto Y = FormSource::Yaml;
  const FormCase cases[] = {
      {"quality by name", &quality, J, R"("Low")", R"("Low")"},
      {"quality as its number", &quality, J, "0", std::nullopt, "invalid type"},
      {"quality in capitals", &quality, J, R"("MEDIUM")", std::nullopt, "unknown variant"},
      {"last debug stage", &stage, J, R"("TraceValidateInfo")", R"("TraceValidateInfo")"},
      {"debug stage from YAML", &stage, Y, "SpatialPass1Info", R"("SpatialPass1Info")"},
      {"debug stage as an object", &stage, J, R"({"ResolveInfo":null})", R"("ResolveInfo")"},
      {"debug mode name for a stage", &stage, J, R"("OriginalOutput")", std::nullopt, "unknown variant"},
      {"quarter resolution", &resolution, Y, "QuarterRes", R"("QuarterRes")"},
      {"resolution in lower case", &resolution, J, R"("halfres")", std::nullopt, "unknown variant"},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::form_case_mismatches(cases), "");

  EXPECT_EQ(ToggleValue<RestirDebugType>::type_name(), "tavik_global_illumination::editor::RestirDebugType");
  EXPECT_EQ(ToggleValue<RestirDebugType>::json_schema().dump(),
            R"({"type":"string","enum":["CandidateInfo","TemporalInfo","SpatialPass0Info","SpatialPass1Info",)"
            R"("ResolveInfo","TemporalFilter","SpatialFilter","TraceValidateInfo"]})");
  EXPECT_EQ(ToggleValue<GlobalIlluminationQualitySettings>::json_schema().dump(),
            R"({"type":"string","enum":["Low","Medium","High"]})");
  // The values travel in shader constants as 32-bit words.
  static_assert(sizeof(RestirDebugType) == 4 && sizeof(GlobalIlluminationQualitySettings) == 4);
  EXPECT_EQ(static_cast<std::uint32_t>(RestirDebugType::TraceValidateInfo), 7u);
  EXPECT_EQ(static_cast<std::uint32_t>(GlobalIlluminationQualitySettings::High), 2u);
}

TEST(GlobalIlluminationToggles, DevYamlTextReachesTheRegisteredToggles) {
  auto values = tavik_feature_toggles::parse_feature_toggle_values(
      "ccbf4a619e15e530: QuarterRes\n6e19bfcff59a6681: Medium\n80327e04d3d54c15: 12.5\n");
  ASSERT_TRUE(values.has_value()) << values.error();
  tavik_feature_toggles::apply_feature_toggle_values(std::move(*values));
  EXPECT_EQ(kTraceResolution.get(), ResolutionScale::QuarterRes);
  EXPECT_EQ(tavik_gpu_shared::resolutions::scale(kTraceResolution.get(), {1920, 1080}),
            (tavik_gpu_shared::resolutions::Resolution{480, 270}));
  EXPECT_EQ(kQuality.get(), GlobalIlluminationQualitySettings::Medium);
  EXPECT_EQ(kMaxRestirVisibilityRayDistance.get(), 12.5f);
  kTraceResolution.set(ResolutionScale::HalfRes);
  kQuality.set(GlobalIlluminationQualitySettings::High);
  kMaxRestirVisibilityRayDistance.set(30.0f);
}

}  // namespace
