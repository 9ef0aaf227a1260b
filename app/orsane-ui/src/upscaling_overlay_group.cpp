/*
 * Shows the upscaling overlay for a run whose screen and kind upscaling_overlay_visible() accepts,
 * and lends it the Magma colour map.
 */
#include "orsane_ui/upscaling_overlay_group.hpp"

#include "orsane_frame/upscaling_overlay.hpp"
#include "tavik_image_metrics/image_metrics.hpp"

namespace orsane_ui {

namespace {

std::array<std::uint8_t, 3> magma(float position) {
  const std::uint32_t packed =
      tavik_image_metrics::color_maps::sample_color_map(tavik_image_metrics::ColorMap::Magma, position);
  // The lowest byte comes first: 0x332211 gives {0x11, 0x22, 0x33}.
  return {static_cast<std::uint8_t>(packed & 0xFFU), static_cast<std::uint8_t>((packed >> 8U) & 0xFFU),
          static_cast<std::uint8_t>((packed >> 16U) & 0xFFU)};
}

}  // namespace

bool UpscalingOverlayGroup::is_visible(const ScreenFrame& app) const {
  // Tested first because the kind is read through the run.
  return app.run.has_value() &&
         orsane_frame::upscaling_overlay_visible(current_screen(app) == orsane_app::ScreenKind::RunBenchmark,
                                                 static_cast<orsane_core::BenchmarkKind>(app.run->kind));
}

void UpscalingOverlayGroup::ui(tavik_interface::ExtendedContext&, ScreenFrame& app) {
  // is_visible() doesn't look at this pointer, so it can still be null here.
  if (app.upscaling_overlay == nullptr) return;
  orsane_frame::upscaling_overlay_ui(*app.upscaling_overlay, magma, nullptr);
}

}  // namespace orsane_ui
