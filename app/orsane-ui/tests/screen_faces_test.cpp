// The screens' faces and icons on a headless interface with the program's
// fonts: which font each text's glyphs were taken from, read back from the
// atlas coordinates of the frame's vertices, and that icon code points draw
// the icon font's glyphs rather than the fallback "?".
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "orsane_ui/challenge_dialog.hpp"
#include "orsane_ui/controller_navigation.hpp"
#include "orsane_ui/result_cells.hpp"
#include "orsane_ui/result_widgets.hpp"
#include "orsane_ui/setting_widgets.hpp"
#include "orsane_ui/start_screen.hpp"
#include "orsane_ui/style.hpp"
#include "orsane_ui/widgets.hpp"
#include "screen_input.hpp"
#include "tavik_interface/testing/headless_ui.hpp"

namespace orsane_ui {
namespace {

// Whether the last frame painted the glyph of `code_point` that `font` holds
// (its atlas corner on some vertex); false when the font has no such glyph.
bool drew_glyph(ImFont* font, ImWchar code_point) {
  const ImFontGlyph* glyph = font->FindGlyphNoFallback(code_point);
  if (glyph == nullptr) return false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.uv.x == glyph->U0 && v.uv.y == glyph->V0) return true;
    }
  }
  return false;
}

bool drew_fallback(ImFont* font) {
  const ImFontGlyph* glyph = font->FallbackGlyph;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.uv.x == glyph->U0 && v.uv.y == glyph->V0) return true;
    }
  }
  return false;
}

// The positions of the last frame's vertices of `colour`.
std::vector<ImVec2> vertices_of(ImU32 colour) {
  std::vector<ImVec2> found;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; data != nullptr && l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col == colour) found.push_back(v.pos);
    }
  }
  return found;
}

void card(const std::function<void()>& contents) {
  styled_card("faces card", ImVec2(640, 360), ImVec2(600, 400), false, contents);
}

// The two faces carry different letters, so a glyph tells its face apart.
TEST(ScreenFaces, CardTextsAreSpartanRegularAndBoldTextsSpartanBold) {
  tavik_interface::testing::HeadlessUi ui;
  ImFont* regular = face_font(Face::Regular);
  ImFont* bold = face_font(Face::Bold);
  ImFont* proportional = ImGui::GetIO().Fonts->Fonts[0];
  ASSERT_NE(regular, bold);
  ASSERT_NE(regular, proportional);
  const struct {
    const char* name;
    std::function<void()> draw;
    ImFont* face;
  } cases[] = {
      {"plain label", [] { ImGui::TextUnformatted("W"); }, regular},
      {"sized label", [] { sized_label("W", 20.0F, palette::kDarkGreen); }, regular},
      {"bold text", [] { bold_text("W"); }, bold},
      {"bold label", [] { bold_label("W", 15.0F, palette::kDarkGreen); }, bold},
  };
  for (const auto& c : cases) {
    (void)ui.frame([&] { card(c.draw); });
    EXPECT_TRUE(drew_glyph(c.face, 'W')) << c.name;
    for (ImFont* other : {regular, bold, proportional}) {
      if (other != c.face) {
        EXPECT_FALSE(drew_glyph(other, 'W')) << c.name;
      }
    }
  }
  // The bold face is the "Bold" style's: the body size, and wider than the regular face.
  float regular_width = 0;
  float bold_width = 0;
  (void)ui.frame([&] {
    card([&] {
      ImGui::TextUnformatted("WAVE");
      regular_width = ImGui::GetItemRectSize().x;
      bold_text("WAVE");
      bold_width = ImGui::GetItemRectSize().x;
    });
  });
  EXPECT_GT(bold_width, regular_width);
  EXPECT_EQ(create_text_styles().bold, create_text_styles().body);
}

TEST(ScreenFaces, AFaceLastsForItsScopeOnly) {
  tavik_interface::testing::HeadlessUi ui;
  ImFont* outside = nullptr;
  ImFont* inside = nullptr;
  ImFont* after = nullptr;
  (void)ui.window([&] {
    outside = ImGui::GetFont();
    card([&] {
      inside = ImGui::GetFont();
      bold_text("W");
      after = ImGui::GetFont();
    });
    EXPECT_EQ(ImGui::GetFont(), outside);
  });
  EXPECT_EQ(inside, face_font(Face::Regular));
  EXPECT_EQ(after, inside);
  EXPECT_NE(outside, inside);
}

TEST(ScreenFaces, TheStartScreensButtonsReadInTheBodyFaceAndItsCornerShowsTheGear) {
  testing::ScreenHarness harness;
  std::vector<std::unique_ptr<UiGroup>> list;
  list.push_back(std::make_unique<StartScreenGroup>(false));
  UiGroups groups(std::move(list));
  harness.flow().app_state.set(orsane_app::UiScreen::of(orsane_app::ScreenKind::StartScreen));
  (void)harness.frame(groups);
  (void)harness.frame(groups);
  ImFont* regular = face_font(Face::Regular);
  // "RUN BENCHMARK" and "EXIT" share the letters R, N and E.
  for (const ImWchar letter : {'R', 'N', 'E'}) {
    EXPECT_TRUE(drew_glyph(regular, letter)) << static_cast<char>(letter);
    EXPECT_FALSE(drew_glyph(ImGui::GetIO().Fonts->Fonts[0], letter)) << static_cast<char>(letter);
  }
  EXPECT_TRUE(drew_glyph(regular, 0xE270));
  EXPECT_FALSE(drew_fallback(regular));
}

