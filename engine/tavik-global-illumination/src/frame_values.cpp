/*
 * Derives the values a diffuse GI frame is built from, namely tracing form, trace extent, sample
 * seed and validation flag, from the device, the toggles and the frame index.
 */
#include "tavik_global_illumination/frame_values.hpp"

#include <atomic>
#include <utility>

#include "tavik_foundation/log.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_gpu_shared/trace_form.hpp"

namespace tavik_global_illumination {

tavik_gpu_shared::resolutions::Resolution trace_extent(tavik_gpu_shared::resolutions::Resolution full) {
  return tavik_gpu_shared::resolutions::scale(kTraceResolution.get(), full);
}

// Unfrozen, frame 0 gets seed 1 and frame 9 gets 10; frozen, each frame repeats seed 2 and so the
// same samples.
std::uint32_t sample_seed(std::uint32_t frame_index) { return editor::kFreezeSampleSeed.get() ? 2u : frame_index + 1u; }

// True on frames 0, 3, 6 and so on while the toggle is on.
bool validation_flag(std::uint32_t frame_index) { return frame_index % 3 == 0 && kTraceValidation.get(); }

std::optional<DiffuseFrameValues> diffuse_frame_values(const tavik_render_backend_api::DeviceCapabilities& capabilities,
                                                       tavik_gpu_shared::resolutions::Resolution full,
                                                       std::uint32_t frame_index, bool* warned) {
  const std::optional<bool> inline_tracing =
      tavik_gpu_shared::fit_inline_tracing_to_device(kTraceWithRayQuery, capabilities, kLogTarget);
  if (!inline_tracing) {
    static std::atomic<bool> warned_in_process{false};
    // A caller's flag limits the warning to once per flag; with null, one process-wide atomic is
    // used instead, so concurrent callers still warn once.
    if (warned != nullptr ? !std::exchange(*warned, true) : !warned_in_process.exchange(true)) {
      TAVIK_WARN(kLogTarget, "The device traces rays neither inline nor by pipeline: no diffuse GI is rendered");
    }
    return std::nullopt;
  }
  return DiffuseFrameValues{*inline_tracing, trace_extent(full), sample_seed(frame_index),
                            validation_flag(frame_index)};
}

}  // namespace tavik_global_illumination
