/*
 * Turns the feature toggles, device capabilities and output extent into one ShadowFrameValues,
 * which the rest of the frame works from. Two checks run first, each able to end the frame with no
 * value: the tracing method, then the traced extent. Only after both pass is the trace record
 * filled. Its material_model keeps the default kNoMaterialModel here, so the caller has to set it
 * afterwards.
 */
#include "tavik_ray_traced_shadows/frame_values.hpp"

#include <algorithm>
#include <atomic>

#include "tavik_foundation/log.hpp"
#include "tavik_gpu_shared/trace_form.hpp"
#include "tavik_ray_traced_shadows/toggles.hpp"

namespace tavik_ray_traced_shadows {

std::optional<ShadowFrameValues> shadow_frame_values(const tavik_render_backend_api::DeviceCapabilities& capabilities,
                                                     Extent output, std::span<const std::byte, 528> camera_constants,
                                                     std::uint32_t frame_value) {
  const std::optional<bool> inline_tracing =
      tavik_gpu_shared::fit_inline_tracing_to_device(kTraceWithRayQuery, capabilities, kLogTarget);
  if (!inline_tracing) {
    // The flag is static, so this warning appears once per process, not once per frame; exchange
    // lets a single thread win when several arrive together.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
      TAVIK_WARN(kLogTarget, "The device traces rays neither inline nor by pipeline: shadows are not rendered");
    }
    return std::nullopt;
  }
  const std::optional<ShadowExtents> extents = shadow_extents(output, kHalfResolution.get());
  if (!extents) {
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true)) {
      TAVIK_WARN(kLogTarget, "A {}x{} output leaves no pixel to trace shadows at: shadows are not rendered", output[0],
                 output[1]);
    }
    return std::nullopt;
  }
  const bool hard_shadows = kHardShadows.get();
  // Hard shadows override the denoise toggle: with both on, denoise is false. With both off,
  // denoise is also false, yet the record still carries hard_shadows = 0.
  ShadowFrameValues values{.trace_with_ray_query = *inline_tracing,
                           .extents = *extents,
                           .denoise = !hard_shadows && kDenoise.get(),
                           .trace_constants = {}};
  ShadowTraceConstants& constants = values.trace_constants;
  std::ranges::copy(camera_constants, constants.camera_constants.begin());
  constants.hard_shadows = hard_shadows ? 1 : 0;
  constants.force_opaque_rays = kForceOpaqueRays.get() ? 1 : 0;
  constants.max_any_hit_invocations = kMaxAnyHitInvocations.get();
  constants.downscale = extents->downscale;
  constants.tuning_a = kTraceTuningA.get();
  constants.tuning_b = kTraceTuningB.get();
  constants.frame_value = frame_value;
  // Counts rows of mask texels, not pixels: a traced height of 540 gives 135.
  constants.hit_texture_rows = extents->hit_texture_extent()[1];
  constants.output = output;
  return values;
}

}  // namespace tavik_ray_traced_shadows
