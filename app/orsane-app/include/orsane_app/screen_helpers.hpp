#pragma once
// Small helpers of the score screen and the photo-mode interface: whether a
// run recorded any workload durations, and the click-to-focus marker that
// stays 1.5 s in clock time after a pick unless the user locks it. Render
// thread only; no shared state.

#include <array>
#include <cstdint>
#include <optional>

#include "tavik_global_time/global_time.hpp"

namespace orsane_app {

// One workload duration of a run: whole seconds and nanoseconds.
struct RunDuration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// Eight workload categories of 27 durations each.
using CategoryDurationTable = std::array<std::array<RunDuration, 27>, 8>;

// True at the first non-zero field; the "FRAME TIMES" tab is offered only then.
bool has_frame_times(const CategoryDurationTable& table);

// The photo mode's focus pick state: 0 without a free camera, 1 ready, 2 pick
// requested, 3 point picked.
enum class FocusPickState : std::uint8_t { NoCamera = 0, Ready = 1, Requested = 2, Picked = 3 };

struct ClickToFocusMarker {
  struct Marker {
    std::array<float, 3> point{};
    tavik_global_time::Duration shown_at{0};
  };
  std::optional<Marker> marker;
  bool focus_locked = false;

  // Replaces any marker; the lock flag stays as it is.
  void show(std::array<float, 3> point, const tavik_global_time::GlobalTime& clock);
  // The point of a present, locked marker.
  std::optional<std::array<float, 3>> locked_point() const;
  // A locked marker restarts its time; an unlocked one expires once more than
  // 1.5 s of clock time passed since it was shown, making the photo mode ready
  // for the next pick.
  void update(FocusPickState& focus_pick_state, const tavik_global_time::GlobalTime& clock);
};

}  // namespace orsane_app
