/*
 * Settles whether rays are traced inline or through pipelines by matching a toggle to what the
 * device supports. An unsupported choice is switched to the other form with a warning, and the
 * toggle itself is changed, so later readers see the same value.
 */
#include "tavik_gpu_shared/trace_form.hpp"

#include "tavik_foundation/log.hpp"

namespace tavik_gpu_shared {

std::optional<bool> fit_inline_tracing_to_device(const tavik_feature_toggles::FeatureToggle<bool>& inline_tracing,
                                                 const tavik_render_backend_api::DeviceCapabilities& capabilities,
                                                 std::string_view log_target) {
  // With neither form available the toggle is left alone. Past this point at least one form is
  // supported, so each override below switches to a usable one.
  if (!capabilities.supports_inline_ray_tracing && !capabilities.supports_pipeline_ray_tracing) return std::nullopt;
  const bool wanted = inline_tracing.get();
  if (wanted && !capabilities.supports_inline_ray_tracing) {
    TAVIK_WARN(log_target, "Feature toggle override; setting `{}` to `false` due to lack of RayQuery support.",
               inline_tracing->id());
    inline_tracing.set(false);
  } else if (!wanted && !capabilities.supports_pipeline_ray_tracing) {
    TAVIK_WARN(log_target,
               "Feature toggle override; setting `{}` to `true` due to lack of ray tracing pipelines support.",
               inline_tracing->id());
    inline_tracing.set(true);
  }
  return inline_tracing.get();
}

}  // namespace tavik_gpu_shared
