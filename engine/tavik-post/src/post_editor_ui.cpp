/*
 * Draws the whole panel anew on each ui() call and writes edits straight into the toggles, which
 * the post pass reads when it builds its constants. Most controls go through small helpers that
 * hold a toggle's write guard just while its widget is drawn. Sections with a switch read it back
 * after drawing it, so their sliders react within the same frame. The one value kept between
 * frames is the aberration strength.
 */
#include "tavik_post/post_editor_ui.hpp"

#include <array>

#include <imgui.h>

#include "tavik_camera/settings_ui.hpp"
#include "tavik_depth_of_field/toggles.hpp"
#include "tavik_post/post_editor.hpp"
#include "tavik_render_pass_exposure/exposure.hpp"

namespace tavik_post::post_editor {

namespace exposure = tavik_render_pass_exposure;
namespace dof = tavik_depth_of_field;
using tavik_camera::labelled_slider;

namespace {

// The guard lives until the function returns, so ImGui can edit the value through a plain pointer
// while the lock is held.
void checkbox(const char* label, const ft::FeatureToggle<bool>& toggle) {
  auto value = toggle.write();
  ImGui::Checkbox(label, &*value);
}

void slider(const char* label, const ft::FeatureToggle<float>& toggle, float start, float end) {
  auto value = toggle.write();
  labelled_slider(*value, start, end, label);
}

void color_row(const char* label, std::array<float, 3>& color) {
  // The colour widgets share the hidden label "##color", so the pushed label is what gives each
  // row its own ImGui ID. Two rows with the same label in one window would clash.
  ImGui::PushID(label);
  ImGui::ColorEdit3("##color", color.data(), ImGuiColorEditFlags_NoInputs);
  ImGui::PopID();
  ImGui::SameLine();
  ImGui::TextUnformatted(label);
}

void color_row(const char* label, const ft::FeatureToggle<Color>& toggle) {
  auto value = toggle.write();
  color_row(label, *value);
}

// The sliders of a section, greyed out and inert while its switch is off.
template <typename Draw>
void enabled_while(bool enabled, Draw draw) {
  // The draw function runs even when disabled, so the values stay visible; BeginDisabled and
  // EndDisabled must stay paired around it.
  ImGui::BeginDisabled(!enabled);
  draw();
  ImGui::EndDisabled();
}

void compensation_combo() {
  constexpr std::array<const char*, 3> kNames{"Auto exposure", "Camera exposure", "None"};
  auto mode = exposure::kCompensationMode.write();
  const auto current = static_cast<std::size_t>(*mode);
  // A stored value outside the names, such as 7, is shown as "Auto exposure" with no entry
  // highlighted, and the toggle keeps it until the user picks one.
  if (ImGui::BeginCombo("Exposure compensation mode", kNames[current < kNames.size() ? current : 0])) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      // The index is cast straight to the mode, so kNames must follow the order of the enum's
      // values.
      if (ImGui::Selectable(kNames[i], i == current)) *mode = static_cast<exposure::ExposureCompensationMode>(i);
    }
    ImGui::EndCombo();
  }
  // Asks about the last item drawn, so it has to stay right behind the combo.
  if (ImGui::IsItemHovered()) {
    ImGui::SetTooltip(
        "Determine if and how the exposure is modified. Off should be used when trying to match a reference color "
        "grade or LMT.");
  }
}

}  // namespace

PostEditor::PostEditor() : aberration_strength_(kChromaticAberration.get().value_or(kDefaultAberrationStrength)) {}

void PostEditor::ui() {
  checkbox("Enable Color Grading", kEnableColorGrading);
  checkbox("Enable Neutral Tonemapper", kEnableNeutralTonemapper);
  checkbox("Enable Wireframe", kEnableWireframe);
  ImGui::Separator();

  bool aberration = kChromaticAberration.get().has_value();
  if (ImGui::Checkbox("Enable chromatic aberration", &aberration)) {
    // Switching off empties the toggle but leaves aberration_strength_ alone: after 0.35 is
    // switched off and on again, 0.35 is stored.
    kChromaticAberration.set(aberration ? std::optional<float>(aberration_strength_) : std::nullopt);
  }
  enabled_while(aberration, [&] {
    // The slider edits the remembered member, so the toggle is written only when the slider
    // reports a change.
    if (labelled_slider(aberration_strength_, 0.0f, 1.0f, "chromatic aberration strength").changed) {
      kChromaticAberration.set(aberration_strength_);
    }
  });
  ImGui::Separator();

  {
    // The surrounding block ends the write guard before the next section. The switch and both
    // sliders work through this one guard instead of locking the toggle again.
    auto barrel = kBarrelDistortion.write();
    ImGui::Checkbox("Enable barrel distortion", &barrel->enabled);
    enabled_while(barrel->enabled, [&] {
      labelled_slider(barrel->lens_distortion_coefficient, -1.0f, 1.0f, "Lens distortion coefficient");
      labelled_slider(barrel->cubic_distortion_coefficient, 0.0f, 1.0f, "Cubic distortion coefficient");
    });
  }
  ImGui::Separator();
  slider("Image zoom", kImageZoom, 0.0f, 2.0f);
  ImGui::Separator();

  checkbox("Enable vignetting", kEnableVignetting);
  // The checkbox helper has already released its lock here, so get() sees the new state without
  // waiting on this thread's own guard.
  enabled_while(kEnableVignetting.get(), [] {
    slider("Vignetting strength", kVignettingStrength, 0.0f, 1.0f);
    slider("Vignetting softness", kVignettingSoftness, 0.0f, 1.0f);
  });
  ImGui::Separator();
  compensation_combo();
  ImGui::Separator();

  checkbox("Enable depth of field", dof::kDofExperimental);
  enabled_while(dof::kDofExperimental.get(), [] {
    slider("Bokeh size", dof::kBokehSize, 6.0f, 64.0f);
    slider("Aperture num blades", dof::kApertureBlades, 3.0f, 21.0f);
    slider("Bokeh shape", dof::kBokehShape, 0.0f, 3.0f);
    slider("Bokeh shape ammount", dof::kBokehShapeAmount, 0.0f, 3.0f);
  });
  ImGui::Separator();
  slider("Brightness", exposure::kBrightness, -0.5f, 1.0f);
  slider("Contrast", exposure::kContrast, 0.5f, 2.0f);
  ImGui::Separator();

  checkbox("Enable Vibrance", kEnableVibrance);
  // Unlike the sections above, these controls disappear while vibrance is off instead of being
  // greyed out.
  if (kEnableVibrance.get()) {
    slider("Vibrance", kVibrance, 0.0f, 2.0f);
    color_row("Vibrance balance", kVibranceBalance);
  }
  ImGui::Separator();

  // The record is stored back whole, changed or not.
  ColorLevels levels = kColorLevels.get();
  // Uses the overload for a plain array, since the colour is a field of the local copy and has no
  // toggle of its own.
  color_row("Adjust max level", levels.color_max);
  labelled_slider(levels.strength_max, 0.0f, 1.0f, "Max level strength");
  color_row("Adjust min level", levels.color_min);
  labelled_slider(levels.strength_min, 0.0f, 1.0f, "Min level strength");
  *kColorLevels.write() = levels;
  ImGui::Separator();

  color_row("Adjust color tint", kColorTint);
  slider("Color tint strength", kColorTintStrength, 0.0f, 1.0f);
}

}  // namespace tavik_post::post_editor
