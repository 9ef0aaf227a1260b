/*
 * Defines the back end's toggles, each with its identifier and starting value, and lists them
 * again by name in one table. The two lists are joined only by the identifier text, so a new or
 * changed toggle has to be entered in both.
 */
#include "settings.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"

namespace tavik_render_backend_dx12 {

TAVIK_FEATURE_TOGGLE(kPreviewAgilitySdk, "568fcb4c9b2b6fc0", false);
TAVIK_FEATURE_TOGGLE(kAftermath, "aaaf1200e6bdd084", false);
// The only toggle here that holds an enumeration; its value is written and read by the variant
// names in settings.hpp.
TAVIK_FEATURE_TOGGLE(kDredProfile, "fbce70ebbd39ad8c", DredProfile::SystemControlled);
TAVIK_FEATURE_TOGGLE(kGpuBasedValidation, "60bda63611827403", false);
TAVIK_FEATURE_TOGGLE(kAllowOldAmdDriver, "3648a11d2e85d4f0", false);
TAVIK_FEATURE_TOGGLE(kExperimentalLinearAlgebra, "2b468c3600215eb7", false);
TAVIK_FEATURE_TOGGLE(kDisableOmm, "beeead8fbab0f526", false);
TAVIK_FEATURE_TOGGLE(kDisableSer, "0c609898dc7d5cd7", false);
TAVIK_FEATURE_TOGGLE(kAllowSerOnAmd, "e120e9dec838050a", false);
TAVIK_FEATURE_TOGGLE(kAllowOmmOnTuring, "f164ad0adc431e76", false);
TAVIK_FEATURE_TOGGLE(kEmulateRenderPasses, "fc33cdc8dd5d7b2f", false);
// The one switch that starts as true.
TAVIK_FEATURE_TOGGLE(kBatchedSubmission, "ad2e9966747bc114", true);
TAVIK_FEATURE_TOGGLE(kDeviceTeardown, "756748feda95783f", false);

// The size is fixed at 13: one entry too many fails to compile, while one too few leaves an empty
// entry at the end.
const std::array<SettingEntry, 13> kSettings{{
    {"dx12-preview-agility-sdk", "568fcb4c9b2b6fc0"},
    {"dx12-aftermath", "aaaf1200e6bdd084"},
    {"dx12-dred-profile", "fbce70ebbd39ad8c"},
    {"dx12-gpu-based-validation", "60bda63611827403"},
    {"dx12-allow-old-amd-driver", "3648a11d2e85d4f0"},
    {"dx12-experimental-linear-algebra", "2b468c3600215eb7"},
    {"dx12-disable-omm", "beeead8fbab0f526"},
    {"dx12-disable-ser", "0c609898dc7d5cd7"},
    {"dx12-allow-ser-on-amd", "e120e9dec838050a"},
    {"dx12-allow-omm-on-turing", "f164ad0adc431e76"},
    {"dx12-emulate-render-passes", "fc33cdc8dd5d7b2f"},
    {"dx12-batched-submission", "ad2e9966747bc114"},
    {"dx12-device-teardown", "756748feda95783f"},
}};

}  // namespace tavik_render_backend_dx12
