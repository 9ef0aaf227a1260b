/*
 * Checks the inverse log slider at two levels. Plain tests call the helpers that pick the decimal
 * count and turn a value into text and back; the SliderWindow fixture runs the widget in headless
 * ImGui frames. Each frame stores the widget's rectangle and its changed flag, so a test needs one
 * frame before it can aim the mouse at the slider.
 */
#include "headless.hpp"

#include "tavik_interface/extensions.hpp"

#include <gtest/gtest.h>

namespace tavik_interface {
namespace {

using testing::Headless;

TEST(InverseLogSlider, DecimalsFollowTheMaximum) {
  const std::pair<float, std::uint32_t> cases[] = {{0.999f, 5}, {0.9999f, 5}, {0.999999f, 7}, {0.99f, 4},
                                                   {0.5f, 2},   {0.0f, 2},    {1.0f, 7}};
  for (auto [max, decimals] : cases) EXPECT_EQ(inverse_log_slider_decimals(max), decimals) << max;
}

TEST(InverseLogSlider, ShowsAndParsesTheValueItself) {
  EXPECT_EQ(inverse_log_slider_text(0.5f, 5), "0.50000");
  // The text is one minus the value, so 0.01 reads 0.9900 and parsing 0.99 gives back 0.01.
  EXPECT_EQ(inverse_log_slider_text(0.01f, 4), "0.9900");
  EXPECT_NEAR(*inverse_log_slider_parse("0.99"), 0.01f, 1e-7);
  EXPECT_NEAR(*inverse_log_slider_parse(" 0.5 "), 0.5f, 1e-7);
  for (const char* bad : {"", "abc", "0.9x", "--1"}) EXPECT_FALSE(inverse_log_slider_parse(bad).has_value()) << bad;
}

class SliderWindow : public ::testing::Test {
 protected:
  void frame(float& value, float max) {
    ui_.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(600, 200));
      ImGui::Begin("Nrc Editor");
      changed_ = inverse_log_slider(value, max, "Network EMA");
      // ImGui reports the last submitted item here, so this must directly follow the slider.
      rect_ = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      ImGui::End();
    });
  }
  Headless ui_;
  ImRect rect_;
  bool changed_ = false;
};

TEST_F(SliderWindow, DraggingToTheEndsGivesZeroAndMax) {
  float value = 0.5f;
  frame(value, 0.999f);
  const float y = rect_.GetCenter().y;
  const ImVec2 centre = rect_.GetCenter();
  ui_.mouse(centre, true);
  frame(value, 0.999f);
  // 400 pixels past the edge: the held drag must clamp to max exactly, not overshoot.
  ui_.mouse(ImVec2(rect_.Max.x + 400, y), true);
  frame(value, 0.999f);
  EXPECT_EQ(value, 0.999f);
  ui_.mouse(ImVec2(rect_.Min.x - 400, y), true);
  frame(value, 0.999f);
  EXPECT_EQ(value, 0.0f);
  ui_.mouse(centre, false);
  frame(value, 0.999f);
}

TEST_F(SliderWindow, ValueAboveMaxIsWrittenOnlyOnChange) {
  // Two idle frames must not pull the value down to max.
  float value = 0.9995f;
  frame(value, 0.999f);
  frame(value, 0.999f);
  EXPECT_EQ(value, 0.9995f);
  EXPECT_FALSE(changed_);
}

TEST(InverseLogSliderDeathTest, NegativeOrNanMaximumStops) {
  for (float max : {-0.5f, std::nanf("")}) {
    EXPECT_DEATH(
        {
          Headless ui;
          float value = 0.5f;
          ui.frame([&] {
            ImGui::Begin("x");
            inverse_log_slider(value, max, "bad");
            ImGui::End();
          });
        },
        "inverse_log_slider needs a maximum");
  }
}

}  // namespace
}  // namespace tavik_interface
