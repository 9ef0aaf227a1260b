#pragma once
// The vocabulary of a run's configuration: the quality settings record
// `GraphicsSettings` and the closed value sets of the run information and the
// run record (renderer, mode, kind, benchmark kind, window mode, speed, feature
// availability, upscaler with quality, target resolution, platform, back end).
// The names are a wire format shared with the score service: case-sensitive,
// written exactly as listed; the extra names some sets accept are never written.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "orsane_highscore_api/names.hpp"
#include "orsane_highscore_api/record_json.hpp"

namespace orsane_highscore_api {

enum class GraphicsQuality : std::uint8_t { Medium, High, Ultra };
enum class PathTracerSpp : std::uint8_t { One, Two, Four, Eight, Sixteen, TwentyFour };
enum class PathTracerBounces : std::uint8_t { Two, Three, Eight };
enum class RendererKind : std::uint8_t { RayTracing, PathTracing };
enum class RenderMode : std::uint8_t { Inline, Pipeline, WorkGraph };
enum class RunKind : std::uint8_t { Official, Custom };
enum class BenchmarkKind : std::uint8_t {
  RayTracingInline,
  RayTracingPipeline,
  PathTracingInline,
  PathTracingPipeline,
  PathTracingWorkGraph,
  Nrc,
  Upscaling,
  UpscalingBrenholdToggleMode,
  UpscalingBrenholdBackToBack,
  UpscalingBrenholdPowerEfficiency,
  UpscalingBrenholdImageQuality,
};
enum class WindowMode : std::uint8_t { Windowed, Fullscreen };
enum class BenchmarkSpeed : std::uint8_t { One, Two, Four };
enum class FeatureAvailability : std::uint8_t { Unavailable, Off, On };
enum class UpscalingTargetResolution : std::uint8_t { R720p, R900p, R1080p, R1440p, R1170x540 };
enum class UpscalerKind : std::uint8_t { Fsr4, Fsr3, Fsr2, Fsr1, Xess, Nss, DlssF, DlssK, DlssM, DlssL };
enum class FsrQuality : std::uint8_t { UltraPerformance, Performance, Balanced, Quality };
enum class DlssQuality : std::uint8_t { UltraPerformance, Performance, Balanced, Quality };
enum class Fsr1Quality : std::uint8_t { UltraQuality, Quality, Balanced, Performance };
enum class XessQuality : std::uint8_t {
  UltraPerformance,
  Performance,
  Balanced,
  Quality,
  UltraQuality,
  UltraQualityPlus
};
enum class NssQuality : std::uint8_t { Performance, Balanced, Quality };

// An upscaler with a quality mode of its own family. `quality` is the index of
// the mode in that family's set (FsrQuality for Fsr4/3/2, Fsr1Quality for Fsr1,
// XessQuality, NssQuality, DlssQuality for the DLSS presets); the constructors
// keep the pairing valid.
class UpscalerQuality {
 public:
  static UpscalerQuality fsr(UpscalerKind fsr_2_to_4, FsrQuality quality);
  static UpscalerQuality fsr1(Fsr1Quality quality);
  static UpscalerQuality xess(XessQuality quality);
  static UpscalerQuality nss(NssQuality quality);
  static UpscalerQuality dlss(UpscalerKind preset, DlssQuality quality);

  UpscalerKind kind() const { return kind_; }
  std::uint8_t quality_index() const { return quality_; }
  // The mode's name in its family ("Quality", "UltraQualityPlus").
  std::string_view quality_name() const;

  friend bool operator==(const UpscalerQuality&, const UpscalerQuality&) = default;

 private:
  UpscalerQuality(UpscalerKind kind, std::uint8_t quality) : kind_(kind), quality_(quality) {}
  friend struct record_json::Codec<UpscalerQuality>;

  UpscalerKind kind_ = UpscalerKind::Fsr4;
  std::uint8_t quality_ = 0;
};

struct GraphicsSettings {
  GraphicsQuality shadow_quality = GraphicsQuality::Medium;
  GraphicsQuality reflection_quality = GraphicsQuality::Medium;
  GraphicsQuality gi_quality = GraphicsQuality::Medium;  // global illumination
  GraphicsQuality ic_quality = GraphicsQuality::Medium;  // irradiance cache
  PathTracerSpp path_tracer_spp = PathTracerSpp::One;
  PathTracerBounces path_tracer_bounces = PathTracerBounces::Two;
  GraphicsQuality nrc_quality = GraphicsQuality::Ultra;  // neural radiance cache

  std::string to_json() const;
  static std::expected<GraphicsSettings, record_json::ReadError> from_json(std::string_view text);

  friend bool operator==(const GraphicsSettings&, const GraphicsSettings&) = default;
};

}  // namespace orsane_highscore_api

namespace orsane_highscore_api::record_json {

#define ORSANE_ENUM_NAMES(Type, count)                    \
  template <>                                             \
  struct EnumTraits<Type> {                               \
    static const std::array<EnumName<Type>, count> names; \
  }

// The tables live in graphics_settings.cpp so that each name is spelled once.
ORSANE_ENUM_NAMES(GraphicsQuality, 3);
ORSANE_ENUM_NAMES(PathTracerSpp, 6);
ORSANE_ENUM_NAMES(PathTracerBounces, 3);
ORSANE_ENUM_NAMES(RendererKind, 4);
ORSANE_ENUM_NAMES(RenderMode, 6);
ORSANE_ENUM_NAMES(RunKind, 2);
ORSANE_ENUM_NAMES(BenchmarkKind, 11);
ORSANE_ENUM_NAMES(WindowMode, 2);
ORSANE_ENUM_NAMES(BenchmarkSpeed, 3);
ORSANE_ENUM_NAMES(FeatureAvailability, 3);
ORSANE_ENUM_NAMES(UpscalingTargetResolution, 5);
ORSANE_ENUM_NAMES(UpscalerKind, 10);
ORSANE_ENUM_NAMES(FsrQuality, 4);
ORSANE_ENUM_NAMES(DlssQuality, 4);
ORSANE_ENUM_NAMES(Fsr1Quality, 4);
ORSANE_ENUM_NAMES(XessQuality, 6);
ORSANE_ENUM_NAMES(NssQuality, 3);
ORSANE_ENUM_NAMES(Platform, 8);
ORSANE_ENUM_NAMES(RenderingBackend, 4);

#undef ORSANE_ENUM_NAMES

// {"Fsr4":"Quality"}; only the one-key object form is read.
template <>
struct Codec<UpscalerQuality> {
  static void write(Writer& w, const UpscalerQuality& value);
  static UpscalerQuality read(Reader& r);
};

template <>
struct RecordTraits<GraphicsSettings> {
  static constexpr std::string_view name = "GraphicsSettings";
  static constexpr auto fields = std::make_tuple(
      field("shadow_quality", &GraphicsSettings::shadow_quality),
      field("reflection_quality", &GraphicsSettings::reflection_quality),
      field("gi_quality", &GraphicsSettings::gi_quality), field("ic_quality", &GraphicsSettings::ic_quality),
      field("path_tracer_spp", &GraphicsSettings::path_tracer_spp),
      field("path_tracer_bounces", &GraphicsSettings::path_tracer_bounces),
      field("nrc_quality", &GraphicsSettings::nrc_quality).or_default([] { return GraphicsQuality::Ultra; }));
};

}  // namespace orsane_highscore_api::record_json
