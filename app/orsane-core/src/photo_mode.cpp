/*
 * Keeps the state behind a control panel: a sun intensity read from the toggles once, at creation,
 * two input histories of bounded length and a selected row that wraps around at both ends.
 */
#include "orsane_core/photo_mode.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "tavik_feature_toggles/registry.hpp"

namespace orsane_core {
namespace {

// The sky's sun-intensity toggle, read by identifier: the sky is not part of
// every program that shows the panel.
constexpr std::string_view kSunIntensityToggle = "fa9f3a30c94e3d08";
constexpr float kSunIntensityRetail = 10.0f;

float sun_intensity() {
  return tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      kSunIntensityToggle, [](const tavik_feature_toggles::DynFeatureToggle* toggle) {
        if (toggle == nullptr) return kSunIntensityRetail;
        const auto value = toggle->current_json();
        return value.is_number() ? value.get<float>() : kSunIntensityRetail;
      });
}

void keep_within(std::deque<bool>& queue, std::uint64_t limit) {
  while (queue.size() > limit) queue.pop_front();
}

}  // namespace

ControlPanelState ControlPanelState::create() {
  ControlPanelState state;
  state.sun_intensity_factor = sun_intensity();
  return state;
}

float ControlPanelState::applied_camera_angle() const { return std::clamp(camera_angle, -89.0f, 89.0f); }

// Both histories grow by one and are cut to the same limit from the oldest end, so two that start
// equally long stay aligned entry by entry.
void ControlPanelState::record_input(bool held_a, bool held_b) {
  input_history_a.push_back(held_a);
  input_history_b.push_back(held_b);
  keep_within(input_history_a, history_limit);
  keep_within(input_history_b, history_limit);
}

// With 5 rows, 0 goes to 4 and 3 to 2; a selection left at 7 by a longer list lands on 4.
void ControlPanelState::select_previous_row(std::uint64_t rows) {
  selected_row = selected_row == 0 || selected_row >= rows ? rows - 1 : selected_row - 1;
}

void ControlPanelState::select_next_row(std::uint64_t rows) {
  selected_row = selected_row + 1 >= rows ? 0 : selected_row + 1;
}

}  // namespace orsane_core
