// The back end's toggles: each registered once under the identifier its name
// hashes to, and the DRED profile's text form.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <tavik_feature_toggles/registry.hpp>

#include <set>

#include "settings.hpp"
#include "tavik_feature_toggles/form_definitions.hpp"

namespace tavik_render_backend_dx12 {
namespace {

// The set refuses a repeated identifier, which exposes two settings that share one. The registry
// calls the lambda with the toggle it finds, and null means nothing is registered under that
// identifier.
TEST(Dx12Settings, EveryToggleIsRegisteredOnceUnderItsIdentifier) {
  std::set<std::string_view> ids;
  for (const SettingEntry& setting : kSettings) {
    EXPECT_TRUE(ids.insert(setting.id).second) << setting.id;
    const bool registered = tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
        setting.id, [](const tavik_feature_toggles::DynFeatureToggle* toggle) { return toggle != nullptr; });
    EXPECT_TRUE(registered) << setting.name;
  }
  // A setting added or removed must change this count: batched submission, the DRED profile and
  // the eleven switches of the next test.
  EXPECT_EQ(ids.size(), 13u);
}

TEST(Dx12Settings, DefaultsAreTheRetailValues) {
  EXPECT_TRUE(kBatchedSubmission.get());
  EXPECT_EQ(kDredProfile.get(), DredProfile::SystemControlled);
  // These toggles share one type, so a single loop over their addresses can check that all are
  // off.
  for (const auto* toggle :
       {&kPreviewAgilitySdk, &kAftermath, &kGpuBasedValidation, &kAllowOldAmdDriver, &kExperimentalLinearAlgebra,
        &kDisableOmm, &kDisableSer, &kAllowSerOnAmd, &kAllowOmmOnTuring, &kEmulateRenderPasses, &kDeviceTeardown}) {
    EXPECT_FALSE(toggle->get());
  }
}

TEST(Dx12Settings, DredProfileIsReadOnlyFromItsExactVariantNames) {
  using Form = tavik_feature_toggles::ToggleValue<DredProfile>;
  struct Case {
    const char* text;
    std::optional<DredProfile> expected;
  };
  // The spelling must match in case too: "Enabled" is read, while "enabled" and "ENABLED" give no
  // value.
  for (const Case& c :
       {Case{"SystemControlled", DredProfile::SystemControlled}, Case{"Disabled", DredProfile::Disabled},
        Case{"Enabled", DredProfile::Enabled}, Case{"enabled", std::nullopt}, Case{"ENABLED", std::nullopt}}) {
    const auto read = Form::from_json(tavik_feature_toggles::Json(c.text));
    // Ends the test on a mismatch, so the dereference below happens only when a value was read.
    ASSERT_EQ(read.has_value(), c.expected.has_value()) << c.text;
    if (c.expected) {
      EXPECT_EQ(*read, *c.expected) << c.text;
    }
  }
  // A JSON number is refused outright and not taken as the position of a variant.
  EXPECT_FALSE(Form::from_json(tavik_feature_toggles::Json(2)).has_value());
  EXPECT_EQ(Form::to_json(DredProfile::Enabled), tavik_feature_toggles::Json("Enabled"));
  EXPECT_EQ(Form::type_name(), "tavik_render_backend_dx12::DredProfile");
}

}  // namespace
}  // namespace tavik_render_backend_dx12
