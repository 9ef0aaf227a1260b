#pragma once
// The eighteen graphics settings of a benchmark run: where their defaults come
// from (`SettingDefaults`, per device class, narrowed by the benchmark's
// definition and the device), what each benchmark kind lets the user change
// (`BenchmarkDefinition`), and how a requested set of values becomes the run's
// `RunSettings` or a `BenchmarkConfigError` (`resolve_settings`).
//
// Pure functions of their arguments and of the feature toggles they name (read
// under each toggle's lock); safe from any thread.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "orsane_commandline/benchmark_kind.hpp"
#include "orsane_commandline/commandline.hpp"
#include "orsane_core/benchmark_config_error.hpp"
#include "orsane_core/features.hpp"
#include "orsane_highscore_api/graphics_settings.hpp"
#include "orsane_highscore_api/run_info.hpp"
#include "orsane_highscore_api/score_kind.hpp"
#include "tavik_render_backend_api/device_capabilities.hpp"

namespace orsane_core {

using orsane_commandline::BenchmarkKind;
using orsane_commandline::SettingSwitch;
using orsane_highscore_api::BenchmarkSpeed;
using orsane_highscore_api::GraphicsQuality;
using orsane_highscore_api::PathTracerBounces;
using orsane_highscore_api::PathTracerSpp;
using orsane_highscore_api::RendererKind;
using orsane_highscore_api::RenderMode;
using orsane_highscore_api::RunKind;
using orsane_highscore_api::UpscalerKind;
using orsane_highscore_api::UpscalingTargetResolution;
using orsane_highscore_api::WindowMode;
using tavik_render_backend_api::DeviceCapabilities;

enum class SettingKind : std::uint8_t {
  WindowMode,
  RenderResolution,
  ResolutionScale,
  BenchmarkSpeed,
  Looping,
  Preset,
  ShadowQuality,
  ReflectionQuality,
  GiQuality,
  IcQuality,
  SamplesPerPixel,
  Bounces,
  NrcQuality,
  OpacityMicromap,
  ShaderExecutionReordering,
  Upscaler,
  UpscalerQuality,
  TargetResolution,
};
inline constexpr std::size_t kSettingKindCount = 18;

// "Shader Execution Reordering".
std::string_view display_name(SettingKind kind);
// The translation key: "path_tracer_ssp".
std::string_view setting_key(SettingKind kind);

// "FSR 4", "DLSS 4.5 (M)".
std::string_view display_text(UpscalerKind kind);
// The upscaler front end's index into the device's support table.
std::size_t engine_index(UpscalerKind kind);
// The name of `quality` on the kind's own scale ("Ultra Quality" for FSR 1's 0); empty past its end.
std::string_view upscaler_quality_text(UpscalerKind upscaler, std::uint8_t quality);
// The "Quality" entry of the kind's own scale ("Ultra Quality" for XeSS).
std::uint8_t default_quality(UpscalerKind kind);

// Whether the device runs each upscaler, by engine index.
using UpscalerSupport = std::array<bool, 7>;

enum class DeviceClass : std::uint8_t { Desktop = 0, Phone = 1, Handheld = 2 };

namespace setting_defaults {
// The platform kind, except that a handheld counts as a desktop while the
// platform-default-tier toggle is off.
DeviceClass device_class();
// The same for a device on `platform`.
DeviceClass device_class(PlatformKind platform);
}  // namespace setting_defaults

// Preset 3 is custom: no quality block of its own.
inline constexpr std::uint8_t kCustomPreset = 3;

struct QualityBlock {
  GraphicsQuality shadow = GraphicsQuality::Ultra;
  GraphicsQuality reflection = GraphicsQuality::Ultra;
  GraphicsQuality gi = GraphicsQuality::Ultra;
  GraphicsQuality ic = GraphicsQuality::Ultra;
  PathTracerBounces bounces = PathTracerBounces::Eight;
  GraphicsQuality nrc = GraphicsQuality::Ultra;
  PathTracerSpp spp = PathTracerSpp::Two;
  friend bool operator==(const QualityBlock&, const QualityBlock&) = default;
};

// The quality block of presets 0 to 2; none for custom (3) and beyond.
std::optional<QualityBlock> quality_preset(std::uint8_t preset);

struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Resolution&, const Resolution&) = default;
};

