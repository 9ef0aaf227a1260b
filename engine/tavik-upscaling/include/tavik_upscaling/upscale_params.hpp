#pragma once
// The per-frame values every upscaler takes, and the resolution pair.

#include <array>
#include <cstdint>

namespace tavik_upscaling {

// Per-frame values for the temporal upscalers.
struct UpscaleParams {
  std::array<float, 2> jitter_offset{0.0F, 0.0F};
  float pre_exposure = 1.0F;
  float exposure = 1.0F;
  float camera_near = 0.1F;
  float camera_far = 3.4028235e38F;
  float vertical_fov = 1.0F;  // radians
  float sharpness = 0.5F;
  float frame_time_ms = 0.0F;
  bool sharpening = false;
  bool reset = false;
};

using Resolution = std::array<std::uint32_t, 2>;

}  // namespace tavik_upscaling
