#pragma once
// What one frame of the shadow pass records, read from the toggles once and
// fitted to the device. Render thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tavik_ray_traced_shadows/shadow_records.hpp"
#include "tavik_render_backend_api/device.hpp"

namespace tavik_ray_traced_shadows {

struct ShadowFrameValues {
  bool trace_with_ray_query = true;
  ShadowExtents extents;
  // False: the hit mask goes through the hard-shadows resolve.
  bool denoise = true;
  ShadowTraceConstants trace_constants;
};

// Nothing when the device traces rays in neither form or the traced extent
// has no pixel; the frame is then unshadowed, and each of the two causes is
// warned about once per process rather than every frame.
std::optional<ShadowFrameValues> shadow_frame_values(const tavik_render_backend_api::DeviceCapabilities& capabilities,
                                                     Extent output, std::span<const std::byte, 528> camera_constants,
                                                     std::uint32_t frame_value);

}  // namespace tavik_ray_traced_shadows
