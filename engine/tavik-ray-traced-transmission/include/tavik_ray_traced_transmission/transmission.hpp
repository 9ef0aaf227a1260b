#pragma once
// The CPU side of the ray-traced transmission through water: its toggles,
// the half-resolution extent and dispatch it traces at, the tracing form the
// device allows, and the constant records its kernel reads, laid out exactly
// as the GPU reads them. Render thread, but for the toggles, which are
// process-wide.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_render_backend_api/device.hpp"

namespace tavik_interface {
class ExtendedContext;
}

namespace tavik_ray_traced_transmission {

using tavik_feature_toggles::FeatureToggle;

inline constexpr std::string_view kLogTarget = "tavik_ray_traced_transmission";

// Trace with inline ray queries from a compute kernel instead of a ray-tracing
// pipeline; the device's capabilities may override it.
extern constinit const FeatureToggle<bool> kTraceWithRayQuery;  // 3ac1655a3279593c, true
// Depth below which water at the shore clamps its reflection, in world units.
extern constinit const FeatureToggle<float> kShoreReflectionClampDepth;  // 2caae2dfe0b0bb91, 0.01

inline constexpr std::string_view kPassName = "Raytrace Transmission";
inline constexpr std::string_view kInlinePipeline = "transmission-ray-tracing-inline";
inline constexpr std::string_view kRayTracingPipeline = "transmission-ray-tracing-pipeline";
inline constexpr std::array<std::string_view, 2> kPipelineNames{kInlinePipeline, kRayTracingPipeline};
inline constexpr std::string_view kTransmittanceName = "Transmittance Buffer - RGB:Color - 2";
inline constexpr std::string_view kWaterHitName = "Water hitT";

// Two ray types: ray generation, then a miss and a hit group for each.
inline constexpr std::uint32_t kSbtRayGenerationGroup = 0;
inline constexpr std::array<std::uint32_t, 2> kSbtMissGroups{1, 3};
inline constexpr std::array<std::uint32_t, 2> kSbtHitGroups{2, 4};

using Extent = std::array<std::uint32_t, 2>;

struct TransmissionFrameConstants {
  std::array<std::byte, 528> camera_constants{};  // CameraGpuConstants::to_bytes
  Extent full{};
  std::uint32_t frame_value = 0;
};
static_assert(sizeof(TransmissionFrameConstants) == 540);

struct TransmissionConstants {
  std::uint32_t frame_value = 0;
  std::array<float, 3> transmittance_color{};
  float transmittance_at_distance = 0.0F;
  float shore_reflection_clamp_depth = 0.0F;
};
static_assert(sizeof(TransmissionConstants) == 24);

struct TransmissionFrameValues {
  bool trace_with_ray_query = true;
  Extent traced{};                          // half the full extent, the extent of both outputs
  std::array<std::uint32_t, 3> dispatch{};  // inline form: 8 x 8 pixels per group
  // The world kind in bit 5; the inline kernel also sets bit 0.
  std::uint32_t permutation = 0;
  TransmissionFrameConstants frame_constants;
  TransmissionConstants constants;
};

// Nothing when the device traces rays in neither form or the half extent has
// no pixel; the frame then has no transmission, and each of the two causes is
// warned about once per process rather than every frame.
std::optional<TransmissionFrameValues> transmission_frame_values(
    const tavik_render_backend_api::DeviceCapabilities& capabilities, Extent full, std::uint32_t world_kind,
    std::span<const std::byte, 528> camera_constants, std::uint32_t frame_value);

// The developer window "Water Settings Editor" while `*open`: the shore clamp
// depth as a slider, edited in place. Its close button clears the flag.
void draw_water_settings_editor(tavik_interface::ExtendedContext& context, bool* open);

struct WaterSettingsEditor {
  // The window body; ends by reserving the window's remaining space.
  static void ui();
};

}  // namespace tavik_ray_traced_transmission
