#pragma once
// Paint callbacks: how a widget draws GPU content that ImGui cannot express as
// triangles. The widget puts a `PaintCallbackShape` (its rectangle and a boxed
// `CallbackFn`) into its draw list; when the renderer reaches it in paint
// order it ends its own render pass and hands the callback the frame's command
// buffer and render target, and the callback records its own pass.
//
// Callbacks are made and painted on the render thread. The shape's handle is
// shared; the renderer requires to be its last owner when it paints.

#include <imgui.h>

#include <memory>
#include <optional>

#include "tavik_render_backend_api/command_buffer.hpp"
#include "tavik_render_backend_api/device.hpp"

namespace tavik_interface {

class Renderer;

// A rectangle in points (or pixels where said): min corner, max corner.
struct Rect {
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  float width() const { return max_x - min_x; }
  float height() const { return max_y - min_y; }
  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// What a paint callback and `Renderer::paint_texture` receive.
struct PaintInfo {
  Rect rect;  // the callback's rectangle, points
  // The scissor in pixels, inside the render target.
  std::uint32_t clip_x = 0, clip_y = 0, clip_width = 0, clip_height = 0;
  float pixels_per_point = 1;
};

class CallbackFn {
 public:
  virtual ~CallbackFn() = default;
  // Records the callback's passes. Called once; the renderer frees the
  // callback right after.
  virtual void paint(tavik_render_backend_api::Device& device, tavik_render_backend_api::CommandBuffer& command_buffer,
                     const std::shared_ptr<tavik_render_backend_api::Buffer>& color_space_bindings,
                     const Renderer& renderer, const std::shared_ptr<tavik_render_backend_api::Texture>& render_target,
                     const PaintInfo& info) = 0;
};

// The boxed callback behind a shape's handle; the renderer takes the box out
// when it paints, so it checks that it is the handle's only owner.
using CallbackBox = std::unique_ptr<CallbackFn>;

struct PaintCallbackShape {
  Rect rect;
  std::shared_ptr<CallbackBox> callback;
};

PaintCallbackShape make_paint_callback(Rect rect, CallbackBox callback);

// Adds the shape to the draw list at the current clip rectangle. The draw
// list's context owns the shape until the frame output is taken or the next
// frame begins.
void add_paint_callback(ImDrawList& draw_list, PaintCallbackShape shape);

// The shape a draw command added by `add_paint_callback` stands for, moved out
// of the context's store; null for any other command.
std::optional<PaintCallbackShape> take_paint_callback(ImGuiContext& context, const ImDrawCmd& command);

}  // namespace tavik_interface
