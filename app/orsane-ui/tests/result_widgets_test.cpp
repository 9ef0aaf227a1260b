// The result screens' widgets on a headless interface: the share text and the
// pages its buttons open, the Export face, the power cards' layouts, the
// demo plots' legend row and the history's run time.
#include "orsane_ui/result_widgets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "orsane_integrations/browser.hpp"
#include "orsane_ui/setting_widgets.hpp"
#include "screen_input.hpp"

namespace orsane_ui {
namespace {

using namespace score_screen_group;

// The toolkit lays lines out on whole pixels from a window at half a pixel.
constexpr float kWholePixel = 1.0F;

TEST(ShareText, IsTheTemplateEncodedForAQuery) {
  const std::string encoded = percent_encode(share_text("GPU", std::nullopt));
  EXPECT_TRUE(encoded.starts_with("I%20just%20completed")) << encoded;
  EXPECT_TRUE(encoded.ends_with("results%20at%20")) << encoded;
  for (const char* part : {"%21", "%23OrsaneBenchmark", "a%20GPU%21%0ACheck"}) {
    EXPECT_NE(encoded.find(part), std::string::npos) << part << " in " << encoded;
  }
  EXPECT_TRUE(percent_encode(share_text("GPU", "https://example.org/run?id=7"))
                  .ends_with("at%20https%3A%2F%2Fexample.org%2Frun%3Fid%3D7"));
}

TEST(ShareText, PercentEncodingKeepsOnlyTheUnreservedBytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"-._~", "-._~"},
      {"AZaz09", "AZaz09"},
      {"a b", "a%20b"},
      {"!#&=+%/?", "%21%23%26%3D%2B%25%2F%3F"},
      {"\n\x7F", "%0A%7F"},
      {"\u00E9", "%C3%A9"},  // UTF-8 bytes one by one
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode(text), encoded) << text;
}

// Draws the share row in a window and clicks `which` of its buttons.
struct ShareRowHarness {
  tavik_interface::testing::HeadlessUi ui;
  std::vector<std::string> opened;
  ShareRowLayout layout;

  void frame(bool enabled, const std::optional<std::string>& invite) {
    ui.window([&] {
      layout = share_row(enabled, "GPU", std::nullopt, invite, [&](const std::string& url) { opened.push_back(url); });
    });
  }
  void click(bool enabled, const std::optional<std::string>& invite, Rect ShareRowLayout::* which) {
    frame(enabled, invite);
    const Rect target = layout.*which;
    const ImVec2 centre((target.min.x + target.max.x) * 0.5F, (target.min.y + target.max.y) * 0.5F);
    ui.mouse(centre, false);
    frame(enabled, invite);
    ui.mouse(centre, true);
    frame(enabled, invite);
    ui.mouse(centre, false);
    frame(enabled, invite);
  }
};

