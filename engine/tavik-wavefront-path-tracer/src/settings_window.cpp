/*
 * Draws the settings window and edits the path tracer's global toggles directly, so there is no
 * separate apply step. The result tells the caller whether the bounce or sample count moved; the
 * roulette checkbox is left out of it.
 */
#include <imgui.h>

#include "tavik_interface/extended_context.hpp"
#include "tavik_path_tracer/path_tracer_settings.hpp"
#include "tavik_wavefront_path_tracer/wavefront_path_tracer.hpp"

namespace tavik_wavefront_path_tracer {

namespace {

// Edits the toggle in place under its write lock; true when the slider moved the value.
bool slider(const char* label, const tavik_feature_toggles::FeatureToggle<std::uint32_t>& toggle) {
  // The guard from write() lives until the return, so ImGui changes the value while the lock is
  // held.
  constexpr std::uint32_t kMin = 1;
  constexpr std::uint32_t kMax = 100;
  auto value = toggle.write();
  return ImGui::SliderScalar(label, ImGuiDataType_U32, &*value, &kMin, &kMax);
}

}  // namespace

bool WavefrontPathTracer::draw_ui(tavik_interface::ExtendedContext& context, bool* open) const {
  const tavik_interface::WindowOptions options{.default_pos = ImVec2(10, 30),
                                               .default_size = ImVec2(360, 120),
                                               .anchor = std::nullopt,
                                               .hscroll = false,
                                               .vscroll = true,
                                               .drag_to_scroll = false,
                                               .movable = true,
                                               .resizable = true,
                                               .title_bar = true};
  // Stays false if the window does not run the callback.
  bool changed = false;
  (void)context.window_with_frame(kSettingsWindowTitle, open, options, std::nullopt, [&] {
    // The non-short-circuiting |= matters: with ||, a change in the first slider would skip
    // drawing the second one for that frame.
    changed |= slider("Number of Bounces", tavik_path_tracer::kBounces);
    changed |= slider("Samples per pixel", tavik_path_tracer::kSamplesPerPixel);
    // Russian roulette changes the noise, not the converged image, so it keeps the accumulation.
    auto roulette = tavik_path_tracer::kRussianRoulette.write();
    (void)ImGui::Checkbox("Enable russian roulette", &*roulette);
  });
  return changed;
}

}  // namespace tavik_wavefront_path_tracer
