// The run screens' panel layouts: the photo-mode pause panel's order and its
// gap below the separator, the camera help's sizes and body, the demo
// legend's right-to-left entries, the results frame's margins, the compact
// results' gap, and the gap of the dialog of a run that cannot proceed.
#include "orsane_ui/panel_layouts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orsane_core/toggles.hpp"
#include "orsane_ui/dialogs.hpp"
#include "orsane_ui/result_widgets.hpp"
#include "widget_window.hpp"

namespace orsane_ui {
namespace {

// The handheld interface while it lives.
class Handheld {
 public:
  // Writes the toggle for either value, so a desktop case does not depend on what ran before it.
  explicit Handheld(bool on) { orsane_core::toggles::kCompactInterface.set(on); }
  // Puts back false, not the value found at construction, so two of these must not overlap. Being
  // a destructor, it also runs when an assertion leaves the test early.
  ~Handheld() { orsane_core::toggles::kCompactInterface.set(false); }
  // A copy's destructor would switch the toggle off while the first object still needs it.
  Handheld(const Handheld&) = delete;
  Handheld& operator=(const Handheld&) = delete;
};

class PanelLayouts : public testing::WidgetWindow {};

TEST_F(PanelLayouts, PausePanelStacksHeaderGapQuestionAndFramedButtons) {
  const struct {
    bool handheld;
    // In unscaled points: compared as it stands with pause_question_gap(), and multiplied by
    // points() before it is compared with drawn positions.
    float gap;
  } cases[] = {{false, 70.0F}, {true, 20.0F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handheld);
    const Handheld handheld(c.handheld);
    EXPECT_EQ(run_photomode_group::pause_question_gap(), c.gap);
    // These live outside the lambda because the panel is drawn twice. The second pass overwrites
    // the first, and the checks read only the second.
    run_photomode_group::PausePanelLayout layout;
    Rect button;
    float available = 0;
    ImVec2 start;
    const auto panel = [&] {
      start = ImGui::GetCursorScreenPos();
      available = ImGui::GetContentRegionAvail().x;
      layout = run_photomode_group::pause_panel({"PAUSED", "Quit now?", 15.0F, [&] {
                                                   ImGui::Button("Resume");
                                                   // ImGui answers for the item submitted last, so the
                                                   // rectangle has to be read before anything else is
                                                   // drawn.
                                                   button = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
                                                 }});
    };
    (void)frame(panel);
    const std::string text = frame(panel);  // the button row is centred on the last frame's width
    const float scale = points();
    EXPECT_NEAR(layout.logo.width(), 0.3F * available, 1.0F);
    EXPECT_LT(layout.logo.max.x, layout.title.min.x) << "the title stands right of the logo";
    // The separator lies at the lower of the two bottoms: with a logo ending at 80 and a title
    // ending at 50 it is at 80, whichever of them is the taller.
    EXPECT_NEAR(layout.separator_y, std::max(layout.logo.max.y, layout.title.max.y), 0.5F);
    EXPECT_NEAR(layout.question.min.y - layout.separator_y, c.gap * scale, 1.0F);
    EXPECT_GT(layout.buttons.min.y, layout.question.max.y);
    // The buttons' frame keeps 10 scaled points from both sides of the region the panel started
    // in. The right side is start.x + available, as only the width was recorded.
    EXPECT_NEAR(layout.buttons.min.x - start.x, 10.0F * scale, 0.5F);
    EXPECT_NEAR(start.x + available - layout.buttons.max.x, 10.0F * scale, 0.5F);
    // Both centred: the question in the panel, the buttons in their frame.
    EXPECT_NEAR(layout.question.min.x - start.x, start.x + available - layout.question.max.x, 1.0F);
    // Equal space left and right means centred, whatever width the label gives the button.
    EXPECT_NEAR(button.min.x - layout.buttons.min.x, layout.buttons.max.x - button.max.x, 1.0F);
    EXPECT_GE(button.min.y, layout.buttons.min.y);
    for (const char* shown : {"PAUSED", "Quit now?", "Resume"}) EXPECT_NE(text.find(shown), std::string::npos) << shown;
  }
}

TEST_F(PanelLayouts, CameraHelpGivesEitherBodyTheSameSizes) {
  const struct {
    bool handheld;
    float small_text, large_text;
  } cases[] = {{false, 14.0F, 20.0F}, {true, 9.0F, 13.0F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handheld);
    const Handheld handheld(c.handheld);
    for (const bool expanded : {false, true}) {
      std::vector<std::string> drawn;
      run_photomode_group::CameraHelpSizes got;
      // Makes a callback that logs its name and keeps the sizes it was given. The name is captured
      // by value, because the parameter is gone by the time the callback runs; the log and the
      // sizes belong to the loop and outlive it.
      const auto body = [&](const char* name) {
        return [&, name](const run_photomode_group::CameraHelpSizes& sizes) {
          drawn.emplace_back(name);
          got = sizes;
        };
      };
      run_photomode_group::camera_help_body(expanded, body("full"), body("hint"));
      // Comparing the whole log checks three things at once: the right body ran, the other did
      // not, and it ran once.
      EXPECT_EQ(drawn, std::vector<std::string>{expanded ? "full" : "hint"});
      EXPECT_EQ(got.small_text, c.small_text);
      EXPECT_EQ(got.large_text, c.large_text);
      // The box is the same in both interface modes, so it is not part of the table.
      EXPECT_EQ(got.box.x, 350.0F);
      EXPECT_EQ(got.box.y, 200.0F);
    }
  }
}

TEST_F(PanelLayouts, LegendEntriesRunRightToLeftBulletFirst) {
  run_kvf_demo_group::LegendEntryLayout upscaled, native;
  float right = 0;
  float end = 0;
  const std::string text = frame([&] {
    right = ImGui::GetCursorScreenPos().x + 400.0F;
    // Each call takes x as the right edge of its text and moves it to 12 scaled points left of its
    // bullet, so the next entry continues from there. At scale 1, a bullet starting at 300 leaves
    // x at 288.
    float x = right;
    const float top = ImGui::GetCursorScreenPos().y;
    // Drawn upscaled first, the native entry reads first.
    upscaled = run_kvf_demo_group::legend_entry(x, top, "FSR 4 Upscale", demo_results::kUpscaledLegendColour);
    native = run_kvf_demo_group::legend_entry(x, top, "Native", demo_results::kNativeLegendColour);
    end = x;
  });
  const float scale = points();
  EXPECT_NEAR(upscaled.text.max.x, right, 0.5F);
  EXPECT_LT(upscaled.bullet.max.x, upscaled.text.min.x);
  EXPECT_LT(native.bullet.max.x, native.text.min.x);
  EXPECT_NEAR(upscaled.bullet.min.x - native.text.max.x, 12.0F * scale, 0.5F);
  EXPECT_NEAR(native.bullet.min.x - end, 12.0F * scale, 0.5F);
  // The frame's text follows the order of drawing, which is the reverse of the order on screen,
  // where the native entry stands left.
  EXPECT_LT(text.find("FSR 4 Upscale"), text.find("Native")) << "drawn in the order given";
  // The bullets are painted in their entries' colours.
  for (const ImU32 colour : {demo_results::kUpscaledLegendColour, demo_results::kNativeLegendColour}) {
    EXPECT_FALSE(vertices(colour).empty()) << colour;
  }
}

TEST_F(PanelLayouts, ResultsFrameKeepsItsMarginsAndScrollContentsTheirGap) {
  Rect frame_rect, inside, summary, plots;
  ImVec2 start, available;
  (void)frame([&] {
    start = ImGui::GetCursorScreenPos();
    available = ImGui::GetContentRegionAvail();
    frame_rect = run_kvf_demo_group::results_frame("frame", [&] {
      // Only the corner where the contents begin is recorded; the max of this rectangle stays
      // unset and is not read.
      inside.min = ImGui::GetCursorScreenPos();
      run_kvf_demo_group::results_scroll_contents(
          [&] {
            ImGui::Button("summary", ImVec2(100, 40));
            summary = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
          },
          [&] {
            ImGui::Button("plots", ImVec2(100, 40));
            plots = {ImGui::GetItemRectMin(), ImGui::GetItemRectMax()};
          });
    });
  });
  const float scale = points();
  // The margins are 48 scaled points at the sides and 20 above and below. At scale 1 a region of
  // 1000 by 600 gives a frame of 904 by 560.
  EXPECT_NEAR(frame_rect.min.x - start.x, 48.0F * scale, 0.5F);
  EXPECT_NEAR(start.x + available.x - frame_rect.max.x, 48.0F * scale, 0.5F);
  EXPECT_NEAR(frame_rect.min.y - start.y, 20.0F * scale, 0.5F);
  EXPECT_NEAR(start.y + available.y - frame_rect.max.y, 20.0F * scale, 0.5F);
  EXPECT_GE(inside.min.x, frame_rect.min.x);
  EXPECT_NEAR(plots.min.y - summary.max.y, 20.0F * scale, 0.5F);
}

TEST_F(PanelLayouts, CannotProceedLeavesItsGapBelowTheHeader) {
  const struct {
    bool handheld;
    float gap;
  } cases[] = {{false, 100.0F}, {true, 20.0F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handheld);
    const Handheld handheld(c.handheld);
    // A new application state for each mode, so the second case starts without anything the first
    // one left.
    ScreenFrame app;
    run_benchmark_group::CannotProceedLayout layout;
    const std::string text = frame([&] { layout = run_benchmark_group::cannot_proceed_contents(app, 0); });
    EXPECT_GT(layout.separator_y, layout.header.logo.max.y);
    // Measured from the separator and not from the logo, so the header's own height has no part in
    // the gap.
    EXPECT_NEAR(layout.message.min.y - layout.separator_y, c.gap * points(), 1.0F);
    EXPECT_NE(text.find("Cannot proceed benchmark!"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace orsane_ui
