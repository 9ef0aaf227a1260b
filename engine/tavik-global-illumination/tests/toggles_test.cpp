// The global-illumination toggles in the process-wide registry, the quality
// and debug-stage enumerations as toggle values, and values arriving as
// "dev.yaml" text.

#include "tavik_global_illumination/toggles.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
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

// Compares the registry with a table written out by hand, so a changed id, type or retail value
// has to be changed here as well.
TEST(GlobalIlluminationToggles, EveryToggleIsRegisteredWithItsTypeAndRetailValue) {
  using tavik_feature_toggles::testing::ExpectedToggle;
  // Each row is the toggle's id, its type name and its retail value as JSON text. That is why
  // enumeration names keep their quotes inside raw strings, and an optional without a value is
  // written null.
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
      {"d2efa7717ebb62d0", "u32", "4"},
      {"ce843886d35d661b", "u32", "4"},
      {"bedb92476e3201fb", "tavik_global_illumination::GlobalIlluminationQualitySettings", R"("High")"},
      {"da3bf9aaaa435c34", "bool", "true"},
      {"f8441eb16de62fa6", "bool", "true"},
      {"8057df470f247a88", "bool", "false"},
      {"7ae63c6eebed8350", "bool", "true"},
      {"7b53776affc94cc9", "bool", "false"},
      {"3246bec2f2884c95", "bool", "false"},
      {"269c334791f808d8", "bool", "false"},
      {"354a090ab8717157", "std::optional<u32>", "null"},
      {"c47593eac21db2d1", "tavik_global_illumination::editor::RestirDebugType", R"("CandidateInfo")"},
      {"011eda7b736bd1b4", "tavik_global_illumination::editor::RestirDebugMode", R"("OriginalOutput")"},
      {"99771a88fd9f1641", "f32", "1.0"},
      {"65067bdc1855ef8e", "u32", "6"},
      {"f358283620276ae8", "bool", "false"},
      {"403b298e3aafe9c4", "bool", "false"},
      {"1a047f0ef639dd55", "bool", "false"},
      {"3c00aba029d2b903", "bool", "false"},
  };
  // The helper returns its findings as text, so comparing with an empty string makes a failure
  // print the mismatches.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(expected), "");
}

