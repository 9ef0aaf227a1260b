/*
 * Holds the path tracer's user settings as feature toggles, shared between the debug window that
 * edits them and the conversion that packs them for the tracer. Edits go straight to the toggles,
 * not to a PathTracerSettings object, so they show up the next time from_toggles is called.
 */
#include "tavik_path_tracer/path_tracer_settings.hpp"

#include <imgui.h>

#include "tavik_interface/debug_windows.hpp"
#include "tavik_interface/extended_context.hpp"

#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_temporal_accumulation/temporal_accumulation.hpp"

namespace tavik_path_tracer {

TAVIK_FEATURE_TOGGLE(kBounces, "ff2db1ef96cbf27b", 3u);
TAVIK_FEATURE_TOGGLE(kSamplesPerPixel, "4f111ce5513d51ee", 1u);
TAVIK_FEATURE_TOGGLE(kAlphaTesting, "5a0c54762567fc71", true);
TAVIK_FEATURE_TOGGLE(kPrimaryAlphaTestingOnly, "a62a444e4d1a6bdb", false);
TAVIK_FEATURE_TOGGLE(kRussianRoulette, "dcddf2a1fa7a3bc1", true);
TAVIK_FEATURE_TOGGLE(kDepthBufferRequest, "6cea9c25a19a85c0", false);

PathTracerSettings PathTracerSettings::from_toggles() {
  std::uint32_t flags = 0;
  if (kAlphaTesting.get()) {
    // The primary-only flag is set only together with alpha testing, so its toggle can stay on
    // without effect while alpha testing is off.
    flags |= kAlphaTestingFlag;
    if (kPrimaryAlphaTestingOnly.get()) flags |= kPrimaryAlphaTestingOnlyFlag;
  }
  // The toggle and the flag have opposite senses: always resetting means the accumulate flag is
  // left out.
  if (!tavik_temporal_accumulation::kAlwaysResetAccumulation.get()) flags |= kAccumulateFlag;
  if (kRussianRoulette.get()) flags |= kRussianRouletteFlag;
  return {.bounces = kBounces.get(), .spp = kSamplesPerPixel.get(), .constant = 0.5f, .flags = flags};
}

namespace {

// A slider over a toggle, holding its write lock while the value changes.
void toggle_slider(const char* label, const FeatureToggle<std::uint32_t>& toggle, std::uint32_t low,
                   std::uint32_t high) {
  // ImGui edits the value in place through the guard, which lives until the function returns.
  // AlwaysClamp also limits typed input, so entering 12 for bounces stores 8.
  auto value = toggle.write();
  ImGui::SliderScalar(label, ImGuiDataType_U32, &*value, &low, &high, "%u", ImGuiSliderFlags_AlwaysClamp);
}

void toggle_checkbox(const char* label, const FeatureToggle<bool>& toggle) {
  auto value = toggle.write();
  ImGui::Checkbox(label, &*value);
}

}  // namespace

void PathTracerSettings::draw_ui(tavik_interface::ExtendedContext& /*ui*/) {
  toggle_slider("Number of bounces", kBounces, 2, 8);
  toggle_slider("Spp", kSamplesPerPixel, 1, 24);
  toggle_checkbox("Always reset accumulation", tavik_temporal_accumulation::kAlwaysResetAccumulation);
  toggle_checkbox("Alpha testing", kAlphaTesting);
  // Greyed out, and a press that still reaches it (keyboard activation)
  // changes nothing, while alpha testing is off.
  const bool alpha_testing = kAlphaTesting.get();
  // Read after the alpha testing checkbox, so a click there takes effect on this control in the
  // same frame.
  ImGui::BeginDisabled(!alpha_testing);
  // Works on a copy and writes back only on an accepted change, unlike toggle_checkbox, which
  // would let ImGui alter the toggle directly.
  bool primary_only = kPrimaryAlphaTestingOnly.get();
  if (ImGui::Checkbox("Primary alpha testing only", &primary_only) && alpha_testing)
    kPrimaryAlphaTestingOnly.set(primary_only);
  // Must run on every path, since BeginDisabled is called even when nothing is disabled.
  ImGui::EndDisabled();
  toggle_checkbox("Russian roulette", kRussianRoulette);
}

void PathTracerSettings::window(tavik_interface::ExtendedContext& ui, bool* open) {
  (void)ui.window_with_frame(kSettingsWindowTitle, open, tavik_interface::debug_window_options(std::nullopt),
                             std::nullopt, [&] { draw_ui(ui); });
}

}  // namespace tavik_path_tracer
