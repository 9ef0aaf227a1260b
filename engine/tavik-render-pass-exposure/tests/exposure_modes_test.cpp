// The exposure modes as toggle values: variant names in exact case, the
// single-member object form, and the schemas with the compensation mode's
// description.

#include "tavik_render_pass_exposure/exposure_modes.hpp"

#include <gtest/gtest.h>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/testing/form_cases.hpp"

namespace {

using namespace tavik_render_pass_exposure;
using tavik_feature_toggles::DevelopmentFeatureToggle;
using tavik_feature_toggles::Json;
using tavik_feature_toggles::ToggleValue;
using tavik_feature_toggles::testing::FormCase;
using tavik_feature_toggles::testing::FormSource;

constexpr auto J = FormSource::Json;
constexpr auto Y = FormSource::Yaml;

// Pairs each input with either the text the toggle gives back or std::nullopt for a refusal. An
// accepted value comes back as its plain name, even when it was given as an object with one
// member.
TEST(ExposureModes, AcceptAndRefuse) {
  // Local toggles with the pass's ids and defaults, so the cases do not go through the global
  // kAutoExposureMode, kMeteringMode or kCompensationMode.
  DevelopmentFeatureToggle<AutoExposureMode> priority{AutoExposureMode::AperturePriority, "51fe3853108f343f"};
  DevelopmentFeatureToggle<ExposureMeteringMode> metering{ExposureMeteringMode::MultiZone, "a13b5ec093de081f"};
  DevelopmentFeatureToggle<ExposureCompensationMode> compensation{ExposureCompensationMode::CameraExposure,
                                                                  "3c9f3017083115ef"};
  // The refused rows pin what the form does not take: another letter case, the enumerator's
  // number, an object with two members, and Off, which the schema's description mentions but
  // kVariants does not list.
  const FormCase cases[] = {
      {"priority by name", &priority, J, R"("ShutterPriority")", R"("ShutterPriority")"},
      {"priority as a one-member object", &priority, J, R"({"AutoPriority":null})", R"("AutoPriority")"},
      {"priority in lower case", &priority, J, R"("autopriority")", std::nullopt, "unknown variant"},
      {"priority as its number", &priority, J, "1", std::nullopt, "invalid type"},
      {"metering from YAML", &metering, Y, "Center", R"("Center")"},
      {"metering object of two", &metering, J, R"({"Center":null,"Average":null})", std::nullopt, ""},
      {"compensation kebab name", &compensation, J, R"("auto-exposure")", R"("auto-exposure")"},
      {"compensation none from YAML", &compensation, Y, "none", R"("none")"},
      {"compensation Off", &compensation, J, R"("Off")", std::nullopt, "unknown variant `Off`"},
  };
  // Comparing with an empty text makes a failure print the mismatches themselves.
  EXPECT_EQ(tavik_feature_toggles::testing::form_case_mismatches(cases), "");
}

TEST(ExposureModes, TypeNamesAndSchemas) {
  // These names are typed by hand in each kTypeName, so renaming an enumeration or its namespace
  // does not change them by itself.
  EXPECT_EQ(ToggleValue<AutoExposureMode>::type_name(), "tavik_render_pass_exposure::AutoExposureMode");
  EXPECT_EQ(ToggleValue<ExposureMeteringMode>::type_name(), "tavik_render_pass_exposure::ExposureMeteringMode");
  EXPECT_EQ(ToggleValue<ExposureCompensationMode>::type_name(), "tavik_render_pass_exposure::ExposureCompensationMode");
  // Compared as dumped text, so the order of the keys and of the variants counts.
  EXPECT_EQ(ToggleValue<AutoExposureMode>::json_schema().dump(),
            R"({"type":"string","enum":["AperturePriority","ShutterPriority","AutoPriority"]})");
  EXPECT_EQ(ToggleValue<ExposureMeteringMode>::json_schema().dump(),
            R"({"type":"string","enum":["Average","Center","MultiZone"]})");
  // Compared as JSON values; the description that json_schema adds has to stand beside the enum
  // list.
  EXPECT_EQ(ToggleValue<ExposureCompensationMode>::json_schema(),
            Json::parse(R"({"type":"string","enum":["auto-exposure","camera-exposure","none"],)"
                        R"("description":"Off should be used when trying to match a reference color grade or LMT."})"));
}

}  // namespace
