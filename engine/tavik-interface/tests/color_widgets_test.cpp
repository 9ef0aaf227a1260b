// The colour widgets' interaction rules and remembered HSV, the checkerboard
// behind translucent swatches, and the score dial's scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "headless.hpp"
#include "headless_imgui.hpp"
#include "tavik_interface/callback_impls.hpp"
#include "tavik_interface/color_widgets.hpp"
#include "tavik_interface/score_dial.hpp"

namespace tavik_interface {
namespace {

constexpr float kWidgetsPi = std::numbers::pi_v<float>;

TEST(RingHue, OnlyTheBandSetsAHueCountingCounterClockwiseFromTheRight) {
  const ImVec2 c(100, 100);
  const struct {
    ImVec2 point;
    std::optional<float> hue;
  } cases[] = {
      {{190, 100}, 0.0F},                // right, on the band (0.9 R)
      {{100, 10}, kWidgetsPi / 2},       // top
      {{10, 100}, kWidgetsPi},           // left
      {{100, 190}, 3 * kWidgetsPi / 2},  // bottom
      {{100, 100}, std::nullopt},        // centre
      {{30, 100}, std::nullopt},         // 0.7 R: inside the ring
      {{-5, 100}, std::nullopt},         // beyond the outer edge
  };
  for (const auto& row : cases) {
    const auto hue = ring_hue(row.point, c, 100);
    ASSERT_EQ(hue.has_value(), row.hue.has_value()) << row.point.x << "," << row.point.y;
    if (hue) {
      EXPECT_NEAR(std::fmod(*hue, 2 * kWidgetsPi), *row.hue, 1e-5) << row.point.x << "," << row.point.y;
    }
  }
}

TEST(SquareAndBars, MapThePointerAndClamp) {
  const struct {
    ImVec2 point;
    std::array<float, 2> expected;
  } cases[] = {{{0, 0}, {0, 1}}, {{100, 100}, {1, 0}}, {{50, 25}, {0.5F, 0.75F}}, {{-20, 300}, {0, 0}}};
  for (const auto& row : cases) {
    EXPECT_EQ(square_saturation_value(row.point, ImVec2(0, 0), ImVec2(100, 100)), row.expected);
  }
  EXPECT_FLOAT_EQ(bar_value(75, 50, 150, 2 * kWidgetsPi), kWidgetsPi / 2);
  EXPECT_FLOAT_EQ(bar_value(10, 50, 150, 1), 0);
  EXPECT_FLOAT_EQ(bar_value(500, 50, 150, 1), 1);
}

TEST(ScoreDialScale, LabelsTheEndsAndTheRoundedDownHalf) {
  EXPECT_EQ(dial_scale_labels(15), (std::array<std::string, 3>{"0", "7", "15"}));
  EXPECT_EQ(dial_scale_labels(1000), (std::array<std::string, 3>{"0", "500", "1000"}));
  EXPECT_FLOAT_EQ(dial_filled_fraction(5, 10), 0.5F);
  // Above the scale the band ends at its right end.
  EXPECT_FLOAT_EQ(dial_filled_fraction(20, 10), 1.0F);
  EXPECT_FLOAT_EQ(dial_filled_fraction(123'390, 15'000), 1.0F);
  EXPECT_FLOAT_EQ(dial_filled_fraction(15'000, 15'000), 1.0F);
  // A zero maximum shows an empty band rather than NaN or infinity.
  EXPECT_EQ(dial_filled_fraction(0, 0), 0.0F);
  EXPECT_EQ(dial_filled_fraction(7, 0), 0.0F);
}

class ScoreDialText : public testing::HeadlessImGui {};

TEST_F(ScoreDialText, AScoreAboveTheScaleIsWrittenWholeOnOneLineInsideItsPill) {
  constexpr ImU32 kPill = IM_COL32(1, 2, 3, 255);
  constexpr ImU32 kText = IM_COL32(250, 251, 252, 255);
  for (const std::uint32_t value : {7'500U, 123'390U, 4'000'000'000U}) {
    new_frame();
    const float line = ImGui::GetFontSize();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(320, 200));
    ImGui::Begin("dial", nullptr, ImGuiWindowFlags_NoDecoration);
    ScoreDial dial(value, 15'000, "Score", IM_COL32(255, 128, 0, 255), IM_COL32(0, 64, 0, 255));
    dial.radius = 20.0F;
    dial.pill_color = kPill;
    dial.text_color(kText);
    (void)dial.show();
    const ImDrawList& list = *ImGui::GetWindowDrawList();
    ImGui::End();
    ImGui::Render();
    ImRect pill(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const ImDrawVert& v : list.VtxBuffer) {
      if (v.col == kPill) pill.Add(v.pos);
    }
    ASSERT_LT(pill.Min.x, pill.Max.x) << value << ": no pill";
    // The glyphs inside the pill are the score's: one line high, as wide as the whole number.
    ImRect score(FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (const ImDrawVert& v : list.VtxBuffer) {
      if (v.col == kText && pill.Contains(v.pos)) score.Add(v.pos);
    }
    const std::string digits = std::to_string(value);
    ASSERT_LT(score.Min.x, score.Max.x) << value << ": no score drawn";
    EXPECT_LE(score.GetHeight(), line * 1.2F) << value << ": the score is broken over lines";
    EXPECT_GE(score.GetWidth(), ImGui::CalcTextSize(digits.c_str()).x * 0.8F) << value << ": part of the score";
    EXPECT_GE(pill.GetWidth(), ImGui::CalcTextSize(digits.c_str()).x) << value << ": the pill is narrower";
  }
}

TEST(ScoreDialColours, AreStoredLinear) {
  const struct {
    std::uint8_t c;
    float linear;
  } cases[] = {{0, 0.0F}, {10, 10.0F / 3294.6F}, {128, 0.2158605F}, {255, 1.0F}};
  for (const auto& row : cases) EXPECT_NEAR(srgb_byte_to_linear(row.c), row.linear, 1e-5) << int(row.c);
}

class WidgetTest : public testing::HeadlessImGui {
 protected:
  // Runs `body` in one frame inside a window at the top left.
  template <typename Body>
  void frame(Body&& body) {
    new_frame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(320, 200));
    ImGui::Begin("widgets", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    body();
    ImGui::End();
    ImGui::Render();
  }
  // The number of draw commands of the widgets' window and their vertices.
  static std::pair<int, int> window_draw_counts() {
    const ImDrawList& list = *ImGui::FindWindowByName("widgets")->DrawList;
    return {list.CmdBuffer.Size, list.VtxBuffer.Size};
  }
};

TEST_F(WidgetTest, TranslucentSwatchesGetACheckerboardOpaqueOnesDoNot) {
  std::pair<int, int> opaque;
  std::pair<int, int> translucent;
  std::pair<int, int> alpha_bar;
  frame([&] { paint_filled_rect({1, 0, 0, 1}, *ImGui::GetWindowDrawList(), Rect{10, 10, 60, 30}); });
  opaque = window_draw_counts();
  frame([&] { paint_filled_rect({1, 0, 0, 0.99F}, *ImGui::GetWindowDrawList(), Rect{10, 10, 60, 30}); });
  translucent = window_draw_counts();
  frame([&] { paint_alpha_bar({1, 0, 0}, *ImGui::GetWindowDrawList(), Rect{10, 10, 60, 30}); });
  alpha_bar = window_draw_counts();
  // The checkerboard: the dark rectangle plus round(49 / 9.5) = 5 squares, 4 vertices each.
  EXPECT_EQ(translucent.second - opaque.second, 6 * 4);
  EXPECT_EQ(alpha_bar.second, translucent.second);
  frame([&] { paint_checkerboard(*ImGui::GetWindowDrawList(), Rect{10, 10, 60, 10.8F}); });
  EXPECT_EQ(window_draw_counts().second, opaque.second);  // 0.8 high: nothing added
}

TEST_F(WidgetTest, AGreyKeepsTheLastHueAndBlackTheLastSaturation) {
  const auto start = tavik_color_space_api::hsv_to_rgb(2.0F, 0.6F, 0.8F);
  std::array<float, 3> rgb = start;
  frame([&] { EXPECT_FALSE(hsv_editor("colour", rgb)); });
  frame([&] {
    auto remembered = remembered_hsv("colour");
    ASSERT_TRUE(remembered);
    EXPECT_NEAR(remembered->hue, 2.0F, 1e-5);
  });
  rgb = {0, 0, 0};  // black: neither hue nor saturation
  frame([&] { hsv_editor("colour", rgb); });
  frame([&] {
    const auto remembered = remembered_hsv("colour");
    ASSERT_TRUE(remembered);
    EXPECT_NEAR(remembered->hue, 2.0F, 1e-5);
    EXPECT_NEAR(remembered->saturation, 0.6F, 1e-5);
  });
  EXPECT_EQ(rgb, (std::array<float, 3>{0, 0, 0}));  // shown, not rewritten
  rgb = {0.3F, 0.3F, 0.3F};                         // grey: no hue of its own
  frame([&] { hsv_editor("colour", rgb); });
  frame([&] {
    const auto remembered = remembered_hsv("colour");
    ASSERT_TRUE(remembered);
    EXPECT_NEAR(remembered->hue, 2.0F, 1e-5);
    EXPECT_NEAR(remembered->value, 0.3F, 1e-5);
  });
}

TEST_F(WidgetTest, NanColoursAreNeverWrittenBack) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::array<float, 3> rgb{nan, nan, nan};
  frame([&] { EXPECT_FALSE(hsv_editor("colour", rgb)); });
  EXPECT_TRUE(std::isnan(rgb[0]));  // untouched while the user does nothing
  // Press in the picker's square at its top-left corner: saturation 0, value 1.
  const float half = 0.8F * 105.0F / std::numbers::sqrt2_v<float>;
  ImVec2 corner;
  frame([&] {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    corner = ImVec2(origin.x + 105.0F - half + 0.5F, origin.y + 105.0F - half + 0.5F);
    hsv_editor("colour", rgb);
  });
  mouse(corner, true);
  bool changed = false;
  frame([&] { changed = hsv_editor("colour", rgb); });
  frame([&] { changed |= hsv_editor("colour", rgb); });
  mouse(corner, false);
  EXPECT_TRUE(changed);
  for (const float c : rgb) EXPECT_TRUE(std::isfinite(c));
  for (const float c : rgb) EXPECT_NEAR(c, 1.0F, 0.01F);  // saturation 0, value 1: white
}

}  // namespace
}  // namespace tavik_interface

namespace tavik_interface {
namespace {

class ColorButtonTest : public WidgetTest {
 protected:
  // One frame of the button; whether its popup is open after it.
  bool button_frame() {
    bool open = false;
    frame([&] {
      button_ = ImGui::GetCursorScreenPos();
      color_edit_button_rgb("colour", rgb_);
      ImGui::PushID("colour");
      open = ImGui::IsPopupOpen("popup");
      ImGui::PopID();
    });
    return open;
  }
  bool click_button() {
    mouse(ImVec2(button_.x + 5, button_.y + 5), true);
    button_frame();
    mouse(ImVec2(button_.x + 5, button_.y + 5), false);
    return button_frame();
  }
  ImVec2 button_;
  std::array<float, 3> rgb_{0.5F, 0.2F, 0.1F};
};

TEST_F(ColorButtonTest, AClickOpensTheEditorASecondLeavesItOpenEscapeAndOutsideCloseIt) {
  mouse(ImVec2(300, 190), false);
  EXPECT_FALSE(button_frame());
  EXPECT_TRUE(click_button());
  EXPECT_TRUE(click_button());
  ImGuiIO& io = ImGui::GetIO();
  io.KeyMap[ImGuiKey_Escape] = 27;
  io.KeysDown[27] = true;
  EXPECT_FALSE(button_frame());
  io.KeysDown[27] = false;
  button_frame();
  EXPECT_TRUE(click_button());
  mouse(ImVec2(315, 195), true);  // outside the popup
  button_frame();
  mouse(ImVec2(315, 195), false);
  EXPECT_FALSE(button_frame());
  EXPECT_EQ(rgb_, (std::array<float, 3>{0.5F, 0.2F, 0.1F}));  // nothing edited
}

// The button's label is a glyph of the interface's own fonts (the context
// loads them), not the font's "?" for a character it lacks.
TEST(ColorButtonLabel, IsAGlyphTheInterfaceFontsHold) {
  testing::Headless ui;
  ImFont* font = nullptr;
  std::array<float, 3> rgb{0.5F, 0.2F, 0.1F};
  ui.frame([&] {
    ImGui::Begin("widgets");
    color_edit_button_rgb("colour", rgb);
    font = ImGui::GetFont();
    ImGui::End();
  });
  ASSERT_NE(font, nullptr);
  unsigned int codepoint = 0;
  const int length = ImTextCharFromUtf8(&codepoint, kColourButtonLabel, nullptr);
  EXPECT_EQ(kColourButtonLabel[length], '\0') << "one character";
  EXPECT_NE(codepoint, unsigned{IM_UNICODE_CODEPOINT_INVALID});
  EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(codepoint)), nullptr) << std::hex << codepoint;
}

}  // namespace
}  // namespace tavik_interface