// A benchmark restriction: a render-resolution limit, or the upscalers a kind permits.
struct ResolutionLimit {
  std::string_view reason;
  Resolution max;
};
using BenchmarkRestriction = std::variant<ResolutionLimit, std::span<const UpscalerKind>>;

struct SettingDefaults;

struct BenchmarkDefinition {
  BenchmarkKind kind = BenchmarkKind::RayTracingInline;
  std::string_view name;
  std::span<const SettingKind> adjustable;
  std::span<const SettingKind> fixed;
  std::span<const SettingKind> marked;
  std::span<const orsane_highscore_api::Score> scores;
  std::span<const BenchmarkRestriction> restrictions;

  // A byte beyond the last kind gives the definition of kind 0.
  static BenchmarkDefinition for_kind(BenchmarkKind kind);

  bool allows_value(SettingKind setting) const;
  // In `adjustable` and not locked by the platform.
  bool is_adjustable(SettingKind setting, PlatformKind platform) const;
  bool has_upscaler_quality() const { return allows_value(SettingKind::UpscalerQuality); }
  // The first restriction that is not a permitted-upscaler list.
  std::optional<ResolutionLimit> first_constraint() const;
  // The first permitted-upscaler list, else FSR 4, FSR 3, FSR 2, XeSS.
  std::span<const UpscalerKind> allowed_upscalers() const;
  // The kind's defaults: the device's defaults with the demo kinds' overrides.
  SettingDefaults defaults() const;
};

struct SettingDefaults {
  WindowMode window_mode = WindowMode::Fullscreen;
  Resolution render_resolution{2560, 1440};
  float render_resolution_scale = 1.0f;
  BenchmarkSpeed benchmark_speed = BenchmarkSpeed::One;
  std::uint32_t looping = 1;
  std::uint8_t preset = 2;
  QualityBlock quality;
  SettingSwitch opacity_micromaps = SettingSwitch::On;
  SettingSwitch shader_execution_reordering = SettingSwitch::On;
  UpscalerKind upscaler = UpscalerKind::Fsr4;
  std::uint8_t upscaler_quality = 3;
  UpscalingTargetResolution target_resolution = UpscalingTargetResolution::R720p;
  friend bool operator==(const SettingDefaults&, const SettingDefaults&) = default;

  static SettingDefaults for_device();
  static SettingDefaults for_device(DeviceClass device_class, PlatformKind platform);
  void apply_definition_limits(const BenchmarkDefinition& definition, const DeviceCapabilities& capabilities);
  void choose_upscaler(const BenchmarkDefinition& definition, const UpscalerSupport& support);
  void choose_upscaler_with(const BenchmarkDefinition& definition, const std::function<bool(UpscalerKind)>& supported);
  // The same choice without the fallback's warning, for the first values of
  // a settings screen: they start no run, and the screens fill every kind's
  // at once, most of which the user never opens.
  void preselect_upscaler(const BenchmarkDefinition& definition, const UpscalerSupport& support);
};

// The upscaler and quality a definition starts from on this device: the
// defaults after the definition's limits and the upscaler fallback.
std::pair<UpscalerKind, std::uint8_t> chosen_upscaler_defaults(SettingDefaults defaults,
                                                               const BenchmarkDefinition& definition,
                                                               const DeviceCapabilities& capabilities,
                                                               const UpscalerSupport& support);

