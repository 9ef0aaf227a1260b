// The upscaling demo's comparison results: the averages table and the plot
// choice from hand-made passes, the label of the upscaled pass, and the group
// on a headless interface as the program walks it.
#include "orsane_ui/demo_results.hpp"

#include <gtest/gtest.h>

#include "screen_input.hpp"

namespace orsane_ui {
namespace {

using orsane_app::DemoPassView;

DemoPassView pass(std::optional<double> fps, std::optional<double> watts, std::size_t power_samples) {
  DemoPassView view;
  view.average_fps = fps;
  view.average_power = watts;
  for (std::size_t i = 0; i < 5; ++i) view.fps_over_time.push_back({double(i), fps.value_or(0)});
  for (std::size_t i = 0; i < power_samples; ++i) view.power_over_time.push_back({double(i), watts.value_or(0)});
  return view;
}

TEST(DemoResults, TheUpscaledPassIsNamedByItsUpscaler) {
  EXPECT_EQ(treatment_upscale_label(0), "FSR 4 Upscale");
  EXPECT_EQ(treatment_upscale_label(5), "NSS Upscale");
  EXPECT_EQ(treatment_upscale_label(9), "DLSS 4.5 (L) Upscale");
}

TEST(DemoResults, RowsAndChangeCells) {
  const ImU32 green = IM_COL32(148, 193, 145, 255);
  const ImU32 orange = IM_COL32(253, 102, 58, 255);
  const auto colour = [](const orsane_core::DemoSummary& s) {
    return IM_COL32(s.colour[0], s.colour[1], s.colour[2], 255);
  };
  {
    // Equal rates: no gain, in green; the uncapped form has no power row.
    const DemoPassView native = pass(60.0, 5.0, 10), upscaled = pass(60.0, 4.0, 10);
    const auto rows = demo_table_rows({"FSR 1 Upscale", &native, &upscaled, false});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].label, "Average FPS");
    EXPECT_EQ(rows[0].native_text, "60.0");
    ASSERT_TRUE(rows[0].change.has_value());
    EXPECT_EQ(rows[0].change->text, "+0.0% FPS gain");
    EXPECT_EQ(colour(*rows[0].change), green);
  }
  {
    // A slower upscaled pass, drawing more power: both changes negative, in orange.
    const DemoPassView native = pass(60.0, 4.0, 10), upscaled = pass(45.0, 5.0, 10);
    const auto rows = demo_table_rows({"NSS Upscale", &native, &upscaled, true});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].change->text, "-25.0% FPS gain");
    EXPECT_EQ(colour(*rows[0].change), orange);
    EXPECT_EQ(rows[1].label, "Average SoC power");
    EXPECT_EQ(rows[1].upscaled_text, "5.0 W");
    EXPECT_EQ(rows[1].change->text, "-25.0% power saved");
    EXPECT_EQ(colour(*rows[1].change), orange);
  }
  {
    // A native 0 and a missing value read "N/A".
    const DemoPassView native = pass(0.0, std::nullopt, 0), upscaled = pass(30.0, 3.0, 0);
    const auto rows = demo_table_rows({"NSS Upscale", &native, &upscaled, true});
    EXPECT_FALSE(rows[0].change.has_value());
    EXPECT_EQ(rows[1].native_text, "N/A");
    EXPECT_FALSE(rows[1].change.has_value());
  }
}

TEST(DemoResults, ThePowerPlotNeedsTheCappedFormAndTwoPowerSamples) {
  const struct {
    bool capped;
    std::size_t native_samples, upscaled_samples;
    DemoPlot plot;
  } cases[] = {
      {false, 10, 10, DemoPlot::FrameRate},
      {true, 1, 1, DemoPlot::FrameRate},
      {true, 0, 2, DemoPlot::Power},
      {true, 2, 0, DemoPlot::Power},
  };
  for (const auto& c : cases) {
    const DemoPassView native = pass(60.0, 4.0, c.native_samples), upscaled = pass(50.0, 3.0, c.upscaled_samples);
    EXPECT_EQ(chosen_demo_plot({"x", &native, &upscaled, c.capped}), c.plot)
        << c.capped << " " << c.native_samples << " " << c.upscaled_samples;
  }
}

TEST(DemoResults, TheGroupShowsAFinishedComparisonWithBothPassesAndGoesBackToStart) {
  testing::ScreenHarness harness;
  std::vector<std::unique_ptr<UiGroup>> list;
  list.push_back(std::make_unique<DemoResultsGroup>());
  auto screens = std::make_unique<UiGroups>(std::move(list));
  harness.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::RunBenchmark));
  orsane_app::RunView run;
  run.kind = 9;
  run.phase = orsane_app::RunView::kFinished;
  run.upscaler_kind = 5;
  run.native_pass = pass(60.0, 4.0, 10);
  harness.app.run = run;
  // Without the upscaled pass's result the group stays hidden.
  EXPECT_EQ(harness.frame(*screens).find("Average FPS"), std::string::npos);

  harness.app.run->upscaled_pass = pass(60.0, 3.0, 10);
  std::string drawn;
  for (int i = 0; i < 3; ++i) drawn = harness.frame(*screens);
  for (const char* text :
       {"Average FPS", "Average SoC power", "NSS Upscale", "+25.0% power saved", "Power over time"}) {
    EXPECT_NE(drawn.find(text), std::string::npos) << text << "\n" << drawn;
  }
  // The uncapped form shows the same group without the power row.
  harness.app.run->kind = 8;
  drawn = harness.frame(*screens);
  EXPECT_NE(drawn.find("FPS over time"), std::string::npos) << drawn;
  EXPECT_EQ(drawn.find("Average SoC power"), std::string::npos) << drawn;
  // Every other kind's results are the score screen's.
  harness.app.run->kind = 0;
  EXPECT_EQ(harness.frame(*screens).find("Average FPS"), std::string::npos);

  harness.app.run->kind = 8;
  for (int i = 0; i < 2; ++i) (void)harness.frame(*screens);
  (void)harness.frame(*screens, testing::tap(SDL_SCANCODE_TAB));
  (void)harness.frame(*screens, testing::tap(SDL_SCANCODE_RETURN));
  (void)harness.frame(*screens);
  const auto posted = harness.posted();
  EXPECT_NE(std::find(posted.begin(), posted.end(), orsane_app::AppEventKind::ReturnToStart), posted.end());
}

}  // namespace
}  // namespace orsane_ui
