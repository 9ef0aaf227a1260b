/*
 * Turns the settings of a challenge into the settings of a benchmark run. The benchmark kind is
 * settled first, because its definition decides which of the challenge's values may enter the
 * request. The request then goes to `resolve_settings` together with the device. A failure in
 * either step comes back as the returned error, and no partial settings are handed out.
 */
#include "orsane_frame/challenge_run.hpp"

namespace orsane_frame {

using orsane_core::BenchmarkConfigError;
using orsane_core::BenchmarkKind;
using orsane_core::SettingKind;
using orsane_highscore_api::RendererKind;
using orsane_highscore_api::RenderMode;

namespace {

// An explicit variant wins over renderer and mode. Without one, path tracing has a kind for each
// of the three modes, while any other renderer has one only for Inline and Pipeline, so WorkGraph
// leaves the second switch and reaches the error.
std::expected<BenchmarkKind, BenchmarkConfigError> challenge_kind(const orsane_highscore_api::ChallengeSettings& c) {
  if (c.variant) return *c.variant;
  if (c.renderer == RendererKind::PathTracing) {
    switch (c.mode) {
      case RenderMode::Inline: return BenchmarkKind::PathTracingInline;
      case RenderMode::Pipeline: return BenchmarkKind::PathTracingPipeline;
      case RenderMode::WorkGraph: return BenchmarkKind::PathTracingWorkGraph;
    }
  }
  switch (c.mode) {
    case RenderMode::Inline: return BenchmarkKind::RayTracingInline;
    case RenderMode::Pipeline: return BenchmarkKind::RayTracingPipeline;
    case RenderMode::WorkGraph: break;
  }
  return std::unexpected(orsane_core::config_error::InvalidCombination{"RayTracing", "WorkGraph"});
}

}  // namespace

std::expected<orsane_core::RequestedSettings, BenchmarkConfigError> challenge_request(
    const orsane_highscore_api::ChallengeSettings& c, orsane_core::PlatformKind platform) {
  const auto kind = challenge_kind(c);
  if (!kind) return std::unexpected(kind.error());
  const auto definition = orsane_core::BenchmarkDefinition::for_kind(*kind);
  orsane_core::RequestedSettings request;
  request.kind = *kind;
  request.run_type = c.kind;
  // An official run is the kind's defaults, whoever asks for it.
  if (c.kind == orsane_highscore_api::RunKind::Official) return request;
  // A setting the kind does not let the user change is left to the kind, as
  // a run of it would have it whoever asked.
  const auto ask = [&](SettingKind setting, auto& field, auto value) {
    // A skipped field keeps what the default-constructed request holds. The skip is silent: the
    // caller gets no error for a value that was not taken over.
    if (definition.is_adjustable(setting, platform)) field = value;
  };
  ask(SettingKind::RenderResolution, request.render_resolution,
      orsane_core::Resolution{c.render_resolution.first, c.render_resolution.second});
  ask(SettingKind::ResolutionScale, request.render_resolution_scale, c.render_resolution_scale);
  ask(SettingKind::BenchmarkSpeed, request.benchmark_speed, c.benchmark_speed);
  ask(SettingKind::ShadowQuality, request.shadow_quality, c.graphics.shadow_quality);
  ask(SettingKind::ReflectionQuality, request.reflection_quality, c.graphics.reflection_quality);
  ask(SettingKind::GiQuality, request.gi_quality, c.graphics.gi_quality);
  ask(SettingKind::IcQuality, request.ic_quality, c.graphics.ic_quality);
  ask(SettingKind::SamplesPerPixel, request.path_tracer_spp, c.graphics.path_tracer_spp);
  ask(SettingKind::Bounces, request.path_tracer_bounces, c.graphics.path_tracer_bounces);
  ask(SettingKind::NrcQuality, request.nrc_quality, c.graphics.nrc_quality);
  // Where the preset is adjustable, the custom one is asked for whatever the individual values
  // above are.
  ask(SettingKind::Preset, request.preset, orsane_core::kCustomPreset);
  return request;
}

std::expected<orsane_core::RunSettings, BenchmarkConfigError> challenge_run_settings(
    const orsane_highscore_api::ChallengeSettings& challenge, const orsane_core::DeviceContext& device) {
  // The platform comes from the same device that resolves the request, so both steps judge the
  // settings for one platform.
  auto request = challenge_request(challenge, device.platform);
  if (!request) return std::unexpected(std::move(request.error()));
  return orsane_core::resolve_settings(*request, device);
}

}  // namespace orsane_frame
