/*
 * Turns category rows into chart geometry and paints it as horizontal stacked bars in the current
 * ImGui window. chart_items does the data half without calling ImGui: bars, budget lines and
 * labels in chart units, milliseconds across and one unit per row upward. ui fits plot bounds
 * around that geometry with bounds_of and draws straight into the window's draw list. controls
 * stands apart: it reports a press of the pause button and keeps no state.
 */
#include "tavik_frame_breakdown/budgets_breakdown.hpp"

#include <tavik_interface/plot.hpp>

#include <fmt/format.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>

namespace tavik_frame_breakdown::budgets_breakdown {
namespace {

// Distinct colours handed to the bar charts in the order they are added.
constexpr std::array<ImU32, 6> kChartColours = {IM_COL32(102, 170, 255, 255), IM_COL32(255, 170, 80, 255),
                                                IM_COL32(120, 210, 120, 255), IM_COL32(235, 110, 110, 255),
                                                IM_COL32(190, 140, 240, 255), IM_COL32(240, 220, 100, 255)};

// The chart's fill: the chart colour at one fifth of its intensity.
ImU32 fill_of(ImU32 colour) {
  // Only alpha is scaled, so an opaque colour (alpha 1.0) becomes 0.2 and the grid stays visible
  // through the bar.
  ImVec4 c = ImGui::ColorConvertU32ToFloat4(colour);
  return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, c.w * 0.2f));
}

// Starts from the fixed default range and only widens it, so short bars keep the default scale and
// long ones stay in view.
tavik_interface::PlotBounds bounds_of(const ChartItems& items) {
  tavik_interface::PlotBounds b{kMinX, kMinY, kMaxX, kMaxY};
  const auto include = [&](double x, double y) {
    b.min_x = std::min(b.min_x, x), b.max_x = std::max(b.max_x, x);
    b.min_y = std::min(b.min_y, y), b.max_y = std::max(b.max_y, y);
  };
  for (const ChartBar& bar : items.bars) {
    include(bar.from_ms, bar.row + 0.5 - kBarThickness / 2);
    include(bar.to_ms, bar.row + 0.5 + kBarThickness / 2);
  }
  // from_y needs no include of its own: chart_items gives the row's label the same y, which the
  // next loop covers.
  for (const BudgetLine& line : items.budget_lines) include(line.x_ms, line.to_y);
  for (const RowLabel& label : items.labels) include(label.x, label.y);
  return b;
}

}  // namespace

// Stacks a row's markers end to end from zero by duration, ignoring when they ran: markers of 2 ms
// and 3 ms give bars from 0 to 2 and from 2 to 5. A marker that occurs twice gets two bars, a row
// without a budget gets no line, and a key without a name gives a bar with an empty one.
ChartItems chart_items(std::span<const CategoryRow> rows, const MarkerNameInterner& interner) {
  ChartItems items;
  for (const CategoryRow& row : rows) {
    const double c = row.index;
    items.labels.push_back({row.display_name, 0.0, c});
    if (row.budget) items.budget_lines.push_back({row.budget->as_milliseconds(), c, c + 1.0});
    double base = 0.0;
    for (const MarkerTiming& timing : row.markers) {
      const double value = marker_duration(timing).as_milliseconds();
      items.bars.push_back({row.index, base, base + value, std::string(interner.resolve(timing.name_key).value_or("")),
                            row.display_name});
      base += value;
    }
  }
  return items;
}

bool controls(bool paused) {
  const bool pressed = ImGui::Button(paused ? "Resume" : "Pause");
  ImGui::SameLine();
  ImGui::TextUnformatted("Controls");
  // Tests the last item submitted, the text, so hovering the button shows no help.
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    for (const char* line : kControlsHelp) ImGui::TextUnformatted(line);
    ImGui::EndTooltip();
  }
  return pressed;
}

