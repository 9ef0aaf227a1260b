#pragma once
// A benchmark run's settings turned into what the renderer reads: feature
// toggle writes (a renderer preset per benchmark kind, one applier per
// setting the kind's definition offers, fixed values for the upscaling demo
// kinds) and the window requests of the window mode; and the same settings
// copied into the run information of the run record.
//
// Stateless; render thread at run start. Toggles keep the values written here
// until the next run is configured or a settings panel edits them.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orsane_benchmark_settings/appliers.hpp"
#include "orsane_core/features.hpp"
#include "orsane_core/run_settings.hpp"
#include "orsane_highscore_api/graphics_settings.hpp"
#include "orsane_highscore_api/run_info.hpp"

namespace orsane_benchmark_settings {

using orsane_core::PlatformKind;
using orsane_core::Resolution;
using orsane_highscore_api::BenchmarkKind;
using orsane_highscore_api::FeatureAvailability;
using orsane_highscore_api::RenderMode;
using orsane_highscore_api::UpscalerKind;
using orsane_highscore_api::UpscalingTargetResolution;
using orsane_highscore_api::WindowMode;

struct BenchmarkSettings {
  BenchmarkKind kind = BenchmarkKind::RayTracingInline;
  RenderMode mode = RenderMode::Inline;
  orsane_highscore_api::RunKind run_type = orsane_highscore_api::RunKind::Custom;
  WindowMode window_mode = WindowMode::Fullscreen;
  Resolution render_resolution{2560, 1440};
  float render_resolution_scale = 1.0f;
  BenchmarkSpeed benchmark_speed = BenchmarkSpeed::One;
  orsane_highscore_api::GraphicsSettings graphics;
  // None leaves the cache's configuration toggle alone.
  std::optional<GraphicsQuality> nrc_quality;
  FeatureAvailability opacity_micromaps = FeatureAvailability::On;
  FeatureAvailability shader_execution_reordering = FeatureAvailability::On;
  UpscalerKind upscaler = UpscalerKind::Fsr4;
  std::uint8_t upscaler_quality = 3;  // index in the upscaler family's quality set
  UpscalingTargetResolution upscaling_target_resolution = UpscalingTargetResolution::R720p;

  // The resolved settings of a run; the cache quality is always present there.
  static BenchmarkSettings from_run(const orsane_core::RunSettings& run);

  void apply_to_toggles(std::vector<WindowRequest>& requests) const;
  // The kind is the effective one (development profile toggles first); the
  // upscaler and its version only for kinds whose definition offers an
  // upscaler quality, the target resolution only for kinds 6 and above.
  orsane_highscore_api::BenchmarkRunInfo run_info(std::optional<std::string> upscaler_version,
                                                  std::optional<Resolution> render_resolution_override) const;
};

// The ray-query switches of every ray-traced feature at once, with the water
// and clipmap-cache switches that go with them.
void use_inline_ray_queries(bool on);
// The renderer preset of a benchmark kind.
void apply_kind_preset(BenchmarkKind kind, RenderMode mode);

// By platform profile: Desktop 2560 x 1440, phone 1170 x 540, Handheld 1280 x 720.
Resolution default_render_resolution(PlatformKind platform);
Resolution default_render_resolution();

}  // namespace orsane_benchmark_settings
