/*
 * Carries one benchmark run's choices from the run settings to the renderer's toggles and to the
 * record that describes the run. `from_run` copies the chosen values, `apply_to_toggles` writes
 * them, and `run_info` fills the record from the same object without writing a toggle. Applying
 * works in layers, a later one overwriting an earlier one: first the preset of the benchmark kind,
 * then the settings its definition lists, last the fixed values of the demo kinds. A toggle that
 * no layer writes keeps the value it had before.
 */
#include "orsane_benchmark_settings/benchmark_settings.hpp"

#include <algorithm>
#include <vector>

#include "orsane_benchmark_settings/renderer_toggles.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_feature_toggles/values_file.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_nrc/toggles.hpp"
#include "tavik_ray_traced_reflections/toggles.hpp"
#include "tavik_ray_traced_shadows/toggles.hpp"
#include "tavik_ray_traced_transmission/transmission.hpp"
#include "tavik_visibility_buffer/toggles.hpp"
#include "tavik_water_renderer/toggles.hpp"

namespace orsane_benchmark_settings {
namespace {

using orsane_core::SettingKind;
using tavik_hybrid_renderer::GlobalIlluminationBackingCache;

// The neural radiance cache's configuration; its component declares it and
// reads the built-in preset with the fused network path named here.
constexpr std::string_view kNrcConfig = "8a4480590b9d7155";
constexpr std::array<std::string_view, 3> kNrcExecutionModes{"scalar", "cooperative-vectors", "cooperative-matrix"};

// Relies on the enum's order: `UpscalingBrenholdToggleMode` and every kind with a higher value
// count as demo kinds, so a new kind added after it becomes one too.
bool is_demo_kind(BenchmarkKind kind) {
  return static_cast<std::uint8_t>(kind) >= static_cast<std::uint8_t>(BenchmarkKind::UpscalingBrenholdToggleMode);
}

// The two setting lists of the kind's definition, joined and in ascending order.
std::vector<SettingKind> offered_settings(BenchmarkKind kind) {
  const orsane_core::BenchmarkDefinition definition = orsane_core::BenchmarkDefinition::for_kind(kind);
  std::vector<SettingKind> settings(definition.adjustable.begin(), definition.adjustable.end());
  settings.insert(settings.end(), definition.fixed.begin(), definition.fixed.end());
  // Sorting makes the order of application follow the enum, whichever list a setting came from. A
  // setting found in both lists stays in twice and is applied twice with the same value.
  std::sort(settings.begin(), settings.end());
  return settings;
}

// The toggle takes a nested text: byte 1 writes "{high: {execution-mode: cooperative-vectors}}",
// and a byte above 2 takes the last mode.
void apply_nrc_quality(GraphicsQuality quality) {
  const std::string_view mode = kNrcExecutionModes[std::min<std::size_t>(static_cast<std::uint8_t>(quality), 2)];
  write_toggle_by_id(kNrcConfig, "{high: {execution-mode: " + std::string(mode) + "}}");
}

// The upscaling demo runs with these whatever the user chose.
void apply_demo_values() {
  tavik_ray_traced_shadows::kHalfResolution.set(false);
  tavik_ray_traced_reflections::kQualityTuning.set(0.4f);
  renderer_toggles::kProceduralMeshes.set(false);
  tavik_hybrid_renderer::kBackingCache.set(GlobalIlluminationBackingCache::Disabled);
  tavik_hybrid_renderer::kGlobalIllumination.set(false);
  tavik_ray_traced_reflections::kForceOpaqueRays.set(true);
  tavik_ray_traced_shadows::kForceOpaqueRays.set(true);
  tavik_ray_traced_reflections::kQualityTuningCount.set(6u);
}

// The index is checked before the cast, since a cast alone would accept an index without an
// enumerator: `Fsr4` with index 3 gives a quality, with 4 none. The limit differs by family, 5 for
// `Xess` and 2 for `Nss`. A kind byte outside the enum matches no case and reaches the empty
// result at the end.
std::optional<orsane_highscore_api::UpscalerQuality> upscaler_quality_of(UpscalerKind kind, std::uint8_t index) {
  using namespace orsane_highscore_api;
  switch (kind) {
    case UpscalerKind::Fsr4:
    case UpscalerKind::Fsr3:
    case UpscalerKind::Fsr2:
      if (index > 3) return std::nullopt;
      return UpscalerQuality::fsr(kind, static_cast<FsrQuality>(index));
    case UpscalerKind::Fsr1:
      if (index > 3) return std::nullopt;
      return UpscalerQuality::fsr1(static_cast<Fsr1Quality>(index));
    case UpscalerKind::Xess:
      if (index > 5) return std::nullopt;
      return UpscalerQuality::xess(static_cast<XessQuality>(index));
    case UpscalerKind::Nss:
      if (index > 2) return std::nullopt;
      return UpscalerQuality::nss(static_cast<NssQuality>(index));
    case UpscalerKind::DlssF:
    case UpscalerKind::DlssK:
    case UpscalerKind::DlssM:
    case UpscalerKind::DlssL:
      if (index > 3) return std::nullopt;
      return UpscalerQuality::dlss(kind, static_cast<DlssQuality>(index));
  }
  return std::nullopt;
}

orsane_highscore_api::RendererKind renderer_of(BenchmarkKind kind) {
  // Kinds not listed, `Nrc` and the upscaling kinds among them, are reported as ray tracing.
  switch (kind) {
    case BenchmarkKind::PathTracingInline:
    case BenchmarkKind::PathTracingPipeline:
    case BenchmarkKind::PathTracingWorkGraph: return orsane_highscore_api::RendererKind::PathTracing;
    default: return orsane_highscore_api::RendererKind::RayTracing;
  }
}

}  // namespace

// Two values do not follow `on`: the separate water targets are switched on either way, and the
// clipmap cache is chosen either way unless "dev.yaml" names a cache.
void use_inline_ray_queries(bool on) {
  tavik_ray_traced_reflections::kTraceWithRayQuery.set(on);
  tavik_global_illumination::kTraceWithRayQuery.set(on);
  tavik_ray_traced_shadows::kTraceWithRayQuery.set(on);
  tavik_ray_traced_transmission::kTraceWithRayQuery.set(on);
  tavik_visibility_buffer::kSeparateWaterTargets.set(true);
  tavik_water_renderer::kTraceWithRayQuery.set(on);
  // A backing cache that "dev.yaml" chooses stays, as its other values prevail
  // over the presets: that is how the hash grid and the neural cache are tried
  // on these kinds.
  if (!tavik_feature_toggles::load_dev_yaml().contains(std::string(tavik_hybrid_renderer::kBackingCache->id()))) {
    tavik_hybrid_renderer::kBackingCache.set(GlobalIlluminationBackingCache::Clipmap);
  }
  tavik_global_illumination::kClipmapTraceWithRayQuery.set(on);
}

// The three path-tracing kinds return without writing the ray-query toggles, so these keep what an
// earlier run or a panel left in them. For `Nrc` and the kinds under `default`, every mode except
// `Pipeline` means ray queries.
void apply_kind_preset(BenchmarkKind kind, RenderMode mode) {
  switch (kind) {
    case BenchmarkKind::RayTracingInline: use_inline_ray_queries(true); return;
    case BenchmarkKind::RayTracingPipeline: use_inline_ray_queries(false); return;
    case BenchmarkKind::PathTracingInline:
    case BenchmarkKind::PathTracingPipeline:
    case BenchmarkKind::PathTracingWorkGraph:
      tavik_visibility_buffer::kSeparateWaterTargets.set(false);
      // These kinds trace with the hash-grid cache; a value in "dev.yaml"
      // wins, which is how the neural cache is tried on them.
      if (!tavik_feature_toggles::load_dev_yaml().contains(std::string(renderer_toggles::kNrcEnabled->id()))) {
        renderer_toggles::kNrcEnabled.set(false);
      }
      return;
    case BenchmarkKind::Nrc:
      use_inline_ray_queries(mode != RenderMode::Pipeline);
      renderer_toggles::kNrcScalar.set(0.1f);
      tavik_nrc::kStandaloneNrcMaxTrainingBounces.set(3u);
      // Must come after `use_inline_ray_queries`, which may just have chosen the clipmap. This
      // write is unconditional, so it also replaces a cache named in "dev.yaml".
      tavik_hybrid_renderer::kBackingCache.set(GlobalIlluminationBackingCache::Nrc);
      return;
    default: use_inline_ray_queries(mode != RenderMode::Pipeline); return;
  }
}

BenchmarkSettings BenchmarkSettings::from_run(const orsane_core::RunSettings& run) {
  const orsane_core::SettingDefaults& v = run.values;
  BenchmarkSettings settings;
  settings.kind = run.kind;
  settings.mode = run.mode;
  settings.run_type = run.run_type;
  settings.window_mode = v.window_mode;
  settings.render_resolution = v.render_resolution;
  settings.render_resolution_scale = v.render_resolution_scale;
  settings.benchmark_speed = v.benchmark_speed;
  // The list is positional, so its order must match the members of the graphics block; swapping
  // two qualities of the same type would compile unnoticed.
  settings.graphics = {v.quality.shadow, v.quality.reflection, v.quality.gi, v.quality.ic,
                       v.quality.spp,    v.quality.bounces,    v.quality.nrc};
  settings.nrc_quality = v.quality.nrc;
  settings.opacity_micromaps = v.opacity_micromaps;
  settings.shader_execution_reordering = v.shader_execution_reordering;
  settings.upscaler = v.upscaler;
  settings.upscaler_quality = v.upscaler_quality;
  settings.upscaling_target_resolution = v.target_resolution;
  return settings;
}

void BenchmarkSettings::apply_to_toggles(std::vector<WindowRequest>& requests) const {
  apply_kind_preset(kind, mode);
  for (const SettingKind setting : offered_settings(kind)) {
    switch (setting) {
      case SettingKind::WindowMode: apply_window_mode(window_mode == WindowMode::Fullscreen, requests); break;
      case SettingKind::BenchmarkSpeed: apply_benchmark_speed(benchmark_speed); break;
      case SettingKind::ShadowQuality: apply_shadow_quality(graphics.shadow_quality); break;
      case SettingKind::ReflectionQuality: apply_reflection_quality(graphics.reflection_quality); break;
      case SettingKind::GiQuality: apply_gi_quality(graphics.gi_quality); break;
      case SettingKind::IcQuality: apply_ic_quality(graphics.ic_quality); break;
      case SettingKind::SamplesPerPixel: apply_path_tracer_spp(graphics.path_tracer_spp); break;
      case SettingKind::Bounces: apply_path_tracer_bounces(graphics.path_tracer_bounces); break;
      case SettingKind::NrcQuality:
        // Without a value the toggle keeps its current configuration.
        if (nrc_quality) apply_nrc_quality(*nrc_quality);
        break;
      // A listed setting without a case above is no error; no toggle is written for it here.
      default: break;
    }
  }
  // Has to stay last for the fixed values to win: a medium reflection quality has just written a
  // tuning of 0.96, which the demo replaces with 0.4.
  if (is_demo_kind(kind)) apply_demo_values();
}

// The record describes `active_kind(kind)`, not the stored kind, and the renderer, the definition
// and the variant follow from it. In the record `kind` holds the run type and `variant` the
// benchmark kind. An override replaces the resolution but leaves the resolution scale as stored.
orsane_highscore_api::BenchmarkRunInfo BenchmarkSettings::run_info(
    std::optional<std::string> upscaler_version, std::optional<Resolution> render_resolution_override) const {
  const BenchmarkKind effective = orsane_core::active_kind(kind);
  const orsane_core::BenchmarkDefinition definition = orsane_core::BenchmarkDefinition::for_kind(effective);
  orsane_highscore_api::BenchmarkRunInfo info;
  info.graphics = graphics;
  if (nrc_quality) info.graphics.nrc_quality = *nrc_quality;
  info.renderer = renderer_of(effective);
  info.mode = mode;
  info.kind = run_type;
  info.variant = effective;
  info.window_mode = window_mode;
  const Resolution resolution = render_resolution_override.value_or(render_resolution);
  info.render_resolution = std::pair{resolution.width, resolution.height};
  info.render_resolution_scale = render_resolution_scale;
  info.benchmark_speed = benchmark_speed;
  info.opacity_micromaps = opacity_micromaps;
  info.shader_execution_reordering = shader_execution_reordering;
  // A version passed for a kind without an upscaler quality is dropped. For a kind with one, the
  // quality can still stay empty, when the index is out of range for the upscaler.
  if (definition.has_upscaler_quality()) {
    info.upscaler_quality = upscaler_quality_of(upscaler, upscaler_quality);
    info.upscaler_version = std::move(upscaler_version);
  }
  // Relies on the enum's order: kinds from `Upscaling` upward carry a target resolution.
  if (static_cast<std::uint8_t>(effective) >= static_cast<std::uint8_t>(BenchmarkKind::Upscaling)) {
    info.upscaling_target_resolution = upscaling_target_resolution;
  }
  return info;
}

// A platform byte outside the enum leaves the switch too and gets the desktop size.
Resolution default_render_resolution(PlatformKind platform) {
  switch (platform) {
    case PlatformKind::Phone: return {1170, 540};
    case PlatformKind::Handheld: return {1280, 720};
    case PlatformKind::Desktop: break;
  }
  return {2560, 1440};
}

Resolution default_render_resolution() { return default_render_resolution(orsane_core::platform_kind()); }

}  // namespace orsane_benchmark_settings
