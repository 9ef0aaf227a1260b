/*
 * Decides the final settings of a benchmark run and puts settings into words for logs and stored
 * records. BenchmarkDefinition::for_kind supplies what a kind lets the user change, what it holds
 * fixed and how it is restricted. resolve_settings refuses kinds the device cannot run, takes the
 * definition's defaults, trims them to the device, lays the requested values over them and checks
 * the outcome, returning the first error it meets. The lookup tables are indexed by enumerator
 * values, so their row order is tied to the enumerations.
 */
#include "orsane_core/run_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "orsane_core/toggles.hpp"
#include "tavik_foundation/log.hpp"
#include "tavik_nrc_config/nrc_config.hpp"
#include "tavik_render_backend_api_types/toggles.hpp"

namespace orsane_core {
namespace {

using S = SettingKind;
using orsane_highscore_api::Score;

struct SettingRow {
  std::string_view display_name;
  std::string_view key;
};

// Indexed by the numeric value of SettingKind, so rows and enumerators must stay in the same
// order. The positions matter outside this table too: setting_available in features.cpp tests the
// same numbers, with the opacity micromap at 13 and the three upscaler settings at 15 to 17.
constexpr std::array<SettingRow, kSettingKindCount> kSettings{{
    {"Window Mode", "window_mode"},
    {"Render Resolution", "render_resolution"},
    {"Resolution Scale", "render_scale"},
    {"Benchmark Speed", "benchmark_speed"},
    {"Looping", "looping"},
    {"Preset", "presets"},
    {"Shadow Quality", "shadow_quality"},
    {"Reflection Quality", "reflection_quality"},
    {"GI Quality", "gi_quality"},
    {"Irradiance Cache Quality", "ic_quality"},
    {"Samples Per Pixel", "path_tracer_ssp"},
    {"Bounces", "path_tracer_bounces"},
    {"NRC Quality", "nrc_quality"},
    {"Opacity Micromap", "opacity_micromap"},
    {"Shader Execution Reordering", "shader_execution_reordering"},
    {"Upscaler", "upscaler_kind"},
    {"Upscaler Quality", "upscaler_quality"},
    {"Target Resolution", "target_resolution"},
}};

struct UpscalerRow {
  std::string_view display_text;
  // Position in the device's UpscalerSupport list. It is not unique: the four DLSS rows share 5,
  // so they are supported or missing together.
  std::size_t engine_index;
  // Index on the upscaler's own scale in upscaler_quality_text, not a common level: 3 for FSR 4, 1
  // for FSR 1 and 2 for NSS all read "Quality", while 4 for XeSS reads "Ultra Quality".
  std::uint8_t default_quality;
};

// Indexed by the numeric value of UpscalerKind; a row out of order would give an upscaler the
// name, slot and default of another one.
constexpr std::array<UpscalerRow, 10> kUpscalers{{
    {"FSR 4", 3, 3},
    {"FSR 3", 2, 3},
    {"FSR 2", 1, 3},
    {"FSR 1", 0, 1},
    {"XeSS", 4, 4},
    {"NSS", 6, 2},
    {"DLSS 3 (F)", 5, 3},
    {"DLSS 4 (K)", 5, 3},
    {"DLSS 4.5 (M)", 5, 3},
    {"DLSS 4.5 (L)", 5, 3},
}};

// The order is also the order of preference: take_supported_upscaler falls back to the first entry
// the device supports.
constexpr std::array<UpscalerKind, 4> kDefaultAllowedUpscalers{UpscalerKind::Fsr4, UpscalerKind::Fsr3,
                                                               UpscalerKind::Fsr2, UpscalerKind::Xess};
constexpr std::array<UpscalerKind, 2> kDemoUpscalers{UpscalerKind::Nss, UpscalerKind::Fsr1};

// The settings lists of each kind, in the order the settings screen shows them.
constexpr std::array<S, 11> kRayTracingAdjustable{
    S::WindowMode, S::RenderResolution, S::ResolutionScale,   S::BenchmarkSpeed, S::Looping,  S::OpacityMicromap,
    S::Preset,     S::ShadowQuality,    S::ReflectionQuality, S::GiQuality,      S::IcQuality};
constexpr std::array<S, 9> kPathTracingInlineAdjustable{S::WindowMode,     S::RenderResolution, S::ResolutionScale,
                                                        S::BenchmarkSpeed, S::Looping,          S::OpacityMicromap,
                                                        S::Preset,         S::SamplesPerPixel,  S::Bounces};
constexpr std::array<S, 10> kPathTracingPipelineAdjustable{
    S::WindowMode,      S::RenderResolution,          S::ResolutionScale, S::BenchmarkSpeed,  S::Looping,
    S::OpacityMicromap, S::ShaderExecutionReordering, S::Preset,          S::SamplesPerPixel, S::Bounces};
// Resolution scale and opacity micromaps are left out, so asking for either with this kind is
// refused as inapplicable.
constexpr std::array<S, 7> kWorkGraphAdjustable{S::WindowMode, S::RenderResolution, S::BenchmarkSpeed, S::Looping,
                                                S::Preset,     S::SamplesPerPixel,  S::Bounces};
constexpr std::array<S, 5> kNrcAdjustable{S::WindowMode, S::RenderResolution, S::ResolutionScale, S::BenchmarkSpeed,
                                          S::Looping};
// Fixed settings cannot be requested, but allows_value accepts them, so log_settings still prints
// their values.
constexpr std::array<S, 4> kNrcFixed{S::ShadowQuality, S::ReflectionQuality, S::GiQuality, S::NrcQuality};
constexpr std::array<S, 6> kUpscalingAdjustable{S::Upscaler,       S::UpscalerQuality,  S::WindowMode,
                                                S::BenchmarkSpeed, S::TargetResolution, S::Looping};
constexpr std::array<S, 6> kUpscalingFixed{S::RenderResolution,  S::ResolutionScale, S::ShadowQuality,
                                           S::ReflectionQuality, S::GiQuality,       S::IcQuality};
constexpr std::array<S, 1> kUpscalingMarked{S::Upscaler};
// Looping is in neither list of the demo kinds: a request for it is refused, and the loop count
// that defaults() may set does not appear in the log.
constexpr std::array<S, 11> kDemoFixed{S::RenderResolution, S::ResolutionScale, S::ShadowQuality, S::ReflectionQuality,
                                       S::GiQuality,        S::IcQuality,       S::Upscaler,      S::UpscalerQuality,
                                       S::TargetResolution, S::WindowMode,      S::BenchmarkSpeed};

constexpr std::array<Score, 6> kRayTracingScores{Score::RayTracing,    Score::AccelerationStructureBuilds,
                                                 Score::Rasterization, Score::Compute,
                                                 Score::Driver,        Score::Energy};
constexpr std::array<Score, 5> kPathTracingScores{Score::RayTracing, Score::AccelerationStructureBuilds, Score::Compute,
                                                  Score::Driver, Score::Energy};
constexpr std::array<Score, 4> kWorkGraphScores{Score::AccelerationStructureBuilds, Score::Workgraphs, Score::Driver,
                                                Score::Energy};
constexpr std::array<Score, 1> kNrcScores{Score::Nrc};
constexpr std::array<Score, 3> kUpscalingScores{Score::UpscalerImageQuality1, Score::UpscalerImageQuality2,
                                                Score::UpscalerPerformance};
constexpr std::array<Score, 2> kImageQualityScores{Score::UpscalerImageQuality1, Score::UpscalerImageQuality2};

const std::array<BenchmarkRestriction, 1> kWorkGraphRestrictions{
    ResolutionLimit{"WorkGraph rendering cannot exceed 4K render resolution", {3840, 2160}}};
// The restriction holds a view of kDemoUpscalers, not a copy, so that array has to have static
// storage.
const std::array<BenchmarkRestriction, 1> kDemoRestrictions{std::span<const UpscalerKind>(kDemoUpscalers)};

// Gives the enumerators an order to compare by. for_kind and defaults depend on the demo kinds
// standing at the end of the enumeration, with the image-quality one last.
constexpr unsigned kind_value(BenchmarkKind kind) { return static_cast<unsigned>(kind); }

// Saturating float to u32: negative or NaN gives 0, too large the maximum.
std::uint32_t saturate_u32(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
    return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Multiplies in single precision before widening, in the same way as scaled_resolution in
// run_parameters.cpp; both must round alike for the checked size to equal that function's result.
// 2560x1440 at 0.67 gives 1715x964, as fractions are cut off.
Resolution scaled(Resolution resolution, float scale) {
  return {saturate_u32(static_cast<double>(static_cast<float>(resolution.width) * scale)),
          saturate_u32(static_cast<double>(static_cast<float>(resolution.height) * scale))};
}

template <typename List, typename T>
bool contains(const List& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The separator depends on whether text has been written yet, so the list neither starts nor ends
// with a comma.
std::string joined_upscalers(std::span<const UpscalerKind> upscalers) {
  std::string text;
  for (const auto upscaler : upscalers) text += fmt::format("{}{}", text.empty() ? "" : ", ", display_text(upscaler));
  return text;
}

// Applies one requested value, checking it against the definition.
class SettingResolver {
 public:
  // Only a reference to the definition is stored, so the definition must outlive the resolver, as
  // it does within resolve_values.
  SettingResolver(const BenchmarkDefinition& definition, PlatformKind platform)
      : definition_(definition), platform_(platform) {}

  template <typename T, typename Target>
  std::optional<BenchmarkConfigError> take(SettingKind setting, const std::optional<T>& requested, Target& target) {
    // No request means no check: the default in target stays, even for a setting this kind does
    // not let the user change.
    if (!requested) return std::nullopt;
    // Tested before the availability toggle, so a setting that is both inapplicable and switched
    // off is reported as inapplicable.
    if (!definition_.is_adjustable(setting, platform_)) {
      return config_error::InapplicableSetting{std::string(display_name(setting)), std::string(definition_.name)};
    }
    if (!setting_available(static_cast<std::uint8_t>(setting)))
      return config_error::DisabledSetting{std::string(display_name(setting))};
    // Written only after both checks have passed, so a refused value leaves its target as it was.
    target = *requested;
    return std::nullopt;
  }

 private:
  const BenchmarkDefinition& definition_;
  PlatformKind platform_;
};

// Judges the kind alone, before any setting is looked at: first the device's capabilities, then
// whether the kind is offered, then whether one of its upscalers exists. The order decides which
// reason is reported when several apply.
std::optional<BenchmarkConfigError> check_kind(const BenchmarkDefinition& definition, const DeviceContext& device) {
  const std::string name(definition.name);
  if (!supports_kind(definition.kind, device.capabilities)) {
    // Where build_refusal has a more exact reason it replaces the general missing-capability
    // error.
    if (auto refusal = build_refusal(definition.kind, device.capabilities)) return *refusal;
    return config_error::UnsupportedCapability{name};
  }
  // An empty callback means that no kind is held back.
  if (device.kind_offered && !device.kind_offered(definition.kind)) return config_error::UnsupportedCapability{name};
  if (definition.has_upscaler_quality()) {
    const auto allowed = definition.allowed_upscalers();
    // One supported upscaler is enough here; whether the one finally chosen is supported is tested
    // at the end of resolve_settings.
    const bool any = std::any_of(allowed.begin(), allowed.end(),
                                 [&](UpscalerKind upscaler) { return device.upscalers[engine_index(upscaler)]; });
    if (!any) return config_error::NoUpscalerAvailable{name};
  }
  return std::nullopt;
}

// Lays the requested values over the defaults in v. On an error v may already hold the values of
// earlier steps, so the caller must drop it, as resolve_settings does.
std::optional<BenchmarkConfigError> resolve_values(const RequestedSettings& r, const BenchmarkDefinition& definition,
                                                   PlatformKind platform, SettingDefaults& v) {
  SettingResolver resolver(definition, platform);
  // Kind and quality are requested as one pair but stored in two fields, so they are gathered here
  // and written back once every step has passed. Without a request the pair carries the defaults
  // through unchanged.
  std::pair<UpscalerKind, std::uint8_t> upscaler{v.upscaler, v.upscaler_quality};
  // The resolution order: the looping count comes last.
  const std::array<std::function<std::optional<BenchmarkConfigError>()>, 17> steps{
      [&] { return resolver.take(S::WindowMode, r.window_mode, v.window_mode); },
      [&] { return resolver.take(S::RenderResolution, r.render_resolution, v.render_resolution); },
      [&] { return resolver.take(S::ResolutionScale, r.render_resolution_scale, v.render_resolution_scale); },
      [&] { return resolver.take(S::BenchmarkSpeed, r.benchmark_speed, v.benchmark_speed); },
      [&] { return resolver.take(S::Preset, r.preset, v.preset); },
      [&] { return resolver.take(S::ShadowQuality, r.shadow_quality, v.quality.shadow); },
      [&] { return resolver.take(S::ReflectionQuality, r.reflection_quality, v.quality.reflection); },
      [&] { return resolver.take(S::GiQuality, r.gi_quality, v.quality.gi); },
      [&] { return resolver.take(S::IcQuality, r.ic_quality, v.quality.ic); },
      [&] { return resolver.take(S::SamplesPerPixel, r.path_tracer_spp, v.quality.spp); },
      [&] { return resolver.take(S::Bounces, r.path_tracer_bounces, v.quality.bounces); },
      [&] { return resolver.take(S::NrcQuality, r.nrc_quality, v.quality.nrc); },
      [&] { return resolver.take(S::OpacityMicromap, r.opacity_micromaps, v.opacity_micromaps); },
      [&] {
        return resolver.take(S::ShaderExecutionReordering, r.shader_execution_reordering,
                             v.shader_execution_reordering);
      },
      // Named as the upscaler: a command line that gave no quality asked for one.
      [&] { return resolver.take(S::Upscaler, r.upscaler, upscaler); },
      [&] { return resolver.take(S::TargetResolution, r.target_resolution, v.target_resolution); },
      [&] { return resolver.take(S::Looping, r.looping, v.looping); },
  };
  // The steps are callables so that each runs only when its turn comes; the first error ends the
  // loop, and the array order thus decides which of several bad options is reported.
  for (const auto& step : steps) {
    if (auto error = step()) return error;
  }
  v.upscaler = upscaler.first;
  v.upscaler_quality = upscaler.second;
  return std::nullopt;
}

// The frame's render targets and per-pixel buffers grow by about 500 bytes a
// pixel (measured on lavapipe, whose device memory is the process's, from
// 320x180 to 1920x1080); rounded up, as the estimate must not let a size
// through that cannot be drawn.
constexpr std::uint64_t kFrameBytesPerPixel = 512;

// A size whose targets the device's memory cannot hold is refused before the
// run allocates them (a device that states no memory is not checked), with the
// largest size of the same shape that fits.
std::optional<BenchmarkConfigError> check_target_memory(const SettingDefaults& v,
                                                        const DeviceCapabilities& capabilities) {
  const std::uint64_t memory = capabilities.total_dedicated_vram;
  const Resolution render = scaled(v.render_resolution, v.render_resolution_scale);
  // Widened to 64 bits before multiplying, since larger sizes pass the 32-bit range: 4096x2160
  // already needs about 4.5 billion bytes. 2560x1440 needs 1800 MiB.
  const std::uint64_t needed = std::uint64_t{render.width} * render.height * kFrameBytesPerPixel;
  if (memory == 0 || needed <= memory) return std::nullopt;
  // Memory grows with the area, so each side shrinks by the square root of the ratio. With 450 MiB
  // for the 1800 MiB of 2560x1440 the ratio is a quarter, the factor one half, and the suggested
  // size 1280x720.
  const double shrink = std::sqrt(static_cast<double>(memory) / static_cast<double>(needed));
  return config_error::ResolutionExceedsLimit{
      fmt::format("The render targets of --render-resolution need more than the device's {} MiB of memory",
                  memory >> 20),
      render.width, render.height, static_cast<std::uint32_t>(render.width * shrink),
      static_cast<std::uint32_t>(render.height * shrink)};
}

// Runs on the finished values, so defaults are checked as strictly as requests. The general size
// range comes first, then the definition's own restrictions in their order.
std::optional<BenchmarkConfigError> check_constraints(const BenchmarkDefinition& definition, const SettingDefaults& v) {
  // Whatever gave the base (the command line, a kiosk, the defaults), the
  // render targets are made at the scaled size, which the device must be able
  // to create.
  constexpr std::uint32_t min_side = orsane_commandline::kMinRenderDimension;
  constexpr std::uint32_t max_side = orsane_commandline::kMaxRenderDimension;
  const Resolution scaled_render = scaled(v.render_resolution, v.render_resolution_scale);
  // Tests each side separately after scaling: a base size within the range can still be refused
  // because its scale takes one side out of it.
  if (scaled_render.width < min_side || scaled_render.height < min_side || scaled_render.width > max_side ||
      scaled_render.height > max_side) {
    return config_error::ResolutionExceedsLimit{
        fmt::format("The scaled render resolution must be from {} to {} per side", min_side, max_side),
        scaled_render.width, scaled_render.height, max_side, max_side};
  }
  // A restriction is either a size limit or a list of allowed upscalers. Another alternative in
  // the variant would make the std::get in the else branch throw, so it needs a branch of its own.
  for (const auto& restriction : definition.restrictions) {
    if (const auto* limit = std::get_if<ResolutionLimit>(&restriction)) {
      const Resolution render = scaled(v.render_resolution, v.render_resolution_scale);
      if (render.width > limit->max.width || render.height > limit->max.height) {
        return config_error::ResolutionExceedsLimit{std::string(limit->reason), render.width, render.height,
                                                    limit->max.width, limit->max.height};
      }
    } else {
      const auto allowed = std::get<std::span<const UpscalerKind>>(restriction);
      // This is where a requested upscaler outside the kind's list is refused; resolve_values does
      // not compare it with the list.
      if (!contains(allowed, v.upscaler)) {
        return config_error::ConstraintViolation{std::string(display_text(v.upscaler)), std::string(definition.name),
                                                 joined_upscalers(allowed)};
      }
    }
  }
  return std::nullopt;
}

// Kinds with the mode in their name get that mode. The cache and upscaling kinds prefer the
// pipeline form where the device has it, and the demo kinds fall to the default, which is inline.
RenderMode render_mode(BenchmarkKind kind, const DeviceCapabilities& capabilities) {
  switch (kind) {
    case BenchmarkKind::RayTracingPipeline:
    case BenchmarkKind::PathTracingPipeline: return RenderMode::Pipeline;
    case BenchmarkKind::PathTracingWorkGraph: return RenderMode::WorkGraph;
    case BenchmarkKind::Nrc:
    case BenchmarkKind::Upscaling:
      return capabilities.supports_pipeline_ray_tracing ? RenderMode::Pipeline : RenderMode::Inline;
    default: return RenderMode::Inline;
  }
}

}  // namespace

// The device reports support separately for the two ways of tracing. Only the two inline kinds
// read the inline flag; the others read the pipeline flag.
bool device_has_opacity_micromaps(BenchmarkKind kind, const DeviceCapabilities& capabilities) {
  const bool inline_kind = kind == BenchmarkKind::RayTracingInline || kind == BenchmarkKind::PathTracingInline;
  return inline_kind ? capabilities.supports_inline_opacity_micromaps
                     : capabilities.supports_pipeline_opacity_micromaps;
}

// This lookup and the four below index their table without a bounds check, so the argument must be
// a declared enumerator.
std::string_view display_name(SettingKind kind) { return kSettings[static_cast<std::size_t>(kind)].display_name; }
std::string_view setting_key(SettingKind kind) { return kSettings[static_cast<std::size_t>(kind)].key; }
std::string_view display_text(UpscalerKind kind) { return kUpscalers[static_cast<std::size_t>(kind)].display_text; }
std::size_t engine_index(UpscalerKind kind) { return kUpscalers[static_cast<std::size_t>(kind)].engine_index; }
std::uint8_t default_quality(UpscalerKind kind) { return kUpscalers[static_cast<std::size_t>(kind)].default_quality; }

DeviceClass setting_defaults::device_class() { return device_class(platform_kind()); }

DeviceClass setting_defaults::device_class(PlatformKind platform) {
  // With the tier toggle off a handheld counts as a desktop and so gets preset 2. Its resolution
  // does not change, because for_device takes that from the platform rather than from this class.
  if (platform == PlatformKind::Handheld && !toggles::kPlatformDefaultTier.get()) return DeviceClass::Desktop;
  // Cast by number, so the two enumerations must list their values in the same order.
  return static_cast<DeviceClass>(platform);
}

// Presets 0, 1 and 2 are Medium, High and Ultra. Any other index gives nullopt, which callers take
// as "keep the values you have". The blocks are filled by position, so a change to the field order
// of QualityBlock has to be repeated here.
std::optional<QualityBlock> quality_preset(std::uint8_t preset) {
  using Q = GraphicsQuality;
  switch (preset) {
    case 0:
      return QualityBlock{Q::Medium, Q::Medium,         Q::Medium, Q::Medium, PathTracerBounces::Two,
                          Q::Medium, PathTracerSpp::One};
    case 1:
      return QualityBlock{Q::High, Q::High, Q::High, Q::High, PathTracerBounces::Three, Q::High, PathTracerSpp::One};
    case 2:
      return QualityBlock{Q::Ultra, Q::Ultra,          Q::Ultra, Q::Ultra, PathTracerBounces::Eight,
                          Q::Ultra, PathTracerSpp::Two};
    default: return std::nullopt;
  }
}

// Builds the definition anew on each call from the static tables. Lists that a case does not
// assign keep their initial state, and a kind with nothing in its adjustable list has each setting
// request refused.
BenchmarkDefinition BenchmarkDefinition::for_kind(BenchmarkKind kind) {
  // A number past the last enumerator is treated as inline ray tracing. A kind added after the
  // image-quality demo would be caught by this test too, unless the bound moves with it.
  if (kind_value(kind) > kind_value(BenchmarkKind::UpscalingBrenholdImageQuality))
    kind = BenchmarkKind::RayTracingInline;
  BenchmarkDefinition d;
  d.kind = kind;
  d.name = orsane_commandline::definition_name(kind);
  switch (kind) {
    case BenchmarkKind::RayTracingInline:
    case BenchmarkKind::RayTracingPipeline:
      d.adjustable = kRayTracingAdjustable;
      d.scores = kRayTracingScores;
      break;
    case BenchmarkKind::PathTracingInline:
      d.adjustable = kPathTracingInlineAdjustable;
      d.scores = kPathTracingScores;
      break;
    case BenchmarkKind::PathTracingPipeline:
      d.adjustable = kPathTracingPipelineAdjustable;
      d.scores = kPathTracingScores;
      break;
    case BenchmarkKind::PathTracingWorkGraph:
      d.adjustable = kWorkGraphAdjustable;
      d.scores = kWorkGraphScores;
      d.restrictions = kWorkGraphRestrictions;
      break;
    case BenchmarkKind::Nrc:
      d.adjustable = kNrcAdjustable;
      d.fixed = kNrcFixed;
      d.scores = kNrcScores;
      break;
    case BenchmarkKind::Upscaling:
      d.adjustable = kUpscalingAdjustable;
      d.fixed = kUpscalingFixed;
      d.marked = kUpscalingMarked;
      d.scores = kUpscalingScores;
      break;
    // No adjustable list is set for the demo kinds, so their values come entirely from defaults()
    // and the adjustments for the device.
    case BenchmarkKind::UpscalingBrenholdToggleMode:
    case BenchmarkKind::UpscalingBrenholdBackToBack:
    case BenchmarkKind::UpscalingBrenholdPowerEfficiency:
      d.fixed = kDemoFixed;
      d.restrictions = kDemoRestrictions;
      break;
    case BenchmarkKind::UpscalingBrenholdImageQuality:
      d.fixed = kDemoFixed;
      d.scores = kImageQualityScores;
      d.restrictions = kDemoRestrictions;
      break;
  }
  return d;
}

// Tells whether a setting has a meaning for this kind, on any platform. Whether the user may
// change it is a narrower question, answered by is_adjustable.
bool BenchmarkDefinition::allows_value(SettingKind setting) const {
  return contains(adjustable, setting) || contains(fixed, setting);
}

// The kind's list is the upper bound, and the platform can only take away from it: a handheld
// loses the window mode, and a phone the render resolution and its scale as well.
bool BenchmarkDefinition::is_adjustable(SettingKind setting, PlatformKind platform) const {
  if (!contains(adjustable, setting)) return false;
  switch (platform) {
    case PlatformKind::Desktop: return true;
    case PlatformKind::Handheld: return setting != S::WindowMode;
    case PlatformKind::Phone:
      return setting != S::WindowMode && setting != S::RenderResolution && setting != S::ResolutionScale;
  }
  return true;
}

// Upscaler lists are passed over, so nullopt means that the kind has no size limit, not that it is
// unrestricted.
std::optional<ResolutionLimit> BenchmarkDefinition::first_constraint() const {
  for (const auto& restriction : restrictions) {
    if (const auto* limit = std::get_if<ResolutionLimit>(&restriction)) return *limit;
  }
  return std::nullopt;
}

// The returned view points into the static arrays and not into the definition, so it stays valid
// after a temporary definition is gone. Kinds without an upscaler restriction get the default
// list.
std::span<const UpscalerKind> BenchmarkDefinition::allowed_upscalers() const {
  for (const auto& restriction : restrictions) {
    if (const auto* allowed = std::get_if<std::span<const UpscalerKind>>(&restriction)) return *allowed;
  }
  return kDefaultAllowedUpscalers;
}

SettingDefaults BenchmarkDefinition::defaults() const {
  SettingDefaults defaults = SettingDefaults::for_device();
  // Compares by position: kinds declared before the first demo kind keep the plain device
  // defaults, and all from there on get the fixed demo values below.
  if (kind_value(kind) < kind_value(BenchmarkKind::UpscalingBrenholdToggleMode)) return defaults;
  defaults.upscaler = UpscalerKind::Nss;
  // On the three-step NSS scale, 2 is the highest level, "Quality". Upscaler and quality have to
  // change together because the index has no meaning without its scale.
  defaults.upscaler_quality = 2;
  defaults.target_resolution = toggles::kKvfDemoTargetResolution.get();
  defaults.benchmark_speed =
      kind == BenchmarkKind::UpscalingBrenholdImageQuality ? BenchmarkSpeed::Four : BenchmarkSpeed::Two;
  // Only the back-to-back and power-efficiency demos change the looping count; the other two keep
  // the device default.
  if (kind == BenchmarkKind::UpscalingBrenholdBackToBack || kind == BenchmarkKind::UpscalingBrenholdPowerEfficiency)
    defaults.looping = 2;
  return defaults;
}

SettingDefaults SettingDefaults::for_device() { return for_device(setting_defaults::device_class(), platform_kind()); }

// Two separate choices: the class decides the quality levels and the preset, the platform decides
// the render resolution. They can differ, as for a handheld that counts as a desktop.
SettingDefaults SettingDefaults::for_device(DeviceClass device_class, PlatformKind platform) {
  using Q = GraphicsQuality;
  SettingDefaults d;
  switch (device_class) {
    case DeviceClass::Desktop:
      d.quality = *quality_preset(2);
      d.preset = 2;
      break;
    case DeviceClass::Phone:
      d.quality = *quality_preset(0);
      d.preset = 0;
      break;
    case DeviceClass::Handheld:
      // This mixture equals none of the three blocks of quality_preset, which is why the preset is
      // marked as custom below.
      d.quality =
          QualityBlock{Q::High, Q::High, Q::Medium, Q::Medium, PathTracerBounces::Two, Q::Medium, PathTracerSpp::One};
      d.preset = kCustomPreset;
      break;
  }
  switch (platform) {
    case PlatformKind::Desktop: d.render_resolution = {2560, 1440}; break;
    case PlatformKind::Phone: d.render_resolution = {1170, 540}; break;
    case PlatformKind::Handheld: d.render_resolution = {1280, 720}; break;
  }
  return d;
}

// Adapts default values to the kind and the device without raising an error. It has to run before
// the requested values are laid over them: a default that cannot be met is quietly lowered, while
// a request that cannot be met should reach the checks and be refused.
void SettingDefaults::apply_definition_limits(const BenchmarkDefinition& definition,
                                              const DeviceCapabilities& capabilities) {
  // Only On is turned into Unavailable; a switch that is Off stays Off even on a device without
  // the feature.
  if (opacity_micromaps == SettingSwitch::On && (!setting_available(static_cast<std::uint8_t>(S::OpacityMicromap)) ||
                                                 !device_has_opacity_micromaps(definition.kind, capabilities)))
    opacity_micromaps = SettingSwitch::Unavailable;
  if (shader_execution_reordering == SettingSwitch::On &&
      (!setting_available(static_cast<std::uint8_t>(S::ShaderExecutionReordering)) ||
       !capabilities.supports_shader_execution_reordering))
    shader_execution_reordering = SettingSwitch::Unavailable;
  const auto limit = definition.first_constraint();
  if (!limit) return;
  // The limit applies to the scaled size, but the correction goes to the base size, so the scale
  // itself is kept. With a limit of 3840x2160 and a scale of 1, a base of 5120x2880 gives a ratio
  // of 0.75 and ends at 3840x2160.
  const Resolution render = scaled(render_resolution, render_resolution_scale);
  if (render.width <= limit->max.width && render.height <= limit->max.height) return;
  const double width_ratio = static_cast<double>(limit->max.width) / render.width;
  const double height_ratio = static_cast<double>(limit->max.height) / render.height;
  // Zero divided by zero gives NaN, with which std::min has no meaningful order; the width ratio
  // is used alone then. Otherwise the smaller ratio brings both sides within the limit.
  const double ratio = std::isnan(height_ratio) ? width_ratio : std::min(width_ratio, height_ratio);
  render_resolution = {saturate_u32(render_resolution.width * ratio), saturate_u32(render_resolution.height * ratio)};
}

namespace {

// Replaces an upscaler the definition does not allow or the device lacks by
// the first supported allowed one, with its default quality; false when the
// definition takes no upscaler or the one chosen stays.
bool take_supported_upscaler(SettingDefaults& values, const BenchmarkDefinition& definition,
                             const std::function<bool(UpscalerKind)>& supported) {
  if (!definition.has_upscaler_quality()) return false;
  const auto allowed = definition.allowed_upscalers();
  // The list is asked first, so the support callback is not called for an upscaler the kind rules
  // out anyway.
  if (contains(allowed, values.upscaler) && supported(values.upscaler)) return false;
  const auto first_supported = std::find_if(allowed.begin(), allowed.end(), supported);
  // If the device supports none of them, the first allowed one is taken all the same, so the
  // result is in the list even when it cannot run.
  values.upscaler = first_supported != allowed.end() ? *first_supported : allowed.front();
  // The old index belongs to the scale of the old upscaler: XeSS level 4, for example, does not
  // exist on a scale of four levels.
  values.upscaler_quality = default_quality(values.upscaler);
  return true;
}

}  // namespace

void SettingDefaults::choose_upscaler(const BenchmarkDefinition& definition, const UpscalerSupport& support) {
  choose_upscaler_with(definition, [&](UpscalerKind kind) { return support[engine_index(kind)]; });
}

void SettingDefaults::choose_upscaler_with(const BenchmarkDefinition& definition,
                                           const std::function<bool(UpscalerKind)>& supported) {
  const UpscalerKind wanted = upscaler;
  // A replacement can end with the same upscaler, namely when the first allowed one was chosen and
  // none is supported. Comparing with the earlier choice keeps the log from announcing a fallback
  // to itself.
  if (!take_supported_upscaler(*this, definition, supported) || upscaler == wanted) return;
  TAVIK_WARN("orsane::benchmark_config::setting_defaults",
             "Upscaler {} is unavailable (unsupported or not allowed for this benchmark); falling back to {}. "
             "Results reflect {}, NOT {}.",
             display_text(wanted), display_text(upscaler), display_text(upscaler), display_text(wanted));
}

// Makes the same choice as choose_upscaler but logs nothing, for callers that only need a starting
// value.
void SettingDefaults::preselect_upscaler(const BenchmarkDefinition& definition, const UpscalerSupport& support) {
  (void)take_supported_upscaler(*this, definition, [&](UpscalerKind kind) { return support[engine_index(kind)]; });
}

// Takes the defaults by value, so the caller's own copy keeps its resolution, switches and
// upscaler.
std::pair<UpscalerKind, std::uint8_t> chosen_upscaler_defaults(SettingDefaults defaults,
                                                               const BenchmarkDefinition& definition,
                                                               const DeviceCapabilities& capabilities,
                                                               const UpscalerSupport& support) {
  defaults.apply_definition_limits(definition, capabilities);
  defaults.choose_upscaler(definition, support);
  return {defaults.upscaler, defaults.upscaler_quality};
}

// The steps build on one another: the kind is judged first, then defaults are made and trimmed, a
// preset fills the quality block, single requests overwrite it, and only the finished values are
// checked. Moving a check ahead of resolve_values would test the defaults instead of what the run
// will use.
std::expected<RunSettings, BenchmarkConfigError> resolve_settings(const RequestedSettings& request,
                                                                  const DeviceContext& device) {
  const BenchmarkDefinition definition = BenchmarkDefinition::for_kind(request.kind);
  if (auto error = check_kind(definition, device)) return std::unexpected(std::move(*error));

  SettingDefaults values = definition.defaults();
  values.apply_definition_limits(definition, device.capabilities);
  // Only a default upscaler is exchanged for a supported one. A requested one is left alone, so
  // that it is refused below rather than swapped.
  if (!request.upscaler) values.choose_upscaler(definition, device.upscalers);
  if (definition.is_adjustable(S::Preset, device.platform) && request.preset) {
    // Goes in before resolve_values so that a single quality request wins over the preset: Ultra
    // together with a Medium shadow request gives Ultra with Medium shadows. The preset number
    // itself is stored by resolve_values, which also refuses it where it is not adjustable.
    if (auto block = quality_preset(*request.preset)) values.quality = *block;
  }
  if (auto error = resolve_values(request, definition, device.platform, values))
    return std::unexpected(std::move(*error));
  if (auto error = check_constraints(definition, values)) return std::unexpected(std::move(*error));
  // Comes after check_constraints, so the size is already known to be within the general range and
  // the kind's own limit.
  if (auto error = check_target_memory(values, device.capabilities)) return std::unexpected(std::move(*error));

  // Looks at the request and not at the values: a default of On has already become Unavailable
  // where the feature is missing, so only an explicit On can fail here. Off and no request pass on
  // every device.
  if (request.opacity_micromaps == SettingSwitch::On &&
      (!setting_available(static_cast<std::uint8_t>(S::OpacityMicromap)) ||
       !device_has_opacity_micromaps(definition.kind, device.capabilities)))
    return std::unexpected(config_error::UnsupportedOpacityMicromaps{});
  if (request.shader_execution_reordering == SettingSwitch::On &&
      !device.capabilities.supports_shader_execution_reordering)
    return std::unexpected(config_error::UnsupportedShaderExecutionReordering{});
  // Support is looked up by engine slot, and for the final choice, whether it was requested or a
  // default.
  if (definition.has_upscaler_quality() && !device.upscalers[engine_index(values.upscaler)])
    return std::unexpected(config_error::UnsupportedUpscaler{std::string(display_text(values.upscaler))});

  RunSettings settings;
  settings.kind = definition.kind;
  settings.run_type = request.run_type;
  const bool path_tracing = definition.kind == BenchmarkKind::PathTracingInline ||
                            definition.kind == BenchmarkKind::PathTracingPipeline ||
                            definition.kind == BenchmarkKind::PathTracingWorkGraph;
  // The three path-tracing kinds are listed by name; the cache, upscaling and demo kinds all count
  // as ray tracing.
  settings.renderer = path_tracing ? RendererKind::PathTracing : RendererKind::RayTracing;
  settings.mode = render_mode(definition.kind, device.capabilities);
  settings.values = values;
  return settings;
}

bool supports_kind(BenchmarkKind kind, const DeviceCapabilities& capabilities) {
  // The cache's cooperative-matrix kernels are a need of their own, which the
  // ray-tracing check toggle does not waive.
  if (kind == BenchmarkKind::Nrc && !tavik_nrc_config::nrc_matrix_support(capabilities)) return false;
  // With the toggle off, the device's ray-tracing and work-graph flags are not consulted and the
  // kind counts as supported.
  if (!tavik_render_backend_api_types::kRayTracingEnabled.get()) return true;
  switch (kind) {
    case BenchmarkKind::RayTracingInline:
    case BenchmarkKind::PathTracingInline: return capabilities.supports_inline_ray_tracing;
    case BenchmarkKind::RayTracingPipeline:
    case BenchmarkKind::PathTracingPipeline: return capabilities.supports_pipeline_ray_tracing;
    case BenchmarkKind::PathTracingWorkGraph: return capabilities.supports_work_graphs;
    // Kinds that are not tied to one way of tracing need either of the two.
    default: return capabilities.supports_inline_ray_tracing || capabilities.supports_pipeline_ray_tracing;
  }
}

// Explains a refusal that supports_kind has already made and is no check by itself: nullopt only
// means that there is no more exact reason to give.
std::optional<BenchmarkConfigError> build_refusal(BenchmarkKind kind, const DeviceCapabilities& capabilities) {
  // The Vulkan back end reports no work graphs on any device, and this build
  // renders through Vulkan only (its shader database holds SPIR-V alone).
  if (kind == BenchmarkKind::PathTracingWorkGraph && !capabilities.supports_work_graphs) {
    return config_error::UnavailableInBuild{std::string(BenchmarkDefinition::for_kind(kind).name), "work graphs"};
  }
  return std::nullopt;
}

namespace {

// The text is picked by enumerator value, so GraphicsQuality has to keep the order Medium, High,
// Ultra.
std::string_view quality_text(GraphicsQuality quality) {
  constexpr std::array<std::string_view, 3> kTexts{"Medium", "High", "Ultra"};
  return kTexts[static_cast<std::size_t>(quality)];
}

}  // namespace

// The same index means different things on different scales, and FSR 1 runs downwards: 0 is its
// best level but the lowest one elsewhere. An index past the end gives an empty text, as 3 does
// for NSS.
std::string_view upscaler_quality_text(UpscalerKind upscaler, std::uint8_t quality) {
  constexpr std::array<std::string_view, 4> kFourLevels{"Ultra Performance", "Performance", "Balanced", "Quality"};
  constexpr std::array<std::string_view, 4> kFsr1{"Ultra Quality", "Quality", "Balanced", "Performance"};
  constexpr std::array<std::string_view, 6> kXess{"Ultra Performance", "Performance",   "Balanced",
                                                  "Quality",           "Ultra Quality", "Ultra Quality+"};
  constexpr std::array<std::string_view, 3> kNss{"Performance", "Balanced", "Quality"};
  const auto pick = [quality](std::span<const std::string_view> scale) {
    return quality < scale.size() ? scale[quality] : std::string_view();
  };
  switch (upscaler) {
    case UpscalerKind::Fsr1: return pick(kFsr1);
    case UpscalerKind::Xess: return pick(kXess);
    case UpscalerKind::Nss: return pick(kNss);
    default: return pick(kFourLevels);
  }
}

// Words a value for log_settings. An empty result means that there is nothing to show, either
// because the index lies outside its label table or because a switch is unavailable.
std::string value_text(SettingKind setting, const SettingDefaults& v) {
  constexpr std::array<std::string_view, 3> kSpeeds{"1x", "2x", "4x"};
  constexpr std::array<std::string_view, 4> kPresets{"Medium", "High", "Ultra", "Custom"};
  constexpr std::array<std::string_view, 6> kSamples{"1", "2", "4", "8", "16", "24"};
  constexpr std::array<std::string_view, 3> kBounces{"2", "3", "8"};
  // The blank first label belongs to the unavailable state; it makes log_settings leave the line
  // out instead of printing "Off" for a feature the device lacks.
  constexpr std::array<std::string_view, 3> kSwitches{"", "Off", "On"};
  constexpr std::array<std::string_view, 5> kTargets{"720p", "900p", "1080p", "1440p", "1170x540"};
  const auto at = [](auto& texts, auto value) {
    const auto index = static_cast<std::size_t>(value);
    return index < texts.size() ? std::string(texts[index]) : std::string();
  };
  switch (setting) {
    case S::WindowMode: return v.window_mode == WindowMode::Windowed ? "Windowed" : "Fullscreen";
    case S::RenderResolution: return fmt::format("{}x{}", v.render_resolution.width, v.render_resolution.height);
    case S::ResolutionScale: return fmt::format("{}", v.render_resolution_scale);
    case S::BenchmarkSpeed: return at(kSpeeds, v.benchmark_speed);
    case S::Looping: return fmt::format("{}", v.looping);
    case S::Preset: return at(kPresets, v.preset);
    case S::ShadowQuality: return std::string(quality_text(v.quality.shadow));
    case S::ReflectionQuality: return std::string(quality_text(v.quality.reflection));
    case S::GiQuality: return std::string(quality_text(v.quality.gi));
    case S::IcQuality: return std::string(quality_text(v.quality.ic));
    case S::SamplesPerPixel: return at(kSamples, v.quality.spp);
    case S::Bounces: return at(kBounces, v.quality.bounces);
    case S::NrcQuality: return std::string(quality_text(v.quality.nrc));
    case S::OpacityMicromap: return at(kSwitches, v.opacity_micromaps);
    case S::ShaderExecutionReordering: return at(kSwitches, v.shader_execution_reordering);
    case S::Upscaler: return std::string(display_text(v.upscaler));
    case S::UpscalerQuality: return std::string(upscaler_quality_text(v.upscaler, v.upscaler_quality));
    case S::TargetResolution: return at(kTargets, v.target_resolution);
  }
  return {};
}

// The counterpart of value_text for stored runs, where many fields are optional. A field the
// record lacks gives nullopt instead of a default, and the labels differ in places: an unavailable
// switch is spelled out, and targets are written as full sizes.
std::optional<std::string> record_value_text(SettingKind setting, const orsane_highscore_api::BenchmarkRunInfo& run) {
  constexpr std::array<std::string_view, 3> kSpeeds{"1x", "2x", "4x"};
  constexpr std::array<std::string_view, 6> kSamples{"1", "2", "4", "8", "16", "24"};
  constexpr std::array<std::string_view, 3> kBounces{"2", "3", "8"};
  constexpr std::array<std::string_view, 3> kAvailability{"Unavailable", "Off", "On"};
  constexpr std::array<std::string_view, 5> kTargets{"1280x720", "1600x900", "1920x1080", "2560x1440", "1170x540"};
  const auto at = [](const auto& texts, auto value) -> std::optional<std::string> {
    const auto index = static_cast<std::size_t>(value);
    if (index >= texts.size()) return std::nullopt;
    return std::string(texts[index]);
  };
  const auto& graphics = run.graphics;
  switch (setting) {
    case S::WindowMode:
      if (!run.window_mode) return std::nullopt;
      return *run.window_mode == WindowMode::Windowed ? "Windowed" : "Fullscreen";
    case S::RenderResolution:
      if (!run.render_resolution) return std::nullopt;
      return fmt::format("{}x{}", run.render_resolution->first, run.render_resolution->second);
    case S::ResolutionScale:
      if (!run.render_resolution_scale) return std::nullopt;
      // Shown with one decimal, so a scale of 0.67 reads "0.7x"; value_text prints the scale
      // without this rounding.
      return fmt::format("{:.1f}x", *run.render_resolution_scale);
    case S::BenchmarkSpeed:
      if (!run.benchmark_speed) return std::nullopt;
      return at(kSpeeds, *run.benchmark_speed);
    case S::Looping:
    // No text is made for these two, whatever the run used.
    case S::Preset: return std::nullopt;
    case S::ShadowQuality: return std::string(quality_text(graphics.shadow_quality));
    case S::ReflectionQuality: return std::string(quality_text(graphics.reflection_quality));
    case S::GiQuality: return std::string(quality_text(graphics.gi_quality));
    case S::IcQuality: return std::string(quality_text(graphics.ic_quality));
    case S::SamplesPerPixel: return at(kSamples, graphics.path_tracer_spp);
    case S::Bounces: return at(kBounces, graphics.path_tracer_bounces);
    case S::NrcQuality: return std::string(quality_text(graphics.nrc_quality));
    case S::OpacityMicromap:
      if (!run.opacity_micromaps) return std::nullopt;
      return at(kAvailability, *run.opacity_micromaps);
    case S::ShaderExecutionReordering:
      if (!run.shader_execution_reordering) return std::nullopt;
      return at(kAvailability, *run.shader_execution_reordering);
    case S::Upscaler:
      if (!run.upscaler_quality) return std::nullopt;
      return std::string(display_text(run.upscaler_quality->kind()));
    case S::UpscalerQuality: {
      if (!run.upscaler_quality) return std::nullopt;
      const std::string_view text =
          upscaler_quality_text(run.upscaler_quality->kind(), run.upscaler_quality->quality_index());
      // A stored index that does not fit its upscaler's scale is treated like a missing one.
      if (text.empty()) return std::nullopt;
      return std::string(text);
    }
    case S::TargetResolution:
      if (!run.upscaling_target_resolution) return std::nullopt;
      return at(kTargets, *run.upscaling_target_resolution);
  }
  return std::nullopt;
}

void log_settings(const RunSettings& settings) {
  constexpr std::string_view kTarget = "orsane::settings";
  // The name and the list of settings follow the effective kind, while renderer, mode and values
  // are taken from the settings as they were resolved.
  const BenchmarkKind kind = effective_kind(settings);
  TAVIK_INFO(kTarget, "Benchmark: {}", orsane_commandline::display_name(kind));
  TAVIK_INFO(kTarget, "Renderer: {}", settings.renderer == RendererKind::RayTracing ? "RayTracing" : "PathTracing");
  constexpr std::array<std::string_view, 3> kModes{"Inline", "Pipeline", "WorkGraph"};
  TAVIK_INFO(kTarget, "Mode: {}", kModes[static_cast<std::size_t>(settings.mode)]);
  TAVIK_INFO(kTarget, "Kind: {}", settings.run_type == RunKind::Official ? "Official" : "Custom");
  const BenchmarkDefinition definition = BenchmarkDefinition::for_kind(kind);
  // Goes through the settings by number, so the log keeps the order of kSettings whatever the
  // order in the definition's lists.
  for (std::size_t i = 0; i < kSettingKindCount; ++i) {
    const auto setting = static_cast<SettingKind>(i);
    if (!definition.allows_value(setting)) continue;
    const std::string text = value_text(setting, settings.values);
    if (!text.empty()) TAVIK_INFO(kTarget, "{}: {}", display_name(setting), text);
  }
}

// Runs the same test that opens resolve_settings, so a kind can be refused with the same reason
// before any settings have been chosen.
std::optional<BenchmarkConfigError> kind_refusal(BenchmarkKind kind, const DeviceContext& device) {
  return check_kind(BenchmarkDefinition::for_kind(kind), device);
}

BenchmarkKind effective_kind(const RunSettings& settings) { return active_kind(settings.kind); }

// Empty for kinds that take no upscaler, although values.upscaler holds a default for them too;
// read the pair through here to avoid taking that default for a real choice.
std::optional<std::pair<UpscalerKind, std::uint8_t>> effective_upscaler(const RunSettings& settings) {
  if (!BenchmarkDefinition::for_kind(settings.kind).has_upscaler_quality()) return std::nullopt;
  return std::pair{settings.values.upscaler, settings.values.upscaler_quality};
}

}  // namespace orsane_core
