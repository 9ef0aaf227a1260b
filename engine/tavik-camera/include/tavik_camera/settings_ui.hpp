#pragma once
// The camera settings panel and its widgets, drawn with Dear ImGui into the
// current window: pose read-out and "Copy as YAML", lens values, ISO bounds
// (written to their toggles), sensor type and size, and the recording
// section. Runs on the thread that draws the developer interface, between
// ImGui::NewFrame and ImGui::Render; the toggles it edits are written under
// their write locks, one widget at a time.

#include <span>
#include <string>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include "tavik_camera/camera.hpp"

namespace tavik_camera {

// What a widget reported this frame.
struct WidgetResponse {
  bool changed = false;
  bool hovered = false;
  bool clicked = false;

  WidgetResponse& operator|=(const WidgetResponse& other);
};

// Draws debug lines for the panel's "Capture Frustum" button.
class CameraDebugLines {
 public:
  virtual ~CameraDebugLines() = default;
  virtual void draw_frustum(const glm::mat4& view_to_clip, const glm::mat4& view_to_world, const glm::vec3& colour) = 0;
};

// A drag field over [start, end] at (end - start) / 1000 per pixel, with
// `label` beside it. A range of zero width does not change the value.
WidgetResponse labelled_drag_value(float& value, float start, float end, const char* label);
// A slider over [start, end] with `label` as its text.
WidgetResponse labelled_slider(float& value, float start, float end, const char* label);

// The drop-down of sensor types: shows `current`'s label, lists `options` and
// replaces `current` by a clicked option that differs from it. Custom sizes
// compare as floats, so a NaN size is never shown as chosen.
WidgetResponse sensor_mode_combo(const char* label, CameraSensor& current, std::span<const CameraSensor> options);
bool same_sensor_mode(const CameraSensor& a, const CameraSensor& b);

// "Shutter time: 1 / 250" below one second, else "Shutter time: 2".
std::string shutter_time_label(float seconds);
// The two settings lines that put a camera where `controller` is, looking
// where it looks.
std::string camera_settings_yaml(const CameraController& controller);

}  // namespace tavik_camera
