#pragma once
// Which benchmark a run was and with which settings it ran: the run record's
// "run_info". Filled by the benchmark runner from the run's resolved settings;
// result files, storage and the score screens read the run's benchmark kind
// from it. Plain values.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orsane_highscore_api/graphics_settings.hpp"
#include "orsane_highscore_api/record_json.hpp"

namespace orsane_highscore_api {

struct BenchmarkRunInfo {
  GraphicsSettings graphics;
  RendererKind renderer = RendererKind::RayTracing;
  RenderMode mode = RenderMode::Inline;
  RunKind kind = RunKind::Official;
  std::optional<BenchmarkKind> variant;
  std::optional<WindowMode> window_mode;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> render_resolution;  // width, height in pixels
  std::optional<float> render_resolution_scale;
  std::optional<BenchmarkSpeed> benchmark_speed;
  std::optional<FeatureAvailability> opacity_micromaps;
  std::optional<FeatureAvailability> shader_execution_reordering;
  std::optional<UpscalerQuality> upscaler_quality;
  std::optional<std::string> upscaler_version;
  std::optional<UpscalingTargetResolution> upscaling_target_resolution;

  // The explicit variant, or the kind that renderer and mode imply. Ray tracing
  // in work-graph mode implies none: no such benchmark exists.
  std::optional<BenchmarkKind> benchmark_kind() const;

  std::string to_json() const;
  static std::expected<BenchmarkRunInfo, record_json::ReadError> from_json(std::string_view text);

  friend bool operator==(const BenchmarkRunInfo&, const BenchmarkRunInfo&) = default;
};

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

template <>
struct RecordTraits<BenchmarkRunInfo> {
  using R = BenchmarkRunInfo;
  static constexpr std::string_view name = "BenchmarkRunInfo";
  // Only the first four are required; the array form may end after any later value.
  static constexpr auto fields =
      std::make_tuple(field("graphics", &R::graphics), field("renderer", &R::renderer), field("mode", &R::mode),
                      field("kind", &R::kind), field("variant", &R::variant).or_default(),
                      field("window_mode", &R::window_mode).or_default(),
                      field("render_resolution", &R::render_resolution).or_default(),
                      field("render_resolution_scale", &R::render_resolution_scale).or_default(),
                      field("benchmark_speed", &R::benchmark_speed).or_default(),
                      field("opacity_micromaps", &R::opacity_micromaps).or_default(),
                      field("shader_execution_reordering", &R::shader_execution_reordering).or_default(),
                      field("upscaler_quality", &R::upscaler_quality).or_default(),
                      field("upscaler_version", &R::upscaler_version).or_default(),
                      field("upscaling_target_resolution", &R::upscaling_target_resolution).or_default());
};

}  // namespace orsane_highscore_api::record_json