// Feeds text to toggles local to this test, so the registered ones keep their values. The cases
// hold pointers to these toggles, which must therefore be declared first and outlive them.
TEST(GlobalIlluminationToggles, EnumerationsAcceptTheirNamesOnly) {
  DevelopmentFeatureToggle<GlobalIlluminationQualitySettings> quality{GlobalIlluminationQualitySettings::High, "q"};
  DevelopmentFeatureToggle<RestirDebugType> stage{RestirDebugType::CandidateInfo, "t"};
  DevelopmentFeatureToggle<ResolutionScale> resolution{ResolutionScale::HalfRes, "r"};
  DevelopmentFeatureToggle<editor::RestirDebugMode> mode{editor::RestirDebugMode::OriginalOutput, "m"};
  DevelopmentFeatureToggle<std::optional<std::uint32_t>> accumulation{std::nullopt, "a"};
  constexpr auto J = FormSource::Json;
  constexpr auto Y = FormSource::Yaml;
  // Each row gives a label, the toggle, the source form, the text and the JSON expected back, with
  // nullopt where the text must be refused, mostly followed by the expected error wording. YAML
  // names are bare but come back quoted: SpatialPass1Info becomes "SpatialPass1Info". An object
  // whose single key is a name, with null as its value, counts as that name. Numbers and other
  // capitalisation are refused, and so is a name from the other debug enumeration, such as
  // OriginalOutput for a stage.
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
      {"last debug mode", &mode, Y, "ResolveValidity", R"("ResolveValidity")"},
      {"debug mode in lower case", &mode, J, R"("validity")", std::nullopt, "unknown variant"},
      {"debug stage name for a mode", &mode, J, R"("ResolveInfo")", std::nullopt, "unknown variant"},
      {"an accumulation count", &accumulation, Y, "5", "5"},
      {"no accumulation", &accumulation, Y, "null", "null"},
      {"a negative accumulation count", &accumulation, J, "-1", std::nullopt},
  };
  EXPECT_EQ(tavik_feature_toggles::testing::form_case_mismatches(cases), "");

  // The same qualified name stands in the registration table for the debug stage toggle.
  EXPECT_EQ(ToggleValue<RestirDebugType>::type_name(), "tavik_global_illumination::editor::RestirDebugType");
  // Comparing the dumped text fixes the order of the names as well as the set, so adding, renaming
  // or moving an enumerator fails here.
  EXPECT_EQ(ToggleValue<RestirDebugType>::json_schema().dump(),
            R"({"type":"string","enum":["CandidateInfo","TemporalInfo","SpatialPass0Info","SpatialPass1Info",)"
            R"("ResolveInfo","TemporalFilter","SpatialFilter","TraceValidateInfo"]})");
  EXPECT_EQ(ToggleValue<GlobalIlluminationQualitySettings>::json_schema().dump(),
            R"({"type":"string","enum":["Low","Medium","High"]})");
  // The values travel in shader constants as 32-bit words.
  static_assert(sizeof(RestirDebugType) == 4 && sizeof(GlobalIlluminationQualitySettings) == 4);
  // The last of eight names counted from zero. An enumerator inserted before it would shift the
  // number that shaders receive.
  EXPECT_EQ(static_cast<std::uint32_t>(RestirDebugType::TraceValidateInfo), 7u);
  EXPECT_EQ(ToggleValue<editor::RestirDebugMode>::json_schema().dump(),
            R"({"type":"string","enum":["SampleDirection","HitNormal","CosTheta","ContributionWeight","Irradiance",)"
            R"("OriginalOutput","ReservoirSelection","Validity","ResolveValidity"]})");
  // Validity is the eighth of nine names, hence 7; ResolveValidity follows it.
  EXPECT_EQ(static_cast<std::uint32_t>(editor::RestirDebugMode::Validity), 7u);
  EXPECT_EQ(static_cast<std::uint32_t>(GlobalIlluminationQualitySettings::High), 2u);
}

// Writes to the process-wide toggles, then puts the retail values back at the end.
TEST(GlobalIlluminationToggles, DevYamlTextReachesTheRegisteredToggles) {
  // The ids are those of the registration table. Each value differs from its retail one (HalfRes,
  // High, 30.0), so a line that had no effect would show.
  auto values = tavik_feature_toggles::parse_feature_toggle_values(
      "ccbf4a619e15e530: QuarterRes\n6e19bfcff59a6681: Medium\n80327e04d3d54c15: 12.5\n");
  // Stops before anything is applied, so a parse failure leaves the registry unchanged and the
  // result is not dereferenced.
  ASSERT_TRUE(values.has_value()) << values.error();
  tavik_feature_toggles::apply_feature_toggle_values(std::move(*values));
  EXPECT_EQ(kTraceResolution.get(), ResolutionScale::QuarterRes);
  // A quarter on each axis: 1920 / 4 = 480 and 1080 / 4 = 270.
  EXPECT_EQ(tavik_gpu_shared::resolutions::scale(kTraceResolution.get(), {1920, 1080}),
            (tavik_gpu_shared::resolutions::Resolution{480, 270}));
  // The table has a second toggle with the same type and retail value, so this also ties the id
  // 6e19bfcff59a6681 to kQuality.
  EXPECT_EQ(kQuality.get(), GlobalIlluminationQualitySettings::Medium);
  // 12.5 is exact in binary floating point, so plain equality is enough.
  EXPECT_EQ(kMaxRestirVisibilityRayDistance.get(), 12.5f);
  // Later tests in the same process would otherwise see the values applied above. The checks
  // before this are EXPECT, not ASSERT, so a failed one still reaches these lines. A toggle added
  // to the text above needs its own reset here.
  kTraceResolution.set(ResolutionScale::HalfRes);
  kQuality.set(GlobalIlluminationQualitySettings::High);
  kMaxRestirVisibilityRayDistance.set(30.0f);
}

}  // namespace
