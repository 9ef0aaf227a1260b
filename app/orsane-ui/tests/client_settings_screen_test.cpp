// The client settings screen on a headless interface: it shows on its screen
// alone, its "Offline" row switches the mode once per pick and shows the
// choice, and its back button and Escape return to the start screen.
#include "orsane_ui/client_settings_screen.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "orsane_ui/style.hpp"
#include "screen_input.hpp"

namespace orsane_ui::client_settings_screen {
namespace {

using orsane_app::AppEventKind;
using orsane_app::ScreenKind;
using orsane_app::UiScreen;

ImVec2 centre(const Rect& rect) { return ImVec2((rect.min.x + rect.max.x) * 0.5F, (rect.min.y + rect.max.y) * 0.5F); }

class ClientSettingsScreenTest : public ::testing::Test {
 protected:
  ClientSettingsScreenTest() {
    std::vector<std::unique_ptr<UiGroup>> list;
    auto group = std::make_unique<ClientSettingsGroup>();
    group_ = group.get();
    list.push_back(std::move(group));
    groups_ = std::make_unique<UiGroups>(std::move(list));
    harness_.flow().app_state.set(UiScreen::of(ScreenKind::ClientSettingsScreen));
  }

  std::string frame(const std::vector<SDL_Event>& events = {}) { return harness_.frame(*groups_, events); }
  // A click on the middle of `rect` over three frames.
  void click(const Rect& rect) {
    const ImVec2 at = centre(rect);
    (void)frame({testing::motion_event(at)});
    (void)frame({testing::button_event(at, true)});
    (void)frame({testing::button_event(at, false)});
    (void)frame({testing::motion_event(ImVec2(2, 2))});
  }
  // The application's switch: records each call and takes the mode at once, as the program's does.
  void can_switch() {
    harness_.app.set_offline = [this](bool offline) {
      switched_.push_back(offline);
      harness_.app.offline = offline;
    };
  }

  testing::ScreenHarness harness_;
  std::unique_ptr<UiGroups> groups_;
  ClientSettingsGroup* group_ = nullptr;
  std::vector<bool> switched_;
};

TEST_F(ClientSettingsScreenTest, ItShowsOnItsOwnScreenOnly) {
  const struct {
    ScreenKind screen;
    bool shown;
  } cases[] = {{ScreenKind::ClientSettingsScreen, true},
               {ScreenKind::StartScreen, false},
               {ScreenKind::AboutScreen, false},
               {ScreenKind::Loading, false}};
  for (const auto& c : cases) {
    harness_.flow().app_state.set(UiScreen::of(c.screen));
    EXPECT_EQ(group_->is_visible(harness_.app), c.shown) << orsane_app::display_text(c.screen);
  }
  // Drawn, it holds its title and the row's label and choices.
  harness_.flow().app_state.set(UiScreen::of(ScreenKind::ClientSettingsScreen));
  (void)frame();
  std::string text;
  for (const auto& drawn : tavik_interface::testing::drawn_texts()) text += drawn.text + "\n";
  for (const char* shown : {"Client Settings", "Offline", "Yes", "No", "Back"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown << " in " << text;
  }
}

TEST_F(ClientSettingsScreenTest, EachPickOfTheOtherChoiceSwitchesOnceAndTheRowShowsIt) {
  can_switch();
  (void)frame();
  ASSERT_EQ(group_->offline_segments().size(), 2u);
  const auto yes = [&] { return group_->offline_segments()[0]; };
  const auto no = [&] { return group_->offline_segments()[1]; };
  // Online: "No" is the selected, dark-green segment.
  EXPECT_EQ(testing::painted(no()).fill, palette::kDarkGreen);
  EXPECT_EQ(testing::painted(yes()).fill, palette::kWhite);

  const struct {
    const char* pick;
    bool yes;
    std::vector<bool> switched;  // every call of the switch so far
  } steps[] = {
      {"Yes goes offline", true, {true}},
      {"Yes again changes nothing", true, {true}},
      {"No goes online", false, {true, false}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.pick);
    click(step.yes ? yes() : no());
    EXPECT_EQ(switched_, step.switched);
    EXPECT_EQ(harness_.app.offline, step.yes);
    EXPECT_EQ(testing::painted(step.yes ? yes() : no()).fill, palette::kDarkGreen);
    EXPECT_EQ(testing::painted(step.yes ? no() : yes()).fill, palette::kWhite);
  }
  EXPECT_TRUE(harness_.posted().empty()) << "a pick leaves the screen where it is";
}

TEST_F(ClientSettingsScreenTest, WithoutASwitchTheRowChangesNothing) {
  (void)frame();
  ASSERT_EQ(group_->offline_segments().size(), 2u);
  click(group_->offline_segments()[0]);
  EXPECT_FALSE(harness_.app.offline);
  EXPECT_NE(testing::painted(group_->offline_segments()[0]).fill, palette::kDarkGreen);
}

TEST_F(ClientSettingsScreenTest, EscapeAndTheBackButtonReturnToTheStartScreen) {
  (void)frame();
  EXPECT_TRUE(harness_.posted().empty());
  (void)frame(testing::tap(SDL_SCANCODE_ESCAPE));
  (void)frame();
  EXPECT_EQ(harness_.posted(), std::vector<AppEventKind>{AppEventKind::ShowStartScreen});

  ASSERT_TRUE(group_->layout().footer.has_value());
  const Rect& footer = *group_->layout().footer;
  click(Rect{ImVec2(footer.max.x - 16.0F, footer.max.y - 16.0F), ImVec2(footer.max.x - 8.0F, footer.max.y - 8.0F)});
  EXPECT_EQ(harness_.posted(), std::vector<AppEventKind>{AppEventKind::ShowStartScreen});
}

}  // namespace
}  // namespace orsane_ui::client_settings_screen
