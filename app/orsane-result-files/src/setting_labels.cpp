/*
 * Gives settings their names and translated labels, and turns chosen values into concrete ones
 * such as window sizes, render scales and toggle values. Labels start as a text key that goes
 * through a translator; the overloads without one use the current locale, and a key with no
 * translation is shown as it is. Applying a preset changes just the settings struct, while the two
 * toggle writers act on the global registry and return whether that worked.
 */
#include "orsane_result_files/setting_labels.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <orsane_i18n/translations.hpp>

#include "toggles.hpp"

namespace orsane_result_files {
namespace {

struct SettingNames {
  std::string_view debug_name;
  std::string_view title_key;
};

// Indexed by the SettingKind number, so the rows must follow that enum.
constexpr std::array<SettingNames, kSettingKindCount> kSettingNames = {{
    {"WindowMode", "window_mode"},
    {"RenderResolution", "render_resolution"},
    {"RenderResolutionScale", "render_scale"},
    {"BenchmarkSpeed", "benchmark_speed"},
    {"Looping", "looping"},
    {"Preset", "presets"},
    {"ShadowQuality", "shadow_quality"},
    {"ReflectionQuality", "reflection_quality"},
    {"GiQuality", "gi_quality"},
    {"IcQuality", "ic_quality"},
    {"PathTracerSpp", "path_tracer_ssp"},
    {"PathTracerBounces", "path_tracer_bounces"},
    {"NrcQuality", "nrc_quality"},
    {"OpacityMicromap", "opacity_micromap"},
    {"ShaderExecutionReordering", "shader_execution_reordering"},
    {"UpscalerKind", "upscaler_kind"},
    {"UpscalerQuality", "upscaler_quality"},
    {"UpscalingTargetResolution", "target_resolution"},
}};

// Asks for the current locale on each lookup, not when the translator is made, so a kept
// translator follows a language change.
Translator current_locale_translator() {
  return [](std::string_view key) -> std::optional<std::string> {
    auto text = orsane_i18n::try_translate(orsane_i18n::current_locale(), key);
    if (!text) return std::nullopt;
    return text->str();
  };
}

std::string translated(std::string_view key, const Translator& translate) {
  return translate(key).value_or(std::string(key));
}

std::string_view window_mode_key(WindowMode mode) {
  return static_cast<std::uint8_t>(mode) == 0 ? "window_mode.windowed" : "window_mode.fullscreen";
}

// Numbers above 1 read as ultra, so there is no failing case.
std::string_view quality_key(GraphicsQuality level) {
  switch (static_cast<std::uint8_t>(level)) {
    case 0: return "quality_level.medium";
    case 1: return "quality_level.high";
    default: return "quality_level.ultra";
  }
}

// The toggles of the global-illumination clipmap cache, in writing order.
constexpr std::string_view kClipmapCacheEnabled = "f8441eb16de62fa6";
constexpr std::string_view kClipmapCacheA = "ce843886d35d661b";
constexpr std::string_view kClipmapCacheB = "d2efa7717ebb62d0";
constexpr std::string_view kClipmapCacheC = "bedb92476e3201fb";
constexpr std::string_view kPathTracerSamples = "4f111ce5513d51ee";

}  // namespace

std::string_view setting_debug_name(SettingKind kind) {
  return kSettingNames.at(static_cast<std::size_t>(kind)).debug_name;
}

std::string_view setting_title_key(SettingKind kind) {
  return kSettingNames.at(static_cast<std::size_t>(kind)).title_key;
}

std::string setting_title(SettingKind kind) { return setting_title(kind, current_locale_translator()); }
std::string setting_title(SettingKind kind, const Translator& translate) {
  return translated(setting_title_key(kind), translate);
}

std::string window_mode_label(WindowMode mode) { return window_mode_label(mode, current_locale_translator()); }
std::string window_mode_label(WindowMode mode, const Translator& translate) {
  return translated(window_mode_key(mode), translate);
}

std::string quality_label(GraphicsQuality level) { return quality_label(level, current_locale_translator()); }
std::string quality_label(GraphicsQuality level, const Translator& translate) {
  return translated(quality_key(level), translate);
}

std::string resolution_text(std::uint32_t width, std::uint32_t height) { return fmt::format("{}x{}", width, height); }

// Custom leaves the settings as they are. Otherwise the preset's number is reused as the quality
// level and as the bounce setting, so the three enums must be numbered alike.
void apply_preset(Preset preset, GraphicsSettings& settings) {
  if (preset == Preset::Custom) return;
  const auto level = static_cast<GraphicsQuality>(preset);
  settings.shadow_quality = level;
  settings.reflection_quality = level;
  settings.gi_quality = level;
  settings.ic_quality = level;
  settings.nrc_quality = level;
  settings.path_tracer_bounces = static_cast<orsane_highscore_api::PathTracerBounces>(preset);
  settings.path_tracer_spp = preset == Preset::Ultra ? PathTracerSpp::Two : PathTracerSpp::One;
}

// Gives nothing unless windowed. A size below the minimum in either dimension is replaced as a
// whole, not clamped per side: 1920x600 gives 1280x720.
std::optional<WindowSize> window_size_request(WindowMode mode, WindowSize resolution) {
  if (static_cast<std::uint8_t>(mode) != 0) return std::nullopt;
  if (resolution.width >= 1280 && resolution.height >= 720) return resolution;
  return WindowSize{1280, 720};
}

bool apply_ic_quality(GraphicsQuality level) {
  struct Values {
    bool enabled;
    int a, b;
    const char* quality;  // the trace kernels' quality, a variant name
  };
  const Values values = [&] {
    switch (static_cast<std::uint8_t>(level)) {
      case 0: return Values{false, 1, 0, "Low"};
      case 1: return Values{true, 4, 4, "Medium"};
      default: return Values{true, 4, 4, "High"};
    }
  }();
  // Each toggle is written on its own, so a missing one does not hold back the others.
  bool all = set_toggle(kClipmapCacheEnabled, values.enabled);
  // The call must stay left of `&&`: with `all` first, one failed write would short-circuit the
  // later ones. The result is true when the four writes succeed.
  all = set_toggle(kClipmapCacheA, values.a) && all;
  all = set_toggle(kClipmapCacheB, values.b) && all;
  all = set_toggle(kClipmapCacheC, values.quality) && all;
  return all;
}

// The enum number is an index, not a sample count: number 3 writes 8. A number above 5 makes `at`
// throw.
bool apply_path_tracer_spp(PathTracerSpp spp) {
  constexpr std::array<int, 6> kSamples = {1, 2, 4, 8, 16, 24};
  return set_toggle(kPathTracerSamples, kSamples.at(static_cast<std::size_t>(spp)));
}

float snap_render_scale(float scale) {
  // NaN needs its own case, because it would pass through both the rounding and the clamp
  // unchanged.
  if (std::isnan(scale)) return 1.0F;
  // Rounds to steps of 0.1, so 0.74 becomes 0.7 and 0.76 becomes 0.8. The clamp comes last so that
  // rounding cannot leave the range.
  const float stepped = std::round(scale * 10.0F) / 10.0F;
  return std::clamp(stepped, kRenderScaleMin, kRenderScaleMax);
}

// Rounds instead of truncating: 0.7F is slightly below 0.7, and cutting it off would show 69.
std::string render_scale_text(float scale) {
  return fmt::format("{} %", std::lround(static_cast<double>(scale) * 100.0));
}

int looping_row_spacing(bool interface_mode_on) { return interface_mode_on ? 10 : 14; }

}  // namespace orsane_result_files
