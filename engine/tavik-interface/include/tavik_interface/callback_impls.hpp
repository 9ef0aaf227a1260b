#pragma once
// The colour paint callbacks of the colour-editing widgets: hue ring,
// saturation-value square, hue/saturation/value/alpha/multiplier bars and
// filled swatches, all drawn by the `egui_callback_shared` pipeline whose
// fragment stage computes every pixel of the gradient. Colours are linear and
// not premultiplied; hues are radians in [0, 2pi]. Render thread only.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <span>

#include "tavik_interface/callback.hpp"
#include "tavik_interface/renderer.hpp"

namespace tavik_interface {

enum class ShapeMode : std::uint32_t { Rectangle = 0, Circle = 1, Ring = 2 };
enum class PaintMode : std::uint32_t {
  Hue = 0,
  Saturation = 1,
  Value = 2,
  SaturationValue = 3,
  Alpha = 4,
  Multiplier = 5,
  Filled = 6,
};

// The shader's `Bindings` after the colour-space entry.
struct SharedCallbackConstants {
  std::array<float, 2> pos_min{};  // pixels
  std::array<float, 2> pos_max{};
  std::array<std::uint32_t, 2> size{};  // render target
  ShapeMode shape_mode = ShapeMode::Rectangle;
  PaintMode paint_mode = PaintMode::Hue;
  std::array<float, 3> color{};
  float value = 0;
};
static_assert(sizeof(SharedCallbackConstants) == 48);

// Records one callback pass: the group's pipeline for the target's format
// (another format ends the program with "not implemented: <format> is
// unsupported"), a set of the colour-space bindings and `constants`, the
// info's clip as scissor and one six-vertex draw. `constants` starts with
// posMin, posMax and size, which this fills in.
void record_callback_pass(PipelineGroup group, std::span<std::byte> constants, api::CommandBuffer& command_buffer,
                          const std::shared_ptr<api::Buffer>& color_space_bindings, const Renderer& renderer,
                          const std::shared_ptr<api::Texture>& render_target, const PaintInfo& info);

// Base of the nine colour callbacks: each fixes its shape, mode and payload.
class SharedPaintCallback : public CallbackFn {
 public:
  void paint(api::Device& device, api::CommandBuffer& command_buffer,
             const std::shared_ptr<api::Buffer>& color_space_bindings, const Renderer& renderer,
             const std::shared_ptr<api::Texture>& render_target, const PaintInfo& info) final;
  // The constants apart from position and size.
  virtual SharedCallbackConstants constants() const = 0;
};

struct HueRingCallback final : SharedPaintCallback {
  SharedCallbackConstants constants() const override;
};
struct HueBarCallback final : SharedPaintCallback {
  SharedCallbackConstants constants() const override;
};
struct SaturationBarCallback final : SharedPaintCallback {
  explicit SaturationBarCallback(float hue) : hue(hue) {}
  SharedCallbackConstants constants() const override;
  float hue;
};
struct ValueBarCallback final : SharedPaintCallback {
  explicit ValueBarCallback(float hue) : hue(hue) {}
  SharedCallbackConstants constants() const override;
  float hue;
};
struct SaturationValueCallback final : SharedPaintCallback {
  explicit SaturationValueCallback(float hue) : hue(hue) {}
  SharedCallbackConstants constants() const override;
  float hue;
};
struct AlphaBarCallback final : SharedPaintCallback {
  explicit AlphaBarCallback(std::array<float, 3> rgb) : rgb(rgb) {}
  SharedCallbackConstants constants() const override;
  std::array<float, 3> rgb;
};
struct MultiplierBarCallback final : SharedPaintCallback {
  MultiplierBarCallback(std::array<float, 3> rgb, float multiplier) : rgb(rgb), multiplier(multiplier) {}
  SharedCallbackConstants constants() const override;
  std::array<float, 3> rgb;
  float multiplier;
};
struct FilledRectCallback final : SharedPaintCallback {
  explicit FilledRectCallback(std::array<float, 4> rgba) : rgba(rgba) {}
  SharedCallbackConstants constants() const override;
  std::array<float, 4> rgba;
};
struct FilledCircleCallback final : SharedPaintCallback {
  explicit FilledCircleCallback(std::array<float, 4> rgba) : rgba(rgba) {}
  SharedCallbackConstants constants() const override;
  std::array<float, 4> rgba;
};

// Shapes the caller adds itself.
PaintCallbackShape hue_ring_shape(Rect rect);
PaintCallbackShape saturation_value_shape(float hue, Rect rect);

// These add their shape to `painter`; the alpha bar and translucent swatches
// put a checkerboard behind it first.
void paint_hue_bar(ImDrawList& painter, Rect rect);
void paint_saturation_bar(float hue, ImDrawList& painter, Rect rect);
void paint_value_bar(float hue, ImDrawList& painter, Rect rect);
void paint_alpha_bar(std::array<float, 3> rgb, ImDrawList& painter, Rect rect);
void paint_multiplier_bar(std::array<float, 3> rgb, float multiplier, ImDrawList& painter, Rect rect);
void paint_filled_rect(std::array<float, 4> rgba, ImDrawList& painter, Rect rect);
void paint_filled_circle(std::array<float, 4> rgba, ImDrawList& painter, Rect rect);

// Dark grey under grey squares alternating top and bottom, squares half the
// height of the rectangle shrunk by half a point; nothing when that is empty.
void paint_checkerboard(ImDrawList& painter, Rect rect);

}  // namespace tavik_interface
