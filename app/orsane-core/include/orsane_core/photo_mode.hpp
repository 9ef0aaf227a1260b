#pragma once
// The values of the photo-mode camera control panel, kept in one record that
// the photo-mode run group creates afresh each time it is shown. Plain value;
// owned by the group, used on the render thread.

#include <cstdint>
#include <deque>

namespace orsane_core {

struct ControlPanelState {
  std::deque<bool> input_history_a;
  std::deque<bool> input_history_b;
  std::uint64_t history_limit = 500;
  std::uint64_t selected_row = 0;
  std::uint32_t counter = 0;
  float camera_angle = 0.0f;  // degrees
  float focal_length = 18.0f;
  float aperture = 2.4f;
  float shutter_speed = 0.0000625f;  // seconds: 1/16000
  float focus_distance = 1.0f;
  float sun_intensity_factor = 10.0f;
  float factor = 1.0f;
  bool flag_a = false;
  bool flag_b = false;
  bool depth_of_field = false;
  bool auto_exposure = true;

  // The starting values; the sun intensity factor is the sun-intensity toggle's
  // value now (its retail value when no component declares the toggle).
  static ControlPanelState create();

  // The camera angle applied to the camera: clamped to -89 to 89 degrees.
  float applied_camera_angle() const;
  // Appends the two held-input flags and keeps each queue within `history_limit`.
  void record_input(bool held_a, bool held_b);
  // Moves the selection by one row, wrapping at both ends; `rows` > 0.
  void select_previous_row(std::uint64_t rows);
  void select_next_row(std::uint64_t rows);
};

}  // namespace orsane_core
