#pragma once
// The rows of one command buffer's pass table: every marker timing kept by the
// search, with its position in the command buffer, in the order of the
// table's sort column. Rows, totals and order are rebuilt from the timings
// each frame; the sort choice lives in the table widget. Pure functions.

#include <tavik_interface/table.hpp>

#include <imgui.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik_frame_breakdown/timing.hpp"

namespace tavik_frame_breakdown {

struct PassTableRow {
  std::uint64_t index = 0;  // position in the command buffer's full list, before any search
  MarkerTiming timing;
};

enum PassTableColumn : std::size_t { kIdxColumn = 0, kMarkerColumn = 1, kDurationColumn = 2, kTotalDurationColumn = 3 };
inline constexpr std::size_t kPassTableColumnCount = 4;
inline const std::array<std::string, kPassTableColumnCount> kPassTableHeaders = {"Idx", "Marker", "Duration",
                                                                                 "Total duration"};
inline constexpr std::array<float, kPassTableColumnCount> kPassTableWidths = {50.0f, 300.0f, 100.0f, 100.0f};
// Text colour of the rows of the selected marker.
inline constexpr ImU32 kSelectedMarkerColour = IM_COL32(255, 128, 84, 255);

// The timings whose marker name matches `search` (`marker_matches_search`),
// in index order; every timing when `search` is empty.
std::vector<PassTableRow> pass_table_rows(std::span<const MarkerTiming> markers, const MarkerNameInterner& interner,
                                          std::string_view search);

// `rows` in the order the table shows them under `sort`, by the key of the sort
// column: the index, the marker key as a number (interning order, not
// alphabetical), the marker duration or the marker's total. Stable, so rows
// with equal keys keep index order in both directions.
std::vector<PassTableRow> sort_pass_table(std::vector<PassTableRow> rows, const MarkerTotals& totals,
                                          tavik_interface::SortState sort);

}  // namespace tavik_frame_breakdown
