/*
 * Holds the wind settings in force, either the configured ones or an override, and draws the ImGui
 * controls that edit them. The editor starts from effective(), shows the direction as an angle,
 * and passes changed settings to apply_edit, which sets or drops the override.
 */
#include "tavik_scene_runtime/world_wind_parameters.hpp"

#include <imgui.h>

#include <cmath>

namespace tavik_scene_runtime::wind {

namespace {

constexpr float kDegreesPerRadian = 57.29578F;
constexpr float kRadiansPerDegree = 0.017453292F;

}  // namespace

// Pushes a zero for every word, so the array has its full length from construction on.
WorldWindParameters::WorldWindParameters() : gpu_(kWindParametersArrayName, kWindParameterWords, 0u) {
  for (std::uint32_t i = 0; i < kWindParameterWords; ++i) gpu_.push(0u);
}

WindSettings WorldWindParameters::effective() const { return overridden() ? override_ : kWindSettings.get(); }

void WorldWindParameters::apply_edit(const WindSettings& edited) {
  // Editing back to the configured values drops the override instead of storing an equal copy,
  // which would hide later changes of kWindSettings.
  if (edited == kWindSettings.get()) {
    override_flag_ = 0;
    return;
  }
  override_flag_ = 1;
  override_ = edited;
}

float direction_angle_degrees(const std::array<float, 2>& direction) {
  // A zero vector has no angle. atan2 would return 0 for it, the same as for the positive x axis,
  // so NaN marks the case.
  if (direction[0] == 0.0F && direction[1] == 0.0F) return std::nanf("");
  return std::atan2(direction[1], direction[0]) * kDegreesPerRadian;
}

std::array<float, 2> direction_from_angle_degrees(float degrees) {
  const float radians = degrees * kRadiansPerDegree;
  return {std::cos(radians), std::sin(radians)};
}

void draw_editor(WorldWindParameters& parameters) {
  ImGui::TextUnformatted("Wind");
  ImGui::Separator();
  WindSettings edited = parameters.effective();
  // The slider runs from 0 to 360; angles below the x axis show as their positive turn.
  float angle = direction_angle_degrees(edited.direction);
  // For example, -90 becomes 270. NaN fails the comparison and stays NaN.
  if (angle < 0.0F) angle += 360.0F;
  bool changed = false;
  if (ImGui::SliderFloat("Wind Direction Angle", &angle, 0.0F, 360.0F)) {
    // Written back when the slider moves and not otherwise, since the round trip through the angle
    // makes the direction unit length.
    edited.direction = direction_from_angle_degrees(angle);
    changed = true;
  }
  // The call stands to the right of |=, so each field is drawn even after an earlier one changed;
  // a short-circuiting || would hide it for that frame.
  changed |= ImGui::InputFloat("Directional bias", &edited.directional_bias);
  changed |= ImGui::InputFloat("Wind Strength", &edited.strength);
  changed |= ImGui::InputFloat("Noise Scroll Speed", &edited.noise_scroll_speed);
  if (changed) parameters.apply_edit(edited);
}

}  // namespace tavik_scene_runtime::wind
