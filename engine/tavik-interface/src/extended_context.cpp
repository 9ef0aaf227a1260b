/*
 * Owns an ImGui context together with its toasts, and decides where windows open and how they are
 * styled. The state sits in Shared, which create fills and whose destructor tears it down. During
 * a frame begin_window works out position, size and flags, queues them for the next ImGui::Begin
 * and remembers automatic placements for free_place. end_frame then finishes the toasts, renders
 * and converts the draw data, in that order.
 */
#include "tavik_interface/extended_context.hpp"

#include "tavik_interface/styling.hpp"
#include "tavik_profiler/scope.hpp"

#include <tavik_foundation/panic.hpp>

#include <algorithm>
#include <cfloat>

namespace tavik_interface {
namespace {

float align_fraction(Align align) {
  switch (align) {
    case Align::Min: return 0.0f;
    case Align::Center: return 0.5f;
    case Align::Max: return 1.0f;
  }
  return 0.0f;
}

tavik_profiler::ScopeId window_scope_id() {
  // The static makes registration happen once, on first use; later calls return the same id.
  static const tavik_profiler::ScopeId id = tavik_profiler::register_scope("egui window", __FILE__, __LINE__);
  return id;
}

ImGuiWindowFlags window_flags(const WindowOptions& options) {
  ImGuiWindowFlags flags = ImGuiWindowFlags_None;
  if (options.hscroll) flags |= ImGuiWindowFlags_HorizontalScrollbar;
  if (!options.vscroll) flags |= ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse;
  // An anchored window is fixed even when movable is set, because begin_window puts it back on its
  // anchor each time.
  if (!options.movable || options.anchor) flags |= ImGuiWindowFlags_NoMove;
  if (!options.resizable) flags |= ImGuiWindowFlags_NoResize;
  if (!options.title_bar) flags |= ImGuiWindowFlags_NoTitleBar;
  return flags;
}

// Drag-to-scroll: dragging the window's empty background scrolls its contents.
// Only where the drag would not move the window instead.
void drag_to_scroll(const WindowOptions& options) {
  if (!options.drag_to_scroll || (options.movable && !options.anchor)) return;
  if (!ImGui::IsWindowHovered() || ImGui::IsAnyItemActive() || !ImGui::IsMouseDragging(ImGuiMouseButton_Left)) return;
  // Subtracting the delta makes the contents follow the pointer: dragging right by 10 lowers the
  // horizontal scroll by 10.
  const ImVec2 delta = ImGui::GetIO().MouseDelta;
  if (options.hscroll) ImGui::SetScrollX(ImGui::GetScrollX() - delta.x);
  if (options.vscroll) ImGui::SetScrollY(ImGui::GetScrollY() - delta.y);
}

}  // namespace

namespace detail {
// The profiler scope lasts as long as this object, so it also closes when the contents leave early
// or throw.
WindowScope::WindowScope() : handle_(tavik_profiler::open_scope(window_scope_id())) {}
WindowScope::~WindowScope() { tavik_profiler::close_scope(handle_); }
}  // namespace detail

// Lets a known window hang off the screen as long as a strip of the margin's width stays visible.
// With a margin of 40, a window 300 wide may start up to 260 left of the screen, which leaves its
// last 40 in view. A window not seen before must fit the screen itself.
ImRect constraint_rect(const ImRect& screen, std::optional<ImVec2> previous_size) {
  if (!previous_size) return screen;
  const float margin = 2.0f * kInteractionHeight;
  const ImVec2 slack(previous_size->x - margin, previous_size->y - margin);
  return ImRect(ImVec2(screen.Min.x - slack.x, screen.Min.y - slack.y),
                ImVec2(screen.Max.x + slack.x, screen.Max.y + slack.y));
}

// With bounds from 0 to 1000, a window 300 wide at 900 moves back to 700, while one 1200 wide ends
// at 0.
ImVec2 constrain_pos(ImVec2 pos, ImVec2 size, const ImRect& bounds) {
  // Too large to fit: keep the minimum corner inside, as the far side cannot be.
  const auto axis = [](float p, float extent, float lo, float hi) { return std::max(std::min(p, hi - extent), lo); };
  return ImVec2(axis(pos.x, size.x, bounds.Min.x, bounds.Max.x), axis(pos.y, size.y, bounds.Min.y, bounds.Max.y));
}

ExtendedContext::Shared::~Shared() {
  toasts.reset();
  if (context == nullptr) return;
  ImGuiContext* const previous = ImGui::GetCurrentContext();
  // GetIO reads the current context, so this one has to be current for forget_fonts to get its own
  // atlas.
  ImGui::SetCurrentContext(context);
  forget_fonts(ImGui::GetIO().Fonts);
  // Another context that was current becomes current again, but a pointer to the one about to be
  // destroyed must not stay behind.
  ImGui::SetCurrentContext(previous == context ? nullptr : previous);
  // This also runs the shutdown hooks through which each ContextStorage drops its state for the
  // context.
  ImGui::DestroyContext(context);
}

ExtendedContext ExtendedContext::create() {
  auto shared = std::make_shared<Shared>();
  shared->context = ImGui::CreateContext();
  // CreateContext makes the new context current only when there was none, so it is set explicitly;
  // it stays current after create returns.
  ImGui::SetCurrentContext(shared->context);
  // Without a file name ImGui neither loads nor saves window settings on disk.
  ImGui::GetIO().IniFilename = nullptr;
  load_fonts(ImGui::GetIO());
  const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
  auto [sender, receiver] = tavik_foundation::channel<ToastMessage>();
  shared->toasts.emplace(std::move(receiver), ToastList(ImVec2(1, 1), ImVec2(-spacing.x, -spacing.y)));
  return ExtendedContext(std::move(sender), std::move(shared));
}

ImVec2 ExtendedContext::free_place(ImVec2 size, const ImRect& screen) {
  // Opened in the frame of the one placed before (one entry opening two
  // windows): beside it, where it fits, so that neither covers the other.
  if (shared_->placed_frame == ImGui::GetFrameCount()) {
    const ImVec2 beside(shared_->placed.Max.x + ImGui::GetStyle().ItemSpacing.x, shared_->placed.Min.y);
    if (beside.x + size.x <= screen.Max.x) return beside;
  }
  // Else the next place of the cascade whose title bar covers no title bar
  // of a window shown now, windows with places of their own among them.
  const float step = kWindowCascadeSteps * ImGui::GetFrameHeight();
  ImVec2 place = kFirstWindowPos;
  for (int tried = 0; tried < kWindowCascadeLength; ++tried) {
    // The counter lives on between calls, so the next window carries on from the following place.
    // If every place is covered, the last one tried is used.
    const auto index = static_cast<float>(shared_->placed_windows++ % kWindowCascadeLength);
    place = ImVec2(kFirstWindowPos.x + index * step, kFirstWindowPos.y + index * step);
    const ImRect bar(place, ImVec2(place.x + size.x, place.y + ImGui::GetFrameHeight()));
    const ImVector<ImGuiWindow*>& shown = ImGui::GetCurrentContext()->Windows;
    const bool covers = std::any_of(shown.begin(), shown.end(), [&](const ImGuiWindow* other) {
      constexpr ImGuiWindowFlags kUntitled = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_ChildWindow |
                                             ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip;
      // ImGui clears Active at the start of a frame, so WasActive keeps windows counted that have
      // not begun yet in this one.
      return (other->Active || other->WasActive) && !other->IsFallbackWindow && (other->Flags & kUntitled) == 0 &&
             bar.Overlaps(other->TitleBarRect());
    });
    if (!covers) break;
  }
  return place;
}

ExtendedContext::OpenedWindow ExtendedContext::begin_window(const char* title, bool* open, const WindowOptions& options,
                                                            const std::optional<Frame>& frame) {
  OpenedWindow opened;
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  const ImRect screen(viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y));
  const ImVec2 initial_size = options.default_size.value_or(kDefaultWindowSize);
  const ImVec2 min_size = options.default_size.value_or(kDefaultMinWindowSize);

