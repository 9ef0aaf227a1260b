/*
 * Lays out the scene area with ImGui: an optional menu bar on top, and below it a borderless black
 * window that fills the rest of the viewport with one image or a two-by-two grid. The textures
 * have to be registered with the ImGui context first, which yields the view images the layout
 * draws. The layout returned to the caller tells where each image landed and whether the pointer
 * is over the scene.
 */
#include "orsane_app/interface.hpp"

#include <imgui_internal.h>

#include <algorithm>

#include "orsane_app/screens.hpp"
#include "orsane_developer_windows/performance_group.hpp"
#include "orsane_frame/upscaling_overlay.hpp"
#include "tavik_feature_toggles/define_feature_toggle.hpp"
#include "tavik_foundation/panic.hpp"
#include "tavik_interface/global_memory.hpp"

namespace orsane_app {

TAVIK_FEATURE_TOGGLE(kComponentEditMode, "88bc6f914107baf9", EditMode::Entities);

namespace {

// ImGui does not display what follows "##", but still uses it to tell items apart.
constexpr const char* kQuadrantIds[] = {"##view0", "##view1", "##view2", "##view3"};

// Reads the item submitted last, so it has to be called before another item is added.
ScreenRect item_rect() { return {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()}; }

}  // namespace

void single_output_view(const ViewImage& image) {
  const ImVec2 available = ImGui::GetContentRegionAvail();
  // Each side is limited on its own, so an image too large is squeezed rather than cropped:
  // 1920x1080 in an area of 1280x1080 is drawn at 1280x1080.
  const ImVec2 size(std::min(image.width, available.x), std::min(image.height, available.y));
  ImGui::Image(image.texture, size);
}

void quad_output_view(const std::array<ViewImage, 4>& images, std::array<ViewInteraction, 4>& results) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const ImVec2 area = ImGui::GetContentRegionAvail();
  const ImVec2 half(area.x * 0.5F, area.y * 0.5F);
  const ImVec2 corners[] = {origin, ImVec2(origin.x + half.x, origin.y), ImVec2(origin.x, origin.y + half.y),
                            ImVec2(origin.x + half.x, origin.y + half.y)};
  ImDrawList* draw_list = ImGui::GetWindowDrawList();
  for (std::size_t i = 0; i < 4; ++i) {
    ImGui::SetCursorScreenPos(corners[i]);
    ViewInteraction& result = results[i];
    if (i == 0) {
      // The main view: clicks and drags, and it can hold the keyboard focus.
      result.clicked = ImGui::InvisibleButton(kQuadrantIds[i], half);
      // The item stays active while the button is held, so a drag that began in the view goes on
      // when the pointer leaves it.
      result.dragged = ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    } else {
      // Takes up the same space without reacting to clicks, so the other quadrants can only be
      // hovered.
      ImGui::Dummy(half);
      result.clicked = false;
      result.dragged = false;
    }
    result.hovered = ImGui::IsItemHovered();
    result.rect = item_rect();
    // Painted through the draw list over the item just placed. This adds no item of its own, so
    // the hover state and rectangle above belong to the quadrant.
    draw_list->AddImage(images[i].texture, result.rect.min, result.rect.max, ImVec2(0, 0), ImVec2(1, 1),
                        IM_COL32_WHITE);
  }
}

InterfaceLayout Interface::update(const std::function<void()>& menu_bar, std::span<const ViewImage> views,
                                  bool split_view, bool label_band) {
  float top = 0.0F;
  if (kInterfaceMode.get() == InterfaceMode::Show) {
    if (ImGui::BeginMainMenuBar()) {
      ImGui::PushID("main_menu_bar");
      if (menu_bar) menu_bar();
      ImGui::PopID();
      // The bar is the current window only until EndMainMenuBar, so its height is read here. With
      // the interface hidden, top stays 0 and the scene gets the whole viewport.
      top = ImGui::GetWindowSize().y;
      ImGui::EndMainMenuBar();
    }
  }
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(viewport->Pos.x, viewport->Pos.y + top));
  ImGui::SetNextWindowSize(ImVec2(viewport->Size.x, viewport->Size.y - top));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32_BLACK);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0F);
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
  InterfaceLayout layout;
  // The result of Begin is not needed, but End has to follow it in either case. The two style
  // variables and the colour pushed above are popped after End in matching numbers.
  ImGui::Begin(kSceneViewWindow, nullptr, kFlags);
  if (split_view) {
    TAVIK_ASSERT(views.size() == 4, "the split view shows four images, not {}", views.size());
    std::array<ViewInteraction, 4> results{};
    if (label_band) {
      const ImVec2 area = ImGui::GetContentRegionAvail();
      const ImVec2 origin = ImGui::GetCursorScreenPos();
      // Moving the cursor down also reduces the remaining content area that quad_output_view
      // measures. With an area 1000 high and a band of 40, each quadrant becomes 480 high.
      ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + orsane_frame::comparison_label_band(area.x, area.y)));
    }
    quad_output_view({views[0], views[1], views[2], views[3]}, results);
    for (const ViewInteraction& result : results) layout.scene_rects.push_back(result.rect);
    // Only the main view, at index 0, counts as hovering the scene in the split view.
    layout.scene_hovered = results[0].hovered;
  } else {
    TAVIK_ASSERT(!views.empty(), "the scene view needs its image");
    single_output_view(views[0]);
    layout.scene_rects.push_back(item_rect());
    layout.scene_hovered = ImGui::IsItemHovered();
  }
  ImGui::End();
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  return layout;
}

std::vector<ViewImage> Interface::register_views(
    ImGuiContext& context, std::span<const std::shared_ptr<tavik_render_backend_api::Texture>> images) {
  std::vector<ViewImage> views;
  for (const auto& image : images) {
    // The views show the post pass's output, which is already in the output colour space.
    const tavik_interface::TextureId id = tavik_interface::register_texture(
        context, image, {.space = tavik_interface::SpaceMode::PreappliedColorSpaceTransform});
    views.push_back({tavik_interface::to_imgui(id), static_cast<float>(image->desc().width),
                     static_cast<float>(image->desc().height)});
  }
  return views;
}

void print_allocator_breakdown(const tavik_render_backend_api::Device& device, std::FILE* out) {
  // Prints nothing unless the developer interface is shown.
  if (!orsane_developer_windows::developer_interface_shown()) return;
  orsane_developer_windows::print_allocator_breakdown(device, out);
}

}  // namespace orsane_app
