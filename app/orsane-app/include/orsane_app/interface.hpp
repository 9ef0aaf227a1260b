#pragma once
// The application's top-level interface layout: the main menu bar (unless the
// interface toggle hides it) and the black central panel that shows the
// rendered scene as one view or as four quadrant views; plus the development
// toggles declared beside it and the performance console reports. Drawn with
// ImGui once per frame on the render thread, between NewFrame and Render.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "orsane_core/toggles.hpp"
#include "tavik_feature_toggles/development_feature_toggle.hpp"
#include "tavik_feature_toggles/enum_form.hpp"
#include "tavik_frame_breakdown/frame_breakdown.hpp"
#include "tavik_render_backend_api/device.hpp"
#include "tavik_render_backend_api/gpu_objects.hpp"

namespace orsane_app {

using orsane_core::InterfaceMode;
enum class EditMode : std::uint8_t { Entities = 0, Components = 1 };

}  // namespace orsane_app

template <>
struct tavik_feature_toggles::ToggleValue<orsane_app::EditMode>
    : tavik_feature_toggles::EnumForm<orsane_app::EditMode> {
  static constexpr std::string_view kTypeName = "orsane::component_editor::EditMode";
  static constexpr std::array<tavik_feature_toggles::EnumVariant<orsane_app::EditMode>, 2> kVariants{
      {{orsane_app::EditMode::Entities, "Entities"}, {orsane_app::EditMode::Components, "Components"}}};
};

namespace orsane_app {

// `Hide` removes the main menu bar.
using orsane_core::toggles::kInterfaceMode;
// 88bc6f914107baf9: the component editor's mode.
extern constinit const tavik_feature_toggles::FeatureToggle<EditMode> kComponentEditMode;
// aed3d95918bbdf33: print the frame time report every frame.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPrintFrameTime;
// e56b87048df8d1bf: print the frame time report and the full breakdown every frame.
extern constinit const tavik_feature_toggles::FeatureToggle<bool> kPrintFrameBreakdown;
// d6089622019d9e86: the GPU allocator report's parameter, when it is printed.
extern constinit const tavik_feature_toggles::FeatureToggle<std::optional<std::size_t>> kPrintAllocatorBreakdown;

// One image shown in a view: its interface texture and natural size in points.
struct ViewImage {
  ImTextureID texture = nullptr;
  float width = 0.0F;
  float height = 0.0F;
};

struct ScreenRect {
  ImVec2 min;
  ImVec2 max;
};

// What one quadrant reports to its caller.
struct ViewInteraction {
  ScreenRect rect;
  bool hovered = false;
  bool clicked = false;
  bool dragged = false;
};

// The image fitted into the current window's available width and height.
void single_output_view(const ViewImage& image);
// Four equal quadrants of the current window (top-left, top-right,
// bottom-left, bottom-right), unrounded; only the top-left one senses clicks
// and drags and takes keyboard focus, the others only hovering.
void quad_output_view(const std::array<ViewImage, 4>& images, std::array<ViewInteraction, 4>& results);

struct InterfaceLayout {
  std::vector<ScreenRect> scene_rects;  // one, or four in the split view
};

struct Interface {
  // `menu_bar` draws the menu bar's contents; `views` holds one image, or four
  // for the split view.
  static InterfaceLayout update(const std::function<void()>& menu_bar, std::span<const ViewImage> views,
                                bool split_view);
  // The view images as this frame's interface textures: the main view's, or
  // the split view's four, first to fourth.
  static std::vector<ViewImage> register_views(
      ImGuiContext& context, std::span<const std::shared_ptr<tavik_render_backend_api::Texture>> images);
};

// The console reports of the performance toggles, while the frame has timings.
void print_performance_reports(const tavik_frame_breakdown::MarkerNameInterner& interner,
                               std::optional<tavik_frame_breakdown::ProfilingResults> results, std::FILE* out);
// The GPU allocator's report, listing at most the toggle's value of
// allocations, while `kPrintAllocatorBreakdown` holds a value; nothing for a
// device without an allocator to show.
void print_allocator_breakdown(const tavik_render_backend_api::Device& device, std::FILE* out);

}  // namespace orsane_app
