/*
 * Draws the developer panels with ImGui: each frame a row copies its toggle's value into a local,
 * lets a widget edit the copy and writes it back only when the widget reports a change. The window
 * functions wrap the two `render_settings_contents` overloads, which build their sections from the
 * row helpers. Most toggles are passed as typed handles, while the animation toggles are found in
 * the registry by identifier. Tooltips and clicks are queried after the widget and before the next
 * one, because ImGui answers for the last item submitted.
 */
#include "orsane_benchmark_settings/panels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "orsane_benchmark_settings/renderer_toggles.hpp"
#include "tavik_camera/camera.hpp"
#include "tavik_editor_ui/device_panels.hpp"
#include "tavik_feature_toggles/registry.hpp"
#include "tavik_global_illumination/toggles.hpp"
#include "tavik_hybrid_renderer/toggles.hpp"
#include "tavik_interface/debug_windows.hpp"
#include "tavik_ray_traced_reflections/toggles.hpp"
#include "tavik_ray_traced_shadows/toggles.hpp"
#include "tavik_ray_traced_transmission/transmission.hpp"

namespace orsane_benchmark_settings {
namespace {

namespace api = tavik_render_backend_api;
namespace rt = renderer_toggles;
namespace reflections = tavik_ray_traced_reflections;
namespace shadows = tavik_ray_traced_shadows;
namespace transmission = tavik_ray_traced_transmission;
namespace gi = tavik_global_illumination;
namespace hybrid = tavik_hybrid_renderer;

constexpr float kGap = 6.0f;
constexpr std::array<std::pair<ResolutionScale, const char*>, 3> kScales{{
    {ResolutionScale::FullRes, "FullRes"},
    {ResolutionScale::HalfRes, "HalfRes"},
    {ResolutionScale::QuarterRes, "QuarterRes"},
}};

template <typename T>
void hover_text(const FeatureToggle<T>& toggle) {
  // The "%s" keeps a percent sign in a description from being read as a format.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", toggle_hover_text(*toggle).c_str());
}

// A value missing from the table shows as "?", so the drop-down still opens and a listed value can
// be chosen.
const char* scale_name(ResolutionScale scale) {
  for (const auto& [value, name] : kScales) {
    if (value == scale) return name;
  }
  return "?";
}

// Each section's rows under an id of their own: the sections repeat labels.
template <typename Body>
void section(const char* title, Body&& body) {
  // A closed header returns before the id is pushed, so push and pop stay paired and the body's
  // toggles are not read.
  if (!ImGui::CollapsingHeader(title)) return;
  // Without this id the "Enabled" rows of two open sections would be one and the same item to
  // ImGui.
  ImGui::PushID(title);
  body();
  ImGui::PopID();
}

void gap() { ImGui::Dummy(ImVec2(0.0f, kGap)); }

// Rows of toggles reached by identifier (declared by components this library
// does not depend on); a toggle this program lacks shows its label greyed.
template <typename Row>
void toggle_row_by_id(std::string_view id, const char* label, Row&& row) {
  tavik_feature_toggles::global_feature_toggle_registry().with_toggle(
      id, [&](tavik_feature_toggles::DynFeatureToggle* toggle) {
        if (toggle == nullptr) {
          ImGui::TextDisabled("%s", label);
          return;
        }
        row(*toggle);
      });
}

void checkbox_by_id(std::string_view id, const char* label) {
  toggle_row_by_id(id, label, [&](tavik_feature_toggles::DynFeatureToggle& toggle) {
    const tavik_feature_toggles::Json current = toggle.current_json();
    // A value of another type shows as unticked and stays in the toggle until the user clicks the
    // box.
    bool value = current.is_boolean() && current.get<bool>();
    const bool changed = ImGui::Checkbox(label, &value);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", toggle_hover_text(toggle).c_str());
    if (changed) (void)toggle.set_from_json(value);
  });
}

void timeline_speed_slider() {
  const char* label = "Global animation timeline speed";
  toggle_row_by_id(rt::kTimelineSpeedId, label, [&](tavik_feature_toggles::DynFeatureToggle& toggle) {
    const tavik_feature_toggles::Json current = toggle.current_json();
    // A value that is not a number shows as 1.0 and stays in the toggle until the slider is moved.
    float speed = current.is_number() ? current.get<float>() : 1.0f;
    const bool changed = ImGui::SliderFloat(label, &speed, -4.0f, 4.0f);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(toggle.id()).c_str());
    if (changed) (void)toggle.set_from_json(speed);
  });
}

std::string version_text(const api::Version& version) {
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

}  // namespace

std::string toggle_hover_text(const tavik_feature_toggles::DynFeatureToggle& toggle) {
  return fmt::format("name: {}\ndescription: {}", toggle.id(), toggle.description());
}

bool toggle_checkbox(const FeatureToggle<bool>& toggle, const char* label) {
  bool value = toggle.get();
  const bool changed = ImGui::Checkbox(label, &value);
  hover_text(toggle);
  // Through `set`, so the change also marks the toggle as changed.
  if (changed) toggle.set(value);
  return changed;
}

bool toggle_drag_f32(const FeatureToggle<float>& toggle, const char* label, float speed) {
  float value = toggle.get();
  // Equal bounds of 0 mean no bounds to `DragFloat`, so the value can also go below zero. At a
  // speed of 0.25, a drag of 8 points adds 2.
  const bool changed = ImGui::DragFloat(label, &value, speed, 0.0f, 0.0f, "%.3f");
  hover_text(toggle);
  if (changed) toggle.set(value);
  return changed;
}

bool toggle_drag_u32(const FeatureToggle<std::uint32_t>& toggle, const char* label, std::uint32_t speed) {
  std::uint32_t value = toggle.get();
  // No bounds are passed, so the range is that of the 32-bit type, which leaves room for the
  // 4294967295 that the quality presets write as an any-hit limit.
  const bool changed = ImGui::DragScalar(label, ImGuiDataType_U32, &value, static_cast<float>(speed));
  hover_text(toggle);
  if (changed) toggle.set(value);
  return changed;
}

bool toggle_trace_resolution(const FeatureToggle<ResolutionScale>& toggle) {
  const ResolutionScale current = toggle.get();
  ResolutionScale chosen = current;
  if (ImGui::BeginCombo("Trace resolution", scale_name(current))) {
    for (const auto& [value, name] : kScales) {
      if (ImGui::Selectable(name, value == current)) chosen = value;
    }
    ImGui::EndCombo();
  }
  hover_text(toggle);
  // Choosing the entry that is already current counts as no change: the toggle is not written and
  // so is not marked as changed.
  if (chosen == current) return false;
  toggle.set(chosen);
  return true;
}

// The first row's toggle belongs to the hybrid renderer, the others to the shadow component.
// Applying a shadow quality writes hard shadows, half resolution, denoising and the any-hit limit,
// so it replaces edits made here to those four.
void shadows_section() {
  toggle_checkbox(hybrid::kRayTracedShadows, "Enabled");
  toggle_checkbox(shadows::kHardShadows, "Trace hard shadows");
  toggle_checkbox(shadows::kHalfResolution, "Trace half resolution");
  toggle_checkbox(shadows::kTraceWithRayQuery, "Trace with RayQuery (CS)");
  toggle_checkbox(shadows::kForceOpaqueRays, "Force opaque rays");
  toggle_checkbox(shadows::kDenoise, "Denoise soft shadows");
  toggle_drag_u32(shadows::kMaxAnyHitInvocations, "Max allowed any-hit invocations", 1);
}

void reflections_section() {
  toggle_checkbox(hybrid::kRayTracedReflections, "Enabled");
  toggle_trace_resolution(reflections::kTraceResolution);
  toggle_checkbox(reflections::kDenoiseReflections, "Denoise reflections");
  toggle_checkbox(reflections::kTraceWithRayQuery, "Trace with RayQuery (CS)");
  toggle_checkbox(reflections::kForceMirrorReflections, "Force mirror-like reflections");
  toggle_checkbox(reflections::kForceOpaqueRays, "Force opaque rays");
  toggle_checkbox(reflections::kSpecularOcclusion, "Specular occlusion");
  toggle_checkbox(reflections::kCheckerboardSpecularOcclusion, "Checkerboard specular occlusion rays");
  toggle_drag_u32(reflections::kMaxAnyHitInvocations, "Max allowed any-hit invocations", 1);
  toggle_checkbox(reflections::kIrradianceCacheAllocations, "Allow irradiance cache allocations from reflection hits");
}

void transmission_section() {
  toggle_checkbox(hybrid::kRayTracedTransmission, "Enabled");
  toggle_checkbox(transmission::kTraceWithRayQuery, "Trace with RayQuery (CS)");
}

void global_illumination_section() {
  toggle_checkbox(hybrid::kGlobalIllumination, "Enabled");
  toggle_trace_resolution(gi::kTraceResolution);
  toggle_checkbox(gi::kTraceWithRayQuery, "Trace with RayQuery (CS)");
  toggle_drag_f32(gi::kMaxRestirVisibilityRayDistance, "Diffuse GI maximum restir visibility ray distance", 0.25f);
  // One point of drag is a step of 32, so a drag of 4 points changes the resolution by 128.
  toggle_drag_u32(gi::kClipmapResolution, "Radiance caching clipmap resolution", 32);
  toggle_drag_f32(gi::kClipmapVoxelSize, "Radiance caching clipmap voxel size", 0.25f);
}

void render_settings_contents() {
  section("Ray traced shadows", shadows_section);
  section("Ray traced reflections", reflections_section);
  section("Ray traced transmission", transmission_section);
  section("Ray traced global illumination", global_illumination_section);
  toggle_checkbox(hybrid::kBloom, "Bloom Enabled");
  gap();
  toggle_checkbox(hybrid::kTaa, "TAA Enabled");
  // Only ever true: the temporal accumulation clears it when it restarts.
  if (ImGui::Button("Trigger Temporal History Reset")) rt::kTemporalHistoryReset.set(true);
  gap();
  checkbox_by_id(rt::kPauseAnimationsId, "Pause animations and camera spline manually");
  timeline_speed_slider();
}

void feature_toggles_editor_window(tavik_interface::ExtendedContext& context, bool* open) {
  context.window_with_frame("Feature Toggles Editor", open, tavik_interface::debug_window_options(std::nullopt),
                            std::nullopt, [] { render_settings_contents(); });
}

void device_section(api::RenderBackendType backend, const api::DriverInfo& info,
                    const api::DeviceCapabilities& capabilities) {
  // Only the part from ### on forms the id, so the visible title can change without the header
  // losing its open state.
  if (ImGui::CollapsingHeader("Device Info###device_info")) {
    // The back end counts the dedicated memory in bytes; the grid takes kibibytes.
    tavik_editor_ui::show_grid(
        "device_info", tavik_editor_ui::device_info_grid(backend, info, capabilities.total_dedicated_vram / 1024));
  }
  // Stands outside the header's block, as the compiler line below does, so both show even while
  // "Device Info" is closed.
  ImGui::TextUnformatted(("Additional info: " + info.driver_extra_info).c_str());
  if (info.shader_compiler_version) {
    ImGui::TextUnformatted(("Driver shader compiler: " + version_text(*info.shader_compiler_version)).c_str());
  }
  ImGui::Spacing();
  if (ImGui::CollapsingHeader("Capabilities###capabilities")) {
    tavik_editor_ui::show_grid("capabilities", tavik_editor_ui::device_capabilities_grid(capabilities));
  }
}

void device_section(const api::Device& device) {
  device_section(api::backend_type(device), device.driver_info(), device.capabilities());
}

void swapchain_section(const api::Swapchain& swapchain, std::uint32_t back_buffer_index) {
  ImGui::Spacing();
  if (ImGui::CollapsingHeader("Swapchain###swapchain")) {
    tavik_editor_ui::show_grid(
        "swapchain", tavik_editor_ui::swapchain_grid(tavik_editor_ui::swapchain_facts(swapchain, back_buffer_index)));
  }
}

std::string resolution_text(std::uint32_t width, std::uint32_t height) {
  return fmt::format("{}\u00d7{}", width, height);
}

// Needs an open table with two columns, since it starts a row and fills both cells.
void render_settings_resolution_row(std::uint32_t width, std::uint32_t height) {
  ImGui::TableNextRow();
  ImGui::TableNextColumn();
  ImGui::TextUnformatted("Render Resolution");
  ImGui::TableNextColumn();
  ImGui::TextUnformatted(resolution_text(width, height).c_str());
}

void render_settings_contents(const RenderSettingsFrame& frame) {
  ImGui::PushID("render_settings");
  ImGui::TextUnformatted("Render Settings");
  // `BeginTable` returns false when the table would not be visible, and `EndTable` may be called
  // only after a true result.
  if (ImGui::BeginTable("render_settings_grid", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
    render_settings_resolution_row(frame.render_width, frame.render_height);
    ImGui::EndTable();
  }
  if (frame.device != nullptr) device_section(*frame.device);
  if (frame.swapchain != nullptr) swapchain_section(*frame.swapchain, frame.back_buffer_index);
  ImGui::PopID();
}

void render_settings_window(tavik_interface::ExtendedContext& context, bool* open, const RenderSettingsFrame& frame) {
  context.window_with_frame("Render Settings", open, tavik_interface::debug_window_options(std::nullopt), std::nullopt,
                            [&] { render_settings_contents(frame); });
}

void camera_window_contents(tavik_camera::CameraController& controller, const tavik_camera::Camera& camera,
                            tavik_camera::CameraDebugLines* debug_lines,
                            const std::function<void()>& sequencing_camera_selection) {
  tavik_camera::Camera::settings_ui(controller, camera, debug_lines);
  gap();
  // An empty function stands for no sequencing; calling it would throw.
  if (sequencing_camera_selection) sequencing_camera_selection();
}

bool link_label(const char* text, std::string_view address, const LinkOpener& open) {
  constexpr float kLinkTextSize = 20.0f;
  // The scale is relative to the font's own size: with a 16-point font, 20 points need 1.25. It is
  // set back to 1.0 below, which drops any other scale the caller had given the window.
  ImGui::SetWindowFontScale(kLinkTextSize / ImGui::GetFont()->FontSize);
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::GetColorU32(ImGuiCol_ButtonActive));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
  ImGui::SetWindowFontScale(1.0f);
  // The style and scale calls above submit no item, so this still asks about the text.
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // The view is copied into a string the opener owns. A click returns true even when no opener is
  // set.
  if (clicked && open) open(std::string(address));
  return clicked;
}

std::string workload_duration_text(std::chrono::nanoseconds duration) {
  // The cast drops the fraction before the comparison: 1000999 ns count as 1000 and stay in
  // microseconds, 1001000 ns print as "1.001ms", and 999 ns as "0µs".
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
  if (micros <= 1000) return fmt::format("{}\u00b5s", micros);
  return fmt::format("{}ms", static_cast<float>(micros) / 1000.0f);
}

ImU32 workload_row_colour(ImU32 text_colour, bool selected, bool hovered) {
  const float scale = selected ? 1.0f : (hovered ? 0.75f : 0.5f);
  ImU32 out = 0;
  // Each byte is one channel, and the added 0.5 makes the truncating cast round: 255 becomes 128
  // at a scale of 0.5 and 191 at 0.75. A selected 255 reaches 255.5, which the clamp brings back
  // to 255.
  for (int shift = 0; shift < 32; shift += 8) {
    const float channel = static_cast<float>((text_colour >> shift) & 0xffu) * scale + 0.5f;
    out |= static_cast<ImU32>(std::clamp(channel, 0.0f, 255.0f)) << shift;
  }
  return out;
}

void workload_timing_rows(std::span<const WorkloadEntry> entries, std::optional<std::size_t> selected,
                          std::optional<std::size_t> hovered) {
  constexpr float kRowTextSize = 15.0f;
  // Read before any row pushes its colour, so every row is scaled from the same base.
  const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
  ImGui::SetWindowFontScale(kRowTextSize / ImGui::GetFont()->FontSize);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const WorkloadEntry& entry = entries[i];
    // Skipped entries still count in the index, so `selected` and `hovered` are positions in
    // `entries`, not among the visible rows. Only an exact zero is skipped; 500 ns still gives a
    // row, reading "0µs".
    if (entry.duration.count() == 0) continue;
    ImGui::PushStyleColor(ImGuiCol_Text, workload_row_colour(text_colour, selected == i, hovered == i));
    ImGui::TextUnformatted(entry.name.c_str());
    ImGui::SameLine();
    ImGui::TextUnformatted(workload_duration_text(entry.duration).c_str());
    ImGui::PopStyleColor();
  }
  ImGui::SetWindowFontScale(1.0f);
}

FrameRect benchmark_selection_frame_rect(ImVec2 screen, bool compact) {
  const ImVec2 size = compact ? ImVec2(screen.x * 0.8f, screen.y * 0.93f) : ImVec2(850.0f, 600.0f);
  // Only the centre is rounded, so the corner can be fractional. On a 1920 x 1080 screen the
  // compact area is 1536 x 1004.4 with its corner at (192, 37.8), and the fixed one starts at
  // (535, 240).
  const ImVec2 centre(std::round(screen.x * 0.5f), std::round(screen.y * 0.5f));
  return {ImVec2(centre.x - size.x * 0.5f, centre.y - size.y * 0.5f), size};
}

}  // namespace orsane_benchmark_settings
