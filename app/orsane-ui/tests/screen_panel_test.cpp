// The screen panel window as the menu screens show it, on a headless
// interface: its size and place per mode, the header only with a title, the
// footer on the card's bottom edge from the right, and the back footer.
#include "orsane_ui/screen_panel.hpp"

#include <gtest/gtest.h>

#include "orsane_core/toggles.hpp"
#include "screen_input.hpp"

namespace orsane_ui {
namespace {

using orsane_app::AppEventKind;

ImVec2 centre(const Rect& rect) { return ImVec2((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F); }

// A screen that shows the panel `make` builds, and keeps where it went.
class PanelGroup final : public UiGroup {
 public:
  explicit PanelGroup(std::function<ScreenPanel(ScreenFrame&)> make) : make_(std::move(make)) {}
  bool is_visible(const ScreenFrame& app) const override {
    (void)app;
    return true;
  }
  void ui(tavik_interface::ExtendedContext& context, ScreenFrame& app) override {
    (void)context;
    layout = show_screen_panel(make_(app), Rect{app.area_min, app.area_max}, false);
  }
  ScreenPanelLayout layout;

 private:
  std::function<ScreenPanel(ScreenFrame&)> make_;
};

class ScreenPanelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    orsane_core::toggles::kCompactInterface.set(false);
    orsane_core::toggles::kControllerNavigation.set(false);
  }

