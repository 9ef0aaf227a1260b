#pragma once
// The back end's settings: thirteen development toggles of the engine-wide
// registry, read where the table in settings.cpp says, and the DRED profile
// enumeration one of them holds. Any thread may read them.

#include <tavik_feature_toggles/development_feature_toggle.hpp>
#include <tavik_feature_toggles/enum_form.hpp>

#include <array>
#include <cstdint>
#include <string_view>

namespace tavik_render_backend_dx12 {

// The values equal D3D12_DRED_ENABLEMENT's, so the byte passes through unchanged.
enum class DredProfile : std::uint8_t { SystemControlled = 0, Disabled = 1, Enabled = 2 };

}  // namespace tavik_render_backend_dx12

template <>
struct tavik_feature_toggles::ToggleValue<tavik_render_backend_dx12::DredProfile>
    : tavik_feature_toggles::EnumForm<tavik_render_backend_dx12::DredProfile> {
  using DredProfile = tavik_render_backend_dx12::DredProfile;
  static constexpr std::string_view kTypeName = "tavik_render_backend_dx12::DredProfile";
  static constexpr std::array<EnumVariant<DredProfile>, 3> kVariants{{
      {DredProfile::SystemControlled, "SystemControlled"},
      {DredProfile::Disabled, "Disabled"},
      {DredProfile::Enabled, "Enabled"},
  }};
};

namespace tavik_render_backend_dx12 {

using tavik_feature_toggles::FeatureToggle;

// Read once while devices are created. `kAllowOldAmdDriver` lets the driver
// gate pass an old AMD driver; `kAftermath` turns GPU crash dumps on. On this
// implementation there is no Agility SDK, DRED or linear algebra to
// configure, and the micromap and shader-execution-reordering toggles wait
// for ray tracing, so the others are registered (a values file may name
// them) and the configurable ones logged as unused.
extern constinit const FeatureToggle<bool> kPreviewAgilitySdk;
extern constinit const FeatureToggle<bool> kAftermath;
extern constinit const FeatureToggle<DredProfile> kDredProfile;
extern constinit const FeatureToggle<bool> kGpuBasedValidation;
extern constinit const FeatureToggle<bool> kAllowOldAmdDriver;
extern constinit const FeatureToggle<bool> kExperimentalLinearAlgebra;
extern constinit const FeatureToggle<bool> kDisableOmm;
extern constinit const FeatureToggle<bool> kDisableSer;
extern constinit const FeatureToggle<bool> kAllowSerOnAmd;
extern constinit const FeatureToggle<bool> kAllowOmmOnTuring;
// Read at every render pass.
extern constinit const FeatureToggle<bool> kEmulateRenderPasses;
// Read at every submission: one ExecuteCommandLists call for all lists, or one per list.
extern constinit const FeatureToggle<bool> kBatchedSubmission;
// Registered; nothing depends on its value.
extern constinit const FeatureToggle<bool> kDeviceTeardown;

struct SettingEntry {
  std::string_view name;
  std::string_view id;
};
// Every toggle of the back end by name and identifier, in the order above.
extern const std::array<SettingEntry, 13> kSettings;

}  // namespace tavik_render_backend_dx12
