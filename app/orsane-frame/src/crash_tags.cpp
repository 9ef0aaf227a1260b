/*
 * Publishes the GPU, the build and the current run's settings as telemetry tags. The overload
 * taking `RunSettings` works out the effective kind and the settings it allows, then passes them
 * with a text callback to the general overload. That one clears the previous run's setting tags
 * before it writes new ones. A single key table links setting numbers to tag names throughout.
 */
#include "orsane_frame/crash_tags.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

namespace orsane_frame {

using tavik_telemetry::remove_tag;
using tavik_telemetry::set_tag;

namespace {
// The index is the numeric value of `SettingKind`, so the order must follow that enum:
// settings.resolution at index 1 is the tag of setting 1. Inserting an entry in the middle would
// shift every later tag to the wrong setting.
constexpr std::array<std::string_view, 18> kSettingKeys = {
    "settings.window",
    "settings.resolution",
    "settings.resolution_scale",
    "settings.benchmark_speed",
    "",
    "",
    "settings.graphics.shadow_quality",
    "settings.graphics.reflection_quality",
    "settings.graphics.gi_quality",
    "settings.graphics.ic_quality",
    "settings.graphics.path_tracer_spp",
    "settings.graphics.path_tracer_bounces",
    "settings.graphics.nrc_quality",
    "settings.opacity_micromap",
    "settings.shader_execution_reordering",
    "settings.upscaler_kind",
    "settings.upscaler_quality",
    "settings.target_resolution",
};
}  // namespace

void set_gpu_tags(std::string_view backend_name, const tavik_render_backend_api::DriverInfo& info,
                  const tavik_build_info::BuildInfo& build) {
  // A commit shorter than seven characters is used whole.
  set_tag("commit", std::string_view(build.commit).substr(0, 7));
  set_tag("gpu.tavik_backend", backend_name);
  set_tag("gpu.vendor", info.vendor.display_text());
  set_tag("gpu.model", info.device_name);
  set_tag("gpu.device_id", fmt::format("{}", info.device_id));
  // The fields tested from here on are tagged only when present. Nothing is removed, so an absent
  // field leaves a tag from an earlier call in place.
  if (!info.driver_id.empty()) set_tag("gpu.driver_id", info.driver_id);
  if (!info.driver_name.empty()) set_tag("gpu.driver_name", info.driver_name);
  if (info.version) set_tag("gpu.driver_version", fmt::format("{}", *info.version));
  if (!info.driver_extra_info.empty()) set_tag("gpu.driver_extra_info", info.driver_extra_info);
  if (info.shader_compiler_version) {
    set_tag("gpu.shader_compiler_version", fmt::format("{}", *info.shader_compiler_version));
  }
}

void set_gpu_tags(const tavik_render_backend_api::Device& device, const tavik_build_info::BuildInfo& build) {
  set_gpu_tags(tavik_render_backend_api::backend_type_name(tavik_render_backend_api::backend_type(device)),
               device.driver_info(), build);
}

std::optional<std::string_view> setting_tag_key(std::uint8_t setting) {
  // The range check must stay first, as it keeps the index in the second test within the table.
  if (setting >= kSettingKeys.size() || kSettingKeys[setting].empty()) return std::nullopt;
  return kSettingKeys[setting];
}

void set_settings_tags(const RunTagTexts& run, std::span<const std::uint8_t> listed_settings,
                       const std::function<std::optional<std::string>(std::uint8_t)>& value_text) {
  set_tag("settings.renderer", run.renderer);
  set_tag("settings.mode", run.mode);
  set_tag("settings.kind", run.kind);
  // Without this pass, a setting that the last run listed and this one does not would keep its old
  // value. The three tags above are not in the table and are simply overwritten.
  for (std::string_view key : kSettingKeys) {
    if (!key.empty()) remove_tag(key);
  }
  for (std::uint8_t setting : listed_settings) {
    const auto key = setting_tag_key(setting);
    if (!key) continue;
    // A setting without a text stays removed.
    if (auto text = value_text(setting)) set_tag(*key, *text);
  }
}

}  // namespace orsane_frame

namespace orsane_frame {

void set_settings_tags(const orsane_core::RunSettings& settings) {
  using orsane_core::SettingKind;
  constexpr std::array<std::string_view, 2> kRenderers{"RayTracing", "PathTracing"};
  constexpr std::array<std::string_view, 3> kModes{"Inline", "Pipeline", "WorkGraph"};
  // The tags follow the effective kind, which decides both the displayed kind and the list of
  // settings.
  const auto kind = orsane_core::effective_kind(settings);
  const auto definition = orsane_core::BenchmarkDefinition::for_kind(kind);
  std::vector<std::uint8_t> listed;
  for (std::uint8_t setting = 0; setting < orsane_core::kSettingKindCount; ++setting) {
    if (definition.allows_value(static_cast<SettingKind>(setting))) listed.push_back(setting);
  }
  // Renderer and mode index the name arrays directly and unchecked, so the arrays must match the
  // enums in order, and a new enumerator needs a name here.
  const RunTagTexts run{std::string(kRenderers[static_cast<std::size_t>(settings.renderer)]),
                        std::string(kModes[static_cast<std::size_t>(settings.mode)]),
                        std::string(orsane_commandline::display_name(kind))};
  set_settings_tags(run, listed, [&](std::uint8_t setting) -> std::optional<std::string> {
    std::string text = orsane_core::value_text(static_cast<SettingKind>(setting), settings.values);
    // An empty text becomes no value, so the tag is left out instead of being set to nothing.
    if (text.empty()) return std::nullopt;
    return text;
  });
}

}  // namespace orsane_frame
