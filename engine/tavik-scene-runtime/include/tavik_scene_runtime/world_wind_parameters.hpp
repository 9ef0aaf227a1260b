#pragma once
// `WorldWindParameters`: the wind of one procedural-mesh world. The world
// follows the global wind toggle (`kWindSettings`) unless its editor set an
// override; `effective` says which is in force, reading the toggle under its
// lock each time. The world owns it; render thread only.

#include <array>
#include <cstdint>

#include "tavik_gpu_shared/retained_gpu_array.hpp"
#include "tavik_scene_runtime/settings.hpp"

namespace tavik_scene_runtime::wind {

inline constexpr const char* kWindParametersArrayName = "Procedural Mesh World wind parameters";
inline constexpr std::uint32_t kWindParameterWords = 1024;

class WorldWindParameters {
 public:
  // The GPU array starts zero-filled with every word marked for upload; the override is off.
  WorldWindParameters();

  WindSettings effective() const;

  // What the editor does once any of its widgets changed: an edit equal to
  // the toggle's value (all five floats) returns the world to the toggle,
  // anything else becomes the override.
  void apply_edit(const WindSettings& edited);

  bool overridden() const { return (override_flag_ & 1u) != 0; }
  std::uint32_t override_flag() const { return override_flag_; }
  tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<std::uint32_t>& gpu_parameters() { return gpu_; }

 private:
  tavik_gpu_shared::retained_gpu_array::RetainedGpuArray<std::uint32_t> gpu_;
  std::uint32_t override_flag_ = 0;
  WindSettings override_{};
};

// The direction's angle from +x towards +y, in degrees (−180 to 180; not a
// number for a zero direction), and the unit direction of an angle.
float direction_angle_degrees(const std::array<float, 2>& direction);
std::array<float, 2> direction_from_angle_degrees(float degrees);

// The editor of the procedural-mesh editor panel, drawn into the current
// ImGui window: the heading "Wind", the "Wind Direction Angle" slider (0 to
// 360 degrees) and the "Directional bias", "Wind Strength" and "Noise Scroll
// Speed" fields, starting from the effective settings.
void draw_editor(WorldWindParameters& parameters);

}  // namespace tavik_scene_runtime::wind
