#pragma once
// The application's development feature toggles: the switches and values of
// the application root, the platform features that tell which benchmark
// settings a platform offers, the benchmark sequencing, the run-benchmark
// screen, and the toggles of other application modules that start-up, the
// platform profile and the run settings read (benchmark mode, kiosk mode,
// controller navigation, interface mode, compact interface, loading-screen
// animation). Each is registered under its 16-hex-digit identifier before
// `main` (this library is linked whole) and read from any thread under its
// own lock; "dev.yaml" keys them by identifier.
//
// Also the value types these toggles carry: `BenchmarkDuration`,
// `InterfaceMode`, `LoadingScreenAnimation` and the upscaling target resolution.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "orsane_highscore_api/graphics_settings.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/enum_form.hpp"
#include "tavik_material_api/material_model.hpp"

namespace orsane_core {

// How long a benchmark run lasts: a time, or a number of frames recorded with
// complete data.
struct BenchmarkDuration {
  struct TimeSeconds {
    float seconds = 0.0f;
    friend bool operator==(const TimeSeconds&, const TimeSeconds&) = default;
  };
  struct RecordedFrames {
    std::uint32_t frames = 0;
    friend bool operator==(const RecordedFrames&, const RecordedFrames&) = default;
  };
  std::variant<TimeSeconds, RecordedFrames> value;
  friend bool operator==(const BenchmarkDuration&, const BenchmarkDuration&) = default;
};

enum class InterfaceMode : std::uint8_t { Show, Hide };
enum class LoadingScreenAnimation : std::uint8_t { Assemble, Trace, Twin, Gap };
using orsane_highscore_api::UpscalingTargetResolution;

}  // namespace orsane_core

template <>
struct tavik_feature_toggles::ToggleValue<orsane_core::BenchmarkDuration> {
  static std::string type_name() { return "orsane::benchmark::BenchmarkDuration"; }
  static Json to_json(const orsane_core::BenchmarkDuration& value);
  static FormResult<orsane_core::BenchmarkDuration> from_json(const Json& json);
  static FormResult<orsane_core::BenchmarkDuration> from_yaml(const YamlNode& node);
  static Json json_schema();
  static bool equal(const orsane_core::BenchmarkDuration& a, const orsane_core::BenchmarkDuration& b) { return a == b; }
};

template <>
struct tavik_feature_toggles::ToggleValue<orsane_core::InterfaceMode>
    : tavik_feature_toggles::EnumForm<orsane_core::InterfaceMode> {
  static constexpr std::string_view kTypeName = "orsane::interface::InterfaceMode";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<orsane_core::InterfaceMode>, 2> kVariants{
      {{orsane_core::InterfaceMode::Show, "Show"}, {orsane_core::InterfaceMode::Hide, "Hide"}}};
};

template <>
struct tavik_feature_toggles::ToggleValue<orsane_core::LoadingScreenAnimation>
    : tavik_feature_toggles::EnumForm<orsane_core::LoadingScreenAnimation> {
  static constexpr std::string_view kTypeName = "orsane::loading_screen::animation::LoadingScreenAnimation";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<orsane_core::LoadingScreenAnimation>, 4> kVariants{{
      {orsane_core::LoadingScreenAnimation::Assemble, "Assemble",
       "The hexagon draws itself in and out; the letter follows."},
      {orsane_core::LoadingScreenAnimation::Trace, "Trace",
       "A comet circles the hexagon, while the letter writes itself in and out."},
      {orsane_core::LoadingScreenAnimation::Twin, "Twin",
       "Two comets chase one another around the hexagon; a highlight traces the letter."},
      {orsane_core::LoadingScreenAnimation::Gap, "Gap", "A gap runs around the hexagon while the letter spins."},
  }};
};

