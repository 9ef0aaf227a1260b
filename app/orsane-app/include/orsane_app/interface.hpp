#pragma once
// The application's top-level interface layout: the main menu bar (unless the
// interface toggle hides it) and the black central panel that shows the
// rendered scene as one view or as four quadrant views; plus the development
// toggles declared beside it and the allocator's console report. Drawn with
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
  // The pointer is over the main view's image, under no other window.
  bool scene_hovered = false;
};

struct Interface {
  // `menu_bar` draws the menu bar's contents; `views` holds one image, or four
  // for the split view. With `label_band` the four quadrants leave a band
  // above them for the labels over the top row (`comparison_label_band`).
  static InterfaceLayout update(const std::function<void()>& menu_bar, std::span<const ViewImage> views,
                                bool split_view, bool label_band = false);
  // The view images as this frame's interface textures: the main view's, or
  // the split view's four, first to fourth.
  static std::vector<ViewImage> register_views(
      ImGuiContext& context, std::span<const std::shared_ptr<tavik_render_backend_api::Texture>> images);
};

// The GPU allocator's report, listing at most the toggle's value of
// allocations (65535 at most), while its toggle (d6089622019d9e86) holds a
// value and the developer interface is shown; nothing for a device without an
// allocator to show. The frame's own reports are the developer groups'
// (`orsane_developer_windows::DeveloperGroups`).
void print_allocator_breakdown(const tavik_render_backend_api::Device& device, std::FILE* out);

}  // namespace orsane_app