TEST(ScreenIcons, TheShareRowShowsItsHeadingAndEachServicesGlyph) {
  tavik_interface::testing::HeadlessUi ui;
  ImFont* regular = face_font(Face::Regular);
  const auto ignore = [](const std::string&) {};
  bool hovered = false;
  (void)ui.frame([&] { card([&] { (void)score_screen_group::share_row(hovered, "GPU", std::nullopt, ignore); }); });
  const struct {
    ImWchar glyph;
    const char* name;
  } glyphs[] = {
      {0xE406, "heading"}, {0xE61A, "community"}, {0xEA6E, "Bluesky"}, {0xE4BC, "Twitter"}, {0xED68, "Mastodon"}};
  for (const auto& g : glyphs) EXPECT_TRUE(drew_glyph(regular, g.glyph)) << g.name;
  EXPECT_FALSE(drew_fallback(regular));
  // Glyphs, not the services' names.
  EXPECT_FALSE(drew_glyph(regular, 'B'));
}

TEST(ScreenIcons, TheStepperArrowsAreTheIconFontsCaretsInTheBodyFace) {
  tavik_interface::testing::HeadlessUi ui;
  ImFont* regular = face_font(Face::Regular);
  std::uint8_t value = 1;
  const std::array<std::uint8_t, 3> allowed{0, 1, 2};
  for (const bool controller : {true, false}) {
    (void)ui.frame([&] {
      card([&] {
        (void)option_stepper<std::uint8_t>(
            "quality", "Quality", value, allowed, [](const std::uint8_t& v) { return std::to_string(v); }, controller);
      });
    });
    // The caret glyphs, and not the "?" a missing glyph would give.
    EXPECT_EQ(drew_glyph(regular, 0xE138), controller);
    EXPECT_EQ(drew_glyph(regular, 0xE13A), controller);
    EXPECT_FALSE(drew_fallback(regular));
    EXPECT_FALSE(drew_glyph(regular, '<'));
    EXPECT_FALSE(drew_glyph(regular, '>'));
  }
}

TEST(ScreenIcons, TheIconToggleCardShowsTheGlyphOfItsFlagAndStaysOneWidget) {
  tavik_interface::testing::HeadlessUi ui;
  ImFont* regular = face_font(Face::Regular);
  ButtonResponse shown;
  for (const bool set : {true, false}) {
    (void)ui.window([&] { shown = result_cells::icon_toggle_card("sound", set); });
    EXPECT_EQ(drew_glyph(regular, 0xE330), set);
    EXPECT_EQ(drew_glyph(regular, 0xE472), !set);
    EXPECT_FALSE(drew_fallback(regular));
    EXPECT_FLOAT_EQ(shown.rect.width(), 30.0F);
    EXPECT_FLOAT_EQ(shown.rect.height(), 30.0F);
    EXPECT_FALSE(vertices_of(palette::kBackgroundGreen).empty()) << "the idle fill";
  }
  // A click on it, whichever glyph it shows, is one press of the same widget.
  bool set = false;
  int presses = 0;
  const ImVec2 centre((shown.rect.min.x + shown.rect.max.x) * 0.5F, (shown.rect.min.y + shown.rect.max.y) * 0.5F);
  for (const bool down : {false, true, false}) {
    ui.mouse(centre, down);
    (void)ui.window([&] {
      if (result_cells::icon_toggle_card("sound", set).clicked) {
        set = !set;
        ++presses;
      }
    });
  }
  EXPECT_EQ(presses, 1);
  EXPECT_TRUE(set);
  // The pressed widget keeps the focus after its glyph changed.
  bool focused = false;
  (void)ui.window([&] {
    (void)result_cells::icon_toggle_card("sound", set);
    focused = ImGui::GetItemID() == ImGui::GetFocusID();
  });
  EXPECT_TRUE(focused);
}

TEST(ScreenFocus, TheDontShowAgainBoxIsRingedOnlyWhileTheControllerHoldsItsFocus) {
  constexpr ImU32 kRing = IM_COL32(253, 102, 58, 255);
  const struct {
    bool controller;
    bool focused;
    bool ringed;
  } cases[] = {{true, true, true}, {false, true, false}, {true, false, false}};
  for (const auto& c : cases) {
    tavik_interface::testing::HeadlessUi ui;
    controller_navigation::set_active(c.controller);
    ImVec2 box_min;
    ImVec2 box_max;
    for (int frame = 0; frame < 3; ++frame) {
      (void)ui.window([&] {
        ImGui::Button("before");
        if (c.focused && frame == 0) ImGui::SetKeyboardFocusHere();
        (void)score_screen_dialogs::dont_show_again_row(false);
        box_min = ImGui::GetItemRectMin();
        box_max = ImGui::GetItemRectMax();
        // The frame loop marks the navigation each frame before the screens draw.
        controller_navigation::set_active(c.controller);
      });
    }
    const std::vector<ImVec2> ring = vertices_of(kRing);
    EXPECT_EQ(!ring.empty(), c.ringed) << c.controller << c.focused;
    // Around the box as drawn, 3 points out, on a 2-point stroke.
    const float scale = points();
    for (const ImVec2& p : ring) {
      const bool outside = p.x < box_min.x || p.x > box_max.x || p.y < box_min.y || p.y > box_max.y;
      EXPECT_TRUE(outside) << p.x << ", " << p.y;
      EXPECT_GE(p.x, box_min.x - 5.0F * scale - 1.0F);
      EXPECT_LE(p.x, box_max.x + 5.0F * scale + 1.0F);
      EXPECT_GE(p.y, box_min.y - 5.0F * scale - 1.0F);
      EXPECT_LE(p.y, box_max.y + 5.0F * scale + 1.0F);
    }
  }
}

}  // namespace
}  // namespace orsane_ui