// What a run asks for; absent values leave the choice to the definition.
struct RequestedSettings {
  BenchmarkKind kind = BenchmarkKind::RayTracingInline;
  RunKind run_type = RunKind::Custom;
  std::optional<WindowMode> window_mode;
  std::optional<Resolution> render_resolution;
  std::optional<float> render_resolution_scale;
  std::optional<std::uint32_t> looping;
  std::optional<BenchmarkSpeed> benchmark_speed;
  std::optional<std::uint8_t> preset;
  std::optional<GraphicsQuality> shadow_quality;
  std::optional<GraphicsQuality> reflection_quality;
  std::optional<GraphicsQuality> gi_quality;
  std::optional<GraphicsQuality> ic_quality;
  std::optional<PathTracerSpp> path_tracer_spp;
  std::optional<PathTracerBounces> path_tracer_bounces;
  std::optional<GraphicsQuality> nrc_quality;
  std::optional<SettingSwitch> opacity_micromaps;
  std::optional<SettingSwitch> shader_execution_reordering;
  std::optional<std::pair<UpscalerKind, std::uint8_t>> upscaler;
  std::optional<UpscalingTargetResolution> target_resolution;
  friend bool operator==(const RequestedSettings&, const RequestedSettings&) = default;
};

// The resolved settings of one run.
struct RunSettings {
  BenchmarkKind kind = BenchmarkKind::RayTracingInline;
  RunKind run_type = RunKind::Custom;
  RendererKind renderer = RendererKind::RayTracing;
  RenderMode mode = RenderMode::Inline;
  SettingDefaults values;
  friend bool operator==(const RunSettings&, const RunSettings&) = default;
};

// What the resolution needs of the device and the platform.
struct DeviceContext {
  DeviceCapabilities capabilities;
  UpscalerSupport upscalers{};
  PlatformKind platform = PlatformKind::Desktop;
  DeviceClass device_class = DeviceClass::Desktop;
  // Whether the kind is offered here and the device runs it (availability of
  // the screens and the definition's capability test); every kind by default.
  std::function<bool(BenchmarkKind)> kind_offered;
};

std::expected<RunSettings, BenchmarkConfigError> resolve_settings(const RequestedSettings& request,
                                                                  const DeviceContext& device);

// Whether the device builds opacity micromaps for the kind's form of ray
// tracing: the inline kinds ask the ray-query capability, the others the pipeline one.
bool device_has_opacity_micromaps(BenchmarkKind kind, const DeviceCapabilities& capabilities);

// Whether the device can run the kind at all: NRC needs one of the neural
// radiance cache's cooperative-matrix configurations; then the ray-tracing
// forms by kind, ignored while the capability-check toggle is off.
bool supports_kind(BenchmarkKind kind, const DeviceCapabilities& capabilities);

// For a kind the device cannot run: the refusal when no device could run it
// in this build, whose one rendering back end lacks what the kind needs.
std::optional<BenchmarkConfigError> build_refusal(BenchmarkKind kind, const DeviceCapabilities& capabilities);

// Why the device cannot run the kind (its capabilities, whether it is
// offered, an upscaler it needs), or nothing when it can.
std::optional<BenchmarkConfigError> kind_refusal(BenchmarkKind kind, const DeviceContext& device);

// The kind in effect after the four developer overrides.
BenchmarkKind effective_kind(const RunSettings& settings);
// The upscaler and its quality when the definition of the settings' kind has an upscaler quality.
std::optional<std::pair<UpscalerKind, std::uint8_t>> effective_upscaler(const RunSettings& settings);

// The display text of one setting's value ("1920x1080", "Ultra", "On");
// empty when the value has none (an unavailable switch).
std::string value_text(SettingKind setting, const SettingDefaults& values);

// The text of one setting's value as a finished run's record holds it, in
// fixed English: "Fullscreen", "2560x1440", "0.5x", "2x", "Ultra", "16", "On",
// "DLSS 4 (K)", "Ultra Quality+", "1280x720". None when the run has no value
// for the setting: an optional field left unset, an upscaler setting of a run
// without an upscaler, and always for `Looping` and `Preset`.
std::optional<std::string> record_value_text(SettingKind setting, const orsane_highscore_api::BenchmarkRunInfo& run);

// Logs "Benchmark: ", "Renderer: ", "Mode: ", "Kind: " and one line per setting
// of the effective kind's definition (target `orsane::settings`).
void log_settings(const RunSettings& settings);

}  // namespace orsane_core