void ui(const ChartItems& items, const BarLabel& label) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 available = ImGui::GetContentRegionAvail();
  const ImVec2 size(std::max(available.x, 1.0f), std::max(available.y, 1.0f));
  const ImRect frame(window->DC.CursorPos, ImVec2(window->DC.CursorPos.x + size.x, window->DC.CursorPos.y + size.y));
  // Runs before the clip test, so the layout advances by the same amount whether or not the chart
  // is visible.
  ImGui::ItemSize(frame);
  // Makes the chart the current item, which IsItemHovered at the end relies on: submit no other
  // item in between.
  if (!ImGui::ItemAdd(frame, window->GetID("Bar Chart"))) return;

  // The row labels stand in a column of their own left of the plot, so that
  // no bar or budget line is drawn through them.
  const float padding = ImGui::GetStyle().ItemInnerSpacing.x;
  float label_width = 0.0f;
  for (const RowLabel& label : items.labels)
    label_width = std::max(label_width, ImGui::CalcTextSize(label.text.c_str()).x);
  // Capped at half the width so long labels cannot squeeze out the plot: an 80 pixel label with
  // padding 4 wants 88, but a 120 pixel frame grants 60.
  const float gutter = label_width > 0.0f ? std::min(label_width + 2 * padding, size.x * 0.5f) : 0.0f;
  const ImRect plot(ImVec2(frame.Min.x + gutter, frame.Min.y), frame.Max);
  const tavik_interface::PlotTransform transform(plot, bounds_of(items));
  ImDrawList* draw = window->DrawList;
  draw->AddRectFilled(frame.Min, frame.Max, ImGui::GetColorU32(ImGuiCol_FrameBg));
  const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
  draw->PushClipRect(frame.Min, ImVec2(plot.Min.x, frame.Max.y), true);
  for (const RowLabel& label : items.labels) {
    const float middle = transform.screen_y(label.y + 0.5);
    draw->AddText(ImVec2(frame.Min.x + padding, middle - ImGui::GetTextLineHeight() * 0.5f), text, label.text.c_str());
  }
  draw->PopClipRect();
  draw->PushClipRect(plot.Min, plot.Max, true);
  const ImU32 grid = ImGui::GetColorU32(ImGuiCol_Border);
  const auto& b = transform.bounds();
  for (const tavik_interface::GridMark& mark : tavik_interface::automatic_grid_marks(b.min_x, b.max_x)) {
    const float x = transform.screen_x(mark.value);
    draw->AddLine(ImVec2(x, frame.Min.y), ImVec2(x, frame.Max.y), grid);
    const std::string label = tavik_interface::shortest_decimal(mark.value);
    draw->AddText(ImVec2(x + 2, frame.Max.y - ImGui::GetTextLineHeight()), text, label.c_str());
  }

  const ImVec2 mouse = ImGui::GetIO().MousePos;
  const ChartBar* hovered = nullptr;
  for (std::size_t i = 0; i < items.bars.size(); ++i) {
    const ChartBar& bar = items.bars[i];
    // The colour follows the position in the bar list, not the marker, and repeats after six: bar
    // 6 looks like bar 0.
    const ImU32 colour = kChartColours[i % kChartColours.size()];
    const double centre = bar.row + 0.5;
    // The larger chart y goes into the upper corner because chart y runs up while screen y runs
    // down; swapped, the rectangle would be inverted and Contains would fail.
    const ImRect rect(transform.screen({bar.from_ms, centre + kBarThickness / 2}),
                      transform.screen({bar.to_ms, centre - kBarThickness / 2}));
    draw->AddRectFilled(rect.Min, rect.Max, fill_of(colour));
    draw->AddRect(rect.Min, rect.Max, colour);
    if (rect.Contains(mouse)) hovered = &bar;
  }
  for (const BudgetLine& line : items.budget_lines) {
    draw->AddLine(transform.screen({line.x_ms, line.from_y}), transform.screen({line.x_ms, line.to_y}),
                  kBudgetLineColour, kBudgetLineWidth);
  }
  draw->PopClipRect();

  // The rectangle test alone would also fire when another window covers the chart.
  if (hovered != nullptr && ImGui::IsItemHovered()) {
    if (label) {
      // Passed through "%s" so that a percent sign in a name is not read as a format.
      ImGui::SetTooltip("%s", label(*hovered).c_str());
    } else {
      ImGui::SetTooltip("%s\n%s: %.3f ms", hovered->chart_name.c_str(), hovered->marker_name.c_str(),
                        hovered->to_ms - hovered->from_ms);
    }
  }
}

}  // namespace tavik_frame_breakdown::budgets_breakdown
