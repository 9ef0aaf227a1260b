#pragma once
// Whether a benchmark can be offered on the chosen adapter, and the reason
// when not; and the small derived values the screens read (panel spacing,
// the hover text of a power plot point, the demo comparison summary).
// Pure functions of their arguments and toggles; safe from any thread.

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orsane_core/benchmark_config_error.hpp"
#include "orsane_core/run_settings.hpp"
#include "tavik_render_backend_api_types/vendor.hpp"

namespace orsane_core {

enum class BackendKind : std::uint8_t { Vulkan, Dx12, Metal, None };

// What the availability check needs of the adapter.
struct AdapterFacts {
  tavik_render_backend_api_types::Vendor vendor =
      tavik_render_backend_api_types::Vendor::named(tavik_render_backend_api_types::Vendor::Kind::LLVMpipe);
  BackendKind backend = BackendKind::Vulkan;
  DeviceCapabilities capabilities;
  // The device offers a cooperative-matrix configuration the neural radiance cache uses.
  bool nrc_matrix_support = false;
  // The process runs under a Windows compatibility layer (never on Linux).
  bool compatibility_layer = false;
};

// Availability flags per upscaler slot: FSR 1 0, FSR 2 1, FSR 3 2, FSR 4 3,
// XeSS 4, DLSS 5, NSS 6.
using UpscalerSlots = std::array<bool, 7>;

// Whether the kind is offered at all: kinds 0 to 4 always, NRC and upscaling
// by their own toggles, the four demo kinds by the demo toggle.
bool kind_offered(BenchmarkKind kind);

// The kinds the benchmark-options screen lists, in value order: in photo mode
// the offered kinds below upscaling; otherwise, while the demo toggle is on,
// only the demo kinds, else every offered kind.
std::vector<BenchmarkKind> selection_kinds(bool photo_mode);
// The kinds the history screen's picker lists: every offered kind.
std::vector<BenchmarkKind> history_kinds();

std::expected<void, BenchmarkConfigError> benchmark_available(BenchmarkKind kind, const AdapterFacts& adapter,
                                                              const UpscalerSlots& slots);

// 5 in the compact interface, else 20.
float panel_spacing();

// "Power: 12.50W\nTime: 1.25s\nFrame: 75". Seconds must not be negative.
std::string power_point_label(double seconds, double watts);

// The demo comparison line: signed percentage with one decimal, "% ", the
// translated label; green when not negative, orange otherwise. `label` is the
// translation of "demo_results.fps_gain" or "demo_results.power_saved".
struct DemoSummary {
  std::string text;
  std::array<std::uint8_t, 3> colour{};
  friend bool operator==(const DemoSummary&, const DemoSummary&) = default;
};
enum class DemoComparison : std::uint8_t { FrameRateGain, PowerSaved };
// None when a value is missing or the native value is not positive (the screen shows "N/A").
std::optional<DemoSummary> demo_summary(std::optional<double> native, std::optional<double> upscaled,
                                        DemoComparison comparison, std::string_view label);

}  // namespace orsane_core
