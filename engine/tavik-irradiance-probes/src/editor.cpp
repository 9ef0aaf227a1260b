/*
 * Draws the probe settings panel with ImGui and writes the user's edits into the feature toggles.
 * The count, spacing, ray, hysteresis and gamma widgets work on a copy of the toggle's value and
 * store it only after a change, while the debug widgets edit through write guards. The derived
 * sizes come from the volume's own counts and origin, so an edited count shows up there only once
 * the volume has read the toggles again.
 */
#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>

#include "tavik_irradiance_probes/irradiance_probes.hpp"
#include "tavik_irradiance_probes/toggles.hpp"

namespace tavik_irradiance_probes {

namespace {

struct CountField {
  const char* label;
  int max;
};
// Indexed by axis, so the order must stay x, y, z like the counts; the lower bound is 1 on each
// axis.
constexpr CountField kCountFields[] = {{"X: ", 64}, {"Y: ", 32}, {"Z: ", 64}};
constexpr float kCountFieldWidth = 80.0f;

// Typed-in values are clamped too, so no edit leaves the bounds.
constexpr ImGuiSliderFlags kBounded = ImGuiSliderFlags_AlwaysClamp;

// One value edited through a copy, written back with `set` only when the widget changed it.
template <class T, class Edit>
void edit_copy(const tavik_feature_toggles::FeatureToggle<T>& toggle, Edit edit) {
  T value = toggle.get();
  if (edit(value)) toggle.set(value);
}

void draw_counts() {
  ImGui::TextUnformatted("Probe counts:");
  edit_copy(kProbeCounts, [](UInt3& counts) {
    bool changed = false;
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const CountField& field = kCountFields[axis];
      // Capping before the cast keeps a huge stored count from turning negative: 4,000,000,000 on
      // X is shown as 64. The cap is for display, and counts[axis] keeps its stored value until
      // DragInt reports a change.
      int value = static_cast<int>(std::min<std::uint32_t>(counts[axis], static_cast<std::uint32_t>(field.max)));
      ImGui::SameLine();
      ImGui::SetNextItemWidth(kCountFieldWidth);
      if (ImGui::DragInt(field.label, &value, 0.1f, 1, field.max, "%d", kBounded)) {
        counts[axis] = static_cast<std::uint32_t>(std::clamp(value, 1, field.max));
        changed = true;
      }
    }
    return changed;
  });
}

void draw_derived_sizes(const IrradianceProbes& probes) {
  // The ray count of 1 has no effect here: it enters the ray-data extent and the trace groups, and
  // neither is printed.
  const ProbePlan plan = plan_probes(probes.probe_counts, 1);
  ImGui::TextUnformatted(fmt::format("Total probes: {}", plan.probe_count).c_str());
  ImGui::TextUnformatted(
      fmt::format("Origin: [{}, {}, {}]", probes.origin[0], probes.origin[1], probes.origin[2]).c_str());
  ImGui::TextUnformatted(
      fmt::format("Irradiance atlas: {}x{}", plan.irradiance_extent[0], plan.irradiance_extent[1]).c_str());
  ImGui::TextUnformatted(
      fmt::format("Visibility atlas: {}x{}", plan.visibility_extent[0], plan.visibility_extent[1]).c_str());
}

void draw_slider(const char* label, const tavik_feature_toggles::FeatureToggle<float>& toggle, float min, float max) {
  edit_copy(toggle, [&](float& value) { return ImGui::SliderFloat(label, &value, min, max, "%.3f", kBounded); });
}

void draw_rays_slider() {
  edit_copy(kRaysPerProbe, [](std::uint32_t& rays) {
    // A stored 256 is shown as 192 but stays 256 in the toggle until the slider is moved.
    int value = static_cast<int>(std::clamp<std::uint32_t>(rays, 16, 192));
    if (!ImGui::SliderInt("Rays per probe", &value, 16, 192, "%d", kBounded)) return false;
    rays = static_cast<std::uint32_t>(value);
    return true;
  });
}

// The check box and the choices edit the toggles in place, under their write locks.
void draw_debug_choice() {
  bool visualize = false;
  {
    // This guard ends with the inner block, so its lock is released before kDebugMode is locked
    // below; the copy in `visualize` outlives it.
    auto on = kDebugVisualizeProbes.write();
    ImGui::Checkbox("Debug Visualize Probes", &*on);
    visualize = *on;
  }
  if (!visualize) return;
  auto mode = kDebugMode.write();
  const std::pair<const char*, ProbeDebugMode> choices[] = {{"Irradiance", ProbeDebugMode::Irradiance},
                                                            {"Visibility", ProbeDebugMode::Visibility},
                                                            {"State", ProbeDebugMode::State}};
  for (const auto& [label, value] : choices) {
    if (ImGui::RadioButton(label, *mode == value)) *mode = value;
    // State is the last choice, so it ends the row.
    if (value != ProbeDebugMode::State) ImGui::SameLine();
  }
}

}  // namespace

void IrradianceProbes::draw_editor() const {
  draw_counts();
  draw_slider("Probe spacing", kProbeSpacing, 0.5f, 10.0f);
  draw_derived_sizes(*this);
  draw_rays_slider();
  draw_slider("Hysteresis", kHysteresis, 0.0f, 0.99f);
  draw_slider("Irradiance gamma", kIrradianceGamma, 1.0f, 10.0f);
  draw_debug_choice();
}

}  // namespace tavik_irradiance_probes
