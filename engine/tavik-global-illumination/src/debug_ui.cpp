#include <imgui.h>

#include <array>
#include <span>

#include "tavik_global_illumination/diffuse_irradiance.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_interface/enum_combo_box.hpp"

namespace tavik_global_illumination {
namespace {

using editor::RestirDebugMode;
using editor::RestirDebugType;
using tavik_feature_toggles::ToggleValue;

template <class E, std::size_t N>
constexpr std::array<E, N> all_variants(const std::array<tavik_feature_toggles::EnumVariant<E>, N>& variants) {
  std::array<E, N> values{};
  for (std::size_t i = 0; i < N; ++i) values[i] = variants[i].value;
  return values;
}
constexpr auto kDebugTypes = all_variants(ToggleValue<RestirDebugType>::kVariants);
constexpr auto kDebugModes = all_variants(ToggleValue<RestirDebugMode>::kVariants);

// The widgets edit the toggles' values in place under their write locks, so
// these edits leave the toggles' modified marks alone.
bool check_box(const char* label, const FeatureToggle<bool>& toggle) {
  const auto value = toggle.write();
  return ImGui::Checkbox(label, &*value);
}
bool slider(const char* label, const FeatureToggle<float>& toggle, float low, float high) {
  const auto value = toggle.write();
  return ImGui::SliderFloat(label, &*value, low, high);
}
bool slider(const char* label, std::uint32_t& value, std::uint32_t low, std::uint32_t high) {
  return ImGui::SliderScalar(label, ImGuiDataType_U32, &value, &low, &high);
}

// The accumulation rows: the checkbox shows whether the toggle holds a count
// and the slider edits the caller's count, both written through the setter.
void accumulation_rows(std::uint32_t& count) {
  bool enabled = editor::kAccumulation.get().has_value();
  if (ImGui::Checkbox("Enable accumulation", &enabled)) {
    editor::kAccumulation.set(enabled ? std::optional<std::uint32_t>(count) : std::nullopt);
  }
  ImGui::BeginDisabled(!enabled);
  if (slider("GI Accumulation count", count, 0, 8)) editor::kAccumulation.set(count);
  ImGui::EndDisabled();
}

void debug_section(std::uint32_t& accumulation_count) {
  // The enabling value stays locked until its section is drawn, so the section
  // is drawn as the checkbox left it.
  const auto enabled = editor::kGiDebug.write();
  ImGui::Checkbox("Enable GI Debug", &*enabled);
  ImGui::BeginDisabled(!*enabled);
  accumulation_rows(accumulation_count);
  {
    const auto type = editor::kRestirDebugType.write();
    tavik_interface::enum_combo_box("Restir debug type", *type, std::span<const RestirDebugType>(kDebugTypes));
  }
  {
    const auto mode = editor::kRestirDebugMode.write();
    tavik_interface::enum_combo_box("Restir debug mode", *mode, std::span<const RestirDebugMode>(kDebugModes));
  }
  check_box("Freeze sample seed", editor::kFreezeSampleSeed);
  ImGui::EndDisabled();
}

// True when one of the ground-truth controls changed in this frame.
bool ground_truth_rows() {
  bool changed = false;
  {
    const auto bounces = editor::kGroundTruthBounces.write();
    changed |= slider("Num ground truth bounces", *bounces, 1, 6);
  }
  ImGui::Separator();
  changed |= check_box("Sample Mesh Lights", editor::kSampleMeshLights);
  changed |= check_box("Sample Mesh Lights via CDF", editor::kSampleMeshLightsViaCdf);
  changed |= check_box("Use Analytical Solid Angle", editor::kAnalyticalSolidAngle);
  return changed;
}

}  // namespace

void GlobalIlluminationSystem::draw_debug_ui(std::uint32_t& accumulation_count) {
  slider("Indirect light multiplier", kIndirectLightMultiplier, 0.1f, 10.0f);
  debug_section(accumulation_count);
  ImGui::Separator();
  slider("GI debug brightness", editor::kDebugBrightness, 0.01f, 10.0f);
  ImGui::Separator();
  const bool changed = ground_truth_rows();
  if (editor::kDebugSettingsChanged.get() != changed) editor::kDebugSettingsChanged.set(changed);
  check_box("Trace validation", kTraceValidation);
}

}  // namespace tavik_global_illumination
