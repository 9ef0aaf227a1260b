#pragma once
// The dialog of an interrupted benchmark run, shown over the stopped run's
// screen until the user returns to the start screen, and the version stamp
// in the bottom-right corner of every screen with the background panel.
//
// Render thread only.

#include <cstdint>
#include <string>

#include "orsane_ui/groups.hpp"
#include "orsane_ui/widgets.hpp"

namespace orsane_ui {

namespace interrupted_dialog {

// The card's size in points: 600 × 400, or 400 wide and 0.8 of the area's
// height in the handheld mode.
ImVec2 card_size(const ScreenFrame& app);
// "BENCHMARK INTERRUPTED" at 15 points (11 on the handheld interface),
// centred vertically in the `height` points below the cursor; where it went.
Rect interrupted_title(float height);
// The product logo (0.3 of the width), a separator and the title, centred on
// the logo's height; where the logo and the title went.
HeaderLayout interrupted_header();
// "Cannot proceed benchmark!" and the reason's message, centred.
void interrupted_message(std::uint8_t reason);
// The button at the card's bottom: puts the window back into the user's mode,
// then shows the start screen.
void return_to_start_row(ScreenFrame& app);

}  // namespace interrupted_dialog

namespace run_benchmark_group {

// The space between the header's separator and the heading: 20 points on the
// handheld interface, 100 otherwise.
float cannot_proceed_gap();

// Where the dialog's contents went, in pixels.
struct CannotProceedLayout {
  HeaderLayout header;
  float separator_y = 0;
  Rect message;  // the heading and the reason
};
// The dialog's contents top to bottom: the header row with its separator,
// `cannot_proceed_gap()`, the heading and the reason centred, and the return
// button at the bottom.
CannotProceedLayout cannot_proceed_contents(ScreenFrame& app, std::uint8_t reason);

}  // namespace run_benchmark_group

// Group 14: visible while the running-benchmark screen holds a run stopped with a reason.
class BenchmarkInterruptedGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame& app) const override;
  void on_show(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;

  const HeaderLayout& header() const { return header_; }

 private:
  bool take_focus_ = false;
  HeaderLayout header_;
};

// The translated "Version" and the application's version.
std::string version_label(const ScreenFrame& app);

// The stamp in the bottom-right corner of the screens that draw the
// background panel (every screen but the runs and the free scene).
class VersionStampGroup final : public UiGroup {
 public:
  bool is_visible(const ScreenFrame& app) const override;
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override;
};

}  // namespace orsane_ui
