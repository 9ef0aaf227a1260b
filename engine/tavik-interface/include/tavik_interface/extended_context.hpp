#pragma once
// The engine's wrapper around the Dear ImGui context: framed windows with one
// screen rule of their own, a channel-fed toast list drawn at the end of every
// frame, and one call that ends the frame. One per application, used on the
// render thread; the toast sender may be cloned and used from any thread.
// Copies share the ImGui context and the toasts.

#include <tavik_interface/renderer.hpp>
#include <tavik_interface/toasts.hpp>

#include <tavik_foundation/channel.hpp>
#include <tavik_profiler/profiler.hpp>

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavik_interface {

enum class Align : std::uint8_t { Min, Center, Max };

struct Anchor {
  Align horizontal = Align::Min;
  Align vertical = Align::Min;
  ImVec2 offset{0, 0};
};

// Every caller fills in every field; there is deliberately no shared default.
struct WindowOptions {
  std::optional<ImVec2> default_pos;
  std::optional<ImVec2> default_size;  // initial size and minimum size at once
  std::optional<Anchor> anchor;        // an anchored window never moves
  bool hscroll;
  bool vscroll;
  bool drag_to_scroll;
  bool movable;
  bool resizable;
  bool title_bar;
};

struct Frame {
  ImVec4 fill;
  ImVec4 stroke;
  float stroke_width = 1.0f;
  float rounding = 0.0f;
  ImVec2 inner_margin{8, 8};
};

// A window's size when it is first shown and the smallest it may become when
// no `default_size` is given: wide enough for a slider's label of some 30
// characters beside its slider.
inline const ImVec2 kDefaultWindowSize{560, 420};
inline const ImVec2 kDefaultMinWindowSize{96, 32};
// Where the first window without a `default_pos` opens; each further one
// opens `kWindowCascadeSteps` title bars' heights down and right of the one
// before, so that no window opens over another's title bar (a place whose
// title bar would cover that of a window shown is passed over), and after
// `kWindowCascadeLength` windows the next starts over here. A window first
// shown in the same frame as the one placed before it opens beside it.
inline const ImVec2 kFirstWindowPos{60, 60};
inline constexpr float kWindowCascadeSteps = 1.5f;
inline constexpr int kWindowCascadeLength = 8;

namespace detail {
// Keeps the "egui window" profiler scope open while a framed window is built.
class WindowScope {
 public:
  WindowScope();
  ~WindowScope();
  WindowScope(const WindowScope&) = delete;
  WindowScope& operator=(const WindowScope&) = delete;

 private:
  tavik_profiler::ScopeHandle handle_;
};
}  // namespace detail

template <typename R>
struct WindowResponse {
  ImRect rect;
  bool collapsed = false;
  std::optional<R> inner;  // absent while the window is collapsed
};

// The rectangle a window's rectangle must stay inside: the screen grown by the
// previous size minus twice the interaction height on every side, so a strip of
// that many pixels always stays visible; the plain screen on the first frame.
ImRect constraint_rect(const ImRect& screen, std::optional<ImVec2> previous_size);
// The position nearest to `pos` that keeps a window of `size` inside `bounds`.
ImVec2 constrain_pos(ImVec2 pos, ImVec2 size, const ImRect& bounds);

class ExtendedContext {
 public:
  // Creates the ImGui context, makes it current, loads the embedded fonts and
  // style and prepares the toast list in the bottom-right corner.
  static ExtendedContext create();

  ImGuiContext* context() const { return shared_->context; }
  const tavik_foundation::Sender<ToastMessage>& toast_sender() const { return toast_sender_; }

  // Shows a window titled `title` while `open` is null or set; the title is its
  // identity. A window first shown without `default_pos` or `anchor` opens at
  // the next free place of the cascade from `kFirstWindowPos`, or beside the
  // window placed in the same frame. Returns nothing when closed, else the window's response with
  // the contents' result unless collapsed.
  template <typename F>
  auto window_with_frame(std::string_view title, bool* open, const WindowOptions& options, std::optional<Frame> frame,
                         F&& add_contents)
      -> std::optional<WindowResponse<
          std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, std::monostate, std::invoke_result_t<F>>>>;

  // Draws the toasts, ends the ImGui frame, checks that only the main viewport
  // was used and returns what `Renderer::render` draws; nothing of it is kept
  // here. Call once per frame.
  InterfaceFrameOutput end_frame();

  // The toasts currently shown, for inspection.
  std::vector<Toast> toasts() const;

 private:
  struct Shared {
    ImGuiContext* context = nullptr;
    mutable std::mutex toast_mutex;
    std::optional<ToastContext> toasts;
    int placed_windows = 0;  // the windows first placed without a position of their own
    int placed_frame = -1;   // the frame the last of them was placed in, and where
    ImRect placed;
    ~Shared();
  };

  struct OpenedWindow {
    bool shown = false;  // false: closed, nothing was begun
    bool expanded = false;
    int pushed_vars = 0;
    int pushed_colours = 0;
  };
  OpenedWindow begin_window(const char* title, bool* open, const WindowOptions& options,
                            const std::optional<Frame>& frame);
  // Where a window of `size` first shown without a place of its own opens.
  ImVec2 free_place(ImVec2 size, const ImRect& screen);
  template <typename R>
  WindowResponse<R> end_window(const OpenedWindow& opened, std::optional<R> inner);

  ExtendedContext(tavik_foundation::Sender<ToastMessage> sender, std::shared_ptr<Shared> shared)
      : toast_sender_(std::move(sender)), shared_(std::move(shared)) {}

  tavik_foundation::Sender<ToastMessage> toast_sender_;
  std::shared_ptr<Shared> shared_;
};

template <typename R>
WindowResponse<R> ExtendedContext::end_window(const OpenedWindow& opened, std::optional<R> inner) {
  WindowResponse<R> response;
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  response.rect = window->Rect();
  response.collapsed = !opened.expanded;
  response.inner = std::move(inner);
  ImGui::End();
  return response;
}

template <typename F>
auto ExtendedContext::window_with_frame(std::string_view title, bool* open, const WindowOptions& options,
                                        std::optional<Frame> frame, F&& add_contents)
    -> std::optional<WindowResponse<
        std::conditional_t<std::is_void_v<std::invoke_result_t<F>>, std::monostate, std::invoke_result_t<F>>>> {
  using Result = std::invoke_result_t<F>;
  using Inner = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>;
  if (open != nullptr && !*open) return std::nullopt;
  const detail::WindowScope scope;
  const std::string owned_title(title);
  const OpenedWindow opened = begin_window(owned_title.c_str(), open, options, frame);
  if (!opened.shown) return std::nullopt;
  std::optional<Inner> inner;
  if (opened.expanded) {
    if constexpr (std::is_void_v<Result>) {
      std::forward<F>(add_contents)();
      inner.emplace();
    } else {
      inner.emplace(std::forward<F>(add_contents)());
    }
  }
  return end_window<Inner>(opened, std::move(inner));
}

}  // namespace tavik_interface
