// The enumeration drop-down: what its button shows, which entry its popup
// draws as selected, and when a pick changes the caller's value.

#include "tavik_interface/enum_combo_box.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "tavik_interface/testing/headless_ui.hpp"

namespace tavik_interface {
namespace {

enum class Cache : std::uint8_t { Clipmap, HashGrid, Nrc, Disabled };

std::string_view display_name(Cache cache) {
  constexpr std::array<std::string_view, 4> kNames{"Clipmap", "Hash grid", "Nrc", "Disabled"};
  return kNames[static_cast<std::size_t>(cache)];
}

constexpr const char* kLabel = "Global illumination backing cache";
constexpr std::array<Cache, 4> kAll{Cache::Clipmap, Cache::HashGrid, Cache::Nrc, Cache::Disabled};

class EnumComboBoxTest : public ::testing::Test {
 protected:
  // One frame of the box over `value`; remembers the box's place and result.
  std::string frame(Cache& value, std::span<const Cache> options) {
    return ui_->window([&] {
      changed_ = enum_combo_box(kLabel, value, options);
      box_ = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    });
  }
  // Clicks the box's button, then moves the pointer off every item.
  void open(Cache& value, std::span<const Cache> options) {
    frame(value, options);
    const ImVec2 button(box_.Min.x + 8, box_.GetCenter().y);
    ui_->mouse(button, false);
    frame(value, options);
    ui_->mouse(button, true);
    frame(value, options);
    ui_->mouse(button, false);
    frame(value, options);
    ui_->mouse(ImVec2(1200, 700), false);
    frame(value, options);
  }
  static ImGuiWindow* popup() {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    return g.OpenPopupStack.empty() ? nullptr : g.OpenPopupStack.back().Window;
  }
  // How many vertices the popup drew in the colour of a selected entry.
  static int selected_vertices() {
    const ImGuiWindow* window = popup();
    if (window == nullptr) return -1;
    const ImU32 selected = ImGui::GetColorU32(ImGuiCol_Header);
    int count = 0;
    for (const ImDrawVert& vertex : window->DrawList->VtxBuffer) count += vertex.col == selected ? 1 : 0;
    return count;
  }
  // Picks the popup's entry `name` as keyboard activation does; answers the
  // box's results over the frames of the pick.
  std::array<bool, 3> pick(const char* name, Cache& value, std::span<const Cache> options) {
    const ImGuiWindow* window = popup();
    EXPECT_NE(window, nullptr);
    if (window == nullptr) return {};
    ui_->activate(ImHashStr(name, 0, window->ID));
    std::array<bool, 3> results{};
    for (bool& result : results) {
      frame(value, options);
      result = changed_;
    }
    return results;
  }

  std::optional<testing::HeadlessUi> ui_{std::in_place};
  ImRect box_;
  bool changed_ = false;
};

TEST_F(EnumComboBoxTest, APickStoresTheOptionAndReportsAChangeInThatFrameOnly) {
  Cache value = Cache::Clipmap;
  open(value, kAll);
  const std::array<bool, 3> results = pick("Nrc", value, kAll);
  EXPECT_EQ(value, Cache::Nrc);
  EXPECT_EQ(std::count(results.begin(), results.end(), true), 1);
}

TEST_F(EnumComboBoxTest, PickingTheCurrentValueChangesNothing) {
  Cache value = Cache::HashGrid;
  open(value, kAll);
  const std::array<bool, 3> results = pick("Hash grid", value, kAll);
  EXPECT_EQ(value, Cache::HashGrid);
  EXPECT_EQ(results, (std::array<bool, 3>{}));
}

TEST_F(EnumComboBoxTest, TheButtonShowsAValueOutsideTheOptionsAndNoEntryIsSelected) {
  const std::array<Cache, 2> options{Cache::Clipmap, Cache::Nrc};
  // The same popup with its value among the options draws one selected entry.
  struct Row {
    Cache value;
    bool one_selected;
  };
  for (const Row row : {Row{Cache::Nrc, true}, Row{Cache::Disabled, false}}) {
    ui_.reset();
    ui_.emplace();
    Cache value = row.value;
    EXPECT_NE(frame(value, options).find(std::string(display_name(row.value))), std::string::npos);
    open(value, options);
    ASSERT_NE(popup(), nullptr);
    EXPECT_EQ(selected_vertices() > 0, row.one_selected) << display_name(row.value);
    EXPECT_EQ(value, row.value);
  }
}

TEST_F(EnumComboBoxTest, AnEmptyListOpensAnEmptyPopup) {
  Cache value = Cache::Disabled;
  open(value, {});
  ASSERT_NE(popup(), nullptr);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(frame(value, {}).find("Clipmap"), std::string::npos);
    EXPECT_FALSE(changed_);
  }
  EXPECT_EQ(value, Cache::Disabled);
}

}  // namespace
}  // namespace tavik_interface
