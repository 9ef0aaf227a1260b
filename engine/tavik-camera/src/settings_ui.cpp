/*
 * Draws the camera settings panel with ImGui and applies edits as they are made. Lens and sensor
 * edits go straight into the controller, while the ISO limits and recording speeds are written to
 * feature toggles; Camera::update later copies the ISO limits into the lens. Small row helpers
 * pair a widget with its label and report changes, hovering and clicks through WidgetResponse. The
 * pose shown and exported is the rig's smoothed final_transform.
 */
#include "tavik_camera/settings_ui.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "tavik_camera/toggles.hpp"

namespace tavik_camera {

namespace {

constexpr float kSectionSpacing = 6.0F;

// ImGui answers these queries for the item submitted last, so this has to run right after the
// widget and before its label.
WidgetResponse last_item(bool changed) { return {changed, ImGui::IsItemHovered(), ImGui::IsItemClicked()}; }

// A drag field; `min` == `max` leaves it unclamped.
WidgetResponse drag(const char* id, float& value, float speed, float min, float max) {
  // The clamp flag also limits values typed in by hand, not just those reached by dragging.
  const ImGuiSliderFlags flags = min < max ? ImGuiSliderFlags_AlwaysClamp : ImGuiSliderFlags_None;
  const bool changed = ImGui::DragFloat(id, &value, speed, min, max, "%g", flags);
  return last_item(changed);
}

WidgetResponse label_after(const char* text) {
  ImGui::SameLine();
  ImGui::TextUnformatted(text);
  return last_item(false);
}

void section_break() {
  ImGui::Dummy(ImVec2(0.0F, kSectionSpacing));
  ImGui::Separator();
}

// Formats twice: "{:.3f}" first becomes "[{:.3f}, {:.3f}, {:.3f}]", then the coordinates fill it.
// That pattern exists only at run time, hence fmt::runtime.
std::string bracketed(const glm::vec3& v, const char* number_format) {
  return fmt::format(fmt::runtime(fmt::format("[{0}, {0}, {0}]", number_format)), v.x, v.y, v.z);
}

// A point one unit ahead of the camera. Together with the position it fixes the viewing direction
// but not the roll.
glm::vec3 look_at_point(const CameraController& controller) {
  const CameraRig::FinalTransform& pose = controller.rig.final_transform;
  return pose.position + pose.rotation * glm::vec3(0.0F, 0.0F, 1.0F);
}

void iso_row(const char* id, const tavik_feature_toggles::FeatureToggle<float>& toggle, float speed, float min,
             float max, const char* label) {
  {
    const auto value = toggle.write();
    drag(id, *value, speed, min, max);
  }
  label_after(label);
}

// With a variable aspect ratio b holds the ratio, so only the width is offered and the height
// follows as a / b.
void sensor_size_rows(CameraSensor& sensor) {
  if (sensor.kind == CameraSensor::Kind::Custom || sensor.kind == CameraSensor::Kind::CustomVariableAspectRatio) {
    ImGui::TextUnformatted("Sensor Width");
    ImGui::SameLine();
    drag("##sensor-width", sensor.a, 0.1F, 1.0F, 1000.0F);
  }
  if (sensor.kind == CameraSensor::Kind::Custom) {
    ImGui::TextUnformatted("Sensor Height");
    ImGui::SameLine();
    drag("##sensor-height", sensor.b, 0.1F, 1.0F, 1000.0F);
  }
}

void recording_section() {
  if (!kEnableCameraRecordingButton.get()) {
    ImGui::TextUnformatted("Camera recording button is currently disabled.");
    ImGui::TextUnformatted("Enable it using the enable-camera-recording-button feature toggle.");
    return;
  }
  ImGui::TextUnformatted(
      "The following two camera rotation and translation speed settings will be exported with the camera spline");
  {
    const auto speed = kCameraTranslationSpeed.write();
    labelled_slider(*speed, 0.01F, 100.0F, "camera translation speed");
  }
  {
    const auto speed = kCameraRotationSpeed.write();
    labelled_slider(*speed, 0.01F, 100.0F, "camera rotation speed");
  }
  ImGui::TextUnformatted("Press 'K' to key the current camera position and rotation to a sequence");
  ImGui::TextUnformatted("Relaunching the renderer will automatically playback the sequence");
}

}  // namespace

WidgetResponse& WidgetResponse::operator|=(const WidgetResponse& other) {
  changed = changed || other.changed;
  hovered = hovered || other.hovered;
  clicked = clicked || other.clicked;
  return *this;
}

// The drag speed is a thousandth of the range, so 8 to 1000 moves by 0.992 per pixel. Pushing the
// label as an ID keeps rows apart that all use "##value".
WidgetResponse labelled_drag_value(float& value, float start, float end, const char* label) {
  const float speed = static_cast<float>((static_cast<double>(end) - static_cast<double>(start)) * 0.001);
  ImGui::PushID(label);
  WidgetResponse response = drag("##value", value, speed, start, end);
  response |= label_after(label);
  ImGui::PopID();
  return response;
}

WidgetResponse labelled_slider(float& value, float start, float end, const char* label) {
  const bool changed = ImGui::SliderFloat(label, &value, start, end, "%.3f", ImGuiSliderFlags_AlwaysClamp);
  return last_item(changed);
}

// Fixed-size kinds ignore a and b, since CameraSensor::size() doesn't read them for those kinds.
bool same_sensor_mode(const CameraSensor& a, const CameraSensor& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == CameraSensor::Kind::ApsC || a.kind == CameraSensor::Kind::FullFrame) return true;
  return a.a == b.a && a.b == b.b;
}

