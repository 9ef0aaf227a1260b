#pragma once
// The budgets breakdown: the GPU time of each category of work in the last
// frame against that category's budget, as a horizontal stacked bar chart
// (one row per category, one segment per marker in start order, a dark-red
// line at the budget, each row's name in a column left of the plot). Generic over the category type: the user supplies
// the budgets, a categoriser that puts every marker of a frame into exactly one category, and each category's row index
// (0 to 127) and display name.
//
// Thread safety: update and drawing run on the thread that builds the
// interface; the marker-name interner is shared with the render graph.

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tavik_frame_breakdown/timing.hpp"

namespace tavik_frame_breakdown::budgets_breakdown {

// The plot's bounds always include this range, whatever the items.
inline constexpr double kMinX = -0.1, kMaxX = 6.0;   // milliseconds
inline constexpr double kMinY = -0.1, kMaxY = 28.0;  // category rows
inline constexpr ImU32 kBudgetLineColour = IM_COL32(139, 0, 0, 255);
inline constexpr float kBudgetLineWidth = 5.0f;
inline constexpr double kBarThickness = 0.5;

// One category's row as the chart sees it.
struct CategoryRow {
  std::uint8_t index = 0;  // the row, from y = index to y = index + 1
  std::string display_name;
  std::optional<Duration> budget;     // no budget: the row has no budget line
  std::vector<MarkerTiming> markers;  // in start order
};

// One marker's segment, centred at y = row + 0.5.
struct ChartBar {
  std::uint8_t row = 0;
  double from_ms = 0.0;  // the sum of the durations of the markers before it
  double to_ms = 0.0;
  std::string marker_name;
  std::string chart_name;  // the category's display name
};
struct BudgetLine {
  double x_ms = 0.0;
  double from_y = 0.0, to_y = 0.0;
};
struct RowLabel {
  std::string text;
  double x = 0.0, y = 0.0;  // the row's bottom-left corner; the text is drawn left of the plot, centred on the row
};
struct ChartItems {
  std::vector<RowLabel> labels;
  std::vector<BudgetLine> budget_lines;
  std::vector<ChartBar> bars;
};

ChartItems chart_items(std::span<const CategoryRow> rows, const MarkerNameInterner& interner);

// The text over a hovered bar.
using BarLabel = std::function<std::string(const ChartBar& bar)>;

// Draws the "Bar Chart" plot of `items` in the space left in the window; a
// hovered bar shows `label`'s text, or without one its row's name, its
// marker's name and its time.
void ui(const ChartItems& items, const BarLabel& label = {});

// How to move around in the chart: the "Controls" label's tooltip, one line each.
inline constexpr std::array<const char*, 3> kControlsHelp{"Left click to drag horizontally.", "Ctrl + Wheel to zoom.",
                                                          "Double click to reset zoom."};

// The "Pause"/"Resume" button and the "Controls" label with its tooltip; true
// when the button was pressed (the caller flips the flag, so the label
// changes from the next frame on).
bool controls(bool paused);

}  // namespace tavik_frame_breakdown::budgets_breakdown

namespace tavik_frame_breakdown {

template <class Category>
class BudgetsBreakdown {
 public:
  using Categorised = std::map<Category, std::vector<MarkerTiming>>;
  using Categoriser =
      std::function<Categorised(MarkerNameInterner& interner, std::span<const std::span<const MarkerTiming>> markers)>;
  struct CategoryInfo {
    std::uint8_t index = 0;
    std::string display_name;
  };
  using Describe = std::function<CategoryInfo(const Category&)>;

  BudgetsBreakdown(std::map<Category, Duration> budgets, std::shared_ptr<MarkerNameInterner> interner,
                   Categoriser categoriser, Describe describe)
      : budgets_(std::move(budgets)),
        interner_(std::move(interner)),
        categoriser_(std::move(categoriser)),
        describe_(std::move(describe)) {}

  // Once per frame that has results, also while the window is closed; does nothing while paused.
  void update(std::span<const CommandBufferProfilingResult> results, MarkerNameInterner& interner) {
    if (paused_) return;
    std::vector<std::span<const MarkerTiming>> markers;
    markers.reserve(results.size());
    for (const CommandBufferProfilingResult& result : results) markers.emplace_back(result.gpu_scopes);
    categorised_ = categoriser_(interner, markers);
    for (auto& [category, list] : categorised_) {
      std::stable_sort(list.begin(), list.end(),
                       [](const MarkerTiming& a, const MarkerTiming& b) { return a.start < b.start; });
    }
  }

  // The body of the "Frame budgets breakdown" window.
  void show() {
    if (budgets_breakdown::controls(paused_)) toggle_pause();
    budgets_breakdown::ui(budgets_breakdown::chart_items(rows(), *interner_), bar_label_);
  }

  std::vector<budgets_breakdown::CategoryRow> rows() const {
    std::vector<budgets_breakdown::CategoryRow> rows;
    for (const auto& [category, list] : categorised_) {
      CategoryInfo info = describe_(category);
      const auto budget = budgets_.find(category);
      rows.push_back({info.index, std::move(info.display_name),
                      budget == budgets_.end() ? std::nullopt : std::optional<Duration>(budget->second), list});
    }
    return rows;
  }

  // The hover text of the chart's bars.
  void set_bar_label(budgets_breakdown::BarLabel label) { bar_label_ = std::move(label); }

  bool paused() const { return paused_; }
  // What the "Pause"/"Resume" button does.
  void toggle_pause() { paused_ = !paused_; }
  const Categorised& categorised() const { return categorised_; }

 private:
  std::map<Category, Duration> budgets_;
  std::shared_ptr<MarkerNameInterner> interner_;
  Categoriser categoriser_;
  Describe describe_;
  Categorised categorised_;
  budgets_breakdown::BarLabel bar_label_;
  bool paused_ = false;
};

}  // namespace tavik_frame_breakdown
