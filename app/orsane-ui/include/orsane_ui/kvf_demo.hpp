#pragma once
// The upscaling demo's controls over the running scene: in the interactive
// kind, two round buttons at the bottom left that switch the demo's upscaler
// off and on (the fallback) and pause animations and the camera path; in the
// back-to-back kinds, a line at the top centre naming the run in progress
// (run 1 upscaled, every later run native). Nothing once a run has finished.
//
// Render thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "orsane_ui/groups.hpp"
#include "orsane_ui/run_overlay.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui {

// One label of `size` points in `colour`, in an area anchored to `rect` as
// `anchored_area` places it.
void anchored_label(const Rect& rect, const char* id, Anchor horizontal, Anchor vertical, ImVec2 offset,
                    std::string_view text, float size, ImU32 colour);

namespace kvf_demo {

inline constexpr const char* kRunIndicatorArea = "B2B run indicator";
inline constexpr const char* kFallbackArea = "Fallback Upscaler Button";
// The icon font's glyphs: the upscaler on, the fallback on, pause, play.
inline constexpr std::string_view kUpscalerOnGlyph = "\uE69A";
inline constexpr std::string_view kFallbackGlyph = "\uED6E";
inline constexpr std::string_view kPauseGlyph = "\uE39E";
inline constexpr std::string_view kPlayGlyph = "\uE3D0";

// Whether `kind` is one of the four demo kinds (7 and above).
bool is_demo_kind(std::uint8_t kind);

// The line naming the run of a back-to-back sequence: "Run 1/2: FSR 4
// Upscale" for run 1, "Run 2/2: Native" for any later one. None outside a
// running sequence, before the run's first recorded frame, and in every
// other kind.
std::optional<std::string> run_indicator_text(const orsane_app::RunView& run);

// The tag above the upscaler button: the active upscaler's name and " ON",
// or the configured one's and " OFF" while none is active.
std::string upscaler_tag_text(std::optional<std::uint8_t> active_upscaler, std::uint8_t configured_upscaler);

// What the two buttons read and change.
struct DemoButtonInputs {
  bool* fallback_active = nullptr;  // flipped by the upscaler button
  std::string_view upscaler_glyph;
  std::uint8_t configured_upscaler = orsane_app::RunView::kNoUpscaler;
  std::uint8_t configured_quality = 0;
  std::optional<std::uint8_t> active_upscaler;
  orsane_app::AppFlow* flow = nullptr;  // where `SetUpscaler` goes; none: nothing is posted
};

// Where the buttons and the tag were drawn this frame.
struct DemoButtons {
  ButtonResponse upscaler;
  ButtonResponse pause;
  Rect tag;
};

// The upscaler button (orange, green while the fallback is on) under its
// tag, then the pause button, in a row at the cursor. A press of the
// upscaler button flips the fallback and posts `SetUpscaler`: no upscaler
// (255) when the fallback turns on, the configured kind and quality when it
// turns off. A press of the pause button flips the animation pause.
DemoButtons demo_toggle_buttons(const DemoButtonInputs& inputs);

// Group 12: visible on the running-benchmark screen of a demo kind.
class RunKvfDemoGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame& app) const override;
  // A demo run starts with the upscaler on and animations running.
  void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

  bool fallback_active() const { return fallback_active_; }
  // The buttons as the last frame drew them; none when it drew none.
  const std::optional<DemoButtons>& buttons() const { return buttons_; }

 private:
  bool fallback_active_ = false;
  std::optional<DemoButtons> buttons_;
};

}  // namespace kvf_demo

}  // namespace orsane_ui
