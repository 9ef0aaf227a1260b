#include "tavik_interface/callback.hpp"

#include <deque>

#include "context_storage.hpp"

namespace tavik_interface {

namespace {

// Shapes added to draw lists this frame; a draw command points at its slot.
// Slots are emptied when the frame output takes them and dropped when the
// next frame begins, so a frame that is never rendered leaks nothing.
using PendingCallbacks = std::deque<std::optional<PaintCallbackShape>>;

detail::ContextStorage<PendingCallbacks>& storage() {
  static detail::ContextStorage<PendingCallbacks> instance(true);
  return instance;
}

// Marks the draw commands of paint callbacks; ImGui never calls it because
// the engine's renderer, not ImGui's, walks the draw lists.
void paint_callback_marker(const ImDrawList*, const ImDrawCmd*) {}

}  // namespace

PaintCallbackShape make_paint_callback(Rect rect, CallbackBox callback) {
  return PaintCallbackShape{rect, std::make_shared<CallbackBox>(std::move(callback))};
}

void add_paint_callback(ImDrawList& draw_list, PaintCallbackShape shape) {
  ImGuiContext& context = *ImGui::GetCurrentContext();
  void* slot = storage().with(
      context, [&](PendingCallbacks& pending) { return static_cast<void*>(&pending.emplace_back(std::move(shape))); });
  draw_list.AddCallback(&paint_callback_marker, slot);
}

std::optional<PaintCallbackShape> take_paint_callback(ImGuiContext& context, const ImDrawCmd& command) {
  if (command.UserCallback != &paint_callback_marker) return std::nullopt;
  return storage().with(context, [&](PendingCallbacks&) {
    auto* slot = static_cast<std::optional<PaintCallbackShape>*>(command.UserCallbackData);
    return std::exchange(*slot, std::nullopt);
  });
}

}  // namespace tavik_interface
