#pragma once
// The score dial: one integer score against a maximum as a half-ring gauge
// that fills from its left end, with the scale under both ends and inside
// the top (moved aside where the score would reach it), the score in a
// rounded box at the centre and a title underneath. The band
// is a paint callback on the `egui_callback_dial` pipeline; the rest is
// ordinary ImGui painting. Built, configured and added once per frame on the
// render thread.

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tavik_interface/callback_impls.hpp"

namespace tavik_interface {

// The shader's `Bindings` after the colour-space entry.
struct DialCallbackConstants {
  std::array<float, 2> pos_min{};
  std::array<float, 2> pos_max{};
  std::array<std::uint32_t, 2> size{};
  float circle_width = 0;
  float circle_percent = 0;
  std::array<float, 4> color_left{};
  std::array<float, 4> color_right{};
};
static_assert(sizeof(DialCallbackConstants) == 64);

class ScoreDialArcCallback final : public CallbackFn {
 public:
  ScoreDialArcCallback(std::array<float, 4> fill, std::array<float, 4> track, float band_width, float filled)
      : fill_(fill), track_(track), band_width_(band_width), filled_(filled) {}
  void paint(api::Device& device, api::CommandBuffer& command_buffer,
             const std::shared_ptr<api::Buffer>& color_space_bindings, const Renderer& renderer,
             const std::shared_ptr<api::Texture>& render_target, const PaintInfo& info) override;

  std::array<float, 4> track() const { return track_; }

 private:
  std::array<float, 4> fill_;
  std::array<float, 4> track_;
  float band_width_;
  float filled_;
};

// An 8-bit sRGB channel as a linear float (the sRGB curve in byte units).
float srgb_byte_to_linear(std::uint8_t c);

// The filled fraction value / max, at most 1; a max of 0 shows an empty band.
float dial_filled_fraction(std::uint32_t value, std::uint32_t max);

// The scale labels at the left end, top and right end: "0", max / 2, max.
std::array<std::string, 3> dial_scale_labels(std::uint32_t max);

class ScoreDial {
 public:
  // Colours in 8-bit sRGB with alpha, stored linear.
  ScoreDial(std::uint32_t value, std::uint32_t max, std::string title, ImU32 fill_color, ImU32 track_color);

  ScoreDial& value_font(ImFont* font) {
    value_font_ = font;
    return *this;
  }
  ScoreDial& value_text(std::string text) {
    value_text_ = std::move(text);
    return *this;
  }
  ScoreDial& text_color(ImU32 color) {
    text_color_ = color;
    return *this;
  }

  // Lays the dial out at the cursor and paints it; true when clicked.
  bool show();
  // The place `show` would take at the cursor, in pixels, without painting.
  ImVec2 extent() const;

  std::optional<float> radius;           // points; half the available width when unset
  float circle_width = 0.15F;            // band thickness over the radius
  ImFont* label_font = nullptr;          // the current font when unset
  std::optional<float> scale_text_size;  // pixels, of the scale labels; the current font size when unset
  std::optional<ImU32> pill_color;       // the frame background when unset

  std::array<float, 4> fill() const { return fill_; }
  std::array<float, 4> track() const { return track_; }

 private:
  struct Layout {
    float r = 0;
    float p = 0;  // the pill's padding
    float h = 0;  // half the pill's height
    ImFont* value_font = nullptr;
    ImFont* title_font = nullptr;
    std::string score;
    // Offsets of the scale labels' tops from the half-ring's centre line, how
    // far the end labels stand out past the dial's sides, and the room the
    // middle label takes over the band when it stands there.
    ImFont* scale_font = nullptr;
    float scale_size = 0;
    float end_label_out = 0;
    float end_label_top = 0;
    float middle_label_top = 0;
    float above = 0;
    std::array<ImVec2, 3> label_sizes{};
    ImVec2 title_size;
    ImVec2 score_size;
    ImVec2 size;
  };
  Layout layout() const;

  ImFont* value_font_ = nullptr;
  std::optional<std::string> value_text_;
  std::optional<ImU32> text_color_;
  std::string title_;
  std::array<float, 4> fill_;
  std::array<float, 4> track_;
  std::uint32_t value_;
  std::uint32_t max_;
};

}  // namespace tavik_interface
