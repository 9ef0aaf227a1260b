/*
 * Draws short messages as a stack of boxes in a screen corner and removes them on a click or when
 * their time runs out. Once a frame, ToastContext::end_frame empties the receiver into the list
 * and then has the list draw, test for clicks and age its toasts. It draws through ImGui, so it
 * has to run while an ImGui frame is still open. Time left is counted in seconds from the frame's
 * delta time, with infinity standing for a toast without a duration.
 */
#include "tavik_interface/toasts.hpp"

#include "tavik_profiler/scope.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavik_interface {
namespace {

ImU32 category_colour(ToastCategory category) {
  switch (category) {
    case ToastCategory::Success: return IM_COL32(0, 200, 83, 255);
    case ToastCategory::Info: return IM_COL32(41, 121, 255, 255);
    case ToastCategory::Warning: return IM_COL32(255, 171, 0, 255);
    case ToastCategory::Error: return IM_COL32(255, 61, 0, 255);
  }
  return IM_COL32_WHITE;
}

constexpr float kPadding = 8.0f;
constexpr float kIconSize = 10.0f;
constexpr float kProgressHeight = 2.0f;

}  // namespace

ToastCategory toast_category(ToastLevel level) {
  switch (level) {
    case ToastLevel::Success: return ToastCategory::Success;
    case ToastLevel::Info: return ToastCategory::Info;
    case ToastLevel::Warning: return ToastCategory::Warning;
    case ToastLevel::Error: return ToastCategory::Error;
  }
  return ToastCategory::Info;
}

void ToastList::show() {
  const ImGuiViewport* screen = ImGui::GetMainViewport();
  const ImGuiStyle& style = ImGui::GetStyle();
  ImDrawList* draw = ImGui::GetForegroundDrawList();
  const ImVec2 corner(screen->Pos.x + screen->Size.x * anchor_align_.x + offset_.x,
                      screen->Pos.y + screen->Size.y * anchor_align_.y + offset_.y);
  // Toasts grow away from the anchored edge: upwards from a bottom corner.
  const float direction = anchor_align_.y > 0.5f ? -1.0f : 1.0f;
  float y = corner.y;
  // Holds an index rather than erasing at once, so the loop's indices stay valid; if two boxes
  // were hit, the later one wins.
  std::optional<std::size_t> dismissed;
  for (std::size_t i = 0; i < toasts_.size(); ++i) {
    const Toast& toast = toasts_[i];
    const ImVec2 text = ImGui::CalcTextSize(toast.text.c_str());
    const float icon = toast.show_icon ? kIconSize + style.ItemSpacing.x : 0.0f;
    const ImVec2 size(text.x + icon + 2 * kPadding, std::max(text.y, kIconSize) + 2 * kPadding);
    const float left = corner.x - size.x * anchor_align_.x;
    // When the stack grows upwards, y is the bottom edge of the box: with y at 700 and a height of
    // 30, the box spans 670 to 700.
    const float top = direction < 0 ? y - size.y : y;
    const ImVec2 min(left, top);
    const ImVec2 max(left + size.x, top + size.y);
    draw->AddRectFilled(min, max, ImGui::GetColorU32(ImGuiCol_PopupBg), style.WindowRounding);
    draw->AddRect(min, max, ImGui::GetColorU32(ImGuiCol_Border), style.WindowRounding);
    if (toast.show_icon) {
      const ImVec2 centre(min.x + kPadding + kIconSize / 2, (min.y + max.y) / 2);
      draw->AddCircleFilled(centre, kIconSize / 2, category_colour(toast.category));
    }
    draw->AddText(ImVec2(min.x + kPadding + icon, min.y + kPadding), ImGui::GetColorU32(ImGuiCol_Text),
                  toast.text.c_str());
    // A toast without a duration gets no bar, as infinity divided by infinity is NaN; the test
    // above zero avoids dividing by zero.
    if (toast.show_progress && std::isfinite(toast.initial_ttl_sec) && toast.initial_ttl_sec > 0) {
      const float left_fraction = static_cast<float>(std::clamp(toast.ttl_sec / toast.initial_ttl_sec, 0.0, 1.0));
      draw->AddRectFilled(ImVec2(min.x, max.y - kProgressHeight), ImVec2(min.x + size.x * left_fraction, max.y),
                          category_colour(toast.category));
    }
    // The false turns off clipping to the current ImGui window, since the boxes lie on the
    // foreground list, outside any window.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && ImGui::IsMouseHoveringRect(min, max, false)) dismissed = i;
    y += direction * (size.y + style.ItemSpacing.y);
  }
  if (dismissed) toasts_.erase(toasts_.begin() + static_cast<std::ptrdiff_t>(*dismissed));

  const double dt = ImGui::GetIO().DeltaTime;
  // Ageing comes after drawing, so even a toast with a zero duration is seen for one frame.
  // Infinity minus dt stays infinity, so such a toast leaves only by a click.
  for (Toast& toast : toasts_) toast.ttl_sec -= dt;
  std::erase_if(toasts_, [](const Toast& toast) { return toast.ttl_sec <= 0.0; });
}

void ToastContext::end_frame() {
  TAVIK_PROFILE_SCOPE("ToastContext::end_frame");
  while (true) {
    auto message = receiver_.try_recv();
    if (!message) break;
    const double ttl = message->duration ? std::chrono::duration<double>(*message->duration).count()
                                         : std::numeric_limits<double>::infinity();
    list_.add(Toast{.text = std::move(message->text),
                    .category = toast_category(message->level),
                    .ttl_sec = ttl,
                    .initial_ttl_sec = ttl,
                    .show_icon = message->show_icon,
                    .show_progress = message->show_progress});
  }
  list_.show();
}

}  // namespace tavik_interface
