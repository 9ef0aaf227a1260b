#pragma once
// The application's one-time feature set-up, run by the engine creation before
// it reads its own creation toggles: after the developer's "dev.yaml" was
// applied, the retail preset, the platform profile and a few adjustments write
// feature toggles. Defaults are written with `set_if_unchanged`, so a value
// from "dev.yaml" wins; rows marked forced always write. Also which benchmark
// settings a platform offers.
//
// `apply_platform_profile` runs once, on the thread that creates the engine;
// the queries may be called from any thread.

#include <cstdint>
#include <span>
#include <string_view>

#include "tavik_feature_toggles/dyn_feature_toggle.hpp"
#include "tavik_feature_toggles/registry.hpp"

namespace orsane_core {

enum class PlatformKind : std::uint8_t { Desktop = 0, Phone = 1, Handheld = 2 };

// The platform this process runs on, computed once and cached.
PlatformKind platform_kind();

// One toggle write of the preset, a profile or an adjustment: the identifier,
// the value in its JSON form, and whether it overwrites earlier values.
struct ToggleWrite {
  std::string_view id;
  std::string_view json;
  bool forced = false;
};

// The application's part of the engine's start-up, run by the engine creation
// (its platform-profile hook) after crash reporting and logging started and
// "dev.yaml" was applied: while the benchmark-mode toggle is on, the retail
// preset and the profile of the platform; then the adjustments that always
// apply. Toggles not registered in this program are skipped with a debug line.
// Logs "Applying Desktop profile" (or phone, Handheld) at info level.
void apply_platform_profile();
void apply_platform_profile(PlatformKind platform, tavik_feature_toggles::FeatureToggleRegistry& registry);

// The rows of the retail preset and of each platform's profile.
std::span<const ToggleWrite> retail_preset();
std::span<const ToggleWrite> platform_profile(PlatformKind platform);

// Writes one row; false when the toggle is missing, refused the value, or (not
// forced) had been written before.
bool apply_toggle_write(const ToggleWrite& write, tavik_feature_toggles::FeatureToggleRegistry& registry);

// Whether the platform offers a benchmark setting (setting kinds of the run
// settings: 13 opacity micromap, 14 shader execution reordering, 15 to 17 the
// upscaler settings; every kind up to 12 always).
bool setting_available(std::uint8_t setting_kind);

}  // namespace orsane_core