TEST(ShareRow, EachButtonOpensItsPostPageWithTheText) {
  const std::string text = percent_encode(share_text("GPU", std::nullopt));
  struct Case {
    const char* name;
    Rect ShareRowLayout::* button;
    bool enabled;
    std::vector<std::string> opened;
  };
  const Case cases[] = {
      {"Bluesky", &ShareRowLayout::bluesky, true, {"https://bsky.app/intent/compose?text=" + text}},
      {"X", &ShareRowLayout::x, true, {"https://x.com/intent/tweet?text=" + text}},
      {"disabled", &ShareRowLayout::bluesky, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShareRowHarness harness;
    harness.click(c.enabled, std::nullopt, c.button);
    EXPECT_EQ(harness.opened, c.opened);
    for (const std::string& url : harness.opened) EXPECT_TRUE(orsane_integrations::is_web_address(url));
  }
}

TEST(ShareRow, TheCommunityButtonShowsOnlyWithAnInviteAndTheRowSitsOnTheBottom) {
  ShareRowHarness harness;
  harness.frame(true, std::nullopt);
  EXPECT_FALSE(harness.layout.community.has_value());
  // The test window is 720 high with the toolkit's 8 pixels of padding.
  EXPECT_FLOAT_EQ(harness.layout.bluesky.max.y, 720.0F - ImGui::GetStyle().WindowPadding.y);
  EXPECT_FLOAT_EQ(harness.layout.x.min.y, harness.layout.bluesky.min.y);
  EXPECT_GT(harness.layout.x.min.x, harness.layout.bluesky.max.x);

  harness.frame(true, "https://example.org/invite");
  ASSERT_TRUE(harness.layout.community.has_value());
  const Rect invite = *harness.layout.community;
  const ImVec2 centre((invite.min.x + invite.max.x) * 0.5F, (invite.min.y + invite.max.y) * 0.5F);
  harness.ui.mouse(centre, true);
  harness.frame(true, "https://example.org/invite");
  harness.ui.mouse(centre, false);
  harness.frame(true, "https://example.org/invite");
  EXPECT_EQ(harness.opened, std::vector<std::string>{"https://example.org/invite"});
}

TEST(ExportButtonFace, ATabButtonLaidOutWithTheScreensSpacing) {
  tavik_interface::testing::HeadlessUi ui;
  ButtonResponse face;
  ImVec2 next;
  std::string text;
  for (int i = 0; i < 2; ++i) {
    text = ui.window([&] {
      ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
      face = export_button_face(true, ImVec2(7, 9));
      next = ImGui::GetCursorScreenPos();
      ImGui::PopStyleVar();
    });
  }
  EXPECT_NE(text.find("Export"), std::string::npos) << text;
  EXPECT_FLOAT_EQ(face.rect.width(), 100.0F);
  EXPECT_FLOAT_EQ(face.rect.height(), 40.0F);
  EXPECT_NEAR(next.y, face.rect.max.y + 9.0F, kWholePixel) << "the row after the button keeps the screen's spacing";
  const testing::Painted painted = testing::painted(face.rect);
  EXPECT_EQ(painted.text, palette::kWhite);
  EXPECT_NE(painted.fill, palette::kWhite) << "the tab face has no fill";
}

TEST(PowerCards, RowsOfThree) {
  const std::pair<std::size_t, std::vector<std::size_t>> cases[] = {
      {7, {3, 3, 1}}, {3, {3}}, {4, {3, 1}}, {1, {1}}, {0, {}},
  };
  for (const auto& [count, rows] : cases) {
    SCOPED_TRACE(count);
    tavik_interface::testing::HeadlessUi ui;
    std::vector<ImVec2> at;
    ui.window([&] {
      at.clear();
      power_card_rows(count, [&](std::size_t) {
        at.push_back(ImGui::GetCursorScreenPos());
        ImGui::Dummy(ImVec2(50, 30));
      });
    });
    ASSERT_EQ(at.size(), count);
    std::map<float, std::vector<float>> by_row;
    for (const ImVec2& p : at) by_row[p.y].push_back(p.x);
    std::vector<std::size_t> drawn;
    for (const auto& [y, xs] : by_row) {
      drawn.push_back(xs.size());
      for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_NEAR(xs[i] - xs[i - 1], 50.0F + 15.0F, kWholePixel);
    }
    EXPECT_EQ(drawn, rows);
    for (auto row = by_row.begin(); row != by_row.end() && std::next(row) != by_row.end(); ++row) {
      EXPECT_NEAR(std::next(row)->first - row->first, 30.0F + 15.0F, kWholePixel);
    }
  }
}

TEST(PowerCards, FramesKeepTheirMarginsAndUnclaimedFramesSelectCardTwo) {
  struct Case {
    const char* name;
    std::optional<std::size_t> marking_card;
    std::uint8_t selection_after;
  };
  for (const Case& c : {Case{"a card marks", 1, 0}, Case{"no card marks", std::nullopt, 2}}) {
    SCOPED_TRACE(c.name);
    tavik_interface::testing::HeadlessUi ui;
    PowerCardState state;
    std::vector<ImVec2> at;
    ImVec2 origin, after;
    ui.window([&] {
      origin = ImGui::GetCursorScreenPos();
      power_card_frames(state, 3, [&](std::size_t index) {
        at.push_back(ImGui::GetCursorScreenPos());
        ImGui::Dummy(ImVec2(40, 20));
        if (c.marking_card == index) state.card_marked = true;
      });
      after = ImGui::GetCursorScreenPos();
    });
    ASSERT_EQ(at.size(), 3U);
    EXPECT_FLOAT_EQ(at[0].x, origin.x + 8.0F);
    EXPECT_FLOAT_EQ(at[0].y, origin.y + 8.0F);
    // A card's bottom margin, 10 points of space, the next card's top margin.
    EXPECT_NEAR(at[1].y - at[0].y, 20.0F + 8.0F + 10.0F + 8.0F, kWholePixel);
    EXPECT_FLOAT_EQ(at[2].x, at[0].x);
    EXPECT_GE(after.y, at[2].y + 20.0F + 8.0F);
    EXPECT_EQ(state.card_selection, c.selection_after);
    EXPECT_FALSE(state.card_marked) << "the mark is cleared for the next frame";
  }
}

TEST(PlotHeader, TitleLeftAndTheLegendEndingAtTheRightEdge) {
  tavik_interface::testing::HeadlessUi ui;
  demo_results::PlotHeaderLayout layout;
  float right = 0;
  std::string text;
  for (int i = 0; i < 2; ++i) {
    text = ui.window([&] {
      right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      layout = demo_results::plot_header("FPS over Time", "FSR 1 Upscale");
    });
  }
  for (const char* shown : {"FPS over Time", "Native", "FSR 1 Upscale"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  }
  // Left to right: title ... native dot, native text, 12 points or more, upscaled dot, upscaled text.
  EXPECT_FLOAT_EQ(layout.upscaled_text.max.x, right);
  EXPECT_LT(layout.upscaled_dot.max.x, layout.upscaled_text.min.x);
  EXPECT_GE(layout.upscaled_dot.min.x - layout.native_text.max.x, 12.0F);
  EXPECT_LT(layout.native_dot.max.x, layout.native_text.min.x);
  EXPECT_LT(layout.title.max.x, layout.native_dot.min.x);
  EXPECT_FLOAT_EQ(layout.native_text.min.y, layout.title.min.y);
  EXPECT_EQ(testing::painted(layout.native_dot).fill, palette::rgb(0x3E703C));
  EXPECT_EQ(testing::painted(layout.upscaled_dot).fill, palette::rgb(0xFD663A));
}

TEST(DemoResultsColumn, BackToStartSitsOnTheBottomHoweverTallTheComparisonAndReturnsToStart) {
  for (const float comparison_height : {20.0F, 2000.0F}) {
    SCOPED_TRACE(comparison_height);
    tavik_interface::testing::HeadlessUi ui;
    orsane_app::AppFlow flow([](std::string_view, std::string_view) {});
    ScreenFrame app;
    app.flow = &flow;
    ButtonResponse back;
    const auto draw = [&] {
      back = demo_results::desktop_column(
          app, [] { ImGui::TextUnformatted("Your device: GPU"); },
          [&] {
            ImGui::TextUnformatted("comparison");
            ImGui::Dummy(ImVec2(10, comparison_height));
          });
    };
    (void)ui.window(draw);
    const std::string text = ui.window(draw);
    std::size_t at = 0;
    for (const char* shown : {"Benchmark Results", "Your device: GPU", "Back to Start", "comparison"}) {
      const std::size_t found = text.find(shown, at);
      ASSERT_NE(found, std::string::npos) << shown << " in " << text;
      at = found;
    }
    // The column is built from the bottom up: the button is drawn before the comparison above it.
    EXPECT_NEAR(back.rect.max.y, 720.0F - ImGui::GetStyle().WindowPadding.y, kWholePixel);
    EXPECT_FLOAT_EQ(back.rect.width(), 140.0F);
    EXPECT_TRUE(flow.queue.empty());
    const ImVec2 centre((back.rect.min.x + back.rect.max.x) * 0.5F, (back.rect.min.y + back.rect.max.y) * 0.5F);
    ui.mouse(centre, true);
    (void)ui.window(draw);
    ui.mouse(centre, false);
    (void)ui.window(draw);
    ASSERT_EQ(flow.queue.size(), 1U);
    EXPECT_EQ(flow.queue.front().kind, orsane_app::AppEventKind::ReturnToStart);
  }
}

TEST(DemoResultsColumn, TheHandheldAreaScrollsAsOneColumnAndStartsAtTheTopWhenReset) {
  tavik_interface::testing::HeadlessUi ui;
  ImGuiID area = 0;
  float first_line = 0, top = 0;
  const auto draw = [&] {
    demo_results::handheld_scroll_area(area, [&] {
      top = ImGui::GetWindowPos().y;
      for (int i = 0; i < 60; ++i) {
        if (i == 0) first_line = ImGui::GetCursorScreenPos().y;
        ImGui::Dummy(ImVec2(100, 30));
      }
    });
  };
  (void)ui.window(draw);
  ASSERT_NE(area, 0U);
  ImGuiWindow* window = ImGui::FindWindowByID(area);
  ASSERT_NE(window, nullptr);
  EXPECT_NE(std::string_view(window->Name).find("scroll_area_demo_results_android"), std::string_view::npos);
  window->Scroll.y = 400.0F;
  (void)ui.window(draw);
  EXPECT_NEAR(first_line, top - 400.0F, kWholePixel) << "the column scrolls as one";
  reset_scroll(area);
  (void)ui.window(draw);
  EXPECT_NEAR(first_line, top, kWholePixel);
}

}  // namespace
}  // namespace orsane_ui
