/*
 * Checks the sortable table at two levels: the free functions for click transitions, row order and
 * header labels are called directly, and the table itself is drawn in headless ImGui frames and
 * clicked with simulated mouse input. The drawing tests share a fixture that keeps rows, mouse and
 * header position from frame to frame. Their draw lambda measures where the header lies, so one
 * plain frame has to run before the first click.
 */
#include "headless.hpp"

#include "tavik_interface/table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik_interface {
namespace {

using testing::Headless;

struct Pass {
  int index;
  std::string marker;
  double duration;
};

using PassTable = SortableTable<Pass, 4>;

// The widths are exact because `click_header` computes cell positions from them; a change here has
// to be carried into its `lefts`.
PassTable pass_table() {
  return PassTable({TableColumn::exact(50), TableColumn::exact(300), TableColumn::exact(100), TableColumn::exact(100)},
                   {"Idx", "Marker", "Duration", "Total duration"});
}

// Columns 2 and 3 both compare durations. The comparison is strict, so two passes of 3.0 are less
// in neither direction and count as equal keys.
bool pass_less(const Pass& a, const Pass& b, std::size_t column) {
  switch (column) {
    case 0: return a.index < b.index;
    case 1: return a.marker < b.marker;
    default: return a.duration < b.duration;
  }
}

TEST(SortableTable, HeaderClicksAlternateAscendingAndDescending) {
  struct Case {
    SortState before;
    std::size_t clicked;
    SortState after;
  };
  // Only a second click on an ascending column gives descending; a click on another column starts
  // ascending whatever the old direction was.
  const Case cases[] = {
      {{0, SortDirection::Ascending}, 2, {2, SortDirection::Ascending}},
      {{2, SortDirection::Ascending}, 2, {2, SortDirection::Descending}},
      {{2, SortDirection::Descending}, 2, {2, SortDirection::Ascending}},
      {{0, SortDirection::None}, 0, {0, SortDirection::Ascending}},
      {{1, SortDirection::Descending}, 3, {3, SortDirection::Ascending}},
  };
  for (const Case& c : cases) EXPECT_EQ(sort_after_click(c.before, c.clicked), c.after) << c.clicked;
}

TEST(SortableTable, EqualKeysKeepSourceOrderInBothDirections) {
  // Keys: 2 1 2 1 2; rows named by their source position.
  const std::vector<int> keys{2, 1, 2, 1, 2};
  const auto less = [&](std::size_t a, std::size_t b, std::size_t) { return keys[a] < keys[b]; };
  struct Case {
    SortDirection direction;
    std::vector<std::size_t> order;
  };
  // Descending is not ascending reversed: that would give 4 2 0 3 1, with the rows inside each key
  // group turned round as well.
  const Case cases[] = {{SortDirection::Ascending, {1, 3, 0, 2, 4}},
                        {SortDirection::Descending, {0, 2, 4, 1, 3}},
                        {SortDirection::None, {0, 1, 2, 3, 4}}};
  for (const Case& c : cases) {
    EXPECT_EQ(sorted_order(keys.size(), SortState{0, c.direction}, less), c.order) << static_cast<int>(c.direction);
  }
}

TEST(SortableTable, HeaderLabelsCarryTheSortArrow) {
  const SortState ascending{1, SortDirection::Ascending};
  const SortState descending{1, SortDirection::Descending};
  EXPECT_EQ(header_label("Marker", 1, ascending), "\uE444Marker");
  EXPECT_EQ(header_label("Marker", 1, descending), "\uE446Marker");
  EXPECT_EQ(header_label("Idx", 0, ascending), "Idx");
  EXPECT_EQ(header_label("Marker", 1, SortState{1, SortDirection::None}), "Marker");
}

TEST(SortableTableDeathTest, SortsOnlyOnExistingColumns) {
  EXPECT_NO_FATAL_FAILURE((void)pass_table().sort_by(3, SortDirection::Ascending));
  EXPECT_DEATH((void)pass_table().sort_by(4, SortDirection::Ascending), "Can only sort on existing columns");
}

// Shows the table in a region and records the drawn row order.
class ShownTable : public ::testing::Test {
 protected:
  std::vector<int> show(const char* region, const PassTable& table) {
    std::vector<int> drawn;
    // Both regions draw a table with the same labels, so the pushed id is what tells their ImGui
    // state apart.
    ImGui::PushID(region);
    table.show(rows_, pass_less, [&](const Pass& pass) {
      ImGui::TableNextColumn();
      ImGui::Text("%d", pass.index);
      drawn.push_back(pass.index);
    });
    ImGui::PopID();
    return drawn;
  }

