#pragma once
// Short notifications in the bottom-right corner of the interface. Any thread
// raises one by sending a `ToastMessage` on the extended context's toast
// sender; `ToastContext::end_frame`, run on the render thread inside
// `ExtendedContext::end_frame`, turns what arrived into toasts and draws them
// on the foreground draw list. Sending never blocks.

#include <tavik_foundation/channel.hpp>

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavik_interface {

enum class ToastLevel : std::uint8_t { Success = 0, Info = 1, Warning = 2, Error = 3 };

struct ToastMessage {
  std::string text;
  std::optional<std::chrono::nanoseconds> duration;  // absent: stays until dismissed
  bool show_icon = true;
  bool show_progress = true;
  ToastLevel level = ToastLevel::Info;
};

enum class ToastCategory : std::uint8_t { Success, Info, Warning, Error };

ToastCategory toast_category(ToastLevel level);

struct Toast {
  std::string text;
  ToastCategory category = ToastCategory::Info;
  double ttl_sec = 0.0;          // infinity for a toast that waits to be dismissed
  double initial_ttl_sec = 0.0;  // reference of the remaining-time bar
  bool show_icon = true;
  bool show_progress = true;
};

// The list of visible toasts, anchored to a screen corner and stacking away
// from it (upwards for a bottom anchor).
class ToastList {
 public:
  ToastList(ImVec2 anchor_align, ImVec2 offset) : anchor_align_(anchor_align), offset_(offset) {}

  void add(Toast toast) { toasts_.push_back(std::move(toast)); }
  const std::vector<Toast>& toasts() const { return toasts_; }
  ImVec2 offset() const { return offset_; }

  // Draws every toast on the current frame, then counts their lives down by the
  // frame time; a click on a toast dismisses it.
  void show();

 private:
  ImVec2 anchor_align_;
  ImVec2 offset_;
  std::vector<Toast> toasts_;
};

class ToastContext {
 public:
  ToastContext(tavik_foundation::Receiver<ToastMessage> receiver, ToastList list)
      : receiver_(std::move(receiver)), list_(std::move(list)) {}

  // Drains the channel without waiting, appends one toast per message in
  // arrival order and shows the list. Render thread, inside a toolkit frame.
  void end_frame();

  const ToastList& list() const { return list_; }

 private:
  tavik_foundation::Receiver<ToastMessage> receiver_;
  ToastList list_;
};

}  // namespace tavik_interface
