/*
 * Decides which benchmarks are listed and which may run on a given adapter, and formats a few
 * measured figures for display. The list builders and the run check share the feature toggles
 * through kind_offered(). Only benchmark_available() also looks at the adapter and the upscaler
 * slots, so a listed kind can still be refused, and it returns the first reason it finds.
 */
#include "orsane_core/availability.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "orsane_core/run_settings.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_render_backend_api_types/toggles.hpp"

namespace orsane_core {
namespace {

using Vendor = tavik_render_backend_api_types::Vendor;

// Availability slot of each upscaler kind.
std::size_t slot(UpscalerKind kind) {
  // The results index UpscalerSlots, so they must match the order in which the slots are filled.
  // Kinds without a case share slot 5.
  switch (kind) {
    case UpscalerKind::Fsr4: return 3;
    case UpscalerKind::Fsr3: return 2;
    case UpscalerKind::Fsr2: return 1;
    case UpscalerKind::Fsr1: return 0;
    case UpscalerKind::Xess: return 4;
    case UpscalerKind::Nss: return 6;
    default: return 5;
  }
}

}  // namespace

bool kind_offered(BenchmarkKind kind) {
  switch (kind) {
    case BenchmarkKind::Nrc: return toggles::kNrcBenchmark.get();
    case BenchmarkKind::Upscaling: return toggles::kUpscalerSettings.get();
    case BenchmarkKind::UpscalingBrenholdToggleMode:
    case BenchmarkKind::UpscalingBrenholdBackToBack:
    case BenchmarkKind::UpscalingBrenholdPowerEfficiency:
    case BenchmarkKind::UpscalingBrenholdImageQuality: return toggles::kKvfDemo.get();
    default: return true;
  }
}

namespace {

// The requirement code of a kind's definition: its ray-tracing needs.
bool meets_requirement(BenchmarkKind kind, const AdapterFacts& adapter) {
  const auto& caps = adapter.capabilities;
  // Tested before the ray-tracing toggle, so Nrc needs matrix support even with ray tracing
  // switched off.
  if (kind == BenchmarkKind::Nrc && !adapter.nrc_matrix_support) return false;
  if (!tavik_render_backend_api_types::kRayTracingEnabled.get()) return true;
  switch (kind) {
    case BenchmarkKind::RayTracingInline:
    case BenchmarkKind::PathTracingInline: return caps.supports_inline_ray_tracing;
    case BenchmarkKind::RayTracingPipeline:
    case BenchmarkKind::PathTracingPipeline: return caps.supports_pipeline_ray_tracing;
    case BenchmarkKind::PathTracingWorkGraph: return caps.supports_work_graphs;
    // The remaining kinds, Nrc included, accept either way of tracing rays.
    default: return caps.supports_inline_ray_tracing || caps.supports_pipeline_ray_tracing;
  }
}

}  // namespace

std::expected<void, BenchmarkConfigError> benchmark_available(BenchmarkKind kind, const AdapterFacts& adapter,
                                                              const UpscalerSlots& slots) {
  const auto definition = BenchmarkDefinition::for_kind(kind);
  const auto unsupported = [&] {
    return std::unexpected(BenchmarkConfigError(config_error::UnsupportedCapability{std::string(definition.name)}));
  };
  // On Intel adapters this kind passes only on Dx12 without a compatibility layer, whatever the
  // capabilities report.
  if (kind == BenchmarkKind::RayTracingPipeline && adapter.vendor.kind() == Vendor::Kind::Intel &&
      (adapter.backend != BackendKind::Dx12 || adapter.compatibility_layer))
    return unsupported();
  if (!kind_offered(kind)) return unsupported();
  if (!meets_requirement(kind, adapter)) {
    // A refusal from build_refusal() takes precedence over the general error, which serves as the
    // fallback.
    if (auto refusal = build_refusal(kind, adapter.capabilities)) return std::unexpected(std::move(*refusal));
    return unsupported();
  }
  if (definition.has_upscaler_quality()) {
    const auto allowed = definition.allowed_upscalers();
    // One available upscaler is enough. An empty allowed list makes none_of true and so refuses
    // the benchmark.
    if (std::none_of(allowed.begin(), allowed.end(), [&](UpscalerKind upscaler) { return slots[slot(upscaler)]; }))
      return std::unexpected(BenchmarkConfigError(config_error::NoUpscalerAvailable{std::string(definition.name)}));
  }
  return {};
}

std::vector<BenchmarkKind> selection_kinds(bool photo_mode) {
  std::vector<BenchmarkKind> kinds;
  for (const auto kind : orsane_commandline::kAllBenchmarkKinds) {
    if (!kind_offered(kind)) continue;
    const auto value = static_cast<unsigned>(BenchmarkDefinition::for_kind(kind).kind);
    // Groups as photo_mode ? (value >= 6) : (demo toggle && value < 7). Photo mode keeps 0 to 5;
    // otherwise the toggle keeps 7 and above. A value of 6 is therefore listed only outside photo
    // mode with the toggle off.
    if (photo_mode ? value >= 6 : toggles::kKvfDemo.get() && value < 7) continue;
    kinds.push_back(kind);
  }
  return kinds;
}

std::vector<BenchmarkKind> history_kinds() {
  std::vector<BenchmarkKind> kinds;
  // Neither photo mode nor the 6 and 7 limits apply here, so the result contains whatever
  // selection_kinds() would list under the same toggles.
  for (const auto kind : orsane_commandline::kAllBenchmarkKinds) {
    if (kind_offered(kind)) kinds.push_back(kind);
  }
  return kinds;
}

float panel_spacing() { return compact_interface() ? 5.0f : 20.0f; }

std::string power_point_label(double seconds, double watts) {
  TAVIK_ASSERT(seconds >= 0.0, "a power sample at {} s", seconds);
  // Counts whole frames at 60 per second: 1.99 s gives 119.4 and so frame 119. The cap keeps the
  // later cast to 32 bits in range, since converting a larger double would be undefined.
  const double frame =
      std::min(std::floor(seconds * 60.0), static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
  return fmt::format("Power: {:.2f}W\nTime: {:.2f}s\nFrame: {}", watts, seconds, static_cast<std::uint32_t>(frame));
}

std::optional<DemoSummary> demo_summary(std::optional<double> native, std::optional<double> upscaled,
                                        DemoComparison comparison, std::string_view label) {
  // Written as !(x > 0) so that a NaN native value is rejected along with zero and negative ones
  // before the division.
  if (!native || !upscaled || !(*native > 0.0)) return std::nullopt;
  const double ratio = *upscaled / *native;
  // Positive means better in both cases: 60 to 90 as a frame rate gain gives +50.0%, while 200 to
  // 150 in the other comparison gives +25.0%.
  const double percent = comparison == DemoComparison::FrameRateGain ? (ratio - 1.0) * 100.0 : (1.0 - ratio) * 100.0;
  DemoSummary summary;
  summary.text = fmt::format("{:+.1f}% {}", percent, label);
  summary.colour =
      percent >= 0.0 ? std::array<std::uint8_t, 3>{0x94, 0xC1, 0x91} : std::array<std::uint8_t, 3>{0xFD, 0x66, 0x3A};
  return summary;
}

}  // namespace orsane_core
