// The "Frame breakdown" window: search box, side panel with the summary and
// one pass table per command buffer, and the timing plot of the frame time or
// of the selected marker.
#include <imgui.h>
#include <imgui_stdlib.h>

#include <fmt/format.h>

#include <algorithm>

#include "tavik_frame_breakdown/frame_breakdown.hpp"
#include "tavik_frame_breakdown/timing_plot.hpp"

namespace tavik_frame_breakdown {
namespace {

// Fixed width of the side panel; the central panel takes what is left of the row.
constexpr float kSidePanelWidth = 200.0f;

void label(std::string_view caption, Duration value) {
  const std::string text = fmt::format("{}{}", caption, duration_text(value));
  ImGui::TextUnformatted(text.c_str());
}

}  // namespace

// The captions are padded to twelve characters each, so the values line up in a fixed-width font.
void summary_labels(const FrameSummary& summary) {
  label("Frame time: ", summary.frame_time);
  label("Average:    ", summary.frame_history.average);
  label("Minimum:    ", summary.frame_history.minimum);
  label("Maximum:    ", summary.frame_history.maximum);
}

// A closed or collapsed window never reaches table_ui, so no samples are recorded meanwhile. ImGui
// requires End whatever Begin returned, hence the call outside the condition.
void FrameBreakdown::window(MarkerNameInterner& interner, bool& open, std::optional<ProfilingResults> results) {
  if (!open) return;
  ImGui::SetNextWindowSize(ImVec2(900, 600), ImGuiCond_FirstUseEver);
  if (ImGui::Begin("Frame breakdown", &open)) table_ui(interner, results);
  ImGui::End();
}

void FrameBreakdown::table_ui(MarkerNameInterner& interner, std::optional<ProfilingResults> results) {
  if (!results) {
    ImGui::TextUnformatted("No results available");
    return;
  }
  ImGui::InputTextWithHint("##search", "Search...", &search_text);
  // Runs before both panels: it records this frame's time and may select the toggle's marker, and
  // the panels draw from that state. The side panel then comes before the central one, so a marker
  // clicked in a table is plotted in the same frame.
  const FrameSummary summary = frame_step(interner, *results);
  side_panel(interner, *results, summary);
  ImGui::SameLine();
  central_panel(interner, *results);
}

void FrameBreakdown::side_panel(const MarkerNameInterner& interner, ProfilingResults results,
                                const FrameSummary& summary) {
  // The border is the separator line along the panel's edge; a child has a fixed width.
  if (ImGui::BeginChild("##side-panel", ImVec2(kSidePanelWidth, 0), true)) {
    summary_labels(summary);
    // While kBreakdownMarker names a marker, the deselection lasts until the next frame_step,
    // which selects that marker again.
    if (ImGui::Button("Click deselect current plot")) select_marker(std::nullopt);
    ImGui::Separator();
    if (ImGui::BeginChild("##command-buffers", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar)) {
      command_buffer_sections(interner, results);
    }
    // EndChild is due even when BeginChild returns false, unlike EndTable in pass_table.
    ImGui::EndChild();
  }
  ImGui::EndChild();
}

void FrameBreakdown::command_buffer_sections(const MarkerNameInterner& interner, ProfilingResults results) {
  for (std::size_t i = 0; i < results.size(); ++i) {
    const auto& markers = results[i].gpu_scopes;
    // The identifier depends on the number only, so the open state survives
    // changing times; each table keeps its sort under its own scope.
    ImGui::PushID(static_cast<int>(i));
    // ImGui displays the text before ### and hashes the rest, so the time can change without
    // closing the section. The suffix is the same for all buffers; the pushed index is what tells
    // them apart.
    const std::string header = command_buffer_header(i, command_buffer_time(markers)) + "###cmd-buffer";
    if (ImGui::CollapsingHeader(header.c_str(), ImGuiTreeNodeFlags_DefaultOpen)) pass_table(interner, markers);
    ImGui::PopID();
  }
}

// The totals are taken over all markers, the rows only over those that match the search. A total
// therefore still counts the whole command buffer, and each row's key is sure to be found in it.
void FrameBreakdown::pass_table(const MarkerNameInterner& interner, std::span<const MarkerTiming> markers) {
  const MarkerTotals totals = marker_totals(markers);
  const std::vector<PassTableRow> rows = pass_table_rows(markers, interner, search_text);
  std::array<tavik_interface::TableColumn, kPassTableColumnCount> columns;
  for (std::size_t c = 0; c < columns.size(); ++c)
    columns[c] = tavik_interface::TableColumn::exact(kPassTableWidths[c]);
  std::optional<MarkerKey> clicked;
  const auto draw_row = [&](const PassTableRow& row) {
    // Kept in a local so that the colour push and its pop depend on the same answer.
    const bool accent = selected_marker == row.timing.name_key;
    if (accent) ImGui::PushStyleColor(ImGuiCol_Text, kSelectedMarkerColour);
    ImGui::PushID(static_cast<int>(row.index));
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(fmt::format("{}", row.index).c_str());
    ImGui::TableNextColumn();
    // Copied into a string because the resolved view need not end in a null, which c_str
    // guarantees. A key without a name draws as an empty cell.
    const std::string name(interner.resolve(row.timing.name_key).value_or(""));
    ImGui::TextUnformatted(name.c_str());
    // Refers to the item drawn just before it, so it must stay directly after the name; the other
    // cells do not react to clicks.
    if (ImGui::IsItemClicked(ImGuiMouseButton_Left)) clicked = row.timing.name_key;
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(duration_text(marker_duration(row.timing)).c_str());
    ImGui::TableNextColumn();
    // Rows of one name repeat the same total: passes of 1 ms and 2 ms both show 3 ms here.
    ImGui::TextUnformatted(duration_text(totals.at(row.timing.name_key)).c_str());
    ImGui::PopID();
    if (accent) ImGui::PopStyleColor();
  };
  // The sortable table's header and remembered sort, with rows sorted on
  // precomputed keys (the table is rebuilt every frame).
  tavik_interface::SortState sort =
      tavik_interface::load_sort_state({kIdxColumn, tavik_interface::SortDirection::Ascending});
  if (tavik_interface::begin_table(columns, kPassTableHeaders)) {
    // The returned sort is used for the rows just below, so a change of order shows in this frame.
    sort = tavik_interface::table_header(kPassTableHeaders, sort);
    for (const PassTableRow& row : sort_pass_table(rows, totals, sort)) {
      ImGui::TableNextRow();
      draw_row(row);
    }
    ImGui::EndTable();
  }
  // Also reached when the table was not begun; the loaded sort is then stored back unchanged.
  tavik_interface::store_sort_state(sort);
  // Applied after the table so that every row of this frame is drawn with one selection.
  if (clicked) select_marker(*clicked);
}

void FrameBreakdown::central_panel(const MarkerNameInterner& interner, ProfilingResults results) {
  // Records this frame's sample before drawing, so the plot includes it, and does so even if the
  // child is not visible. Without a selection it records nothing.
  marker_step(results);
  if (ImGui::BeginChild("##central-panel")) {
    if (selected_marker) {
      series_plot(std::string(interner.resolve(*selected_marker).value_or("")), marker_history, marker_samples);
    } else {
      series_plot("Total Frame time", frame_history, frame_samples);
    }
  }
  ImGui::EndChild();
}

void FrameBreakdown::series_plot(const std::string& title, const History& history, std::uint64_t samples) {
  // Must come before the plot call: it sets running_min and running_max, which are dereferenced
  // there, even for an empty series.
  const SeriesStatistics statistics = series_step();
  const auto centred = [](float width) {
    // Text wider than the region stays at the left edge. With 500 available and a width of 200,
    // the cursor moves right by 150.
    const float free = ImGui::GetContentRegionAvail().x - width;
    if (free > 0) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free / 2);
  };
  centred(ImGui::CalcTextSize(title.c_str()).x);
  ImGui::TextUnformatted(title.c_str());
  for (const auto& [caption, value] : {std::pair{"Min: ", statistics.minimum}, std::pair{"Max: ", statistics.maximum},
                                       std::pair{"Avg: ", statistics.average}}) {
    const std::string text = fmt::format("{}{}", caption, duration_text(value));
    centred(ImGui::CalcTextSize(text.c_str()).x);
    ImGui::TextUnformatted(text.c_str());
  }
  centred(plot_side(ImGui::GetContentRegionAvail()));
  // The second argument is the number of the oldest sample held: after 150 samples with 100 kept,
  // the plot starts at 50.
  plot(history, samples - history.size(), *running_min, *running_max);
}

}  // namespace tavik_frame_breakdown