WidgetResponse sensor_mode_combo(const char* label, CameraSensor& current, std::span<const CameraSensor> options) {
  bool changed = false;
  const bool open = ImGui::BeginCombo(label, sensor_label(current.kind));
  // Taken before the list is drawn, because its entries would replace the combo box as the last
  // item. EndCombo may be called only when BeginCombo returned true.
  WidgetResponse response = last_item(false);
  if (open) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      const bool chosen = same_sensor_mode(options[i], current);
      // Picking the entry that is already active doesn't count as a change.
      if (ImGui::Selectable(sensor_label(options[i].kind), chosen) && !chosen) {
        current = options[i];
        changed = true;
      }
      ImGui::PopID();
    }
    ImGui::EndCombo();
  }
  response.changed = changed;
  return response;
}

std::string shutter_time_label(float seconds) {
  // Six significant digits: 1 / 0.004f is 249.99998 in single precision.
  if (seconds < 1.0F) return fmt::format("Shutter time: 1 / {:.6g}", 1.0F / seconds);
  return fmt::format("Shutter time: {:.6g}", seconds);
}

// Numbers are written in fmt's shortest form that reads back to the same float, unlike the three
// decimals shown in the panel. The look-at form drops any roll.
std::string camera_settings_yaml(const CameraController& controller) {
  return fmt::format("camera-initial-position: {}\ncamera-initial-rotation:\n  look-at: {}",
                     bracketed(controller.rig.final_transform.position, "{}"),
                     bracketed(look_at_point(controller), "{}"));
}

void Camera::settings_ui(CameraController& controller, const Camera& camera, CameraDebugLines* debug_lines) {
  if (ImGui::BeginTable("##camera-pose", 2)) {
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Camera Pos:");
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(bracketed(controller.rig.final_transform.position, "{:.3f}").c_str());
    ImGui::TableNextColumn();
    ImGui::TextUnformatted("Camera Look At:");
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(bracketed(look_at_point(controller), "{:.3f}").c_str());
    ImGui::EndTable();
  }
  if (ImGui::Button("Copy as YAML")) {
    ImGui::SetClipboardText(camera_settings_yaml(controller).c_str());
  }
  // The null test comes first, so without debug lines the button isn't even drawn.
  if (debug_lines != nullptr && ImGui::Button("Capture Frustum")) {
    debug_lines->draw_frustum(camera.current.view_to_clip, camera.current.view_to_world, glm::vec3(0.0F, 0.0F, 1.0F));
  }
  section_break();

  CameraLens& lens = controller.lens;
  labelled_drag_value(lens.focal_length, 8.0F, 1000.0F, "Focal Length");
  labelled_slider(lens.f_stop, 1.2F, 32.0F, "F-Stops");
  // Equal limits switch clamping off, so any distance can be entered.
  drag("##focus-distance", lens.focus_distance, 0.1F, 0.0F, 0.0F);
  label_after("Camera focus distance (m)");
  drag("##shutter-time", lens.shutter_time, 0.001F, 0.0000625F, 60.0F);
  label_after(shutter_time_label(lens.shutter_time).c_str());
  drag("##target-iso", lens.target_iso, 1.0F, lens.min_iso, lens.max_iso);
  label_after("Target ISO");
  // The drag speed grows with the value: at ISO 100 it is log2(101), about 6.7, and at 3200 about
  // 11.6. Each limit's range ends at the lens's current value of the other.
  iso_row("##min-iso", kMinIso, std::log2(lens.min_iso + 1.0F), 1.0F, lens.max_iso, "Minimal ISO");
  iso_row("##max-iso", kMaxIso, std::log2(lens.max_iso + 1.0F), lens.min_iso, 25600.0F, "Maximal ISO");
  section_break();

  // The two custom entries start from the current size, so switching to one keeps the picture's
  // framing: from 23.6 x 15.6 the variable entry gets width 23.6 and ratio 1.513.
  const glm::vec2 size = lens.sensor.size();
  const std::array<CameraSensor, 4> options = {CameraSensor::custom(size.x, size.y),
                                               CameraSensor::variable_aspect(size.x, size.x / size.y),
                                               CameraSensor::aps_c(), CameraSensor::full_frame()};
  sensor_mode_combo("Camera Sensor", lens.sensor, options);
  sensor_size_rows(lens.sensor);
  section_break();

  recording_section();
}

}  // namespace tavik_camera