template <>
struct tavik_feature_toggles::ToggleValue<orsane_highscore_api::UpscalingTargetResolution>
    : tavik_feature_toggles::EnumForm<orsane_highscore_api::UpscalingTargetResolution> {
  using R = orsane_highscore_api::UpscalingTargetResolution;
  static constexpr std::string_view kTypeName = "orsane_highscore_api::benchmark_types::UpscalingTargetResolution";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<R>, 5> kVariants{
      {{R::R720p, "720p"}, {R::R900p, "900p"}, {R::R1080p, "1080p"}, {R::R1440p, "1440p"}, {R::R1170x540, "1170x540"}}};
};

namespace orsane_core::toggles {

template <typename T>
using Toggle = tavik_feature_toggles::FeatureToggle<T>;
using Vec3 = std::array<float, 3>;

// Application root.
extern constinit const Toggle<bool> kWindowOptionMode;                              // 48206b3c6f60049c
extern constinit const Toggle<tavik_material_api::MaterialModel> kMaterialModel;    // 57d4a4b64ea3f568
extern constinit const Toggle<std::optional<std::string>> kSpawnModelName;          // b246031cac40f881
extern constinit const Toggle<std::optional<std::string>> kWorldName;               // 09e18974585e685c
extern constinit const Toggle<std::optional<bool>> kForcePathTracingInline;         // f12eb99a719e51c4
extern constinit const Toggle<std::optional<bool>> kForcePathTracingPipeline;       // dd06c3694071e96d
extern constinit const Toggle<std::optional<bool>> kForcePathTracingWorkGraph;      // 326500f21076fab9
extern constinit const Toggle<std::optional<bool>> kForceRayTracingInline;          // 293affe737c1b4ee
extern constinit const Toggle<bool> kReservedFlagA;                                 // ab75d1804b3987fc
extern constinit const Toggle<bool> kTestPanic;                                     // b89b46e85640de6b, local only
extern constinit const Toggle<std::optional<double>> kFrameRateCap;                 // 2f9842c27e9be077
extern constinit const Toggle<bool> kPlatformDefaultTier;                           // a5cbea6afa7c2052
extern constinit const Toggle<bool> kSelectionBoundsLines;                          // 2b586977bfdcf6a0
extern constinit const Toggle<Vec3> kReservedColour;                                // dde80ed2e8425bf8
extern constinit const Toggle<bool> kWorldUpdateFlagA;                              // ef73cc7e19219aa4
extern constinit const Toggle<bool> kWorldUpdateFlagB;                              // a34babe3ccb5ddd1
extern constinit const Toggle<std::optional<std::string>> kGpuName;                 // f1b0040617c55689
extern constinit const Toggle<bool> kPauseOnlyInterruptions;                        // 43e2879231f696ed
extern constinit const Toggle<std::uint32_t> kIqReferenceSupersampling;             // 08d569dc8ec9d5f4
extern constinit const Toggle<double> kFixedFrameTimeMs;                            // 4a6daf3548078402
extern constinit const Toggle<std::uint32_t> kIqReferenceCropDivisor;               // 86f2c61f7a036583
extern constinit const Toggle<bool> kKeepLoadingScreen;                             // 67273dba8cc3c2c4
extern constinit const Toggle<bool> kLeaveLoadingPhase;                             // 9b3fbd987b4f3ad2
extern constinit const Toggle<std::optional<std::uint32_t>> kReservedCountA;        // 3610b4d482ad6159
extern constinit const Toggle<std::optional<std::uint32_t>> kReservedCountB;        // 449b8b9c49b942fe
extern constinit const Toggle<bool> kReservedFlagB;                                 // afddd1f9b0446926
extern constinit const Toggle<std::optional<std::filesystem::path>> kReservedPath;  // d694a2055be284ef
extern constinit const Toggle<std::uint64_t> kProfilerFrameHistory;                 // 25928ad028cc157d
extern constinit const Toggle<std::optional<std::string>> kLocaleOverride;          // eeae8173e9469dd0
extern constinit const Toggle<bool> kTracingOutput;                                 // 8f4ffa2fa4fcc62c
extern constinit const Toggle<bool> kIndirectDrawSyncWorkaround;                    // 5b0763ec65f75134
extern constinit const Toggle<bool> kChatPresence;                                  // e8c378a1df12793a
extern constinit const Toggle<bool> kSkipDriverCheck;                               // 83cfa0f64527a5ee
extern constinit const Toggle<bool> kAllLocales;                                    // e9a825474c946fb2
extern constinit const Toggle<std::optional<std::uint32_t>> kWorldUpdateCount;      // e84c6ca146f6b35f
extern constinit const Toggle<bool> kFailOnEngineErrors;                            // 9d03a4d46bb76d26
extern constinit const Toggle<bool> kKvfDemo;                                       // 69321cc25d89d458
extern constinit const Toggle<UpscalingTargetResolution> kKvfDemoTargetResolution;  // ab60045ac1cdfb9c

// Platform features: which benchmark settings a platform offers.
extern constinit const Toggle<bool> kOpacityMicromapSetting;            // 83e4086ae5c94111
extern constinit const Toggle<bool> kNrcBenchmark;                      // 71fccdfa0511377e
extern constinit const Toggle<bool> kUpscalerSettings;                  // f287fa5e10ab8bb3
extern constinit const Toggle<bool> kPlatformFeatureReserved;           // 16cb3a7587f68317
extern constinit const Toggle<bool> kOverlayServer;                     // 6916d1a6f3355764
extern constinit const Toggle<bool> kShaderExecutionReorderingSetting;  // 1fca559f8e3660db

// Benchmark sequencing.
extern constinit const Toggle<bool> kSequencingReservedFlag;                         // 774ad9ae4dbf4ad1
extern constinit const Toggle<Vec3> kSequencingReservedColour;                       // 1682644062b24e4f
extern constinit const Toggle<bool> kSequencingReservedOn;                           // d621232ba14ce3f0
extern constinit const Toggle<std::optional<BenchmarkDuration>> kBenchmarkDuration;  // 7afb86677d38d451

// Run-benchmark screen.
extern constinit const Toggle<bool> kShowHwOverlay;     // 03408684da2ad826
extern constinit const Toggle<bool> kShowLoopNumber;    // 697691c5a50e06f6
extern constinit const Toggle<bool> kShowFps;           // 3385756d0ba524ab
extern constinit const Toggle<bool> kShowFrameNumber;   // eb78a399f37f60c9
extern constinit const Toggle<bool> kCompactHwOverlay;  // 4cde3a46b763580f
extern constinit const Toggle<bool> kShowUpscalerMode;  // 08db9e886fff56a0
extern constinit const Toggle<bool> kShowCpuTime;       // d0148949e1ae0898
extern constinit const Toggle<bool> kShowGpuTime;       // 453a15ab90af82fd
extern constinit const Toggle<bool> kShowSequenceName;  // 0470b6f3c0c4de6c

// Other application modules read by start-up and the run settings.
extern constinit const Toggle<bool> kBenchmarkMode;                             // 0f9a300b98acd091
extern constinit const Toggle<bool> kKioskMode;                                 // 2fa3eadc1d2306d9
extern constinit const Toggle<bool> kControllerNavigation;                      // f943def648e807aa
extern constinit const Toggle<InterfaceMode> kInterfaceMode;                    // 0071e4c97af4b944
extern constinit const Toggle<bool> kCompactInterface;                          // 0dee67b8c788566f
extern constinit const Toggle<LoadingScreenAnimation> kLoadingScreenAnimation;  // 1eb7bb50805e13e3

// Every identifier above, for the registration check.
extern const std::array<std::string_view, 63> kDeclaredIds;

}  // namespace orsane_core::toggles

namespace orsane_core {

// The benchmark kind forced by the four developer overrides (first true of
// path-tracing inline, pipeline, work graph, ray-tracing inline), else `requested`.
orsane_highscore_api::BenchmarkKind active_kind(orsane_highscore_api::BenchmarkKind requested);

// Run length: the duration toggle, or `configured` seconds as time-seconds.
BenchmarkDuration run_duration(std::uint64_t configured_seconds, std::uint32_t configured_nanoseconds);

// `UiBoolToggle::get`: the compact interface.
bool compact_interface();

}  // namespace orsane_core
