/*
 * Works out the values one transmission pass is recorded with and draws the editor for one of the
 * toggles behind them. The toggles and water settings are read anew in each call, so a slider
 * change reaches the constants of the next call.
 */
#include "tavik_ray_traced_transmission/transmission.hpp"

#include <imgui.h>

#include <algorithm>
#include <atomic>

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_gpu_shared/trace_form.hpp"
#include "tavik_interface/debug_windows.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_water_api/toggles.hpp"

namespace tavik_ray_traced_transmission {

TAVIK_FEATURE_TOGGLE(kTraceWithRayQuery, "3ac1655a3279593c", true);
TAVIK_FEATURE_TOGGLE(kShoreReflectionClampDepth, "2caae2dfe0b0bb91", 0.01f);

std::optional<TransmissionFrameValues> transmission_frame_values(
    const tavik_render_backend_api::DeviceCapabilities& capabilities, Extent full, std::uint32_t world_kind,
    std::span<const std::byte, 528> camera_constants, std::uint32_t frame_value) {
  // Three outcomes: true traces inline, false by pipeline, empty means neither. The check below
  // must therefore test the optional itself, not its value.
  const std::optional<bool> inline_tracing =
      tavik_gpu_shared::fit_inline_tracing_to_device(kTraceWithRayQuery, capabilities, kLogTarget);
  if (!inline_tracing) {
    static std::atomic<bool> warned{false};
    // `exchange` returns the earlier value, so one caller alone sees false and logs, even if calls
    // overlap.
    if (!warned.exchange(true)) {
      TAVIK_WARN(kLogTarget, "The device traces rays neither inline nor by pipeline: no transmission is rendered");
    }
    return std::nullopt;
  }
  // The shift rounds down: 1279x719 traces 639x359, while 1x1080 gives a width of 0 and is refused
  // below.
  const Extent traced{full[0] >> 1, full[1] >> 1};
  if (traced[0] == 0 || traced[1] == 0) {
    // Both outputs would be textures without a texel, which no device creates.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
      TAVIK_WARN(kLogTarget, "A {}x{} frame leaves no pixel to trace transmission at: no transmission is rendered",
                 full[0], full[1]);
    }
    return std::nullopt;
  }
  // Group counts round up to cover a partial last group: 960x540 traced pixels need 120x68 groups,
  // the last row half used. World kind 1 gives permutation 33 inline and 32 by pipeline.
  TransmissionFrameValues values{.trace_with_ray_query = *inline_tracing,
                                 .traced = traced,
                                 .dispatch = {(traced[0] + 7) / 8, (traced[1] + 7) / 8, 1},
                                 .permutation = (world_kind << 5) | (*inline_tracing ? 1u : 0u),
                                 .frame_constants = {},
                                 .constants = {}};
  std::ranges::copy(camera_constants, values.frame_constants.camera_constants.begin());
  values.frame_constants.full = full;
  values.frame_constants.frame_value = frame_value;
  values.constants = {.frame_value = frame_value,
                      .transmittance_color = tavik_water_api::kWaterTransmittanceColor.get(),
                      .transmittance_at_distance = tavik_water_api::kWaterTransmittanceAtDistance.get(),
                      .shore_reflection_clamp_depth = kShoreReflectionClampDepth.get()};
  return values;
}

void WaterSettingsEditor::ui() {
  {
    // The object from `write()` lives only to the end of this block, so it is gone before the
    // tooltip reads the same toggle.
    auto depth = kShoreReflectionClampDepth.write();
    // The slider leaves room for its label, which it would cut at the window's first width.
    constexpr const char* kLabel = "water shore reflection clamp depth";
    ImGui::SetNextItemWidth(-(ImGui::CalcTextSize(kLabel).x + ImGui::GetStyle().ItemInnerSpacing.x));
    ImGui::SliderFloat(kLabel, &*depth, 0.0f, 20.0f);
  }
  // Refers to the last item submitted, so it has to stay between the slider and the `Dummy` below.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", kShoreReflectionClampDepth->description().data());
  const ImVec2 rest = ImGui::GetContentRegionAvail();
  // Clamped because the remaining space can turn negative once the content outgrows the window.
  ImGui::Dummy(ImVec2(std::max(rest.x, 0.0f), std::max(rest.y, 0.0f)));
}

void draw_water_settings_editor(tavik_interface::ExtendedContext& context, bool* open) {
  context.window_with_frame("Water Settings Editor", open, tavik_interface::debug_window_options(std::nullopt),
                            std::nullopt, [] { WaterSettingsEditor::ui(); });
}

}  // namespace tavik_ray_traced_transmission
