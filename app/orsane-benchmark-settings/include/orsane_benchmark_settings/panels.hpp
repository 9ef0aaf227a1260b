#pragma once
// The developer panels that edit the renderer's feature toggles while a scene
// runs: toggle-bound widgets, the "Feature Toggles Editor" window with its
// ray-traced lighting sections and global switches, the "Render Settings"
// window with the device description, the "Camera" window's body, and two
// small parts of the screens (workload timing rows, the benchmark-selection
// frame).
//
// Render thread, inside an ImGui frame. The panels keep no state: every value
// is read from its toggle each frame and written back at once, one toggle at
// a time under that toggle's lock.

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_gpu_shared/resolutions.hpp"
#include "tavik_interface/extended_context.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/swapchain.hpp"

namespace tavik_camera {
struct CameraController;
class Camera;
class CameraDebugLines;
}  // namespace tavik_camera

namespace orsane_benchmark_settings {

using tavik_feature_toggles::FeatureToggle;
using tavik_gpu_shared::resolutions::ResolutionScale;

// "name: <identifier>\ndescription: <description>".
std::string toggle_hover_text(const tavik_feature_toggles::DynFeatureToggle& toggle);

// A checkbox bound to a boolean toggle; true when the user changed it.
bool toggle_checkbox(const FeatureToggle<bool>& toggle, const char* label);
// A number field dragged by `speed` per point, then the label; no bounds.
// True when the user changed the value.
bool toggle_drag_f32(const FeatureToggle<float>& toggle, const char* label, float speed);
bool toggle_drag_u32(const FeatureToggle<std::uint32_t>& toggle, const char* label, std::uint32_t speed);
// A drop-down of "FullRes", "HalfRes", "QuarterRes" labelled "Trace resolution".
bool toggle_trace_resolution(const FeatureToggle<ResolutionScale>& toggle);

// Section bodies, rows top to bottom.
void shadows_section();
void reflections_section();
void transmission_section();
void global_illumination_section();

// The four ray-traced sections, then bloom, TAA, the temporal history reset,
// the animation pause and the timeline speed.
void render_settings_contents();
// The window, opened from the debug menu's "Feature Toggles" entry.
void feature_toggles_editor_window(tavik_interface::ExtendedContext& context, bool* open);

// The device description: "Device Info" and "Capabilities" of the device, and
// "Swapchain" when the frame has one.
void device_section(tavik_render_backend_api::RenderBackendType backend,
                    const tavik_render_backend_api::DriverInfo& info,
                    const tavik_render_backend_api::DeviceCapabilities& capabilities);
void device_section(const tavik_render_backend_api::Device& device);
void swapchain_section(const tavik_render_backend_api::Swapchain& swapchain, std::uint32_t back_buffer_index);

struct RenderSettingsFrame {
  std::uint32_t render_width = 0;
  std::uint32_t render_height = 0;
  const tavik_render_backend_api::Device* device = nullptr;
  const tavik_render_backend_api::Swapchain* swapchain = nullptr;  // none when headless
  std::uint32_t back_buffer_index = 0;
};
// "{width}×{height}" in decimal, with no spaces.
std::string resolution_text(std::uint32_t width, std::uint32_t height);
// One row of a two-column grid: "Render Resolution", then the resolution text.
void render_settings_resolution_row(std::uint32_t width, std::uint32_t height);
// The resolution row in its grid, then the device and swapchain sections.
void render_settings_contents(const RenderSettingsFrame& frame);
void render_settings_window(tavik_interface::ExtendedContext& context, bool* open, const RenderSettingsFrame& frame);

// The "Camera" window's body: the settings panel of the camera being edited
// (the benchmark sequencing's camera while one exists, else the free camera),
// a gap, then the sequencing's camera selection when there is a sequencing.
void camera_window_contents(tavik_camera::CameraController& controller, const tavik_camera::Camera& camera,
                            tavik_camera::CameraDebugLines* debug_lines,
                            const std::function<void()>& sequencing_camera_selection);

// A link of 20-point text; a click hands `address` to `open`.
using LinkOpener = std::function<void(std::string address)>;
bool link_label(const char* text, std::string_view address, const LinkOpener& open);

// A duration as the workload rows write it: whole microseconds and "µs" up to
// 1000 µs, else milliseconds and "ms".
std::string workload_duration_text(std::chrono::nanoseconds duration);
// The text colour scaled by 1.0 selected, 0.75 hovered, else 0.5, plus 0.5,
// per channel (alpha included) in 0..255.
ImU32 workload_row_colour(ImU32 text_colour, bool selected, bool hovered);
struct WorkloadEntry {
  std::string name;  // the category's display name
  std::chrono::nanoseconds duration{};
};
// One row of 15-point text per entry with a duration, in list order.
void workload_timing_rows(std::span<const WorkloadEntry> entries, std::optional<std::size_t> selected,
                          std::optional<std::size_t> hovered);

// The benchmark-selection screen's centred area: 80 % by 93 % of the screen
// in the compact layout, else 850 x 600 points; centred on the screen centre
// rounded to whole points.
struct FrameRect {
  ImVec2 min;
  ImVec2 size;
};
FrameRect benchmark_selection_frame_rect(ImVec2 screen, bool compact);

}  // namespace orsane_benchmark_settings
