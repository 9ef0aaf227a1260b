// The colour wheel and the value rows driven by the mouse and the keyboard
// on a headless screen: where a press on the ring puts the hue, which
// presses it ignores, the square's corners, and numbers typed into the rows'
// fields, limited to their ranges.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <tavik_interface/testing/headless_ui.hpp>

#include <cmath>
#include <functional>
#include <numbers>

#include "tavik_interface/color_widgets.hpp"

namespace tavik_interface {
namespace {

constexpr float kPi = std::numbers::pi_v<float>;

class ColorWheelTest : public ::testing::Test {
 protected:
  void SetUp() override { ImGui::GetIO().MouseDragThreshold = 0.0F; }

  // One frame of `body` in a window at the origin; `area` gets the last item's rectangle.
  void frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 400));
    ImGui::Begin("wheel", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    body();
    area = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    ImGui::End();
    ImGui::Render();
  }
  void wheel() { changed |= color_wheel(h, s, v); }
  // Presses at `from`, drags to `to` and releases, one frame each.
  void press(ImVec2 from, ImVec2 to) {
    testing::mouse(from, true);
    frame([&] { wheel(); });
    testing::mouse(to, true);
    frame([&] { wheel(); });
    testing::mouse(to, false);
    frame([&] { wheel(); });
  }

  testing::HeadlessContext context{ImVec2(400, 400)};
  ImRect area;
  float h = 1.0F, s = 0.5F, v = 0.5F;
  bool changed = false;
};

TEST_F(ColorWheelTest, APressOnTheRingSetsTheHueCounterClockwiseFromTheRight) {
  frame([&] { wheel(); });
  const ImVec2 c = area.GetCenter();
  const float r = area.GetWidth() / 2.0F;
  const float diagonal = std::numbers::sqrt2_v<float> / 2.0F;
  const struct {
    ImVec2 at;
    float hue;  // 1: unchanged
  } cases[] = {
      {{c.x + 0.99F * r, c.y}, 2.0F * kPi},  // the right-hand edge, level with the centre
      {{c.x, c.y - 0.9F * r}, kPi / 2.0F},
      {{c.x, c.y + 0.9F * r}, 3.0F * kPi / 2.0F},
      {{c.x + 0.79F * r, c.y}, 1.0F},                                    // inside the ring
      {{c.x + 1.01F * r * diagonal, c.y - 1.01F * r * diagonal}, 1.0F},  // beyond it, still in the area
  };
  for (const auto& row : cases) {
    h = 1.0F;
    changed = false;
    press(row.at, row.at);
    EXPECT_NEAR(h, row.hue, 1e-5F) << row.at.x - c.x << ", " << row.at.y - c.y;
    EXPECT_EQ(changed, row.hue != 1.0F);
  }
}

TEST_F(ColorWheelTest, TheSquaresCornersAreTheEndsOfSaturationAndValue) {
  frame([&] { wheel(); });
  const ImVec2 c = area.GetCenter();
  const float half = 0.8F * area.GetWidth() / 2.0F / std::numbers::sqrt2_v<float> - 0.1F;
  // A press just inside each corner (the pointer sits on whole points), dragged beyond it.
  const float inside = std::ceil(c.x - half);
  press(ImVec2(inside, inside), ImVec2(inside - 30.0F, inside - 30.0F));
  EXPECT_FLOAT_EQ(s, 0.0F);
  EXPECT_FLOAT_EQ(v, 1.0F);
  EXPECT_NEAR(h, 1.0F, 0.0F);
  const float inside_far = std::floor(c.x + half);
  press(ImVec2(inside_far, inside_far), ImVec2(inside_far + 30.0F, inside_far + 30.0F));
  EXPECT_FLOAT_EQ(s, 1.0F);
  EXPECT_FLOAT_EQ(v, 0.0F);
}

TEST_F(ColorWheelTest, NumbersTypedIntoTheRowsFieldsAreScaledAndLimited) {
  float value = 0.25F;
  const struct {
    std::function<bool(float&)> row;
    const char* typed;
    float expected;
  } cases[] = {
      {[](float& x) { return hue_row(x); }, "90", kPi / 2.0F},
      {[](float& x) { return hue_row(x); }, "400", 2.0F * kPi},
      {[](float& x) { return saturation_row(x, 1.0F); }, "50", 0.5F},
      {[](float& x) { return value_row(x, 1.0F); }, "150", 1.0F},
      {[](float& x) { return alpha_row(x, {1, 0, 0}); }, "20", 0.2F},
  };
  for (const auto& c : cases) {
    value = 0.25F;
    bool row_changed = false;
    const auto row_frame = [&] { frame([&] { row_changed |= c.row(value); }); };
    // Half a second of frames: the last case's clicks are no longer part of a double click.
    for (int i = 0; i < 30; ++i) row_frame();
    row_changed = false;
    // The last item is the numeric field: a double click edits it as text.
    const ImVec2 field = area.GetCenter();
    for (int click = 0; click < 2; ++click) {
      testing::mouse(field, true);
      row_frame();
      testing::mouse(field, false);
      row_frame();
    }
    ImGui::GetIO().AddInputCharactersUTF8(c.typed);
    row_frame();
    ImGuiIO& io = ImGui::GetIO();
    io.KeyMap[ImGuiKey_Enter] = 13;
    io.KeysDown[13] = true;
    row_frame();
    io.KeysDown[13] = false;
    row_frame();
    EXPECT_NEAR(value, c.expected, 1e-5F) << c.typed;
    EXPECT_TRUE(row_changed) << c.typed;
  }
}

TEST_F(ColorWheelTest, TheMultiplierRowHoldsItsValueWithinTheCallersRange) {
  float multiplier = std::nanf("");
  frame([&] { EXPECT_FALSE(multiplier_row(2.0F, 8.0F, multiplier)); });
  EXPECT_TRUE(std::isnan(multiplier));  // shown as 2, not written back unasked
  const ImVec2 right(area.Max.x + 50.0F, area.GetCenter().y);
  testing::mouse(area.GetCenter(), true);
  bool moved = false;
  frame([&] { moved |= multiplier_row(2.0F, 8.0F, multiplier); });
  testing::mouse(right, true);
  frame([&] { moved |= multiplier_row(2.0F, 8.0F, multiplier); });
  testing::mouse(right, false);
  frame([&] { moved |= multiplier_row(2.0F, 8.0F, multiplier); });
  EXPECT_TRUE(moved);
  EXPECT_FLOAT_EQ(multiplier, 8.0F);
}

}  // namespace
}  // namespace tavik_interface
