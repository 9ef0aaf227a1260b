/*
 * Writes fixed tables of toggle values into a feature-toggle registry and tells which settings the
 * toggles make available. Each row carries an identifier, a JSON value and a forced flag, and goes
 * through apply_toggle_write, which either overrides the toggle or sets it only if nothing has
 * changed it before. That second mode makes the call order in apply_platform_profile matter: the
 * first unforced writer of a toggle wins. The running platform is detected once and then cached.
 */
#include "orsane_core/features.hpp"

#include <array>

#include "orsane_core/toggles.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_platform/platform.hpp"

namespace orsane_core {
namespace {

constexpr std::string_view kLogTarget = "orsane::features";

using Rows = std::span<const ToggleWrite>;

// The retail preset every installation gets. Values are each toggle's JSON
// form; records are written as the array of their fields in declaration order.
constexpr std::array<ToggleWrite, 53> kRetailPreset{{
    {"09e18974585e685c", R"("orsane")"},
    {"d1023b6280ec18b0", "0.05"},
    {"4a2da3fe43778997", "0.0"},
    {"2f05fa4997c6e87c", "true"},
    {"d06e0a1babe19f65", "40.0"},
    {"17d6f151435c4334", "0.0"},
    {"3c9f3017083115ef", R"("auto-exposure")"},
    {"5dd9190956a3675f", "false"},
    {"dc5865d632508a65", "0.0"},
    {"16af871191992b28", "1.0"},
    {"fe579c2b82330caf", "1.0"},
    {"e2f8e95d384a8a9c", R"("Off")"},
    {"be486f10384302df", "0.1"},
    {"5f56587406dcefbd", "[0.788, 0.788, 0.788]"},
    {"4216523533a5c954", "[0.9137, 0.8392, 0.6313]"},
    {"30b23900f5760437", "0.0"},
    {"4cfeb4ec15f50b6b", "[[1.0, 1.0, 1.0], 1.0, [0.3921, 0.5373, 0.6196], 0.0]"},
    {"477b26163764bddd", "true"},
    {"cc93533d472a49ac", "true"},
    {"96d29eb6e136d781", "true"},
    {"d91516ba59cac827", "true"},
    {"41c3d62f5151d7cc", R"("arri")"},
    {"7d0c99a533ae1956", R"("orsane-nov-28-color-grade")"},
    {"951cb50e79f938db", "true"},
    {"fa9f3a30c94e3d08", "5.2301798"},
    {"fedbe72d11f25f3c", "1.0"},
    {"fac26b12b3723019", "true"},
    {"f83c18379afdb2b1", "true"},
    {"93f44693a036b00c", "true"},
    // Two and three single-precision steps below 140 and 58 degrees.
    {"dbaebbe010def323", "[139.999969482421875, 57.999988555908203125]"},
    {"089b8de49f16b169", "false"},
    {"0f9a300b98acd091", "true"},
    {"58b2bef9e39e017a", "false"},
    {"a3cc0e712e2e70eb", "[0.7469, 0.77, 0.7665871]"},
    {"27071895df4b89f2", "0.535"},
    {"581caa6bb7785b39", "326870912"},
    {"c9805807d9347561", "false"},
    {"8015393c36bae9af", "false"},
    {"3e381d229e20fb0e", R"("Disabled")"},
    {"4b44f3a517004ef0", "true"},
    {"e61debfc53e80e86", "true"},
    {"a4aeedd4d5be773b", "true"},
    {"83cfa0f64527a5ee", "false", true},
    {"34f408a8d37acd47", "false"},
    {"d41baba51b1fd151", "false"},
    {"7c5de11be9981996", "false"},
    {"62829a81daf691fc", "false"},
    {"0071e4c97af4b944", R"("Hide")"},
    {"71fccdfa0511377e", "false"},
    {"a5cbea6afa7c2052", "false"},
    {"3252ab594ad35c4e", R"("https://login.orsane.example")"},
    {"e8c378a1df12793a", "true"},
    {"e14bf977eb86b1d4", R"("https://api.orsane.example")", true},
}};

// Linux renders through Vulkan, so no profile asks for the Direct3D 12 back end.
constexpr std::array<ToggleWrite, 1> kDesktopProfile{{
    {"dbe933740bb4b272", "false"},
}};
// The second row shares its identifier with a "false" row of kRetailPreset. The profile is applied
// first, so a handheld ends with true, while a desktop, whose profile lacks the row, takes false
// from the preset.
constexpr std::array<ToggleWrite, 2> kHandheldProfile{{
    {"dbe933740bb4b272", "false"},
    {"c9805807d9347561", "true"},
}};
constexpr std::array<ToggleWrite, 6> kPhoneProfile{{
    {"7093be4899458dcd", "67108864"},
    {"8346366783e4de96", "false"},
    {"f287fa5e10ab8bb3", "false"},
    {"83e4086ae5c94111", "false"},
    {"1fca559f8e3660db", "false"},
    {"31d2e481f8def2dd",
     R"(["bruteforce-volume-trace-inline", "bruteforce-volume-trace-inline-dbg", "fused-mlp-forward", "neubtf",
         "neubtf_shading", "neubtf_shading_refactored", "nrc-pt", "path-trace-distance-sampling-inline",
         "path-trace-distance-sampling-inline-dbg", "quantized_neubtf", "voxel-tracer-inline",
         "voxel-tracer-inline-dbg", "vol-ris-initial-sampling", "voxel-debug-rendering",
         "trace-cache-diffuse-rays-low-lightbvh", "trace-cache-validation-rays-low-lightbvh",
         "nrc-mlp-high-forward-inference-coopmat-bhld"])"},
}};

// Forced, unlike the handheld row for the same toggle, so it also replaces the false that the
// preset may have written just before.
constexpr ToggleWrite kGamepadInput{"c9805807d9347561", "true", true};
constexpr std::array<ToggleWrite, 2> kAlwaysForced{{
    {"33215a5da544df39", "true", true},
    {"0073716d7be495e5", "8", true},
}};
// The demo's compact hardware overlay.
constexpr std::array<ToggleWrite, 8> kDemoOverlay{{
    {"4cde3a46b763580f", "true", true},
    {"453a15ab90af82fd", "false", true},
    {"d0148949e1ae0898", "false", true},
    {"eb78a399f37f60c9", "false", true},
    {"697691c5a50e06f6", "false", true},
    {"0470b6f3c0c4de6c", "false", true},
    {"08db9e886fff56a0", "false", true},
    {"08d569dc8ec9d5f4", "6"},
}};

Rows profile_rows(PlatformKind platform) {
  switch (platform) {
    case PlatformKind::Desktop: return kDesktopProfile;
    case PlatformKind::Handheld: return kHandheldProfile;
    case PlatformKind::Phone: return kPhoneProfile;
  }
  return {};
}

std::string_view profile_message(PlatformKind platform) {
  switch (platform) {
    case PlatformKind::Desktop: return "Applying Desktop profile";
    case PlatformKind::Phone: return "Applying phone profile";
    case PlatformKind::Handheld: return "Applying Handheld profile";
  }
  return {};
}

// A row that is unknown, malformed or refused does not stop the ones after it. The result is
// dropped because apply_toggle_write logs those cases itself.
void apply_rows(Rows rows, tavik_feature_toggles::FeatureToggleRegistry& registry) {
  for (const auto& row : rows) apply_toggle_write(row, registry);
}

// An unknown toggle counts as off, and so does a value other than a JSON true: the number 1 or the
// string "true" does not match.
bool bool_toggle_on(std::string_view id, tavik_feature_toggles::FeatureToggleRegistry& registry) {
  return registry.with_toggle(id, [](const tavik_feature_toggles::DynFeatureToggle* toggle) {
    return toggle && toggle->current_json() == true;
  });
}

}  // namespace

// The detected class is cast by number, so PlatformKind must keep the numbering of the platform
// library's device class. The static is initialised on the first call, even when several threads
// arrive together.
PlatformKind platform_kind() {
  static const PlatformKind kind = static_cast<PlatformKind>(tavik_platform::device_class());
  return kind;
}

std::span<const ToggleWrite> retail_preset() { return kRetailPreset; }
std::span<const ToggleWrite> platform_profile(PlatformKind platform) { return profile_rows(platform); }

// False covers four cases: an unknown toggle, text that is not JSON, a refused value, and an
// unforced write that left an earlier change in place. The last one is normal and is not logged.
bool apply_toggle_write(const ToggleWrite& write, tavik_feature_toggles::FeatureToggleRegistry& registry) {
  return registry.with_toggle(write.id, [&](tavik_feature_toggles::DynFeatureToggle* toggle) {
    if (toggle == nullptr) {
      TAVIK_DEBUG(kLogTarget, "Feature toggle {} is not part of this program; not set", write.id);
      return false;
    }
    // The third argument turns parse exceptions off, so bad text comes back as a discarded value
    // instead of throwing through the registry's callback.
    const auto value = tavik_feature_toggles::Json::parse(write.json, nullptr, false);
    if (value.is_discarded()) {
      TAVIK_WARN(kLogTarget, "Feature toggle {}: the value {} is not JSON", write.id, write.json);
      return false;
    }
    if (write.forced) {
      if (auto set = toggle->set_from_json(value); !set) {
        TAVIK_WARN(kLogTarget, "Feature toggle {} refused {}: {}", write.id, write.json, set.error().reader_error());
        return false;
      }
      return true;
    }
    // Two results in one: the outer state reports a refusal, the inner bool whether the value was
    // written.
    auto set = toggle->set_from_json_if_unchanged(value);
    if (!set) {
      TAVIK_WARN(kLogTarget, "Feature toggle {} refused {}: {}", write.id, write.json, set.error().reader_error());
      return false;
    }
    return *set;
  });
}

void apply_platform_profile() {
  apply_platform_profile(platform_kind(), tavik_feature_toggles::global_feature_toggle_registry());
}

void apply_platform_profile(PlatformKind platform, tavik_feature_toggles::FeatureToggleRegistry& registry) {
  if (bool_toggle_on(toggles::kBenchmarkMode->id(), registry)) {
    TAVIK_INFO(kLogTarget, "{}", profile_message(platform));
    // The profile goes first so that its values prevail over the preset's for
    // a toggle both write, while a "dev.yaml" value still wins over both.
    apply_rows(profile_rows(platform), registry);
    apply_rows(kRetailPreset, registry);
  }
  // Read after the preset went in, so these checks see what it wrote. If both modes are on, the
  // second write repeats the first and changes nothing.
  if (bool_toggle_on(toggles::kKioskMode->id(), registry)) apply_toggle_write(kGamepadInput, registry);
  if (bool_toggle_on(toggles::kControllerNavigation->id(), registry)) apply_toggle_write(kGamepadInput, registry);
  apply_rows(kAlwaysForced, registry);
  // Last in line, so its forced rows have the final word; its one unforced row, with the value 6,
  // yields to an earlier change.
  if (bool_toggle_on(toggles::kKvfDemo->id(), registry)) apply_rows(kDemoOverlay, registry);
}

// The number is a SettingKind value, cast by the callers in run_settings.cpp: 0 to 12 need no
// toggle, 13 is the opacity micromap, 15 to 17 are the upscaler settings, and the rest, 14
// included, follow the reordering toggle. A new enumerator in the middle would shift these
// numbers.
bool setting_available(std::uint8_t setting_kind) {
  if (setting_kind <= 12) return true;
  if (setting_kind == 13) return toggles::kOpacityMicromapSetting.get();
  if (setting_kind >= 15 && setting_kind <= 17) return toggles::kUpscalerSettings.get();
  return toggles::kShaderExecutionReorderingSetting.get();
}

}  // namespace orsane_core
