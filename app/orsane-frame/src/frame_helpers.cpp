/*
 * Picks the index of the adapter with the most dedicated video memory, optionally passing over
 * those without any ray tracing support.
 */
#include "orsane_frame/frame_helpers.hpp"

namespace orsane_frame {

std::optional<std::size_t> choose_adapter(std::span<const tavik_render_backend_api::DeviceCapabilities> adapters,
                                          bool capability_check) {
  std::optional<std::size_t> chosen;
  for (std::size_t index = 0; index < adapters.size(); ++index) {
    const auto& capabilities = adapters[index];
    if (capability_check && !capabilities.supports_pipeline_ray_tracing && !capabilities.supports_inline_ray_tracing) {
      continue;
    }
    // With >= the later of two equal adapters wins. No adapter left gives an empty result.
    if (!chosen || capabilities.total_dedicated_vram >= adapters[*chosen].total_dedicated_vram) chosen = index;
  }
  return chosen;
}

}  // namespace orsane_frame
