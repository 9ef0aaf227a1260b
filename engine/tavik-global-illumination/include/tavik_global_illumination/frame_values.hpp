#pragma once
// What the diffuse GI passes of one frame take from the toggles, read once at
// the start of the frame: the tracing form fitted to the device, the extent
// rays are traced at, the sampling seed and the validation flag.

#include <cstdint>
#include <optional>

#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_render_backend_api/device.hpp"

namespace tavik_global_illumination {

inline constexpr std::string_view kLogTarget = "tavik_global_illumination";

struct DiffuseFrameValues {
  bool trace_with_ray_query = false;
  tavik_gpu_shared::resolutions::Resolution trace_extent;
  std::uint32_t sample_seed = 0;
  bool validation = false;
};

// The full extent shifted right by the trace resolution's scale.
tavik_gpu_shared::resolutions::Resolution trace_extent(tavik_gpu_shared::resolutions::Resolution full);
// 2 while the seed is frozen, else the frame index plus one (wrapping).
std::uint32_t sample_seed(std::uint32_t frame_index);
// The validation toggle on frames whose index is a multiple of 3; false (and
// the toggle unread) on the others.
bool validation_flag(std::uint32_t frame_index);

// None on a device that traces neither inline nor by pipeline: the frame
// records no GI pass, which is logged once while `*warned` is false (then set),
// or once per process without a flag.
std::optional<DiffuseFrameValues> diffuse_frame_values(const tavik_render_backend_api::DeviceCapabilities& capabilities,
                                                       tavik_gpu_shared::resolutions::Resolution full,
                                                       std::uint32_t frame_index, bool* warned = nullptr);

}  // namespace tavik_global_illumination