  void frame(const std::function<void()>& draw) {
    ui_.frame([&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(800, 600));
      ImGui::Begin("Frame breakdown");
      draw();
      ImGui::End();
    });
  }

  // Clicks the header cell of `column` (the first region's table sits at the
  // window's top left; cells are exact widths).
  void click_header(std::size_t column, const std::function<void()>& draw) {
    // Running sums of the widths 50, 300 and 100. For column 2 the click lands 350 + 20 pixels
    // right of the window padding, inside a cell 100 wide.
    const float lefts[] = {0, 50, 350, 450};
    const ImVec2 at(ImGui::GetStyle().WindowPadding.x + lefts[column] + 20, header_y_);
    // Move, press and release get a frame each, so that ImGui sees the button change while the
    // cursor already rests on the cell. The tests then check the rows of the release frame, which
    // must already have the new order.
    ui_.mouse(at, false);
    frame(draw);
    ui_.mouse(at, true);
    frame(draw);
    ui_.mouse(at, false);
    frame(draw);
  }

  Headless ui_;
  std::vector<Pass> rows_{{0, "b", 3.0}, {1, "a", 1.0}, {2, "c", 3.0}, {3, "d", 2.0}};
  float header_y_ = 0.0f;
};

TEST_F(ShownTable, ClicksSortAndStateIsKeptPerRegion) {
  const PassTable sorted = pass_table().sort_by(0, SortDirection::Ascending);
  std::vector<int> first, second;
  const auto draw = [&] {
    header_y_ = ImGui::GetCursorScreenPos().y + ImGui::GetTextLineHeight() / 2 + 2;
    first = show("first", sorted);
    second = show("second", sorted);
  };
  frame(draw);
  EXPECT_EQ(first, (std::vector<int>{0, 1, 2, 3}));
  click_header(2, draw);  // "Duration", ascending
  EXPECT_EQ(first, (std::vector<int>{1, 3, 0, 2}));
  EXPECT_EQ(second, (std::vector<int>{0, 1, 2, 3})) << "the other region keeps its own state";
  click_header(2, draw);  // descending: equal durations keep source order
  EXPECT_EQ(first, (std::vector<int>{0, 2, 3, 1}));
  click_header(2, draw);
  EXPECT_EQ(first, (std::vector<int>{1, 3, 0, 2}));
  frame(draw);
  EXPECT_EQ(first, (std::vector<int>{1, 3, 0, 2})) << "kept across frames";
}

TEST_F(ShownTable, UnsortedTableShowsSourceOrderUntilClicked) {
  std::vector<int> first;
  const auto draw = [&] {
    header_y_ = ImGui::GetCursorScreenPos().y + ImGui::GetTextLineHeight() / 2 + 2;
    // The table is built anew each frame, so a clicked order can only survive outside the table
    // object.
    first = show("first", pass_table());
  };
  // The rows start out of index order, so that source order (3 1 2) and ascending order (1 2 3)
  // can be told apart.
  rows_ = {{3, "d", 2.0}, {1, "a", 1.0}, {2, "c", 3.0}};
  frame(draw);
  EXPECT_EQ(first, (std::vector<int>{3, 1, 2}));
  click_header(0, draw);
  EXPECT_EQ(first, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace tavik_interface
