/*
 * Turns the parts of a colour picker (hue ring, gradient bars, filled swatches) into paint
 * callbacks on ImGui draw lists. The painting functions wrap a callback object in a shape and add
 * it to the list, over a checkerboard where transparency has to show; the shape functions leave
 * the adding to their caller. When the object is painted later, it supplies its constants and
 * `record_callback_pass` records a render pass with them. The constants are completed in two
 * steps: modes, colour and value come from the callback, the rectangle and target size from the
 * pass.
 */
#include "tavik_interface/callback_impls.hpp"

#include <cmath>
#include <cstring>

#include "tavik_render_backend_api/descriptor_set.hpp"
#include "tavik_render_backend_api/render_encoder.hpp"

namespace tavik_interface {

namespace {

// The callback is built now but painted later, so a `Callback` has to hold its parameters itself
// and not refer to the caller's locals.
template <typename Callback, typename... Args>
PaintCallbackShape shape_of(Rect rect, Args&&... args) {
  return make_paint_callback(rect, std::make_unique<Callback>(std::forward<Args>(args)...));
}

// Leaves the position and target size alone, as `record_callback_pass` writes them. The meaning of
// `value` follows the paint mode: a hue, a multiplier or an alpha.
SharedCallbackConstants modes(ShapeMode shape, PaintMode paint, std::array<float, 3> color = {}, float value = 0) {
  SharedCallbackConstants c;
  c.shape_mode = shape;
  c.paint_mode = paint;
  c.color = color;
  c.value = value;
  return c;
}

std::array<float, 3> rgb_of(const std::array<float, 4>& rgba) { return {rgba[0], rgba[1], rgba[2]}; }

}  // namespace

// The first 24 bytes of `constants` are overwritten: four floats of position, then two 32-bit
// integers of target size. The block must be at least that long, and a caller's own fields must
// lie after them.
void record_callback_pass(PipelineGroup group, std::span<std::byte> constants, api::CommandBuffer& command_buffer,
                          const std::shared_ptr<api::Buffer>& color_space_bindings, const Renderer& renderer,
                          const std::shared_ptr<api::Texture>& render_target, const PaintInfo& info) {
  const EguiPipeline& entry = renderer.pipeline(group, render_target->desc().format);
  const float p = info.pixels_per_point;
  // Points become pixels: at 2 pixels per point, a rectangle from x 10 to 60 is passed as 20 to
  // 120.
  const std::array<float, 4> position{info.rect.min_x * p, info.rect.min_y * p, info.rect.max_x * p,
                                      info.rect.max_y * p};
  const std::array<std::uint32_t, 2> size{render_target->desc().width, render_target->desc().height};
  std::memcpy(constants.data(), position.data(), sizeof(position));
  std::memcpy(constants.data() + sizeof(position), size.data(), sizeof(size));
  // Built after both copies above, so that the constants it is given already hold the rectangle
  // and size.
  auto descriptor_set = api::DescriptorSet::create(api::DescriptorSetBuilder(entry.pipeline)
                                                       .bind_optional_buffer(0, color_space_bindings)
                                                       .bind_constant_data(1, constants),
                                                   command_buffer);
  api::RenderPassBeginInfo begin{.name = entry.name,
                                 .width = size[0],
                                 .height = size[1],
                                 .render_pass = entry.render_pass,
                                 .descriptor_set = descriptor_set,
                                 .render_targets = {render_target},
                                 .depth_stencil_state = std::nullopt,
                                 .indirect_buffers = {}};
  auto encoder = command_buffer.begin_render(begin);
  // The pass is as large as the whole target, so the scissor is what keeps the drawing inside the
  // widget's clip area.
  encoder->set_scissor(info.clip_x, info.clip_y, info.clip_width, info.clip_height);
  encoder->draw(entry.pipeline, descriptor_set, 6, 1);
  command_buffer.end_render(std::move(encoder));
}

void SharedPaintCallback::paint(api::Device&, api::CommandBuffer& command_buffer,
                                const std::shared_ptr<api::Buffer>& color_space_bindings, const Renderer& renderer,
                                const std::shared_ptr<api::Texture>& render_target, const PaintInfo& info) {
  // A copy made for this call, because the pass writes the placement into it; the callback object
  // itself stays unchanged.
  SharedCallbackConstants block = constants();
  record_callback_pass(PipelineGroup::CallbackShared, std::as_writable_bytes(std::span(&block, 1)), command_buffer,
                       color_space_bindings, renderer, render_target, info);
}

SharedCallbackConstants HueRingCallback::constants() const { return modes(ShapeMode::Ring, PaintMode::Hue); }
SharedCallbackConstants HueBarCallback::constants() const { return modes(ShapeMode::Rectangle, PaintMode::Hue); }
SharedCallbackConstants SaturationBarCallback::constants() const {
  return modes(ShapeMode::Rectangle, PaintMode::Saturation, {}, hue);
}
SharedCallbackConstants ValueBarCallback::constants() const {
  return modes(ShapeMode::Rectangle, PaintMode::Value, {}, hue);
}
SharedCallbackConstants SaturationValueCallback::constants() const {
  return modes(ShapeMode::Rectangle, PaintMode::SaturationValue, {}, hue);
}
SharedCallbackConstants AlphaBarCallback::constants() const {
  return modes(ShapeMode::Rectangle, PaintMode::Alpha, rgb);
}
SharedCallbackConstants MultiplierBarCallback::constants() const {
  return modes(ShapeMode::Rectangle, PaintMode::Multiplier, rgb, multiplier);
}
// The alpha travels in `value`, since the colour field has room for three components.
SharedCallbackConstants FilledRectCallback::constants() const {
  return modes(ShapeMode::Rectangle, PaintMode::Filled, rgb_of(rgba), rgba[3]);
}
SharedCallbackConstants FilledCircleCallback::constants() const {
  return modes(ShapeMode::Circle, PaintMode::Filled, rgb_of(rgba), rgba[3]);
}

PaintCallbackShape hue_ring_shape(Rect rect) { return shape_of<HueRingCallback>(rect); }
PaintCallbackShape saturation_value_shape(float hue, Rect rect) { return shape_of<SaturationValueCallback>(rect, hue); }

void paint_hue_bar(ImDrawList& painter, Rect rect) { add_paint_callback(painter, shape_of<HueBarCallback>(rect)); }
void paint_saturation_bar(float hue, ImDrawList& painter, Rect rect) {
  add_paint_callback(painter, shape_of<SaturationBarCallback>(rect, hue));
}
void paint_value_bar(float hue, ImDrawList& painter, Rect rect) {
  add_paint_callback(painter, shape_of<ValueBarCallback>(rect, hue));
}
// The checkerboard goes into the draw list first, so the bar is drawn over it.
void paint_alpha_bar(std::array<float, 3> rgb, ImDrawList& painter, Rect rect) {
  paint_checkerboard(painter, rect);
  add_paint_callback(painter, shape_of<AlphaBarCallback>(rect, rgb));
}
void paint_multiplier_bar(std::array<float, 3> rgb, float multiplier, ImDrawList& painter, Rect rect) {
  add_paint_callback(painter, shape_of<MultiplierBarCallback>(rect, rgb, multiplier));
}
void paint_filled_rect(std::array<float, 4> rgba, ImDrawList& painter, Rect rect) {
  // An opaque colour would hide the checkerboard, so it is added only for an alpha below 1.
  if (rgba[3] < 1.0F) paint_checkerboard(painter, rect);
  add_paint_callback(painter, shape_of<FilledRectCallback>(rect, rgba));
}
void paint_filled_circle(std::array<float, 4> rgba, ImDrawList& painter, Rect rect) {
  if (rgba[3] < 1.0F) paint_checkerboard(painter, rect);
  add_paint_callback(painter, shape_of<FilledCircleCallback>(rect, rgba));
}

// Two rows of squares, each half the inset height, with the light ones alternating between top and
// bottom over a dark base. A 101 x 21 rectangle shrinks to 100 x 20, which gives squares of 10 and
// 10 columns.
void paint_checkerboard(ImDrawList& painter, Rect rect) {
  const Rect r{rect.min_x + 0.5F, rect.min_y + 0.5F, rect.max_x - 0.5F, rect.max_y - 0.5F};
  // Written as a negation so that NaN sizes return here too, along with empty and inverted
  // rectangles.
  if (!(r.width() > 0.0F && r.height() > 0.0F)) return;
  const float checker = r.height() / 2.0F;
  const auto squares = static_cast<int>(std::round(r.width() / checker));
  painter.AddRectFilled(ImVec2(r.min_x, r.min_y), ImVec2(r.max_x, r.max_y), IM_COL32(32, 32, 32, 255));
  // A rectangle much narrower than one square rounds to 0 columns; the loop is then skipped, along
  // with its division by `squares`, and just the dark base remains.
  for (int i = 0; i < squares; ++i) {
    const float x = r.min_x + (r.max_x - r.min_x) * static_cast<float>(i) / static_cast<float>(squares);
    const float y = i % 2 == 0 ? r.min_y : r.min_y + checker;
    painter.AddRectFilled(ImVec2(x, y), ImVec2(x + checker, y + checker), IM_COL32(128, 128, 128, 255));
  }
}

}  // namespace tavik_interface