  void use(std::function<ScreenPanel(ScreenFrame&)> make) {
    std::vector<std::unique_ptr<UiGroup>> list;
    auto group = std::make_unique<PanelGroup>(std::move(make));
    group_ = group.get();
    list.push_back(std::move(group));
    groups_ = std::make_unique<UiGroups>(std::move(list));
  }
  std::string frame(const std::vector<SDL_Event>& events = {}) { return harness_.frame(*groups_, events); }

  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
  PanelGroup* group_ = nullptr;
};

TEST_F(ScreenPanelTest, TheWindowHasItsModesSizeAndSitsOnTheScreensCentre) {
  const struct {
    bool handheld;
    ImVec2 screen;
    ImVec2 size;
    ImVec2 centre;
  } cases[] = {
      {false, ImVec2(1280, 720), ImVec2(850, 600), ImVec2(640, 360)},
      {true, ImVec2(1280, 800), ImVec2(1024, 744), ImVec2(640, 400)},
      // Half of 1279 × 719 to a whole point.
      {false, ImVec2(1279, 719), ImVec2(850, 600), ImVec2(640, 360)},
  };
  use([](ScreenFrame&) { return ScreenPanel("panel"); });
  for (const auto& c : cases) {
    orsane_core::toggles::kCompactInterface.set(c.handheld);
    harness_.app.area_max = c.screen;
    (void)frame();
    (void)frame();
    const Rect& window = group_->layout.window;
    EXPECT_FLOAT_EQ(window.width(), c.size.x) << c.screen.x << "x" << c.screen.y;
    EXPECT_FLOAT_EQ(window.height(), c.size.y) << c.screen.x << "x" << c.screen.y;
    EXPECT_FLOAT_EQ(centre(window).x, c.centre.x) << c.screen.x << "x" << c.screen.y;
    EXPECT_FLOAT_EQ(centre(window).y, c.centre.y) << c.screen.x << "x" << c.screen.y;
  }
}

TEST_F(ScreenPanelTest, OnlyATitledPanelHasAHeaderAndItsSpaceAboveTheBody) {
  const struct {
    bool handheld;
    float top_margin;
    float space;
  } modes[] = {{false, 30, 20}, {true, 16, 5}};
  for (const auto& mode : modes) {
    orsane_core::toggles::kCompactInterface.set(mode.handheld);
    bool titled = false;
    int bodies = 0;
    use([&](ScreenFrame&) {
      ScreenPanel panel("panel");
      panel.with_content([&] {
        ++bodies;
        ImGui::TextUnformatted("body");
      });
      if (titled) panel.with_title("BENCHMARK SELECTION", "subtitle");
      return panel;
    });
    (void)frame();
    (void)frame();
    EXPECT_EQ(bodies, 2);
    EXPECT_FALSE(group_->layout.header.has_value());
    EXPECT_FLOAT_EQ(group_->layout.body.min.y, group_->layout.window.min.y + mode.top_margin);

    titled = true;
    (void)frame();
    EXPECT_EQ(bodies, 3);
    ASSERT_TRUE(group_->layout.header.has_value());
    const HeaderLayout& header = *group_->layout.header;
    EXPECT_FLOAT_EQ(header.logo.min.x, group_->layout.window.min.x + 40.0F);
    // The subtitle ends at the header row's right edge, the card's margin inside the window.
    ASSERT_TRUE(header.right_text.has_value());
    EXPECT_NEAR(header.right_text->max.x, group_->layout.window.max.x - 40.0F, 0.5F);
    // Below the header's line, after the mode's space.
    EXPECT_GT(group_->layout.body.min.y, header.logo.max.y + mode.space);
    EXPECT_LT(group_->layout.body.min.y, header.logo.max.y + mode.space + 40.0F);
  }
}

TEST_F(ScreenPanelTest, TheFooterSitsOnTheCardsBottomRightUnderAShortBody) {
  const struct {
    bool handheld;
    float reserve;
    Margin margin;
  } modes[] = {{false, 56, {40, 40, 30, 30}}, {true, 52, {40, 40, 16, 16}}};
  for (const auto& mode : modes) {
    orsane_core::toggles::kCompactInterface.set(mode.handheld);
    EXPECT_FLOAT_EQ(footer_reserve(), mode.reserve);
    std::array<Rect, 2> placed{};
    use([&](ScreenFrame&) {
      return ScreenPanel("panel")
          .with_title("TITLE")
          .with_content([] { ImGui::TextUnformatted("short"); })
          .with_footer([&](FooterRow& row) {
            placed[0] = row.place(ImVec2(100, 40));
            ImGui::Button("first", ImVec2(100, 40));
            placed[1] = row.place(ImVec2(60, 30));
            ImGui::Button("second", ImVec2(60, 30));
          });
    });
    (void)frame();
    (void)frame();
    const ScreenPanelLayout& layout = group_->layout;
    const float content_bottom = layout.window.max.y - mode.margin.bottom;
    // The body keeps all of the card's height but the footer's reserve.
    EXPECT_FLOAT_EQ(layout.body.max.y, content_bottom - mode.reserve);
    ASSERT_TRUE(layout.footer.has_value());
    EXPECT_FLOAT_EQ(layout.footer->max.y, content_bottom);
    // Right to left, 10 points apart, each on the bottom edge.
    EXPECT_FLOAT_EQ(placed[0].max.x, layout.window.max.x - mode.margin.right);
    EXPECT_FLOAT_EQ(placed[1].max.x, placed[0].min.x - 10.0F);
    EXPECT_FLOAT_EQ(placed[0].max.y, content_bottom);
    EXPECT_FLOAT_EQ(placed[1].max.y, content_bottom);
    EXPECT_FLOAT_EQ(placed[1].min.y, content_bottom - 30.0F);
  }
}

TEST_F(ScreenPanelTest, TheBackFooterReturnsToTheStartScreenOnAClickOrTheControllersBack) {
  orsane_core::toggles::kControllerNavigation.set(true);
  tavik_input::InputState idle;
  tavik_input::InputState back;
  back.gamepad_buttons[1] = true;
  for (const BackKey key : {BackKey::Capital, BackKey::Lower}) {
    use([&](ScreenFrame& app) { return ScreenPanel("panel").with_footer(standard_back_footer(app, key)); });
    (void)frame();
    EXPECT_TRUE(harness_.posted().empty());
    ASSERT_TRUE(group_->layout.footer.has_value());
    // The button ends at the footer's right end: a point inside it.
    const ImVec2 at(group_->layout.footer->max.x - 8.0F, group_->layout.footer->max.y - 8.0F);
    (void)frame({testing::motion_event(at)});
    (void)frame({testing::button_event(at, true)});
    (void)frame({testing::button_event(at, false)});
    EXPECT_EQ(harness_.posted(), std::vector<AppEventKind>{AppEventKind::ShowStartScreen});

    // The controller's back button, pressed for one frame.
    (void)harness_.frame(*groups_, {}, &idle);
    EXPECT_TRUE(harness_.posted().empty());
    (void)harness_.frame(*groups_, {}, &back);
    EXPECT_EQ(harness_.posted(), std::vector<AppEventKind>{AppEventKind::ShowStartScreen});
    (void)harness_.frame(*groups_, {}, &idle);
    EXPECT_TRUE(harness_.posted().empty());
  }
  orsane_core::toggles::kControllerNavigation.set(false);
}

}  // namespace
}  // namespace orsane_ui