  // ImGui keys a window by the hash of its title, as intended: same title, same state.
  const ImGuiWindow* previous = ImGui::FindWindowByName(title);
  if (previous != nullptr) {
    const ImRect bounds = constraint_rect(screen, previous->Size);
    const ImVec2 pos = constrain_pos(previous->Pos, previous->Size, bounds);
    // Forced only when the window is out of bounds; otherwise the position the user dragged it to
    // stands.
    if (pos.x != previous->Pos.x || pos.y != previous->Pos.y) ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
  } else {
    ImVec2 first = kFirstWindowPos;
    if (options.default_pos) {
      first = *options.default_pos;
    } else if (!options.anchor) {
      first = free_place(initial_size, screen);
    }
    const ImVec2 pos = constrain_pos(first, initial_size, screen);
    // Only automatic placements are recorded, after clamping, so that free_place can put a second
    // window of this frame beside the real rectangle.
    if (!options.default_pos && !options.anchor) {
      shared_->placed_frame = ImGui::GetFrameCount();
      shared_->placed = ImRect(pos, ImVec2(pos.x + initial_size.x, pos.y + initial_size.y));
    }
    ImGui::SetNextWindowPos(pos, ImGuiCond_Always);
  }
  if (options.anchor) {
    const ImVec2 pivot(align_fraction(options.anchor->horizontal), align_fraction(options.anchor->vertical));
    const ImVec2 corner(screen.Min.x + viewport->Size.x * pivot.x + options.anchor->offset.x,
                        screen.Min.y + viewport->Size.y * pivot.y + options.anchor->offset.y);
    // Replaces whatever position was queued above. The pivot names the window's own point that
    // lands on the corner: centred on a screen 1000 wide with no offset, the window's middle sits
    // at 500.
    ImGui::SetNextWindowPos(corner, ImGuiCond_Always, pivot);
  }
  // Applies only to a window ImGui has no size for yet, so later resizing by the user is kept.
  ImGui::SetNextWindowSize(initial_size, ImGuiCond_FirstUseEver);
  ImGui::SetNextWindowSizeConstraints(min_size, ImVec2(FLT_MAX, FLT_MAX));

