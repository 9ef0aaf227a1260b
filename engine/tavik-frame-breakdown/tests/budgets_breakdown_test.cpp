/*
 * Checks the budgets chart on hand-made timings, from markers to drawn rectangles. The fixture
 * builds a BudgetsBreakdown<Work> from two budgets, a shared interner, a categoriser and a
 * description function; update sends a frame through the categoriser, and rows with chart_items
 * turn the stored result into bars, budget lines and labels. The first two tests read that data
 * directly, while the later ones draw show in a headless interface and read back its text, its
 * response to the mouse and its vertices. Each test calls update before it draws or reads, since
 * that is what fills the breakdown.
 */
#include "tavik_frame_breakdown/budgets_breakdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "tavik_frame_breakdown/testing/headless_interface.hpp"

namespace tavik_frame_breakdown {
namespace {

using testing::command_buffer;
using testing::timing;

// The values match the row numbers that describe returns, so the expected rows 11 and 12 below
// stand for Post and World.
enum class Work : std::uint8_t { Raster = 0, Post = 11, World = 12, Unsorted = 26 };

// Sorts markers by the first letter of their name, like a categoriser of pass names.
BudgetsBreakdown<Work>::Categorised by_first_letter(MarkerNameInterner& interner,
                                                    std::span<const std::span<const MarkerTiming>> markers) {
  BudgetsBreakdown<Work>::Categorised out;
  for (std::span<const MarkerTiming> list : markers) {
    for (const MarkerTiming& timing : list) {
      // A key without a name reads as "?" and so lands in Unsorted, as does a name such as
      // "Unlisted A".
      const char letter = interner.resolve(timing.name_key).value_or("?").front();
      const Work work = letter == 'R'   ? Work::Raster
                        : letter == 'P' ? Work::Post
                        : letter == 'W' ? Work::World
                                        : Work::Unsorted;
      // Appends in recording order, command buffer by command buffer; ordering by start time is
      // left to the breakdown under test.
      out[work].push_back(timing);
    }
  }
  return out;
}

// The switch has no default, so a compiler can warn when a new Work value lacks a case. The return
// after it covers values outside the enumeration.
BudgetsBreakdown<Work>::CategoryInfo describe(const Work& work) {
  switch (work) {
    case Work::Raster: return {0, "Rasterization"};
    case Work::Post: return {11, "Post"};
    case Work::World: return {12, "World Update"};
    case Work::Unsorted: return {26, "Uncategorized"};
  }
  return {};
}

class BudgetsBreakdownTest : public ::testing::Test {
 protected:
  MarkerKey key(std::string_view name) { return *interner_->get_or_intern(name); }
  // Declared before breakdown_, whose initialiser uses it: members are initialised in declaration
  // order.
  std::shared_ptr<MarkerNameInterner> interner_ = std::make_shared<MarkerNameInterner>();
  // Raster has a budget of 1 ms and World one of 3 ms; Post and Unsorted have none.
  BudgetsBreakdown<Work> breakdown_{
      {{Work::Raster, Duration::from_nanoseconds(1'000'000)}, {Work::World, Duration::from_nanoseconds(3'000'000)}},
      interner_,
      by_first_letter,
      describe};
};

TEST_F(BudgetsBreakdownTest, MarkersStackInStartOrderWithTheBudgetLineOfTheirRow) {
  // Recorded out of start order across two command buffers.
  const std::vector results = {
      command_buffer({timing(key("World B"), 600'000, 1'600'000), timing(key("Post"), 0, 100)}),
      command_buffer({timing(key("World C"), 2'000'000, 2'250'000), timing(key("World A"), 100'000, 600'000)})};
  breakdown_.update(results, *interner_);
  const auto rows = breakdown_.rows();
  const auto items = budgets_breakdown::chart_items(rows, *interner_);

  // Row, start and end in milliseconds, name. Bars are laid end to end by duration, not placed at
  // their recorded times: World A lasts 0.5 ms and fills 0 to 0.5 although it started at 0.1,
  // World B adds 1 ms up to 1.5, and World C adds 0.25 up to 1.75.
  const std::tuple<int, double, double, std::string> expected[] = {
      {11, 0.0, 0.0001, "Post"}, {12, 0.0, 0.5, "World A"}, {12, 0.5, 1.5, "World B"}, {12, 1.5, 1.75, "World C"}};
  // Stops the test on a mismatch, because the loop indexes expected by the number of bars.
  ASSERT_EQ(items.bars.size(), std::size(expected));
  for (std::size_t i = 0; i < items.bars.size(); ++i) {
    const auto& [row, from, to, name] = expected[i];
    EXPECT_EQ(items.bars[i].row, row) << name;
    EXPECT_NEAR(items.bars[i].from_ms, from, 1e-12) << name;
    EXPECT_NEAR(items.bars[i].to_ms, to, 1e-12) << name;
    EXPECT_EQ(items.bars[i].marker_name, name);
  }
  // Post has no budget: its row has a label and bars but no budget line.
  ASSERT_EQ(items.budget_lines.size(), 1u);
  EXPECT_EQ(items.budget_lines[0].x_ms, 3.0);
  EXPECT_EQ(items.budget_lines[0].from_y, 12.0);
  EXPECT_EQ(items.budget_lines[0].to_y, 13.0);
  ASSERT_EQ(items.labels.size(), 2u);
  EXPECT_EQ(items.labels[1].text, "World Update");
  EXPECT_EQ(items.labels[1].x, 0.0);
  EXPECT_EQ(items.labels[1].y, 12.0);
  EXPECT_EQ(items.bars[1].chart_name, "World Update");
}

TEST_F(BudgetsBreakdownTest, EqualStartsKeepCommandBufferOrderAndPauseFreezesTheData) {
  const std::vector first = {command_buffer({timing(key("R late"), 500, 900), timing(key("R one"), 100, 200)}),
                             command_buffer({timing(key("R two"), 100, 400)})};
  breakdown_.update(first, *interner_);
  std::vector<std::string> names;
  for (const MarkerTiming& t : breakdown_.categorised().at(Work::Raster))
    names.emplace_back(*interner_->resolve(t.name_key));
  // "R one" and "R two" both start at 100, so the earlier command buffer goes first. "R late" was
  // recorded before them but starts at 500 and moves to the end.
  EXPECT_EQ(names, (std::vector<std::string>{"R one", "R two", "R late"}));

  breakdown_.toggle_pause();
  breakdown_.update(std::vector{command_buffer({timing(key("Post"), 0, 1)})}, *interner_);
  EXPECT_EQ(breakdown_.categorised().count(Work::Post), 0u) << "paused: the last frame's data stays";
  breakdown_.toggle_pause();
  breakdown_.update(std::vector{command_buffer({timing(key("Post"), 0, 1)})}, *interner_);
  // The update after resuming replaces the stored data instead of adding to it: the Raster entry
  // of the first frame is gone.
  EXPECT_EQ(breakdown_.categorised().size(), 1u);
  EXPECT_EQ(breakdown_.categorised().count(Work::Post), 1u);
}

TEST_F(BudgetsBreakdownTest, ShowDrawsTheControlsAndTheChart) {
  testing::HeadlessInterface ui;
  breakdown_.update(std::vector{command_buffer({timing(key("Raster"), 0, 2'000'000)})}, *interner_);
  const auto draw = [&] {
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("Frame budgets breakdown");
    breakdown_.show();
    ImGui::End();
  };
  EXPECT_NE(ui.frame(draw).find("Pause"), std::string::npos);
  breakdown_.toggle_pause();
  const std::string text = ui.frame(draw);
  EXPECT_NE(text.find("Resume"), std::string::npos);
  EXPECT_NE(text.find("Controls"), std::string::npos);
  // The button carries one caption at a time, so "Pause" must vanish once "Resume" is shown.
  EXPECT_EQ(text.find("Pause"), std::string::npos);
}

// The row's label and its tooltip, and a click on "Pause" read on the frames after it.
TEST_F(BudgetsBreakdownTest, PauseClickShowsResumeNextFrameAndControlsExplainTheChart) {
  testing::HeadlessInterface ui;
  breakdown_.update(std::vector{command_buffer({timing(key("Raster"), 0, 2'000'000)})}, *interner_);
  ImVec2 row{};
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(600, 400));
    ImGui::Begin("Frame budgets breakdown");
    // Taken just before show, this is the top left corner of its first item, the button. The mouse
    // positions below are worked out from it.
    row = ImGui::GetCursorScreenPos();
    breakdown_.show();
    ImGui::End();
  };
  const std::string tooltip = "Left click to drag horizontally.\nCtrl + Wheel to zoom.\nDouble click to reset zoom.";
  // This first frame must run before the sizes are computed, as it fills in row.
  ASSERT_NE(ui.frame(draw).find("Pause"), std::string::npos);
  const ImGuiStyle& style = ImGui::GetStyle();
  const float middle_y = row.y + ImGui::GetFrameHeight() * 0.5f;
  // A button is as wide as its caption plus the frame padding on both sides. The label begins one
  // item spacing further right, and the point aimed at is its middle.
  const float button_width = ImGui::CalcTextSize("Pause").x + 2 * style.FramePadding.x;
  const ImVec2 label(row.x + button_width + style.ItemSpacing.x + ImGui::CalcTextSize("Controls").x * 0.5f,
                     row.y + ImGui::GetTextLineHeight() * 0.5f + style.FramePadding.y);

  // Over the button: no tooltip.
  ui.mouse(ImVec2(row.x + button_width * 0.5f, middle_y), false);
  EXPECT_EQ(ui.frame(draw).find("Left click"), std::string::npos);
  ui.mouse(ImVec2(row.x + button_width * 0.5f, middle_y), true);
  EXPECT_NE(ui.frame(draw).find("Pause"), std::string::npos);
  // An ImGui button fires when the mouse is released over it, so the click takes a hover, a press
  // and a release, with a frame drawn after each. By the time the release is noticed the caption
  // has been drawn, so "Resume" appears one frame later.
  ui.mouse(ImVec2(row.x + button_width * 0.5f, middle_y), false);
  EXPECT_NE(ui.frame(draw).find("Pause"), std::string::npos) << "the click's own frame still shows Pause";
  EXPECT_TRUE(breakdown_.paused());
  std::string text = ui.frame(draw);
  EXPECT_NE(text.find("Resume"), std::string::npos);
  EXPECT_EQ(text.find("Pause"), std::string::npos);

  // Over the label: its three lines, in order.
  ui.mouse(label, false);
  text = ui.frame(draw);
  EXPECT_NE(text.find(tooltip), std::string::npos) << text;
}

// The row names stand clear of the bars: in a narrow window, a row
// whose markers start at 0 keeps its name whole and apart from every bar.
TEST_F(BudgetsBreakdownTest, RowNamesStandClearOfTheirBars) {
  testing::HeadlessInterface ui;
  breakdown_.update(
      std::vector{command_buffer({timing(key("Unlisted A"), 0, 100'000), timing(key("Unlisted B"), 100'000, 4'000'000),
                                  timing(key("Raster"), 0, 900'000)})},
      *interner_);
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(340, 420));
    ImGui::Begin("Frame budgets breakdown");
    breakdown_.show();
    ImGui::End();
  };
  ui.frame(draw);
  // GetDrawData returns the last frame rendered, so this second one is inspected; the first lets
  // ImGui settle sizes it carries from frame to frame.
  ui.frame(draw);
  // Every bar's fill, as screen rectangles: the charts' colours at a fifth of
  // their intensity, each a plain rectangle of four vertices.
  const std::array<ImU32, 3> fills{IM_COL32(102, 170, 255, 51), IM_COL32(255, 170, 80, 51),
                                   IM_COL32(120, 210, 120, 51)};
  std::vector<ImRect> bars;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImVector<ImDrawVert>& vertices = data->CmdLists[l]->VtxBuffer;
    // The bound leaves room for four vertices, so a shorter buffer is passed over. No step in the
    // header: the body advances by one or by four.
    for (int v = 0; v + 3 < vertices.Size;) {
      const ImU32 colour = vertices[v].col;
      const bool fill = std::find(fills.begin(), fills.end(), colour) != fills.end() && vertices[v + 1].col == colour &&
                        vertices[v + 2].col == colour && vertices[v + 3].col == colour;
      // Moving by a single vertex finds a bar wherever it begins, whatever number of vertices
      // other shapes took before it.
      if (!fill) {
        ++v;
        continue;
      }
      // Starts as a point and grows over the other three corners, so their order does not matter.
      ImRect rect(vertices[v].pos, vertices[v].pos);
      for (int k = 1; k < 4; ++k) rect.Add(vertices[v + k].pos);
      bars.push_back(rect);
      // Skips the whole rectangle, so that its remaining vertices cannot be matched again as part
      // of another bar.
      v += 4;
    }
  }
  // One bar per marker. Without this check, a change of the fill colours would leave bars empty
  // and the overlap test would pass without testing anything.
  ASSERT_EQ(bars.size(), 3u);
  int named = 0;
  for (const tavik_interface::testing::DrawnText& text : tavik_interface::testing::drawn_texts()) {
    // The glyph reader may read the default font's narrow gaps as spaces.
    std::string name = text.text;
    std::erase(name, ' ');
    if (name != "Uncategorized" && name != "Rasterization") continue;
    ++named;
    EXPECT_TRUE(text.whole()) << name;
    for (const ImRect& bar : bars) {
      EXPECT_FALSE(text.rect.Overlaps(bar)) << name << " at " << text.rect.Min.x << "," << text.rect.Min.y
                                            << " under a bar at " << bar.Min.x << "," << bar.Min.y;
    }
  }
  // Both "Unlisted" markers share the Uncategorized row, so two names are expected. The count also
  // proves that the loop did find them.
  EXPECT_EQ(named, 2);
}

}  // namespace
}  // namespace tavik_frame_breakdown
