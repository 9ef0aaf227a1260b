/*
 * Translates a parsed run command into a RequestedSettings, in which options that were not given
 * stay unset, and hands it to resolve_settings to be checked against the device. The benchmark
 * kind is settled first, because it decides whether the current window mode may be passed along.
 * An official run adds at most an upscaler, while a custom run copies its options over. Errors
 * travel back as values, and the stages after a failed one do not run.
 */
#include "orsane_core/run_request.hpp"

#include <fmt/format.h>

#include "tavik_foundation/log.hpp"

namespace orsane_core {
namespace {

namespace cl = orsane_commandline;

constexpr std::string_view kRunRequestLogTarget = "orsane::commandline";

// An explicit benchmark wins, and the two older options are then ignored without a warning. If
// only one of those is given, the other is filled in: a mode alone means ray tracing, a renderer
// alone means inline. With none of the three the run is inline ray tracing.
std::expected<BenchmarkKind, BenchmarkConfigError> requested_kind(const cl::SharedRunParameters& shared) {
  if (shared.benchmark) return *shared.benchmark;
  if (!shared.renderer && !shared.mode) return BenchmarkKind::RayTracingInline;
  TAVIK_WARN(kRunRequestLogTarget, "--renderer and --mode are deprecated, use --benchmark instead.");
  const auto mode = shared.mode.value_or(cl::BenchmarkMode::Inline);
  // An empty optional compares unequal to a value, which is how a missing renderer gets past this
  // block to the ray-tracing kinds.
  if (shared.renderer == cl::BenchmarkRenderer::PathTracing) {
    switch (mode) {
      case cl::BenchmarkMode::Inline: return BenchmarkKind::PathTracingInline;
      case cl::BenchmarkMode::Pipeline: return BenchmarkKind::PathTracingPipeline;
      case cl::BenchmarkMode::WorkGraph: return BenchmarkKind::PathTracingWorkGraph;
    }
  }
  switch (mode) {
    case cl::BenchmarkMode::Inline: return BenchmarkKind::RayTracingInline;
    case cl::BenchmarkMode::Pipeline: return BenchmarkKind::RayTracingPipeline;
    // Ray tracing has no work-graph kind, so this pair leaves the switch for the error below.
    case cl::BenchmarkMode::WorkGraph: break;
  }
  return std::unexpected(config_error::InvalidCombination{"RayTracing", "WorkGraph"});
}

std::string_view upscaler_identifier(UpscalerKind upscaler) {
  switch (upscaler) {
    case UpscalerKind::Fsr4: return "fsr4";
    case UpscalerKind::Fsr3: return "fsr3";
    case UpscalerKind::Fsr2: return "fsr2";
    case UpscalerKind::Xess: return "xess";
    default: return "";
  }
}

// The upscaler with the quality of its own family's option, or the mismatch
// error naming the first other quality option given.
std::expected<std::pair<UpscalerKind, std::uint8_t>, BenchmarkConfigError> requested_upscaler(
    const cl::CustomRunCommand& custom) {
  // Dereferenced without a test: the caller must know that an upscaler was given, as
  // requested_settings does.
  const UpscalerKind upscaler = *custom.upscaler;
  const bool xess = upscaler == UpscalerKind::Xess;
  const auto own = xess ? (custom.upscaler_quality_xess
                               ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*custom.upscaler_quality_xess))
                               : std::nullopt)
                        : (custom.upscaler_quality_fsr
                               ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*custom.upscaler_quality_fsr))
                               : std::nullopt);
  // A matching quality ends the search, so options of other families are reported only when the
  // upscaler's own one is absent.
  if (own) return std::pair{upscaler, *own};
  // The order decides which option the error names when several are given: for fsr3 the NSS option
  // is named before the XeSS one.
  const std::array<std::pair<bool, std::string_view>, 3> others{{
      {custom.upscaler_quality_dlss.has_value(), "--upscaler-quality-dlss"},
      {custom.upscaler_quality_nss.has_value(), "--upscaler-quality-nss"},
      {xess ? custom.upscaler_quality_fsr.has_value() : custom.upscaler_quality_xess.has_value(),
       xess ? "--upscaler-quality-fsr" : "--upscaler-quality-xess"},
  }};
  for (const auto& [given, option] : others) {
    if (given) {
      return std::unexpected(config_error::InvalidUpscalerQuality{
          fmt::format("{} cannot be used with --upscaler {}", option, upscaler_identifier(upscaler))});
    }
  }
  return std::pair{upscaler, default_quality(upscaler)};
}

}  // namespace

std::expected<RequestedSettings, BenchmarkConfigError> requested_settings(const cl::RunCommand& command,
                                                                          WindowMode current_window_mode,
                                                                          [[maybe_unused]] bool window_fixed,
                                                                          PlatformKind platform) {
  auto kind = requested_kind(command.shared());
  if (!kind) return std::unexpected(std::move(kind.error()));
  RequestedSettings request;
  request.kind = *kind;
  // The run keeps the window as it is, but only a kind that lets the user
  // choose the window mode on this platform may be asked for one (any other
  // kind would refuse the request). Where a kind may choose, Windowed is
  // available too, so a window fixed on the command line ends the same way.
  const auto definition = BenchmarkDefinition::for_kind(*kind);
  if (definition.is_adjustable(SettingKind::WindowMode, platform)) request.window_mode = current_window_mode;
  request.run_type = command.is_official() ? RunKind::Official : RunKind::Custom;

  if (const auto* official = std::get_if<cl::OfficialRunCommand>(&command.command)) {
    // Quality travels together with the upscaler because the scales differ between families; an
    // official run gets the default of the one it names.
    if (official->upscaler) request.upscaler = std::pair{*official->upscaler, default_quality(*official->upscaler)};
    // Everything else stays unset, so the definition's defaults fill the rest of an official run.
    return request;
  }
  const auto& custom = std::get<cl::CustomRunCommand>(command.command);
  if (custom.base_render_resolution) {
    // The parser takes exactly two values.
    const auto& values = *custom.base_render_resolution;
    request.render_resolution = Resolution{values.at(0), values.at(1)};
  }
  request.render_resolution_scale = custom.resolution_scale;
  request.benchmark_speed = custom.speed;
  if (custom.preset) request.preset = static_cast<std::uint8_t>(*custom.preset);
  request.opacity_micromaps = custom.opacity_micromaps;
  request.shader_execution_reordering = custom.shader_execution_reordering;
  if (custom.upscaler) {
    auto upscaler = requested_upscaler(custom);
    if (!upscaler) return std::unexpected(std::move(upscaler.error()));
    request.upscaler = *upscaler;
  }
  request.target_resolution = custom.target_resolution;
  request.looping = custom.looping;
  return request;
}

std::expected<RunSettings, BenchmarkConfigError> resolve_run_command(const cl::RunCommand& command,
                                                                     WindowMode current_window_mode, bool window_fixed,
                                                                     const DeviceContext& device) {
  auto request = requested_settings(command, current_window_mode, window_fixed, device.platform);
  if (!request) return std::unexpected(std::move(request.error()));
  // Up to here the values are only collected; availability, limits and memory are judged in
  // resolve_settings.
  return resolve_settings(*request, device);
}

}  // namespace orsane_core