  if (frame) {
    ImGui::PushStyleColor(ImGuiCol_WindowBg, frame->fill);
    ImGui::PushStyleColor(ImGuiCol_Border, frame->stroke);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, frame->stroke_width);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, frame->rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, frame->inner_margin);
    // These counts must match the pushes above, as the pops after Begin rely on them; without a
    // frame both pops should remove nothing.
    opened.pushed_colours = 2;
    opened.pushed_vars = 3;
  }
  opened.expanded = ImGui::Begin(title, open, window_flags(options));
  opened.shown = true;
  // Begin has read the style by now. Popping here keeps the frame's colours and padding from
  // reaching the contents.
  ImGui::PopStyleVar(opened.pushed_vars);
  ImGui::PopStyleColor(opened.pushed_colours);
  if (opened.expanded) drag_to_scroll(options);
  return opened;
}

InterfaceFrameOutput ExtendedContext::end_frame() {
  TAVIK_PROFILE_SCOPE("ExtendedContext::end_frame");
  {
    // toasts() takes the same mutex, so it cannot read the list while it changes. The toasts must
    // be done before Render, which closes the ImGui frame.
    std::lock_guard lock(shared_->toast_mutex);
    shared_->toasts->end_frame();
  }
  ImGui::Render();
  const ImGuiContext& g = *shared_->context;
  if (g.Viewports.Size != 1) tavik_panic("Only a single window is currently supported");

  // ImGui tessellates while rendering; the draw data is already clipped primitives.
  return frame_output_from_draw_data(*shared_->context, *ImGui::GetDrawData());
}

std::vector<Toast> ExtendedContext::toasts() const {
  // The returned vector is built before the lock is released.
  std::lock_guard lock(shared_->toast_mutex);
  return shared_->toasts->list().toasts();
}

}  // namespace tavik_interface
