// Benchmark availability on an adapter, the screens' derived values, and the
// photo-mode control panel record.

#include <gtest/gtest.h>

#include "orsane_core/availability.hpp"
#include "orsane_core/photo_mode.hpp"
#include "orsane_core/toggles.hpp"
#include "tavik_render_backend_api_types/toggles.hpp"

namespace orsane_core {
namespace {

using K = BenchmarkKind;
using Vendor = tavik_render_backend_api_types::Vendor;

// Sets the ray-tracing, work-graph and matrix flags together, so a refusal can only come from the
// vendor, the back end, an upscaler slot, a toggle or the one field a test changes afterwards.
AdapterFacts capable(Vendor::Kind vendor, BackendKind backend) {
  AdapterFacts adapter;
  adapter.vendor = Vendor::named(vendor);
  adapter.backend = backend;
  adapter.capabilities.supports_inline_ray_tracing = true;
  adapter.capabilities.supports_pipeline_ray_tracing = true;
  adapter.capabilities.supports_work_graphs = true;
  adapter.nrc_matrix_support = true;
  return adapter;
}

UpscalerSlots all_slots() {
  UpscalerSlots slots;
  slots.fill(true);
  return slots;
}

// Folds both outcomes into one string, "available" or the error's text, so a failed comparison
// prints the reason. Tests that use EXPECT_NE check only that the kind is refused, not the
// wording.
std::string refusal(K kind, const AdapterFacts& adapter, const UpscalerSlots& slots = all_slots()) {
  const auto available = benchmark_available(kind, adapter, slots);
  return available ? "available" : available.error().to_string();
}

// The pipeline flag is set on each adapter here, yet Intel is refused on Vulkan, and on Dx12 once
// the compatibility layer is set. LLVMpipe passing on Vulkan shows that the back end alone is not
// the reason.
TEST(BenchmarkAvailability, PipelineRayTracingOnIntel) {
  EXPECT_EQ(refusal(K::RayTracingPipeline, capable(Vendor::Kind::Intel, BackendKind::Vulkan)),
            "GPU doesn't support required capabilities for Ray Tracing - Pipeline");
  AdapterFacts layered = capable(Vendor::Kind::Intel, BackendKind::Dx12);
  layered.compatibility_layer = true;
  EXPECT_NE(refusal(K::RayTracingPipeline, layered), "available");
  EXPECT_EQ(refusal(K::RayTracingPipeline, capable(Vendor::Kind::Intel, BackendKind::Dx12)), "available");
  EXPECT_EQ(refusal(K::RayTracingPipeline, capable(Vendor::Kind::LLVMpipe, BackendKind::Vulkan)), "available");
}

// The toggles are shared by the whole process, so each change is undone before the test ends. The
// checks are EXPECT rather than ASSERT because an early return would leave a toggle changed for
// later tests.
TEST(BenchmarkAvailability, KindTogglesCapabilitiesAndUpscalers) {
  const AdapterFacts adapter = capable(Vendor::Kind::Amd, BackendKind::Vulkan);
  EXPECT_EQ(refusal(K::UpscalingBrenholdToggleMode, adapter),
            "GPU doesn't support required capabilities for KVF Upscale: toggle mode");
  toggles::kKvfDemo.set(true);
  EXPECT_EQ(refusal(K::UpscalingBrenholdToggleMode, adapter), "available");
  UpscalerSlots no_demo_upscalers = all_slots();
  // The other slots stay true and the kind is still refused, so a demo kind counts only these two
  // upscalers.
  no_demo_upscalers[0] = no_demo_upscalers[6] = false;  // FSR 1 and NSS
  EXPECT_EQ(refusal(K::UpscalingBrenholdToggleMode, adapter, no_demo_upscalers),
            "No upscaler is available on this device/backend for KVF Upscale: toggle mode");
  toggles::kKvfDemo.set(false);

  EXPECT_EQ(refusal(K::Upscaling, adapter, UpscalerSlots{}),
            "No upscaler is available on this device/backend for Upscaling");
  AdapterFacts no_matrices = adapter;
  no_matrices.nrc_matrix_support = false;
  EXPECT_NE(refusal(K::Nrc, no_matrices), "available");

  AdapterFacts no_ray_tracing = adapter;
  // Resets the whole capability struct to its defaults; the matrix flag lives outside it and stays
  // true.
  no_ray_tracing.capabilities = {};
  EXPECT_NE(refusal(K::PathTracingInline, no_ray_tracing), "available");
  // With ray tracing switched off the capability needs are waived: the adapter that was just
  // refused is now accepted for an inline, a pipeline and a work-graph kind.
  tavik_render_backend_api_types::kRayTracingEnabled.set(false);
  for (const K kind : {K::RayTracingInline, K::RayTracingPipeline, K::PathTracingWorkGraph}) {
    EXPECT_EQ(refusal(kind, no_ray_tracing), "available");
  }
  tavik_render_backend_api_types::kRayTracingEnabled.set(true);
}

TEST(BenchmarkAvailability, OfferedKindLists) {
  using V = std::vector<K>;
  const V retail{K::RayTracingInline,
                 K::RayTracingPipeline,
                 K::PathTracingInline,
                 K::PathTracingPipeline,
                 K::PathTracingWorkGraph,
                 K::Nrc,
                 K::Upscaling};
  EXPECT_EQ(selection_kinds(false), retail);
  EXPECT_EQ(history_kinds(), retail);
  // Passing true drops Upscaling. Cutting the final element works only while Upscaling stays last
  // in the expected list, and the order counts in these comparisons.
  EXPECT_EQ(selection_kinds(true), V(retail.begin(), retail.end() - 1));
  toggles::kNrcBenchmark.set(false);
  toggles::kKvfDemo.set(true);
  EXPECT_EQ(selection_kinds(false), (V{K::UpscalingBrenholdToggleMode, K::UpscalingBrenholdBackToBack,
                                       K::UpscalingBrenholdPowerEfficiency, K::UpscalingBrenholdImageQuality}));
  EXPECT_EQ(selection_kinds(true), (V{K::RayTracingInline, K::RayTracingPipeline, K::PathTracingInline,
                                      K::PathTracingPipeline, K::PathTracingWorkGraph}));
  // Ten fits the seven retail kinds, less NRC, plus the four demo kinds. Only the count is checked
  // here.
  EXPECT_EQ(history_kinds().size(), 10U);
  toggles::kKvfDemo.set(false);
  toggles::kNrcBenchmark.set(true);
}

TEST(BenchmarkAvailability, ScreenValues) {
  EXPECT_EQ(panel_spacing(), 20.0f);
  toggles::kCompactInterface.set(true);
  EXPECT_EQ(panel_spacing(), 5.0f);
  toggles::kCompactInterface.set(false);

  // The time comes first and the power second, though the label prints them the other way round.
  // Frame 75 is 1.25 s at 60 frames a second.
  EXPECT_EQ(power_point_label(1.25, 12.5), "Power: 12.50W\nTime: 1.25s\nFrame: 75");
  EXPECT_DEATH(power_point_label(-1.0, 1.0), "power sample");

  const auto equal = demo_summary(60.0, 60.0, DemoComparison::FrameRateGain, "FPS gain");
  ASSERT_TRUE(equal);
  EXPECT_EQ(equal->text, "+0.0% FPS gain");
  EXPECT_EQ(equal->colour, (std::array<std::uint8_t, 3>{0x94, 0xC1, 0x91}));
  // The first value is the base: (100 - 120) / 100 gives -20.0%, shown in the colour for a loss.
  // An equal pair counts as a gain, with a plus sign.
  const auto more_power = demo_summary(100.0, 120.0, DemoComparison::PowerSaved, "power saved");
  ASSERT_TRUE(more_power);
  EXPECT_EQ(more_power->text, "-20.0% power saved");
  EXPECT_EQ(more_power->colour, (std::array<std::uint8_t, 3>{0xFD, 0x66, 0x3A}));
  // A zero base has no percentage, so the result is empty, as it is for an absent value.
  EXPECT_FALSE(demo_summary(0.0, 10.0, DemoComparison::FrameRateGain, "x"));
  EXPECT_FALSE(demo_summary(std::nullopt, 10.0, DemoComparison::FrameRateGain, "x"));
}

TEST(PhotoModePanel, EveryShowingStartsAfresh) {
  ControlPanelState state = ControlPanelState::create();
  state.focal_length = 85.0f;
  state.camera_angle = 120.0f;
  // The angle is limited when it is read for use: 120 comes back as 89.
  EXPECT_EQ(state.applied_camera_angle(), 89.0f);
  state = ControlPanelState::create();
  EXPECT_EQ(state.focal_length, 18.0f);
  EXPECT_EQ(state.aperture, 2.4f);
  EXPECT_EQ(state.shutter_speed, 1.0f / 16000.0f);
  EXPECT_EQ(state.sun_intensity_factor, 10.0f);
  EXPECT_TRUE(state.auto_exposure);
  EXPECT_FALSE(state.depth_of_field);

  // 600 inputs overrun the cap, and both histories stop at 500 entries, so they keep equal
  // lengths.
  for (int i = 0; i < 600; ++i) state.record_input(i % 2 == 0, true);
  EXPECT_EQ(state.input_history_a.size(), 500U);
  EXPECT_EQ(state.input_history_b.size(), 500U);

  // The argument is the number of rows. Going back from row 0 wraps to 3, and going on from 3
  // wraps to 0.
  state.select_previous_row(4);
  EXPECT_EQ(state.selected_row, 3U);
  state.select_next_row(4);
  EXPECT_EQ(state.selected_row, 0U);
}

}  // namespace
}  // namespace orsane_core
