/*
 * Tells whether a table of durations holds any nonzero entry, and runs the click-to-focus marker:
 * `show` stamps it with the clock, and `update` drops it once its time is up, unless locked focus
 * keeps renewing it.
 */
#include "orsane_app/screen_helpers.hpp"

#include <chrono>

namespace orsane_app {

bool has_frame_times(const CategoryDurationTable& table) {
  for (const auto& row : table) {
    for (const RunDuration& duration : row) {
      if (duration.seconds != 0 || duration.nanoseconds != 0) return true;
    }
  }
  return false;
}

void ClickToFocusMarker::show(std::array<float, 3> point, const tavik_global_time::GlobalTime& clock) {
  marker = Marker{point, clock.elapsed()};
}

std::optional<std::array<float, 3>> ClickToFocusMarker::locked_point() const {
  if (!marker || !focus_locked) return std::nullopt;
  return marker->point;
}

void ClickToFocusMarker::update(FocusPickState& focus_pick_state, const tavik_global_time::GlobalTime& clock) {
  if (!marker) return;
  const tavik_global_time::Duration elapsed = clock.elapsed() - marker->shown_at;
  // Restamping on each locked update gives the marker a full 1.5 s after the last one.
  if (focus_locked) {
    marker->shown_at = clock.elapsed();
    return;
  }
  // Exactly 1.5 s keeps the marker.
  if (elapsed > std::chrono::milliseconds(1500)) {
    marker.reset();
    focus_pick_state = FocusPickState::Ready;
  }
}

}  // namespace orsane_app
