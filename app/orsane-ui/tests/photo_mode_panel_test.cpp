// The photo-mode panel's toggle entry: controller presses by their button
// histories, the panel's modes, its interface id, a click on its box and
// scrolling the selected entry into view.
#include "orsane_ui/photo_mode_panel.hpp"

#include <gtest/gtest.h>

#include <imgui_internal.h>

#include <vector>

#include "tavik_feature_toggles/testing/registered_toggles.hpp"
#include "widget_window.hpp"

namespace orsane_ui::run_photomode_group::control_panel {
namespace {

// The overlay's, the photo-mode camera's and the control panel's toggles are
// in the registry with their defaults before any screen reads them.
TEST(InterfaceAndCameraToggles, AreRegisteredWithTheirDefaults) {
  // Each row is three strings, defaults included, so a number has to be spelled as the registry
  // spells it: "40.0", not "40".
  constexpr tavik_feature_toggles::testing::ExpectedToggle kExpected[] = {
      {"453a15ab90af82fd", "bool", "true"}, {"0470b6f3c0c4de6c", "bool", "true"}, {"2373cf45621b13db", "f32", "0.2"},
      {"d7d8aeb791ba6dc3", "f32", "0.5"},   {"6fa5ae51f8aa7eda", "f32", "2.5"},   {"1aa0c32d464cfc39", "f32", "2.5"},
      {"c489a5cd89224ab7", "f32", "0.15"},  {"a3141631d7a0b058", "f32", "0.2"},   {"2c2956c84d47eb7f", "f32", "40.0"},
      {"7a00ea9633d570a1", "f32", "-15.0"}, {"745952033f2e5aad", "f32", "30.0"},  {"b4702fb4dc9cd88e", "f32", "1.5"},
  };
  // The helper answers with text, empty when all rows agree, so a failure prints what it found
  // instead of a bare false.
  EXPECT_EQ(tavik_feature_toggles::testing::registration_mismatches(kExpected), "");
  EXPECT_EQ(kTabIconSize.get(), 30.0F);
}

TEST(PanelToggleEntryInput, NewPressesOfDecreaseThenIncreaseSetTheValueAndReportEachChange) {
  using History = std::vector<bool>;
  // An empty history means no known state. The two longer ones read the same from either end, so
  // these cases do not settle which end is the newest.
  const History none, up{false}, new_press{true}, pressed_now{true, false, true}, held{true, true};
  const struct {
    const char* name;
    History decrease, increase;
    bool one_at_a_time, active, before;
    bool after;
    // The values handed to the callback, in order. With both buttons pressed on an entry that is
    // on, decrease first sets false and reports it, then increase sets true and reports that:
    // {false, true}, and the value ends as it began.
    std::vector<bool> changes;
  } cases[] = {
      {"a single pressed state is a new press", none, new_press, false, true, false, true, {true}},
      {"increase on an entry already on still reports", none, pressed_now, false, true, true, true, {true}},
      {"decrease", pressed_now, up, false, true, true, false, {false}},
      {"both at once end on, reported twice", new_press, pressed_now, false, true, true, true, {false, true}},
      {"held buttons do nothing after their first frame", held, held, false, true, true, true, {}},
      {"no history", none, none, false, true, false, false, {}},
      {"inactive in the one-entry mode ignores input", new_press, none, true, false, true, true, {}},
      {"inactive outside the one-entry mode reacts", new_press, none, false, false, true, false, {false}},
      {"active in the one-entry mode reacts", none, new_press, true, true, false, true, {true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool value = c.before;
    std::vector<bool> changes;
    // The entry writes through to the caller's variable, so value has to outlive it; the check
    // after the input reads that variable and not the entry.
    PanelToggleEntry entry("Grid", value, [&](bool on) { changes.push_back(on); }, c.active, true);
    // std::vector<bool> has no contiguous storage.
    const std::unique_ptr<bool[]> decrease(new bool[c.decrease.size() + 1]), increase(new bool[c.increase.size() + 1]);
    // The arrays have one element more than the history, but the views below take the history's
    // own size. An empty history thus becomes a view of length 0 on a real array.
    std::copy(c.decrease.begin(), c.decrease.end(), decrease.get());
    std::copy(c.increase.begin(), c.increase.end(), increase.get());
    entry.handle_input({{decrease.get(), c.decrease.size()}, {increase.get(), c.increase.size()}},
                       {c.one_at_a_time, false, false});
    EXPECT_EQ(value, c.after);
    EXPECT_EQ(changes, c.changes);
  }
}

class PanelToggleEntryUi : public orsane_ui::testing::WidgetWindow {};

TEST_F(PanelToggleEntryUi, TheModesDecideWhetherTheEntryShowsAndReacts) {
  // Value and count carry over from case to case, so each case compares with what it found. The
  // box is toggled in the second, third and fifth case: true, false, true.
  bool value = false;
  int changes = 0;
  const struct {
    bool active, shown;
    // In order: one entry at a time, reduced mode, keep the selected entry in view.
    PanelFlags flags;
    bool drawn, enabled;
  } cases[] = {
      {true, false, {false, true, false}, false, false},  // reduced mode hides what is not shown
      {true, true, {false, true, false}, true, true},     // and draws what is
      {false, false, {false, false, false}, true, true},  // outside both modes every entry draws and reacts
      {false, true, {true, false, false}, true, false},   // one entry at a time: only the active one reacts
      {true, true, {true, false, false}, true, true},
  };
  for (const auto& c : cases) {
    PanelToggleEntry entry("Grid", value, [&](bool) { ++changes; }, c.active, c.shown);
    const auto widget = [&] { entry.ui(c.flags); };
    EXPECT_EQ(frame(widget).find("Grid") != std::string::npos, c.drawn) << c.active << c.shown;
    // A click on the box toggles only an enabled entry, and reports it.
    const bool before = value;
    const int changes_before = changes;
    // Six units inside the padding falls on the box of the window's first widget. When the entry
    // is hidden the same click meets an empty window, and nothing may change.
    click(ImVec2(ImGui::GetStyle().WindowPadding.x + 6, ImGui::GetStyle().WindowPadding.y + 6), widget);
    EXPECT_EQ(value != before, c.drawn && c.enabled) << c.active << c.shown;
    EXPECT_EQ(changes - changes_before, c.drawn && c.enabled ? 1 : 0);
  }
}

TEST_F(PanelToggleEntryUi, ItsIdIsMadeFromTheLabel) {
  bool value = false;
  PanelToggleEntry entry("Depth of field", value, {}, true, true);
  ImGuiID drawn = 0;
  frame([&] {
    entry.ui({});
    // Reads the id of the last item, so the entry's check box has to be the last thing ui()
    // submits.
    drawn = ImGui::GetItemID();
  });
  const ImGuiWindow* window = ImGui::FindWindowByName(kWindow);
  // The id is hashed in two steps: the window's id seeds the hash of the prefixed label, and that
  // result seeds the hash of the plain label. A change to the prefix or the nesting gives the
  // entry another id.
  EXPECT_EQ(drawn, ImHashStr("Depth of field", 0, ImHashStr("Tab Id - Depth of field", 0, window->ID)));
}

TEST_F(PanelToggleEntryUi, TheSelectedEntryIsScrolledIntoViewWhenThePanelAsks) {
  const struct {
    bool selected, keep_in_view, scrolled;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    bool value = false;
    PanelToggleEntry entry("Far", value, {}, true, true);
    entry.set_selected(c.selected);
    EXPECT_EQ(entry.is_selected(), c.selected);
    const auto widget = [&] {
      // Asks for the top in every frame, before the entry is drawn. The last request of a frame
      // counts, so only one made by the entry itself can win.
      ImGui::SetScrollY(0);
      // Pushes the entry 2000 units down in a window 200 high, well out of sight.
      ImGui::Dummy(ImVec2(10, 2000));
      entry.ui({false, false, c.keep_in_view});
    };
    // A scroll request takes effect when the window next begins, and the height it is limited by
    // comes from an earlier frame, so one frame is not enough.
    for (int i = 0; i < 3; ++i) frame(widget, ImVec2(200, 200));
    ImGui::NewFrame();
    // One more frame without the widget, so that no new request is made, reads where the last one
    // led. Showing the entry takes an offset of roughly 1800 and staying put leaves 0, so 1000
    // tells them apart clearly.
    window([&] { EXPECT_EQ(ImGui::GetScrollY() > 1000, c.scrolled) << c.selected << c.keep_in_view; },
           ImVec2(200, 200));
    ImGui::Render();
  }
}

}  // namespace
}  // namespace orsane_ui::run_photomode_group::control_panel
