#pragma once
// Toggles of components that are not part of every program linking this
// library (the animation timeline, the sky, exposure, temporal accumulation)
// are reached by identifier through the global registry, in their JSON form.
// A toggle that no linked component declares reads as absent, and writing it
// does nothing. Any thread.

#include <optional>
#include <string_view>

#include "tavik_feature_toggles/registry.hpp"

namespace orsane_benchmark_camera::detail {

using tavik_feature_toggles::Json;

// The global animation timeline speed, f32, 1.0 when nothing declares it.
inline constexpr std::string_view kTimelineSpeedToggle = "b88f11ef5e1703b4";
// "Pause animations and camera spline manually", bool, false.
inline constexpr std::string_view kPauseAnimationsToggle = "43e57067fd006f6a";

std::optional<Json> toggle_json(std::string_view id);
// False when no toggle has the identifier or it refuses the value.
bool set_toggle_json(std::string_view id, const Json& value);
float timeline_speed();

}  // namespace orsane_benchmark_camera::detail
